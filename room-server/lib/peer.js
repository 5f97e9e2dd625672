'use strict';

const log = require('./log');

// One signalling connection and the media objects it owns. A peer first is "prepared"
// (a successful "joinPrepare" placed it in a room on a home router), then "joined" (it has
// sent "join" and takes part in the room's notifications).
// Thread affinity: Node's single event loop, like everything in the server.
class Peer {
  constructor({ id, roomId, protooPeer, socket }) {
    this.id = id;
    this.roomId = roomId;
    this.protooPeer = protooPeer;
    this.socket = socket;
    this.room = null;
    this.homeRouter = null;
    this.onlyConsumer = true;
    this.joined = false;
    this.closed = false;
    this.transports = new Map(); // id -> { transport, sending }
    this.producers = new Map();
    this.consumers = new Map();
    this.preferredLayers = new Map(); // consumer id -> { spatialLayer, temporalLayer }
  }

  get prepared() {
    return this.room !== null;
  }

  // Sends a server notification; a peer whose connection went away is skipped silently.
  notify(method, data) {
    if (this.closed || this.protooPeer.closed) return;
    this.protooPeer.notify(method, data).catch((error) => {
      log.warn(`notify ${method} to peer ${this.id} failed: ${error.message}`);
    });
  }

  // Sends a response of our own making (used to answer with deliberately malformed data).
  sendRaw(message) {
    if (this.closed) return;
    this.protooPeer._transport.send(message).catch(() => {});
  }

  // Ends the connection: with a WebSocket close, or abruptly by resetting the TCP socket.
  disconnect({ abrupt = false } = {}) {
    if (abrupt) this.socket.destroy();
    else this.protooPeer.close();
  }

  // True while the WebSocket is open; false once the other side has started to close it.
  isConnectionOpen() {
    const connection = this.protooPeer._transport._connection;
    return !this.closed && connection && connection.state === 'open';
  }

  // A transport made for a peer whose connection closed meanwhile is closed at once.
  addTransport(transport, { sending = false } = {}) {
    if (this.closed) {
      transport.close();
      throw new Error('connection closed');
    }
    this.transports.set(transport.id, { transport, sending });
    transport.observer.once('close', () => this.transports.delete(transport.id));
  }

  markSending(transportId) {
    const entry = this.transports.get(transportId);
    if (entry) entry.sending = true;
  }

  addProducer(producer) {
    this.producers.set(producer.id, producer);
    producer.observer.once('close', () => this.producers.delete(producer.id));
    if (producer.kind === 'video') this.countKeyFrames(producer);
  }

  // Key-frame requests the SFU sent to the sender of a video producer and the key frames that came
  // back, counted on the producer's appData and logged, so that a test can tell one answered
  // request from a request repeated because the sender ignored the first.
  countKeyFrames(producer) {
    producer.appData.keyFrameRequests = 0;
    producer.appData.keyFrames = 0;
    producer.on('trace', (trace) => {
      if ((trace.type === 'pli' || trace.type === 'fir') && trace.direction === 'out') {
        producer.appData.keyFrameRequests += 1;
        log.info(`key-frame request ${trace.type} to producer ${producer.id} of peer ${this.id}`);
      } else if (trace.type === 'keyframe' && trace.direction === 'in') {
        producer.appData.keyFrames += 1;
        log.info(`key frame from producer ${producer.id} of peer ${this.id}`);
      }
    });
    producer.enableTraceEvent([ 'pli', 'fir', 'keyframe' ]).catch((error) => {
      log.warn(`key-frame tracing of producer ${producer.id} not enabled: ${error.message}`);
    });
  }

  addConsumer(consumer) {
    this.consumers.set(consumer.id, consumer);
    consumer.observer.once('close', () => {
      this.consumers.delete(consumer.id);
      this.preferredLayers.delete(consumer.id);
    });
  }

  // Closes every transport, and with them the peer's producers and consumers.
  closeMedia() {
    for (const { transport } of [...this.transports.values()]) transport.close();
  }

  // Withdraws publishing: closes the producers and the transports used only for sending.
  closeSending() {
    for (const producer of [...this.producers.values()]) producer.close();
    for (const { transport, sending } of [...this.transports.values()]) {
      const hasConsumers = [...this.consumers.values()].some((c) => c.appData.transportId === transport.id);
      if (sending && !hasConsumers) transport.close();
    }
  }

  // Closes the transports that carry the peer's consumers, without a word to the peer: its
  // client sees only that the server stopped answering. Answers the closed transports' ids.
  closeReceiving() {
    const receiving = new Set([...this.consumers.values()].map((c) => c.appData.transportId));
    const closed = [];
    for (const { transport } of [...this.transports.values()]) {
      if (!receiving.has(transport.id)) continue;
      transport.close();
      closed.push(transport.id);
    }
    return closed;
  }

  // The peer's part of the control channel's state dump.
  describe() {
    return {
      id: this.id,
      joined: this.joined,
      onlyConsumer: this.onlyConsumer,
      routerId: this.homeRouter ? this.homeRouter.id : null,
      transports: [...this.transports.values()].map(({ transport, sending }) => ({
        id: transport.id,
        routerId: transport.appData.routerId,
        sending,
        iceState: transport.iceState,
        dtlsState: transport.dtlsState,
        iceSelectedTuple: transport.iceSelectedTuple || null,
        maxIncomingBitrate: transport.appData.maxIncomingBitrate ?? null,
      })),
      producers: [...this.producers.values()].map((p) => ({
        id: p.id,
        kind: p.kind,
        transportId: p.appData.transportId,
        paused: p.paused,
        rtpParameters: p.rtpParameters,
        appData: p.appData.trackInfo,
        ...(p.kind === 'video' ? { keyFrameRequests: p.appData.keyFrameRequests, keyFrames: p.appData.keyFrames } : {}),
      })),
      consumers: [...this.consumers.values()].map((c) => ({
        id: c.id,
        producerId: c.producerId,
        kind: c.kind,
        transportId: c.appData.transportId,
        paused: c.paused,
        producerPaused: c.producerPaused,
        preferredLayers: this.preferredLayers.get(c.id) || null,
        appData: c.appData.trackInfo,
      })),
    };
  }
}

module.exports = { Peer };
