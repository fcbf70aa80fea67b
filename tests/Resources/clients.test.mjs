// The client-registration script against stand-ins for the AI clients' tools on PATH.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { clientsScript, here, privateDirectory } from './fake_vesk.mjs';

const python = spawnSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).stdout.trim();
const realToolsInstalled = ['claude', 'codex'].some((tool) =>
  ['/usr/local/bin', '/opt/homebrew/bin'].some((folder) => fs.existsSync(path.join(folder, tool))));

describe('registration script', { skip: realToolsInstalled && 'a real client tool is installed' }, () => {
  let root, home, bin, log, bridge, directory;

  beforeEach(() => {
    root = privateDirectory('vesk-clients-');
    home = path.join(root, 'home');
    bin = path.join(root, 'bin');
    log = path.join(root, 'tool.log');
    // Paths a shell would mangle: the script must pass them on as they are.
    const resources = path.join(root, "Vesk's \"Resources\" $HOME");
    bridge = path.join(resources, 'vesk_mcp.py');
    directory = path.join(root, 'Context dir');
    for (const folder of [home, bin, resources]) fs.mkdirSync(folder, { recursive: true });
    fs.writeFileSync(bridge, '');
  });
  afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

  function installTool(name) {
    fs.copyFileSync(path.join(here, 'fake_client_tool.py'), path.join(bin, name));
    fs.chmodSync(path.join(bin, name), 0o755);
  }

  function run(args, { env = {}, pythonArgs = [] } = {}) {
    const child = spawnSync(python, [...pythonArgs, clientsScript, ...args], {
      encoding: 'utf8',
      env: { HOME: home, PATH: `${bin}:/usr/bin:/bin`, FAKE_TOOL_LOG: log, LANG: 'C', ...env },
    });
    const lines = child.stdout.split('\n').filter(Boolean);
    assert.equal(lines.length, 1, `one answer line, got: ${child.stdout} ${child.stderr}`);
    return JSON.parse(lines[0]);
  }

  const action = (name, client, extra = []) => run([name, '--client', client, '--bridge', bridge, '--directory', directory, ...extra]);
  const toolCalls = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).map(JSON.parse) : []);

  test('without the client tools every action still answers, and nothing changes', () => {
    for (const client of ['claude', 'codex']) {
      assert.deepEqual(action('status', client), { ok: true, cli_available: false, registrations: [] });
      const install = action('install', client);
      assert.equal(install.ok, false);
      assert.equal(install.cli_available, false);
      assert.equal(install.message, `The ${client} command-line tool was not found.`);
      assert.equal(action('remove', client, ['--registration', 'vesk']).ok, false);
    }
    assert.deepEqual(toolCalls(), []);
  });

  test('bad invocations answer with one refusal', () => {
    for (const args of [
      [],
      ['frobnicate', '--client', 'claude', '--bridge', bridge, '--directory', directory],
      ['status', '--client', 'other', '--bridge', bridge, '--directory', directory],
      ['status', '--client', 'codex', '--directory', directory],
      ['status', '--client', 'codex', '--bridge', 'x'.repeat(5000), '--directory', directory],
    ]) {
      const answer = run(args);
      assert.equal(answer.ok, false, JSON.stringify(args));
      assert.match(answer.message, /^Invalid arguments/);
    }
  });

  for (const [client, add, remove] of [
    ['claude', ['mcp', 'add', '--scope', 'user', '--transport', 'stdio', 'vesk', '--'], ['mcp', 'remove', '--scope', 'user', 'vesk']],
    ['codex', ['mcp', 'add', 'vesk', '--'], ['mcp', 'remove', 'vesk']],
  ]) {
    test(`${client}: install, status and remove through the tool`, () => {
      installTool(client);
      assert.deepEqual(action('status', client), { ok: true, cli_available: true, registrations: [] });

      const installed = action('install', client);
      assert.equal(installed.ok, true, installed.message);
      assert.deepEqual(toolCalls(), [[client, ...add, python, bridge, '--directory', directory]]);
      const registration = { id: 'vesk', title: `vesk \u2014 ${bridge}`, managed: true };
      assert.deepEqual(installed.registrations, [registration]);
      assert.deepEqual(action('status', client).registrations, [registration]);
      if (client === 'codex') {
        // Pythons before 3.11 have no TOML reader: the script's own reads the same.
        const withoutTomllib = ['-c', 'import runpy, sys; sys.modules["tomllib"] = None; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name="__main__")'];
        const answer = run(['status', '--client', client, '--bridge', bridge, '--directory', directory], { pythonArgs: withoutTomllib });
        assert.deepEqual(answer.registrations, [registration]);
      }

      const again = action('install', client);
      assert.equal(again.ok, false);
      assert.deepEqual(again.registrations, [registration]);
      assert.equal(toolCalls().length, 1);

      const removed = action('remove', client, ['--registration', 'vesk']);
      assert.equal(removed.ok, true, removed.message);
      assert.deepEqual(toolCalls().at(-1), [client, ...remove]);
      assert.deepEqual(removed.registrations, []);
    });
  }

  test('registrations Vesk did not make are listed as such and left alone', () => {
    installTool('claude');
    fs.writeFileSync(path.join(home, '.claude.json'), JSON.stringify({
      mcpServers: {
        vesk: { type: 'stdio', command: 'node', args: ['server.js'] },
        'my-vesk': { type: 'stdio', command: 'python3', args: ['/old/place/vesk_mcp.py', '--directory', '/x'] },
        github: { type: 'stdio', command: 'gh-mcp', args: [] },
      },
    }));
    const status = action('status', 'claude');
    assert.deepEqual(status.registrations, [
      { id: 'my-vesk', title: 'my-vesk \u2014 /old/place/vesk_mcp.py', managed: false },
      { id: 'vesk', title: 'vesk \u2014 node server.js', managed: false },
    ]);
    for (const id of ['vesk', 'my-vesk', 'github']) assert.equal(action('remove', 'claude', ['--registration', id]).ok, false);
    assert.equal(action('install', 'claude').ok, false);
    assert.deepEqual(toolCalls(), []);
  });

  test("a failing tool's own words are reported", () => {
    installTool('codex');
    const answer = run(['install', '--client', 'codex', '--bridge', bridge, '--directory', directory], { env: { FAKE_TOOL_FAIL: '1' } });
    assert.equal(answer.ok, false);
    assert.equal(answer.message, 'codex failed: warming up boom: not logged in');
    assert.equal(answer.cli_available, true);
    assert.deepEqual(answer.registrations, []);
  });

  test('an unreadable configuration is a refusal, not a crash', () => {
    installTool('claude');
    // Not JSON, and JSON nested deeper than the decoder recurses.
    for (const text of ['{not json', `{"mcpServers":${'['.repeat(100000)}${']'.repeat(100000)}}`]) {
      fs.writeFileSync(path.join(home, '.claude.json'), text);
      const answer = action('status', 'claude');
      assert.equal(answer.ok, false);
      assert.match(answer.message, /^Could not read .*\.claude\.json/);
    }
    fs.mkdirSync(path.join(home, '.codex'));
    fs.writeFileSync(path.join(home, '.codex', 'config.toml'), `a = ${'['.repeat(100000)}${']'.repeat(100000)}\n`);
    assert.match(action('status', 'codex').message, /^Could not read .*config\.toml/);
  });
});
