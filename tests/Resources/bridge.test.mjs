// The bridge driven by the MCP SDK's own client, against a stand-in for the application.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { FakeVesk, bridgeScript, privateDirectory } from './fake_vesk.mjs';

const uuidPattern = /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/i;
const paneArguments = { pane_id: '11111111-2222-3333-4444-555555555555', tab_id: '66666666-7777-8888-9999-AAAAAAAAAAAA' };

async function startBridge(directory, name = 'vesk-test') {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: 'python3',
    args: [bridgeScript, '--directory', directory],
    stderr: 'pipe',
  });
  await client.connect(transport);
  return { client, transport };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

describe('bridge', () => {
  let directory, vesk, bridge;

  beforeEach(async () => {
    directory = privateDirectory('vesk-discovery-');
    vesk = await new FakeVesk(directory).start();
    bridge = await startBridge(directory);
  });
  afterEach(async () => {
    await bridge?.client.close();
    await vesk.stop();
    fs.rmSync(directory, { recursive: true, force: true });
  });
  test('offers the seven pane methods as tools, each with an object schema', async () => {
    const { tools } = await bridge.client.listTools();
    assert.deepEqual(tools.map((tool) => tool.name).sort(),
      ['execute', 'get_context', 'list_panes', 'read_messages', 'read_output', 'send_message', 'set_context']);
    for (const tool of tools) assert.equal(tool.inputSchema.type, 'object');
    assert.deepEqual(tools.find((tool) => tool.name === 'execute').inputSchema.required, ['pane_id', 'tab_id', 'command']);
    assert.equal(vesk.requests.length, 0); // nothing is sent before the first tool call
  });

  test('connects once with a bounded identity and sends each tool call in the envelope', async () => {
    vesk.panes = (request) => ({ ok: true, result: { panes: [], has_more: false, echoed: request.arguments } });
    const listed = await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    assert.equal(listed.isError, false);
    assert.deepEqual(JSON.parse(text(listed)), { panes: [], has_more: false, echoed: {} });

    await bridge.client.callTool({ name: 'read_output', arguments: paneArguments });
    assert.deepEqual(vesk.methods(), ['mcp_connect', 'list_panes', 'read_output']);
    const [connect, list, read] = vesk.requests;
    assert.match(connect.client.id, uuidPattern);
    assert.equal(connect.client.name, 'vesk-test');
    assert.deepEqual(Object.keys(connect.client).sort(), ['id', 'name']);
    const lease = [...vesk.leases.keys()][0];
    assert.deepEqual(list, { method: 'list_panes', connection_id: lease, arguments: {} });
    assert.deepEqual(read, { method: 'read_output', connection_id: lease, arguments: paneArguments });
  });

  test('a refusal reaches the client as a tool error with the code and message', async () => {
    vesk.panes = () => ({ ok: false, error: { code: 'permission_denied', message: 'This pane does not allow this AI operation.' } });
    const result = await bridge.client.callTool({ name: 'get_context', arguments: paneArguments });
    assert.equal(result.isError, true);
    assert.equal(text(result), 'permission_denied: This pane does not allow this AI operation.');
  });

  test('writes get one request_id, kept across a retry after a lost reply', async () => {
    vesk.panes = (request) => ({ ok: true, result: { state: 'submitted', request_id: request.arguments.request_id } });
    await bridge.client.callTool({ name: 'list_panes', arguments: {} }); // connected
    vesk.dropNext = 1;
    const result = await bridge.client.callTool({ name: 'execute', arguments: { ...paneArguments, command: 'make' } });
    assert.equal(result.isError, false);
    const executes = vesk.requests.filter((request) => request.method === 'execute');
    assert.equal(executes.length, 2);
    assert.ok(executes[0].arguments.request_id.length > 0);
    assert.deepEqual(executes[1], executes[0]);
    assert.equal(JSON.parse(text(result)).request_id, executes[0].arguments.request_id);

    // A request_id of the caller's own is passed through unchanged.
    await bridge.client.callTool({ name: 'set_context', arguments: { ...paneArguments, task: 't', owner: '', request_id: 'mine' } });
    assert.equal(vesk.requests.at(-1).arguments.request_id, 'mine');
  });

  test('a lease the application no longer knows is replaced once, transparently', async () => {
    await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    vesk.refuseLeaseNext = 1;
    const result = await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    assert.equal(result.isError, false);
    assert.deepEqual(vesk.methods(), ['mcp_connect', 'list_panes', 'list_panes', 'mcp_connect', 'list_panes']);
    const ids = vesk.requests.filter((request) => request.method === 'mcp_connect').map((request) => request.client.id);
    assert.equal(ids[0], ids[1]); // the same identity: only the lease was lost
  });

  test('a refused connect is reported, not retried', async () => {
    const revoked = {
      ok: false,
      error: { code: 'connection_revoked', message: 'This connection was disconnected in Vesk. Restart the MCP connection in your client.' },
    };
    const answer = vesk.answer.bind(vesk);
    vesk.answer = (request) => (request.method === 'mcp_connect' ? revoked : answer(request));
    const result = await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(text(result), `connection_revoked: ${revoked.error.message}`);
    assert.deepEqual(vesk.methods(), ['mcp_connect']);
  });

  test('finds a new instance after a restart and ignores stale manifests', async () => {
    await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    await vesk.stop();
    const down = await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    assert.equal(down.isError, true);
    assert.match(text(down), /Vesk is not reachable/);

    // A manifest of a process that is gone, and one whose socket is missing.
    const gone = '0E0E0E0E-0000-4000-8000-000000000001';
    fs.writeFileSync(path.join(directory, `${gone}.json`),
      JSON.stringify({ protocol_version: 1, instance_id: gone, pid: 2 ** 22 + 12345, socket_path: vesk.socketPath }));
    const noSocket = '0E0E0E0E-0000-4000-8000-000000000002';
    fs.writeFileSync(path.join(directory, `${noSocket}.json`),
      JSON.stringify({ protocol_version: 1, instance_id: noSocket, pid: process.pid, socket_path: '/nonexistent/bridge.sock' }));
    fs.writeFileSync(path.join(directory, 'broken.json'), '{');

    vesk = await new FakeVesk(directory).start();
    const up = await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    assert.equal(up.isError, false);
    assert.deepEqual(vesk.methods(), ['mcp_connect', 'list_panes']);
  });

  test('an unknown tool is a protocol error and reaches nothing', async () => {
    await assert.rejects(bridge.client.callTool({ name: 'rm_rf', arguments: {} }), /Unknown tool/);
    assert.equal(vesk.requests.length, 0);
  });

  test('closing the client ends the lease', async () => {
    await bridge.client.callTool({ name: 'list_panes', arguments: {} });
    const exited = new Promise((resolve) => bridge.transport._process.once('exit', resolve));
    await bridge.client.close();
    await exited;
    bridge = null;
    assert.equal(vesk.methods().at(-1), 'mcp_disconnect');
    assert.equal(vesk.leases.size, 0);
  });
});

