// Runner for the @xterm/headless peer, started by bench_peers as a child process.
//   node xterm_headless.js FILE COLUMNS ROWS SCROLLBACK WRITE_SIZE
// Reads the workload from FILE, then for each line it reads on stdin feeds it to a fresh
// terminal in WRITE_SIZE pieces and prints the seconds the writes took, one line per run; it
// exits at the end of its input. bench_peers asks for one run at a time, so that the engines
// take turns. Only the writes are timed, not node's start or the file read. The package parses
// queued writes later, in batches, so the clock stops in the callback of the last write, once
// everything is parsed.
'use strict';

const fs = require('fs');
const readline = require('readline');
const { Terminal } = require('@xterm/headless');

const [file, cols, rows, scrollback, writeSize] = process.argv.slice(2);
const data = fs.readFileSync(file);
const pieces = [];
for (let at = 0; at < data.length; at += Number(writeSize)) {
  pieces.push(data.subarray(at, at + Number(writeSize)));
}
if (pieces.length === 0) pieces.push(new Uint8Array(0));

function feed() {
  const term = new Terminal({ cols: Number(cols), rows: Number(rows), scrollback: Number(scrollback) });
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    const last = pieces.length - 1;
    for (let i = 0; i < last; i++) term.write(pieces[i]);
    term.write(pieces[last], () => {
      const seconds = Number(process.hrtime.bigint() - start) / 1e9;
      term.dispose();
      resolve(seconds);
    });
  });
}

(async () => {
  for await (const line of readline.createInterface({ input: process.stdin })) {
    if (line.length !== 0) console.log(await feed());
  }
})();
