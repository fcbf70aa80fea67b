// The bridge keeps its lease alive while the AI client is idle (its own file: it waits for
// the 15-second heartbeat, and the test runner runs files side by side).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

import { FakeVesk, bridgeScript, privateDirectory } from './fake_vesk.mjs';

test('an idle bridge sends a heartbeat on its lease well within 45 seconds', async () => {
  const directory = privateDirectory('vesk-discovery-');
  const vesk = await new FakeVesk(directory).start();
  const client = new Client({ name: 'idle', version: '1.0.0' });
  try {
    await client.connect(new StdioClientTransport({ command: 'python3', args: [bridgeScript, '--directory', directory], stderr: 'pipe' }));
    await client.callTool({ name: 'list_panes', arguments: {} });
    const lease = vesk.requests.at(-1).connection_id;
    await new Promise((resolve) => setTimeout(resolve, 17_000));
    const heartbeats = vesk.requests.filter((request) => request.method === 'mcp_heartbeat');
    assert.ok(heartbeats.length >= 1);
    assert.deepEqual(heartbeats[0], { method: 'mcp_heartbeat', connection_id: lease });
  } finally {
    await client.close();
    await vesk.stop();
    fs.rmSync(directory, { recursive: true, force: true });
  }
});
