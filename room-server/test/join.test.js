'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const net = require('node:net');
const { startRoomServer, control } = require('./support/roomServerProcess');
const { ProtooTestClient, DEMO_CREDENTIALS } = require('./support/protooTestClient');
const { useRoomServer } = require('./support/roomServerFixture');

describe('joining a room', () => {
  // The tests of this block share their clients: they are closed when the block ends.
  const room = useRoomServer(['--rooms', 'r1,r2', '--consumer-only', 'viewer'], { closeAfterEach: false });
  const { connect } = room;

  it('refuses bad credentials, unknown rooms and requests before joinPrepare', async () => {
    const cases = [
      { name: 'wrong app key', room: 'r1', method: 'joinPrepare', data: { ...DEMO_CREDENTIALS, appKey: 'nope' }, code: 10001 },
      { name: 'wrong package', room: 'r1', method: 'joinPrepare', data: { ...DEMO_CREDENTIALS, packageName: 'x' }, code: 10001 },
      { name: 'no credentials', room: 'r1', method: 'joinPrepare', data: null, code: 10001 },
      { name: 'unknown room', room: 'nowhere', method: 'joinPrepare', data: DEMO_CREDENTIALS, code: 10002 },
      { name: 'not prepared', room: 'r1', method: 'getRouterRtpCapabilities', data: null, code: 10004 },
      { name: 'join unprepared', room: 'r1', method: 'join', data: null, code: 10004 },
    ];
    for (const c of cases) {
      const client = await connect(c.room, `p-${c.name.replace(/ /g, '-')}`);
      const response = await client.rawRequest(c.method, c.data);
      assert.equal(response.ok, undefined, c.name);
      assert.equal(response.errorCode, c.code, c.name);
      assert.equal(typeof response.errorReason, 'string', c.name);
    }
    assert.doesNotMatch(room.server.log(), new RegExp(DEMO_CREDENTIALS.appKey), 'the app key is never logged');
  });

  it('answers onlyConsumer per peer and refuses produce to a consumer-only peer', async () => {
    const viewer = await connect('r1', 'viewer');
    assert.deepEqual(await viewer.prepare(), { onlyConsumer: true });
    const transport = await viewer.request('createWebRtcTransport', { forceTcp: false });
    const refused = await viewer.rawRequest('produce', {
      transportId: transport.id, kind: 'audio', rtpParameters: {}, appData: {},
    });
    assert.equal(refused.errorCode, 4003);
    const speaker = await connect('r1', 'speaker');
    assert.deepEqual(await speaker.prepare(), { onlyConsumer: false });
  });

  it('refuses a peer id already in the room, and takes it again once that peer left', async () => {
    const first = await connect('r2', 'twin');
    await first.joinAsConsumer();
    const second = await connect('r2', 'twin');
    const refused = await second.rawRequest('joinPrepare', DEMO_CREDENTIALS);
    assert.equal(refused.errorCode, 10003);
    await first.close();
    const third = await connect('r2', 'twin');
    assert.deepEqual(await third.prepare(), { onlyConsumer: false });
  });

  it('redirects the next joinPrepare when asked, once', async () => {
    await control(room.server, '/redirect', { url: 'wss://127.0.0.1:6016', peerId: 'moved' });
    const other = await connect('r1', 'stays');
    assert.deepEqual(await other.prepare(), { onlyConsumer: false });
    const moved = await connect('r1', 'moved');
    assert.deepEqual(await moved.prepare(), { redirect: 'wss://127.0.0.1:6016' });
    const again = await connect('r1', 'moved-again');
    assert.deepEqual(await again.prepare(), { onlyConsumer: false });
  });

  it('reads rid and peerId from a request line in absolute form, at any path', async () => {
    const { port } = new URL(room.server.url);
    const socket = net.connect(Number(port), '127.0.0.1');
    const received = [];
    socket.on('data', (chunk) => received.push(chunk));
    await new Promise((resolve) => socket.once('connect', resolve));
    socket.write([
      `GET ws://127.0.0.1:${port}/some/path?&rid=r1&peerId=absolute HTTP/1.1`,
      `Host: 127.0.0.1:${port}`, 'Upgrade: websocket', 'Connection: Upgrade',
      'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==', 'Sec-WebSocket-Version: 13',
      'Sec-WebSocket-Protocol: protoo', '', ''].join('\r\n'));
    assert.match(await waitForText(received, /\r\n\r\n/), /^HTTP\/1\.1 101 /);
    socket.write(maskedTextFrame(JSON.stringify({
      request: true, id: 7, method: 'joinPrepare', data: DEMO_CREDENTIALS,
    })));
    const text = await waitForText(received, /"id":7/);
    assert.match(text, /"ok":true/);
    const state = await control(room.server, '/state?roomId=r1');
    assert.ok(state.peers.some((peer) => peer.id === 'absolute'));
    socket.destroy();
  });

  it('refuses a WebSocket without the protoo subprotocol or without the query', async () => {
    const { client: WebSocketClient } = require('websocket');
    const attempt = (url, protocol) => new Promise((resolve) => {
      const ws = new WebSocketClient();
      ws.once('connect', (connection) => { connection.close(); resolve('connected'); });
      ws.once('connectFailed', () => resolve('refused'));
      ws.connect(url, protocol);
    });
    assert.equal(await attempt(`${room.server.url}/?&rid=r1&peerId=x`, 'other'), 'refused');
    assert.equal(await attempt(`${room.server.url}/?&peerId=x`, 'protoo'), 'refused');
    assert.equal(await attempt(`${room.server.url}/?&rid=r1`, 'protoo'), 'refused');
  });
});

