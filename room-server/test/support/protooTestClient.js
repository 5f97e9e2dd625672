'use strict';

const { client: WebSocketClient } = require('websocket');

const DEMO_CREDENTIALS = {
  packageName: 'com.zorva.demo', appId: '4f1c9a7e', appKey: '9d2b6e0f3a8c4751b0e7d9a2c6f4e813',
};

// Waits for a condition that other events make true, with a generous deadline.
async function waitFor(condition, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

class ProtooError extends Error {
  constructor(response) {
    super(`${response.errorCode}: ${response.errorReason}`);
    this.errorCode = response.errorCode;
    this.errorReason = response.errorReason;
  }
}

// A small protoo client as the SDK speaks it: requests with ids, responses, notifications.
class ProtooTestClient {
  // Connects as the SDK does: the address followed by "?&rid=ROOM&peerId=PEER".
  // `config` goes to the WebSocket client (tlsOptions, fragmentationThreshold...).
  static connect(serverUrl, roomId, peerId, config = {}) {
    const url = `${serverUrl}/?&rid=${roomId}&peerId=${peerId}`;
    return new Promise((resolve, reject) => {
      const ws = new WebSocketClient({
        maxReceivedFrameSize: 64 * 1024 * 1024, maxReceivedMessageSize: 64 * 1024 * 1024, ...config,
      });
      ws.once('connect', (connection) => resolve(new ProtooTestClient(connection, roomId, peerId)));
      ws.once('connectFailed', reject);
      ws.connect(url, 'protoo');
    });
  }

  constructor(connection, roomId, peerId) {
    this.connection = connection;
    this.roomId = roomId;
    this.peerId = peerId;
    this.nextId = 1;
    this.pending = new Map();
    this.notifications = [];
    this.invalid = [];
    this.closed = false;
    this.closedPromise = new Promise((resolve) => connection.once('close', () => {
      this.closed = true;
      for (const { reject } of this.pending.values()) reject(new Error('connection closed'));
      this.pending.clear();
      resolve();
    }));
    connection.on('message', (message) => this.onMessage(message.utf8Data));
  }

  onMessage(text) {
    const message = JSON.parse(text);
    if (message.response) {
      const waiter = this.pending.get(message.id);
      this.pending.delete(message.id);
      if (waiter) waiter.resolve(message);
    } else if (message.notification) {
      this.notifications.push(message);
    } else {
      this.invalid.push(message);
    }
  }

  // Sends a request and answers the whole response message.
  rawRequest(method, data) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      if (this.closed) return reject(new Error('connection closed'));
      this.pending.set(id, { resolve, reject });
      this.connection.sendUTF(JSON.stringify({ request: true, id, method, data }));
      return undefined;
    });
  }

  // Sends a request and answers its data, or throws a ProtooError for an error reply.
  async request(method, data = null) {
    const response = await this.rawRequest(method, data);
    if (!response.ok) throw new ProtooError(response);
    return response.data;
  }

  notify(method, data) {
    this.connection.sendUTF(JSON.stringify({ notification: true, method, data }));
  }

  notificationsOf(method) {
    return this.notifications.filter((n) => n.method === method).map((n) => n.data);
  }

  waitForNotification(method, predicate = () => true, timeoutMs) {
    return waitFor(() => this.notificationsOf(method).find(predicate), `"${method}" at ${this.peerId}`, timeoutMs);
  }

  async prepare(credentials = DEMO_CREDENTIALS) {
    return this.request('joinPrepare', credentials);
  }

  // joinPrepare, getRouterRtpCapabilities and join, as a consumer-only client joins.
  async joinAsConsumer() {
    await this.prepare();
    this.rtpCapabilities = await this.request('getRouterRtpCapabilities');
    await this.request('join');
  }

  close() {
    this.connection.close();
    return this.closedPromise;
  }
}

module.exports = { ProtooTestClient, ProtooError, waitFor, DEMO_CREDENTIALS };
