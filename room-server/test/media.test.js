'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const os = require('os');
const { MAX_DEFAULT_WORKERS } = require('../lib/options');
const { control } = require('./support/roomServerProcess');
const { waitFor } = require('./support/protooTestClient');
const { useRoomServer } = require('./support/roomServerFixture');
const { WeriftSender, WeriftReceiver } = require('./support/weriftPeer');

const micInfo = (peerId) => ({ dn: 'Test Mic', dt: 'mic', kind: 'audio', peerId });

// The block's room server with the endpoints a media test opens; every one is closed after each
// test.
function mediaRoom(args) {
  const room = useRoomServer(args);
  return Object.assign(room, {
    consumer: (roomId, peerId) => room.joined(roomId, peerId),
    async publisher(roomId, peerId) {
      const client = await room.connect(roomId, peerId);
      await client.prepare();
      client.rtpCapabilities = await client.request('getRouterRtpCapabilities');
      const params = await client.request('createWebRtcTransport', { forceTcp: false });
      await client.request('join');
      return { client, sender: room.track(new WeriftSender(client, params)) };
    },
    async receiver(client, routerId) {
      const request = routerId ? { forceTcp: false, routerId } : { forceTcp: false };
      return room.track(new WeriftReceiver(client, await client.request('createWebRtcTransport', request)));
    },
  });
}

async function receivesRtp(receiver, consumed) {
  await waitFor(() => receiver.packetsFor(consumed.mid) >= 10, 'RTP at the consumer', 15000);
}

describe('media through the SFU', () => {
  // One router: the room state and announcements of a room that is not spread.
  const room = mediaRoom(['--consumer-only', 'listener', '--workers', '1']);

  it('carries a published Opus track to a consumer and announces it to the right peers', async () => {
    const { client: a, sender } = await room.publisher('m1', 'a');
    const b = await room.consumer('m1', 'b');
    const producerId = await sender.produceOpus(micInfo('a'));
    sender.startSending();

    const [announced] = await b.waitForNotification('newProducers');
    assert.deepEqual(announced, { id: producerId, appData: micInfo('a') });
    const receiver = await room.receiver(b);
    const consumed = await receiver.consume(producerId, b.rtpCapabilities, announced.appData);
    assert.equal(consumed.kind, 'audio');
    await receivesRtp(receiver, consumed);

    const late = await room.consumer('m1', 'late');
    assert.deepEqual(await late.waitForNotification('newProducers'), [announced]);
    assert.deepEqual(a.notificationsOf('newProducers'), [], 'no announcement of its own producer');

    assert.equal(typeof (await a.request('getTrackScore', { trackId: producerId })).score, 'number');
    assert.equal(typeof (await b.request('getTrackScore', { trackId: consumed.consumerId })).score, 'number');
    await b.request('getKeyFrame', { trackId: consumed.consumerId });

    await a.request('closeProduce', { producerId });
    assert.deepEqual(await b.waitForNotification('consumerClosed'), { consumerId: consumed.consumerId });
    assert.deepEqual(late.notificationsOf('consumerClosed'), [], 'only the peer that consumed it');
  });

  it('dumps the room state with transports, producers, consumers and their flags', async () => {
    const { client: a, sender } = await room.publisher('m2', 'a');
    const b = await room.consumer('m2', 'b');
    const producerId = await sender.produceOpus(micInfo('a'));
    const [announced] = await b.waitForNotification('newProducers');
    const receiver = await room.receiver(b);
    const consumed = await receiver.consume(producerId, b.rtpCapabilities, announced.appData);
    await a.request('pauseProducer', { producerId });
    await b.request('pauseConsumer', { consumerId: consumed.consumerId });
    await b.request('setPreferredLayers', { consumerId: consumed.consumerId, spatialLayer: 0, temporalLayer: 1 });

    const state = await control(room.server, '/state?roomId=m2');
    const peerA = state.peers.find((p) => p.id === 'a');
    const peerB = state.peers.find((p) => p.id === 'b');
    assert.equal(state.routers.length, 1);
    assert.equal(peerA.producers.length, 1);
    assert.equal(peerA.producers[0].paused, true);
    assert.equal(peerA.producers[0].rtpParameters.encodings[0].ssrc, sender.ssrc);
    assert.deepEqual(peerA.producers[0].appData, micInfo('a'));
    assert.equal(peerA.transports[0].dtlsState, 'connected');
    assert.equal(peerB.consumers[0].id, consumed.consumerId);
    assert.equal(peerB.consumers[0].paused, true);
    assert.equal(peerB.consumers[0].producerPaused, true);
    assert.deepEqual(peerB.consumers[0].preferredLayers, { spatialLayer: 0, temporalLayer: 1 });

    await a.request('resumeProducer', { producerId });
    await b.request('resumeConsumer', { consumerId: consumed.consumerId });
    const resumed = await control(room.server, '/state?roomId=m2');
    assert.equal(resumed.peers.find((p) => p.id === 'a').producers[0].paused, false);
    assert.equal(resumed.peers.find((p) => p.id === 'b').consumers[0].paused, false);
  });

  it('closes what a leaving peer published and refuses consumers that cannot receive it', async () => {
    const { client: a, sender } = await room.publisher('m3', 'a');
    const b = await room.consumer('m3', 'b');
    const producerId = await sender.produceOpus(micInfo('a'));
    const [announced] = await b.waitForNotification('newProducers');
    const receiver = await room.receiver(b);
    const refused = await b.rawRequest('consume', {
      producerId, transportId: receiver.params.id, rtpCapabilities: { codecs: [], headerExtensions: [] },
      appData: {}, paused: true,
    });
    assert.equal(refused.errorCode, 4008);
    const consumed = await receiver.consume(producerId, b.rtpCapabilities, announced.appData);
    await a.close();
    assert.deepEqual(await b.waitForNotification('consumerClosed'), { consumerId: consumed.consumerId });
    await b.waitForNotification('peerTotal', (d) => d.num === 1);
  });

  it('grants and withdraws publishing through the control channel', async () => {
    const listener = await room.consumer('m4', 'listener');
    assert.equal((await control(room.server, '/state?roomId=m4')).peers[0].onlyConsumer, true);
    const other = await room.consumer('m4', 'other');

    const { transportId } = await control(room.server, '/enable-produce', { roomId: 'm4', peerId: 'listener', kind: 'audio' });
    const granted = await listener.waitForNotification('enableProduce');
    assert.equal(granted.roomId, 'm4');
    assert.equal(granted.id, transportId);
    assert.equal(granted.kind, 'audio');
    for (const key of ['iceParameters', 'iceCandidates', 'dtlsParameters']) assert.ok(granted[key], key);

    const sender = new WeriftSender(listener, granted);
    try {
      const producerId = await sender.produceOpus(micInfo('listener'));
      const [announced] = await other.waitForNotification('newProducers');
      const receiver = await room.receiver(other);
      const consumed = await receiver.consume(producerId, other.rtpCapabilities, announced.appData);

      await control(room.server, '/disable-produce', { roomId: 'm4', peerId: 'listener' });
      assert.deepEqual(await listener.waitForNotification('disableProduce'), { roomId: 'm4' });
      assert.deepEqual(await other.waitForNotification('consumerClosed'), { consumerId: consumed.consumerId });
      const peer = (await control(room.server, '/state?roomId=m4')).peers.find((p) => p.id === 'listener');
      assert.deepEqual([peer.onlyConsumer, peer.producers, peer.transports], [true, [], []]);
      const refused = await listener.rawRequest('produce', { transportId, kind: 'audio', rtpParameters: {}, appData: {} });
      assert.equal(refused.errorCode, 4003);
    } finally {
      await sender.close();
    }
  });
});

