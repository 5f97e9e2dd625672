'use strict';

const http = require('node:http');
const log = require('./log');

const MAX_BODY_BYTES = 1024 * 1024;
const FAULT_FILTERS = ['roomId', 'peerId', 'count'];

class ControlError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function requireField(body, key, type) {
  const value = body[key];
  const ok = type === 'integer' ? Number.isInteger(value) : typeof value === type && value !== null;
  if (!ok) throw new ControlError(400, `"${key}" must be ${type === 'integer' ? 'an integer' : `a ${type}`}`);
  return value;
}

function faultFilters(body) {
  const filters = {};
  for (const key of FAULT_FILTERS) {
    if (body[key] === undefined) continue;
    filters[key] = requireField(body, key, key === 'count' ? 'integer' : 'string');
  }
  return filters;
}

function readJsonBody(request) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new ControlError(413, 'body too large'));
        request.destroy();
      } else {
        chunks.push(chunk);
      }
    });
    request.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      if (text.trim() === '') return resolve({});
      try {
        const body = JSON.parse(text);
        if (typeof body !== 'object' || body === null || Array.isArray(body)) {
          throw new Error('not an object');
        }
        return resolve(body);
      } catch (error) {
        return reject(new ControlError(400, `body must be a JSON object: ${error.message}`));
      }
    });
    request.on('error', reject);
  });
}

// HTTP + JSON control channel for tests, on 127.0.0.1 only: failure injection, publishing
// rights, arbitrary notifications and a dump of the rooms' state. Endpoints in README.md.
// Thread affinity: Node's event loop.
class ControlChannel {
  constructor(server) {
    this.server = server;
    this.httpServer = http.createServer((request, response) => this.onRequest(request, response));
    this.routes = {
      'POST /redirect': (body) => this.addFault(body, 'redirect', { method: 'joinPrepare', url: requireField(body, 'url', 'string') }),
      'POST /fail': (body) => this.addFault(body, 'fail', {
        method: requireField(body, 'method', 'string'),
        errorCode: requireField(body, 'errorCode', 'integer'),
        errorReason: body.errorReason === undefined ? 'injected failure' : requireField(body, 'errorReason', 'string'),
      }),
      'POST /drop': (body) => this.addFault(body, 'drop', {
        method: requireField(body, 'method', 'string'), abrupt: body.abrupt === true,
      }),
      'POST /malformed': (body) => {
        if (!Object.hasOwn(body, 'data')) throw new ControlError(400, '"data" is required');
        return this.addFault(body, 'malformed', { method: requireField(body, 'method', 'string'), data: body.data });
      },
      'POST /clear': () => {
        this.server.faults.clear();
        return {};
      },
      'POST /enable-produce': async (body) => {
        const peer = await this.peerFrom(body);
        const kind = body.kind === undefined ? 'audio' : requireField(body, 'kind', 'string');
        return { transportId: await this.server.enableProduce(peer, kind) };
      },
      'POST /disable-produce': async (body) => {
        this.server.disableProduce(await this.peerFrom(body));
        return {};
      },
      'POST /close-receiving': async (body) => {
        const peer = await this.peerFrom(body);
        return { closed: peer.closeReceiving() };
      },
      'POST /notify': async (body) => {
        const peer = await this.peerFrom(body);
        peer.notify(requireField(body, 'method', 'string'), body.data);
        return {};
      },
      'POST /producer-stats': async (body) => {
        const peer = await this.peerFrom(body);
        const producer = peer.producers.get(requireField(body, 'producerId', 'string'));
        if (!producer) throw new ControlError(404, `no producer ${body.producerId} of peer ${peer.id}`);
        return { stats: await producer.getStats() };
      },
      'GET /state': async (body, url) => {
        const roomId = url.searchParams.get('roomId');
        const rooms = await this.server.describe();
        if (roomId === null) return { rooms, faults: this.server.faults.describe() };
        const room = rooms.find((r) => r.id === roomId);
        if (!room) throw new ControlError(404, `no room ${roomId}`);
        return room;
      },
    };
  }

  addFault(body, kind, fault) {
    this.server.faults.add({ ...faultFilters(body), ...fault, kind });
    return {};
  }

  async peerFrom(body) {
    const roomId = requireField(body, 'roomId', 'string');
    const peerId = requireField(body, 'peerId', 'string');
    const peer = await this.server.findPeer(roomId, peerId);
    if (!peer || peer.closed) throw new ControlError(404, `no peer ${peerId} in room ${roomId}`);
    return peer;
  }

  async onRequest(request, response) {
    const url = new URL(request.url, 'http://127.0.0.1');
    const route = this.routes[`${request.method} ${url.pathname}`];
    let status = 200;
    let reply;
    try {
      if (!route) throw new ControlError(404, `no endpoint ${request.method} ${url.pathname}`);
      reply = await route(await readJsonBody(request), url);
    } catch (error) {
      status = error instanceof ControlError ? error.status : 500;
      reply = { error: error.message };
    }
    log.info(`control ${request.method} ${url.pathname} ${status}`);
    response.writeHead(status, { 'Content-Type': 'application/json' });
    response.end(JSON.stringify(reply));
  }

  async listen(port) {
    await new Promise((resolve, reject) => {
      this.httpServer.once('error', reject);
      this.httpServer.listen(port, '127.0.0.1', resolve);
    });
    return `http://127.0.0.1:${this.httpServer.address().port}`;
  }

  close() {
    this.httpServer.closeAllConnections();
    return new Promise((resolve) => this.httpServer.close(resolve));
  }
}

module.exports = { ControlChannel };
