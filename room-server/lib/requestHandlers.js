'use strict';

const { ErrorCode, fail } = require('./errors');

// The room service's protoo methods. Each handler gets the server, the requesting peer and the
// request data, and answers the reply data or throws (see errors.js).
// Thread affinity: Node's event loop.

function requireValue(data, key, type) {
  const value = data[key];
  if (type === 'integer' ? !Number.isInteger(value) : typeof value !== type || value === null) {
    fail(ErrorCode.BAD_REQUEST, `"${key}" must be ${type === 'integer' ? 'an integer' : `a ${type}`}`);
  }
  return value;
}

function requirePrepared(peer) {
  if (!peer.prepared) fail(ErrorCode.NOT_PREPARED, 'joinPrepare has not succeeded on this connection');
}

function findTransport(peer, data) {
  const entry = peer.transports.get(requireValue(data, 'transportId', 'string'));
  if (!entry) fail(ErrorCode.UNKNOWN_TRANSPORT, `unknown transport ${data.transportId}`);
  return entry.transport;
}

function findOwnProducer(peer, data) {
  const producer = peer.producers.get(requireValue(data, 'producerId', 'string'));
  if (!producer) fail(ErrorCode.UNKNOWN_PRODUCER, `unknown producer ${data.producerId}`);
  return producer;
}

function findOwnConsumer(peer, data) {
  const consumer = peer.consumers.get(requireValue(data, 'consumerId', 'string'));
  if (!consumer) fail(ErrorCode.UNKNOWN_CONSUMER, `unknown consumer ${data.consumerId}`);
  return consumer;
}

function transportParameters(transport) {
  return {
    id: transport.id,
    iceParameters: transport.iceParameters,
    iceCandidates: transport.iceCandidates,
    dtlsParameters: transport.dtlsParameters,
  };
}

function bestProducerScore(scores) {
  return scores.reduce((best, entry) => Math.max(best, entry.score), 0);
}

async function joinPrepare(server, peer, data) {
  const { options } = server;
  if (data.packageName !== options.packageName || data.appId !== options.appId ||
      data.appKey !== options.appKey) {
    fail(ErrorCode.BAD_CREDENTIALS, 'unknown packageName, appId or appKey');
  }
  if (!peer.prepared) await server.admit(peer);
  return { onlyConsumer: peer.onlyConsumer };
}

function getRouterRtpCapabilities(server, peer) {
  requirePrepared(peer);
  return peer.homeRouter.rtpCapabilities;
}

async function createWebRtcTransport(server, peer, data) {
  requirePrepared(peer);
  let router = peer.homeRouter;
  if (data.routerId !== undefined) {
    router = peer.room.findRouter(requireValue(data, 'routerId', 'string'));
    if (!router) fail(ErrorCode.UNKNOWN_ROUTER, `unknown router ${data.routerId}`);
  }
  const transport = await server.createWebRtcTransport(router, { forceTcp: data.forceTcp === true });
  peer.addTransport(transport);
  return transportParameters(transport);
}

async function connectWebRtcTransport(server, peer, data) {
  requirePrepared(peer);
  const transport = findTransport(peer, data);
  await transport.connect({ dtlsParameters: requireValue(data, 'dtlsParameters', 'object') });
  return {};
}

function join(server, peer) {
  requirePrepared(peer);
  peer.room.join(peer);
  return {};
}

async function produce(server, peer, data) {
  requirePrepared(peer);
  if (peer.onlyConsumer) fail(ErrorCode.PUBLISHING_NOT_ALLOWED, 'this peer may only consume');
  const transport = findTransport(peer, data);
  const producer = await transport.produce({
    kind: requireValue(data, 'kind', 'string'),
    rtpParameters: requireValue(data, 'rtpParameters', 'object'),
    appData: { transportId: transport.id, trackInfo: data.appData === undefined ? {} : data.appData },
  });
  try {
    await peer.room.pipeToAllRouters(producer, peer.room.findRouter(transport.appData.routerId));
  } catch (error) {
    producer.close();
    throw error;
  }
  peer.markSending(transport.id);
  peer.addProducer(producer);
  producer.on('score', (scores) => peer.notify('networkScore', { score: bestProducerScore(scores) }));
  peer.room.announce(peer, producer);
  return { producerId: producer.id };
}

