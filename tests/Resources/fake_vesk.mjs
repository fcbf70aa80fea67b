// A stand-in for the application's context socket: it writes a manifest into a discovery
// directory, listens on "bridge.sock" in a private directory of its own and answers one
// newline-terminated request per connection, as the application does.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const here = path.dirname(fileURLToPath(import.meta.url));
export const resources = path.resolve(here, '../../Sources/Vesk/Resources');
export const bridgeScript = path.join(resources, 'vesk_mcp.py');
export const clientsScript = path.join(resources, 'vesk_mcp_clients.py');

export function privateDirectory(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export class FakeVesk {
  constructor(directory) {
    this.directory = directory;
    this.instanceID = randomUUID().toUpperCase();
    this.socketDirectory = privateDirectory('vesk-context-');
    this.socketPath = path.join(this.socketDirectory, 'bridge.sock');
    this.manifestPath = path.join(directory, `${this.instanceID}.json`);
    this.requests = [];
    this.leases = new Map(); // lease -> client id
    this.dropNext = 0; // requests to close without a reply (after handling them)
    this.refuseLeaseNext = 0; // leased requests to answer as if the lease were unknown
    // Pane methods: the request in, the reply out.
    this.panes = (request) => ({ ok: true, result: { method: request.method, arguments: request.arguments } });
    this.server = net.createServer((socket) => this.serve(socket));
  }

  async start() {
    await new Promise((resolve) => this.server.listen(this.socketPath, resolve));
    fs.chmodSync(this.socketPath, 0o600);
    const manifest = { protocol_version: 1, instance_id: this.instanceID, pid: process.pid, socket_path: this.socketPath };
    fs.writeFileSync(this.manifestPath, JSON.stringify(manifest), { mode: 0o600, flag: 'wx' });
    return this;
  }

  async stop() {
    fs.rmSync(this.manifestPath, { force: true });
    await new Promise((resolve) => this.server.close(resolve));
    fs.rmSync(this.socketDirectory, { recursive: true, force: true });
  }

  methods() {
    return this.requests.map((request) => request.method);
  }

  serve(socket) {
    let buffer = '';
    socket.setEncoding('utf8');
    socket.on('data', (chunk) => {
      buffer += chunk;
      const end = buffer.indexOf('\n');
      if (end < 0) return;
      socket.removeAllListeners('data');
      const request = JSON.parse(buffer.slice(0, end));
      this.requests.push(request);
      const reply = this.answer(request);
      if (this.dropNext > 0) {
        this.dropNext -= 1;
        socket.destroy();
        return;
      }
      socket.end(JSON.stringify({ ...reply, instance_id: this.instanceID }) + '\n');
    });
    socket.on('error', () => {});
  }

  answer(request) {
    if (request.method === 'mcp_connect') {
      const lease = randomUUID().toUpperCase();
      this.leases.set(lease, request.client.id);
      return { ok: true, result: { connection_id: lease } };
    }
    if (!this.leases.has(request.connection_id) || this.refuseLeaseNext > 0) {
      if (this.leases.has(request.connection_id)) this.refuseLeaseNext -= 1;
      return {
        ok: false,
        error: {
          code: 'connection_revoked',
          message: 'MCP connection is no longer authorized. Reconnect using the current Vesk bridge.',
        },
      };
    }
    switch (request.method) {
      case 'mcp_disconnect':
        this.leases.delete(request.connection_id);
        return { ok: true, result: {} };
      case 'mcp_heartbeat':
      case 'mcp_status':
        return { ok: true, result: { enabled: true } };
      default:
        return this.panes(request);
    }
  }
}