describe('bridge identity', () => {
  test('a client name with controls or over 100 bytes is made admissible', async () => {
    const directory = privateDirectory('vesk-discovery-');
    const vesk = await new FakeVesk(directory).start();
    try {
      for (const [name, expected] of [
        ['tab\there\u200d', 'tab here'],
        ['\u20ac'.repeat(40), '\u20ac'.repeat(33)],
        ['\n', 'MCP client'],
      ]) {
        const bridge = await startBridge(directory, name);
        await bridge.client.callTool({ name: 'list_panes', arguments: {} });
        await bridge.client.close();
        assert.equal(vesk.requests.filter((r) => r.method === 'mcp_connect').at(-1).client.name, expected);
      }
    } finally {
      await vesk.stop();
      fs.rmSync(directory, { recursive: true, force: true });
    }
  });
});

describe('bridge input', () => {
  test('malformed lines are answered as errors and the session goes on', () => {
    const directory = privateDirectory('vesk-discovery-');
    try {
      const lines = [
        'not json',
        '['.repeat(100000), // deeper than the decoder recurses
        '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":["list_panes"]}}',
        '{"jsonrpc":"1.0","id":2,"method":"ping"}',
        '[]',
        '{"jsonrpc":"2.0","id":3,"method":"ping"}',
      ];
      const child = spawnSync('python3', [bridgeScript, '--directory', directory],
        { input: lines.join('\n') + '\n', encoding: 'utf8', timeout: 20000 });
      assert.equal(child.status, 0, child.stderr);
      const replies = child.stdout.trim().split('\n').map((line) => JSON.parse(line));
      assert.deepEqual(replies.map((reply) => [reply.id, reply.error?.code ?? 'ok']),
        [[null, -32700], [null, -32700], [1, -32602], [2, -32600], [null, -32600], [3, 'ok']]);
    } finally {
      fs.rmSync(directory, { recursive: true, force: true });
    }
  });
});