describe('credentials', () => {
  it('take the demo form by default (app id of 8, app key of 32 hexadecimal digits)', () => {
    assert.match(DEMO_CREDENTIALS.appId, /^[0-9a-f]{8}$/);
    assert.match(DEMO_CREDENTIALS.appKey, /^[0-9a-f]{32}$/);
  });

  it('given by options are the only ones accepted, and a wrong key keeps its error code', async () => {
    const own = { packageName: 'org.example.app', appId: '0a1b2c3d', appKey: 'ffeeddccbbaa99887766554433221100' };
    const server = await startRoomServer([
      '--package-name', own.packageName, '--app-id', own.appId, '--app-key', own.appKey]);
    const clients = [];
    try {
      const cases = [
        { name: 'the given ones', data: own, code: undefined },
        { name: 'a wrong key', data: { ...own, appKey: own.appKey.replace('f', '0') }, code: 10001 },
        { name: 'the defaults', data: DEMO_CREDENTIALS, code: 10001 },
      ];
      for (const c of cases) {
        const client = await ProtooTestClient.connect(server.url, 'r1', `p-${clients.length}`);
        clients.push(client);
        const response = await client.rawRequest('joinPrepare', c.data);
        assert.equal(response.errorCode, c.code, c.name);
        if (c.code === undefined) assert.equal(response.ok, true, c.name);
      }
      assert.doesNotMatch(server.log(), new RegExp(own.appKey), 'the app key is never logged');
    } finally {
      await Promise.all(clients.map((client) => client.close()));
      await server.stop();
    }
  });
});

function maskedTextFrame(text) {
  const payload = Buffer.from(text);
  assert.ok(payload.length < 65536);
  const mask = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.from(payload.map((byte, i) => byte ^ mask[i % 4]));
  const header = payload.length < 126
    ? Buffer.from([0x81, 0x80 | payload.length])
    : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
  return Buffer.concat([header, mask, masked]);
}

async function waitForText(chunks, pattern) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const text = Buffer.concat(chunks).toString('latin1');
    if (pattern.test(text)) return text;
    if (Date.now() > deadline) throw new Error(`no ${pattern} in ${JSON.stringify(text)}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