async function consume(server, peer, data) {
  requirePrepared(peer);
  const transport = findTransport(peer, data);
  const producerId = requireValue(data, 'producerId', 'string');
  const rtpCapabilities = requireValue(data, 'rtpCapabilities', 'object');
  if (!peer.room.findProducer(producerId)) fail(ErrorCode.UNKNOWN_PRODUCER, `unknown producer ${producerId}`);
  const router = peer.room.findRouter(transport.appData.routerId);
  if (!router.canConsume({ producerId, rtpCapabilities })) {
    fail(ErrorCode.CANNOT_CONSUME, `cannot consume producer ${producerId} with these RTP capabilities`);
  }
  const consumer = await transport.consume({
    producerId,
    rtpCapabilities,
    paused: data.paused === true,
    appData: { transportId: transport.id, trackInfo: data.appData === undefined ? {} : data.appData },
  });
  peer.addConsumer(consumer);
  consumer.on('producerclose', () => peer.notify('consumerClosed', { consumerId: consumer.id }));
  return { consumerId: consumer.id, kind: consumer.kind, rtpParameters: consumer.rtpParameters };
}

function closeProduce(server, peer, data) {
  requirePrepared(peer);
  findOwnProducer(peer, data).close();
  return {};
}

async function pauseProducer(server, peer, data) {
  requirePrepared(peer);
  await findOwnProducer(peer, data).pause();
  return {};
}

async function resumeProducer(server, peer, data) {
  requirePrepared(peer);
  await findOwnProducer(peer, data).resume();
  return {};
}

async function pauseConsumer(server, peer, data) {
  requirePrepared(peer);
  await findOwnConsumer(peer, data).pause();
  return {};
}

async function resumeConsumer(server, peer, data) {
  requirePrepared(peer);
  await findOwnConsumer(peer, data).resume();
  return {};
}

function getTrackScore(server, peer, data) {
  requirePrepared(peer);
  const trackId = requireValue(data, 'trackId', 'string');
  const producer = peer.producers.get(trackId);
  if (producer) return { score: bestProducerScore(producer.score) };
  const consumer = peer.consumers.get(trackId);
  if (consumer) return { score: consumer.score.score };
  return fail(ErrorCode.UNKNOWN_TRACK, `unknown track ${trackId}`);
}

async function setPreferredLayers(server, peer, data) {
  requirePrepared(peer);
  const consumer = findOwnConsumer(peer, data);
  const layers = {
    spatialLayer: requireValue(data, 'spatialLayer', 'integer'),
    temporalLayer: requireValue(data, 'temporalLayer', 'integer'),
  };
  if (layers.spatialLayer < 0 || layers.temporalLayer < 0) {
    fail(ErrorCode.BAD_REQUEST, 'layers must not be negative');
  }
  await consumer.setPreferredLayers(layers);
  peer.preferredLayers.set(consumer.id, layers);
  return {};
}

async function getKeyFrame(server, peer, data) {
  requirePrepared(peer);
  const trackId = requireValue(data, 'trackId', 'string');
  const consumer = peer.consumers.get(trackId);
  if (!consumer) fail(ErrorCode.UNKNOWN_TRACK, `unknown consumer ${trackId}`);
  await consumer.requestKeyFrame();
  return {};
}

async function setMaxBitrate(server, peer, data) {
  requirePrepared(peer);
  const transport = findTransport(peer, data);
  const maxBitrate = requireValue(data, 'maxBitrate', 'integer');
  if (maxBitrate < 0) fail(ErrorCode.BAD_REQUEST, '"maxBitrate" must not be negative');
  await transport.setMaxIncomingBitrate(maxBitrate);
  transport.appData.maxIncomingBitrate = maxBitrate;
  return {};
}

const requestHandlers = {
  joinPrepare,
  getRouterRtpCapabilities,
  createWebRtcTransport,
  connectWebRtcTransport,
  join,
  produce,
  consume,
  closeProduce,
  pauseProducer,
  resumeProducer,
  pauseConsumer,
  resumeConsumer,
  getTrackScore,
  setPreferredLayers,
  getKeyFrame,
  setMaxBitrate,
};

module.exports = { requestHandlers, transportParameters };