describe('a room by default', () => {
  const room = mediaRoom([]);

  it('spreads over a router on each worker, one per core up to the bound, and carries media between them', async () => {
    const spread = Math.min(os.availableParallelism(), MAX_DEFAULT_WORKERS);
    const { sender } = await room.publisher('spread', 'a');
    const b = await room.consumer('spread', 'b');
    const state = await control(room.server, '/state?roomId=spread');
    const routerOf = (id) => state.peers.find((p) => p.id === id).routerId;
    assert.equal(state.routers.length, spread);
    if (spread > 1) assert.notEqual(routerOf('a'), routerOf('b'), 'the peers sit on different routers');

    const producerId = await sender.produceOpus(micInfo('a'));
    sender.startSending();
    const [announced] = await b.waitForNotification('newProducers');
    const receiver = await room.receiver(b, announced.routerId);
    const consumed = await receiver.consume(producerId, b.rtpCapabilities, announced.appData);
    await receivesRtp(receiver, consumed);
  });
});

describe('media across two routers', () => {
  const room = mediaRoom(['--workers', '2', '--routers-per-room', '2']);

  it('pipes a producer to the other router, where a consumer receives it', async () => {
    const { sender } = await room.publisher('two', 'a');
    const b = await room.consumer('two', 'b');
    const state = await control(room.server, '/state?roomId=two');
    const routerOf = (id) => state.peers.find((p) => p.id === id).routerId;
    assert.equal(state.routers.length, 2);
    assert.notEqual(routerOf('a'), routerOf('b'), 'the peers sit on different routers');

    const producerId = await sender.produceOpus(micInfo('a'));
    sender.startSending();
    const [announced] = await b.waitForNotification('newProducers');
    assert.equal(announced.id, producerId);
    assert.equal(announced.routerId, routerOf('b'));

    const receiver = await room.receiver(b, announced.routerId);
    const consumed = await receiver.consume(producerId, b.rtpCapabilities, announced.appData);
    await receivesRtp(receiver, consumed);
  });

  it('gives rooms made at the same moment routers on different workers, so piping works', async () => {
    const [first, second] = await Promise.all([
      room.publisher('first', 'a'),
      room.publisher('second', 'c'),
    ]);
    const produced = await Promise.all([
      first.sender.produceOpus(micInfo('a')),
      second.sender.produceOpus(micInfo('c')),
    ]);
    for (const producerId of produced) assert.ok(producerId, 'the producer was made and piped');
  });
});
