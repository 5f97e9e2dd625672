'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const { performance } = require('node:perf_hooks');
const protoo = require('protoo-server');
const { ErrorCode, fail } = require('./errors');
const { Faults } = require('./faults');
const { Peer } = require('./peer');
const { Room } = require('./room');
const { RequestDispatcher } = require('./requestDispatcher');
const { WorkerPool } = require('./workerPool');
const { ControlChannel } = require('./controlChannel');
const { transportParameters } = require('./requestHandlers');
const { renewTicketsOnResumption } = require('./ticketRenewal');
const log = require('./log');

// Well above the client's 524288-byte fragments.
const MAX_FRAME_BYTES = 16 * 1024 * 1024;
const MAX_MESSAGE_BYTES = 64 * 1024 * 1024;
// The longest message the SDK's client reads (it skips longer ones): a relayed notification that
// would be longer is not sent at all.
const MAX_CLIENT_MESSAGE_BYTES = 16 * 1024 * 1024;
// The request's own key for the moment its upgrade was read (never sent anywhere).
const UPGRADE_STARTED = Symbol('upgradeStarted');

function urlHost(host) {
  if (host === '0.0.0.0') return '127.0.0.1';
  if (host === '::') return '[::1]';
  return host.includes(':') ? `[${host}]` : host;
}

// The length of the notification's text as protoo sends it to a peer, in bytes.
function notificationBytes(method, data) {
  return Buffer.byteLength(JSON.stringify({ notification: true, method, data: data || {} }));
}

function listen(server, host, port) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, () => {
      server.off('error', reject);
      resolve(server.address().port);
    });
  });
}

// The room server: WebSocket (protoo) signalling in front of mediasoup routers, rooms created
// on first use and closed with their last peer, and the optional control channel for tests.
// Thread affinity: Node's event loop.
class RoomServer {
  constructor(options) {
    this.options = options;
    this.faults = new Faults();
    this.dispatcher = new RequestDispatcher(this, this.faults);
    this.connections = new protoo.Room(); // every open connection, under a serial id
    this.connectionCount = 0;
    this.rooms = new Map(); // room id -> Promise<Room>
    this.workerPool = null;
    this.httpServers = []; // the signalling listeners: the main one, then the plain one if any
    this.control = null;
    this.closing = false;
    this.url = null;
    this.plainUrl = null; // ws beside the main wss listener (--plain-port)
    this.controlUrl = null;
  }

