'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { control } = require('./support/roomServerProcess');
const { waitFor } = require('./support/protooTestClient');
const { useRoomServer } = require('./support/roomServerFixture');

describe('room signalling', () => {
  const room = useRoomServer([], { clearAfterEach: true });
  const { joined } = room;

  it('tells every joined peer the number of peers as they come and go', async () => {
    const a = await joined('count', 'a');
    await a.waitForNotification('peerTotal', (d) => d.num === 1);
    const b = await joined('count', 'b');
    await a.waitForNotification('peerTotal', (d) => d.num === 2);
    await b.waitForNotification('peerTotal', (d) => d.num === 2);
    await b.close();
    await waitFor(() => a.notificationsOf('peerTotal').at(-1).num === 1, 'peerTotal 1 after b left');
    assert.deepEqual(a.notificationsOf('peerTotal').map((d) => d.num), [1, 2, 1]);
  });

  it('relays broadcastMsg unchanged to the other peers of the room only', async () => {
    const a = await joined('chat', 'a');
    const b = await joined('chat', 'b');
    const outsider = await joined('elsewhere', 'c');
    const message = { text: 'héllo 你好', nested: { list: [1, null, true], n: -1.5 } };
    a.notify('broadcastMsg', message);
    assert.deepEqual(await b.waitForNotification('broadcastMsg'), message);
    b.notify('broadcastMsg', { second: 1 });
    await a.waitForNotification('broadcastMsg');
    assert.deepEqual(a.notificationsOf('broadcastMsg'), [{ second: 1 }], 'the sender gets no copy');
    assert.deepEqual(outsider.notificationsOf('broadcastMsg'), []);
  });

  it('accepts messages in fragments larger than 524288 bytes', async () => {
    const config = { fragmentationThreshold: 524288 };
    const a = await joined('big', 'a', config);
    const b = await joined('big', 'b');
    const message = { blob: 'x'.repeat(3 * 524288) };
    a.notify('broadcastMsg', message);
    const received = await b.waitForNotification('broadcastMsg');
    assert.equal(received.blob.length, message.blob.length);
  });

  it('relays no broadcastMsg longer than the clients read, and logs the drop', async () => {
    const a = await joined('oversize', 'a');
    const b = await joined('oversize', 'b');
    const limit = 16 * 1024 * 1024;
    // The text the server would send: {"notification":true,"method":"broadcastMsg","data":{"blob":"..."}}
    const overhead = JSON.stringify({ notification: true, method: 'broadcastMsg', data: { blob: '' } }).length;
    for (const size of [limit - overhead + 1, 17 * 1024 * 1024]) {
      a.notify('broadcastMsg', { blob: 'x'.repeat(size) });
    }
    const fits = { blob: 'y'.repeat(limit - overhead) };
    a.notify('broadcastMsg', fits);
    a.notify('broadcastMsg', { after: true });
    await b.waitForNotification('broadcastMsg', (d) => d.after === true);
    const received = b.notificationsOf('broadcastMsg');
    assert.deepEqual(received.map((d) => (d.blob ? d.blob.length : d)), [fits.blob.length, { after: true }]);
    await waitFor(() => (room.server.log().match(/broadcastMsg of \d+ bytes from peer a not relayed/g) || []).length === 2,
      'two drops logged');
    assert.equal(a.closed || b.closed, false);
  });

  it('answers unknown ids, bad fields and unknown methods with their codes', async () => {
    const a = await joined('errors', 'a');
    const cases = [
      ['connectWebRtcTransport', { transportId: 'none', dtlsParameters: {} }, 4004],
      ['setMaxBitrate', { transportId: 'none', maxBitrate: 1 }, 4004],
      ['closeProduce', { producerId: 'none' }, 4005],
      ['pauseProducer', { producerId: 'none' }, 4005],
      ['resumeConsumer', { consumerId: 'none' }, 4006],
      ['setPreferredLayers', { consumerId: 'none', spatialLayer: 0, temporalLayer: 0 }, 4006],
      ['createWebRtcTransport', { forceTcp: false, routerId: 'none' }, 4007],
      ['getTrackScore', { trackId: 'none' }, 4009],
      ['getKeyFrame', { trackId: 'none' }, 4009],
      ['closeProduce', { producerId: 5 }, 4000],
      ['connectWebRtcTransport', {}, 4000],
      ['noSuchMethod', {}, 4001],
    ];
    for (const [method, data, code] of cases) {
      const response = await a.rawRequest(method, data);
      assert.equal(response.errorCode, code, `${method} ${JSON.stringify(data)}`);
    }
    const transport = await a.request('createWebRtcTransport', { forceTcp: false });
    const badBitrate = await a.rawRequest('setMaxBitrate', { transportId: transport.id, maxBitrate: 'fast' });
    assert.equal(badBitrate.errorCode, 4000);
    await a.request('setMaxBitrate', { transportId: transport.id, maxBitrate: 500000 });
    const consume = await a.rawRequest('consume', {
      producerId: 'none', transportId: transport.id, rtpCapabilities: a.rtpCapabilities, appData: {}, paused: true,
    });
    assert.equal(consume.errorCode, 4005);
  });

  it('creates transports over TCP only when asked, on 127.0.0.1', async () => {
    const a = await joined('tcp', 'a');
    const both = await a.request('createWebRtcTransport', { forceTcp: false });
    const tcp = await a.request('createWebRtcTransport', { forceTcp: true });
    assert.deepEqual([...new Set(both.iceCandidates.map((c) => c.protocol))].sort(), ['tcp', 'udp']);
    assert.deepEqual([...new Set(tcp.iceCandidates.map((c) => c.protocol))], ['tcp']);
    assert.ok([...both.iceCandidates, ...tcp.iceCandidates].every((c) => c.ip === '127.0.0.1'));
    assert.equal(typeof both.iceParameters.usernameFragment, 'string');
    assert.ok(both.dtlsParameters.fingerprints.length > 0);
  });

  it('sends the notifications the control channel asks for, and never a request', async () => {
    const a = await joined('notes', 'a');
    await control(room.server, '/notify', { roomId: 'notes', peerId: 'a', method: 'networkScore', data: { score: 7 } });
    assert.deepEqual(await a.waitForNotification('networkScore'), { score: 7 });
    await assert.rejects(control(room.server, '/notify', { roomId: 'notes', peerId: 'ghost', method: 'x' }), /404/);
    assert.deepEqual(a.invalid, []);
  });
});

