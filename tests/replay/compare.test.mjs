// The differential replay: each recording of a real program (recordings/, made by
// tools/record/record at 120x40) goes into the engine and into @xterm/headless in the same
// 4 KiB writes, and at every cut point the screens are compared: each row's text, the cursor,
// and every cell's colours and attributes. A difference fails the test unless the list below
// explains it; an entry that explains nothing fails too, so the list stays true.
//   node --test compare.test.mjs    (ENGINE_SCREENS: path of replay_engine_screens)

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { Terminal } = require('@xterm/headless');

const here = path.dirname(fileURLToPath(import.meta.url));
const recordings = path.join(here, 'recordings');
const engine = process.env.ENGINE_SCREENS;
const COLS = 120, ROWS = 40, WRITE = 4096;

// Differences that are understood: where, what, and who is right. `match` receives one
// difference ({recording, cut, kind, row, col, engine, xterm, cols}; cols is the engine's
// width at that cut) and says whether the entry explains it.
const explained = [
  {
    recording: 'top_refresh',
    reason: 'EL while a wrap is pending erases the last column; top ends its inverse header row so',
    right: 'the engine: xterm erases from the cursor, which stays on the last column (ECMA-48 EL); ' +
      'xterm.js keeps the cursor past the edge and erases nothing',
    match: (d) => d.kind === 'attr' && d.col === COLS - 1 && d.xterm.endsWith('v') && !d.engine.endsWith('v'),
  },
  {
    recording: 'vttest_menus',
    reason: 'DECCOLM with DEC mode 40 set switches the terminal to 80 or 132 columns; vttest draws for that width',
    right: 'the engine: xterm resizes to 80/132 columns on DECCOLM when mode 40 allows it; xterm.js keeps its size',
    match: (d) => d.cols !== COLS,
  },
];

function color(mode, value) {
  if (mode === 0) return 'd';
  if (mode === 0x1000000 || mode === 0x2000000) return 'p' + value;
  return 'r' + value.toString(16).padStart(6, '0');
}

// A cell's attributes in the engine dump's form: "fg bg flags".
function cellAttributes(cell) {
  let flags = '';
  if (cell.isBold()) flags += 'b';
  if (cell.isDim()) flags += 'f';
  if (cell.isItalic()) flags += 'i';
  if (cell.isUnderline()) flags += 'u';
  if (cell.isBlink()) flags += 'k';
  if (cell.isInverse()) flags += 'v';
  if (cell.isInvisible()) flags += 'h';
  if (cell.isStrikethrough()) flags += 's';
  if (cell.isOverline()) flags += 'o';
  if (cell.getWidth() === 2) flags += 'W';
  return `${color(cell.getFgColorMode(), cell.getFgColor())} ${color(cell.getBgColorMode(), cell.getBgColor())} ${flags}`;
}

function xtermScreen(term, cut) {
  const buffer = term.buffer.active;
  const rows = [], cells = [];
  for (let y = 0; y < ROWS; y++) {
    const line = buffer.getLine(buffer.baseY + y);
    const attrs = [];
    let text = '';
    for (let x = 0; x < COLS; x++) {
      const cell = line.getCell(x);
      if (cell.getWidth() === 0) continue; // the second half of a wide character
      text += cell.getChars() || ' ';
      attrs.push(cellAttributes(cell));
    }
    rows.push(text.replace(/ +$/, ''));
    cells.push(attrs);
  }
  // xterm.js parks the cursor one past the last column while a wrap is pending.
  return { cut, cursor: [Math.min(buffer.cursorX, COLS - 1), buffer.cursorY], rows, cells };
}

function write(term, bytes) {
  return new Promise((resolve) => term.write(bytes, resolve));
}

async function xtermScreens(data, cuts) {
  const term = new Terminal({ cols: COLS, rows: ROWS, allowProposedApi: true });
  const screens = [];
  let at = 0;
  for (const cut of cuts) {
    while (at < cut) {
      const n = Math.min(WRITE, cut - at);
      await write(term, data.subarray(at, at + n));
      at += n;
    }
    screens.push(xtermScreen(term, cut));
  }
  term.dispose();
  return screens;
}

function engineScreens(file, cuts) {
  const out = execFileSync(engine, [file, ...cuts.map(String)], { maxBuffer: 1 << 28 });
  return out.toString('utf8').trim().split('\n').map((line) => JSON.parse(line));
}

function differences(recording, a, b) {
  const found = [];
  const cut = a.cut, cols = a.cols;
  if (a.cursor[0] !== b.cursor[0] || a.cursor[1] !== b.cursor[1])
    found.push({ recording, cut, cols, kind: 'cursor', engine: a.cursor.join(','), xterm: b.cursor.join(',') });
  for (let y = 0; y < ROWS; y++) {
    if (a.rows[y] !== b.rows[y]) {
      found.push({ recording, cut, cols, kind: 'text', row: y, engine: a.rows[y], xterm: b.rows[y] });
      continue; // attributes of a row whose text differs are not comparable cell by cell
    }
    for (let x = 0; x < a.cells[y].length; x++) {
      if (a.cells[y][x] !== b.cells[y][x])
        found.push({ recording, cut, cols, kind: 'attr', row: y, col: x, engine: a.cells[y][x], xterm: b.cells[y][x] });
    }
  }
  return found;
}

const used = new Set();
const names = readdirSync(recordings).filter((f) => f.endsWith('.vt')).map((f) => f.slice(0, -3)).sort();

for (const name of names) {
  test(name, { skip: !engine && 'ENGINE_SCREENS is not set' }, async () => {
    const file = path.join(recordings, `${name}.vt`);
    const data = readFileSync(file);
    const cuts = readFileSync(path.join(recordings, `${name}.cuts`), 'utf8').trim().split('\n').map(Number);
    const ours = engineScreens(file, cuts);
    const theirs = await xtermScreens(data, cuts);
    assert.equal(ours.length, cuts.length);
    const unexplained = [];
    for (let i = 0; i < cuts.length; i++) {
      for (const d of differences(name, ours[i], theirs[i])) {
        const entry = explained.find((e) => e.recording === name && e.match(d));
        if (entry) used.add(entry);
        else unexplained.push(d);
      }
    }
    assert.deepEqual(unexplained.slice(0, 20), [], `${unexplained.length} unexplained differences`);
  });
}

test('every explained difference still occurs', { skip: !engine && 'ENGINE_SCREENS is not set' }, () => {
  const stale = explained.filter((e) => !used.has(e)).map((e) => `${e.recording}: ${e.reason}`);
  assert.deepEqual(stale, []);
});