  async start(onFatal) {
    const { options } = this;
    this.workerPool = await WorkerPool.create(options.workers, (error) => onFatal(
      new Error(`mediasoup worker died: ${error && error.message}`)));
    const secure = options.cert !== null;
    const main = secure
      ? https.createServer({ cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) })
      : http.createServer();
    if (secure) renewTicketsOnResumption(main);
    this.url = await this.serve(main, options.port, secure ? 'wss' : 'ws');
    if (secure && options.plainPort !== null) {
      this.plainUrl = await this.serve(http.createServer(), options.plainPort, 'ws');
    }
    if (options.controlPort !== null) {
      this.control = new ControlChannel(this);
      this.controlUrl = await this.control.listen(options.controlPort);
    }
  }

  // Serves protoo on the HTTP(S) server, listening on the port; answers its URL.
  async serve(httpServer, port, scheme) {
    this.httpServers.push(httpServer);
    httpServer.on('request', (request, response) => {
      response.writeHead(426, { 'Content-Type': 'text/plain' }).end('WebSocket (protoo) only\n');
    });
    // When an upgrade request has been read: the log gives each connection's upgrade handling time.
    httpServer.prependListener('upgrade', (request) => { request[UPGRADE_STARTED] = performance.now(); });
    const wsServer = new protoo.WebSocketServer(httpServer, {
      maxReceivedFrameSize: MAX_FRAME_BYTES,
      maxReceivedMessageSize: MAX_MESSAGE_BYTES,
    });
    wsServer.on('connectionrequest', (info, accept, reject) => this.onConnectionRequest(info, accept, reject));
    const bound = await listen(httpServer, this.options.host, port);
    return `${scheme}://${urlHost(this.options.host)}:${bound}`;
  }

  onConnectionRequest(info, accept, reject) {
    // The request line may be in absolute form ("GET ws://host:port/?&rid=..." ).
    const url = new URL(info.request.url, 'ws://request-target.invalid');
    const roomId = url.searchParams.get('rid');
    const peerId = url.searchParams.get('peerId');
    if (this.closing) return reject(503, 'shutting down');
    if (!roomId || !peerId) return reject(400, 'the query needs "rid" and "peerId"');
    const transport = accept();
    const protooPeer = this.connections.createPeer(String(++this.connectionCount), transport);
    const peer = new Peer({ id: peerId, roomId, protooPeer, socket: info.socket });
    protooPeer.on('request', (request, acceptRequest, rejectRequest) => {
      this.dispatcher.dispatch(peer, request, acceptRequest, rejectRequest).catch((error) => {
        log.error(`request ${request.method}: ${error.stack || error}`);
      });
    });
    protooPeer.on('notification', (notification) => this.onNotification(peer, notification));
    protooPeer.on('close', () => this.onConnectionClosed(peer));
    const upgradeMs = (performance.now() - info.request[UPGRADE_STARTED]).toFixed(3);
    log.info(`connection ${protooPeer.id} room=${roomId} peer=${peerId} upgrade ${upgradeMs} ms`);
    return undefined;
  }

  onNotification(peer, notification) {
    if (notification.method === 'broadcastMsg' && peer.prepared) {
      const bytes = notificationBytes(notification.method, notification.data);
      if (bytes > MAX_CLIENT_MESSAGE_BYTES) {
        log.warn(`broadcastMsg of ${bytes} bytes from peer ${peer.id} not relayed: `
          + `more than the clients' ${MAX_CLIENT_MESSAGE_BYTES}`);
        return;
      }
      peer.room.broadcast(peer, 'broadcastMsg', notification.data);
    } else {
      log.warn(`notification ${notification.method} from peer ${peer.id} ignored`);
    }
  }

  onConnectionClosed(peer) {
    peer.closed = true;
    peer.closeMedia();
    const { room } = peer;
    if (room) {
      room.removePeer(peer);
      this.releaseRoomIfEmpty(room);
    }
    log.info(`connection closed room=${peer.roomId} peer=${peer.id}`);
  }

  // Places a peer whose credentials were accepted in its room ("joinPrepare").
  async admit(peer) {
    const { options } = this;
    if (options.rooms && !options.rooms.includes(peer.roomId)) {
      fail(ErrorCode.UNKNOWN_ROOM, `unknown room ${peer.roomId}`);
    }
    let room = await this.roomFor(peer.roomId);
    // The room may have closed with its last peer while this one waited for its creation.
    while (room.closed) room = await this.roomFor(peer.roomId);
    if (peer.closed) {
      this.releaseRoomIfEmpty(room);
      fail(ErrorCode.INTERNAL, 'connection closed');
    }
    const earlier = room.peers.get(peer.id);
    if (earlier && earlier !== peer) {
      // A peer that reconnects may arrive before its old connection's close has been handled.
      if (earlier.isConnectionOpen()) {
        fail(ErrorCode.PEER_ALREADY_IN_ROOM, `peer ${peer.id} is already in room ${room.id}`);
      }
      this.onConnectionClosed(earlier);
    }
    room.addPeer(peer);
    const consumerOnly = options.consumerOnly;
    peer.onlyConsumer = consumerOnly.includes('*') || consumerOnly.includes(peer.id);
  }

  roomFor(roomId) {
    let pending = this.rooms.get(roomId);
    if (!pending) {
      pending = Room.create({
        id: roomId,
        workerPool: this.workerPool,
        mediaCodecs: this.options.mediaCodecs,
        routerCount: this.options.routersPerRoom,
      });
      this.rooms.set(roomId, pending);
      pending.then(() => log.info(`room ${roomId} created`), () => this.rooms.delete(roomId));
    }
    return pending;
  }

  releaseRoomIfEmpty(room) {
    if (!room.isEmpty || room.closed) return;
    room.close();
    this.rooms.delete(room.id);
  }

  async createWebRtcTransport(router, { forceTcp }) {
    const { rtcListenIp, rtcAnnouncedIp } = this.options;
    return router.createWebRtcTransport({
      listenIps: [{ ip: rtcListenIp, announcedIp: rtcAnnouncedIp || undefined }],
      enableUdp: !forceTcp,
      enableTcp: true,
      preferUdp: !forceTcp,
      appData: { routerId: router.id },
    });
  }

  async findRoom(roomId) {
    const pending = this.rooms.get(roomId);
    return pending ? pending.catch(() => null) : null;
  }

  async findPeer(roomId, peerId) {
    const room = await this.findRoom(roomId);
    return room ? room.peers.get(peerId) || null : null;
  }

  // Grants publishing: a send transport on the peer's home router, announced by "enableProduce".
  async enableProduce(peer, kind) {
    const transport = await this.createWebRtcTransport(peer.homeRouter, { forceTcp: false });
    peer.addTransport(transport, { sending: true });
    peer.onlyConsumer = false;
    peer.notify('enableProduce', { roomId: peer.room.id, ...transportParameters(transport), kind });
    return transport.id;
  }

  // Withdraws publishing: closes the peer's producers and send transports, then tells it.
  disableProduce(peer) {
    peer.onlyConsumer = true;
    peer.closeSending();
    peer.notify('disableProduce', { roomId: peer.room.id });
  }

  async describe() {
    const rooms = await Promise.all([...this.rooms.values()].map((p) => p.catch(() => null)));
    return rooms.filter((room) => room).map((room) => room.describe());
  }

  async close() {
    if (this.closing) return;
    this.closing = true;
    for (const protooPeer of this.connections.peers) protooPeer.close();
    const rooms = await Promise.all([...this.rooms.values()].map((p) => p.catch(() => null)));
    for (const room of rooms) if (room) room.close();
    this.rooms.clear();
    if (this.workerPool) this.workerPool.close();
    if (this.control) await this.control.close();
    await Promise.all(this.httpServers.map((httpServer) => {
      httpServer.closeAllConnections();
      return new Promise((resolve) => httpServer.close(resolve));
    }));
  }
}

module.exports = { RoomServer };