describe('failure injection', () => {
  const room = useRoomServer([], { clearAfterEach: true });
  const { connect } = room;

  it('makes a method fail with the given code the given number of times', async () => {
    await control(room.server, '/fail', { method: 'join', errorCode: 10500, errorReason: 'no seats', peerId: 'a', count: 2 });
    const a = await connect('f', 'a');
    await a.prepare();
    for (let i = 0; i < 2; i++) {
      const response = await a.rawRequest('join', null);
      assert.equal(response.errorCode, 10500);
      assert.equal(response.errorReason, 'no seats');
    }
    assert.deepEqual(await a.request('join'), {});
    const b = await connect('f', 'b');
    await b.prepare();
    assert.deepEqual(await b.request('join'), {}, 'the fault named peer a only');
  });

  it('closes the connection instead of answering, cleanly or abruptly', async () => {
    for (const abrupt of [false, true]) {
      await control(room.server, '/drop', { method: 'getRouterRtpCapabilities', abrupt });
      const a = await connect('d', `a-${abrupt}`);
      await a.prepare();
      await assert.rejects(a.request('getRouterRtpCapabilities'), /connection closed/);
      assert.ok(a.closed);
    }
  });

  it('answers a method with exactly the malformed data given', async () => {
    for (const data of [{ id: 5, iceParameters: 'x' }, null, 'text', [1, 2]]) {
      await control(room.server, '/malformed', { method: 'createWebRtcTransport', data });
      const a = await connect('m', 'a');
      await a.prepare();
      const response = await a.rawRequest('createWebRtcTransport', { forceTcp: false });
      assert.equal(response.ok, true);
      assert.deepEqual(response.data, data);
      await a.close();
    }
  });

  it('forgets pending faults on clear and refuses bad control requests', async () => {
    await control(room.server, '/fail', { method: 'joinPrepare', errorCode: 10001 });
    assert.equal((await control(room.server, '/state')).faults.length, 1);
    await control(room.server, '/clear', {});
    assert.deepEqual((await control(room.server, '/state')).faults, []);
    const a = await connect('c', 'a');
    assert.deepEqual(await a.prepare(), { onlyConsumer: false });
    await assert.rejects(control(room.server, '/fail', { method: 'join' }), /400/);
    await assert.rejects(control(room.server, '/malformed', { method: 'join' }), /400/);
    await assert.rejects(control(room.server, '/nothing', {}), /404/);
    const response = await fetch(`${room.server.controlUrl}/fail`, { method: 'POST', body: '{not json' });
    assert.equal(response.status, 400);
  });
});
