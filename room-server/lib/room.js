'use strict';

const log = require('./log');

// A room: its routers (one or more, each possibly on another worker) and its prepared peers.
// Every producer is piped to every other router of the room, so a peer consumes on its home
// router whichever router the producer was made on.
// Thread affinity: Node's event loop.
class Room {
  static async create({ id, workerPool, mediaCodecs, routerCount }) {
    // The workers are taken before the first await, so rooms made at the same time cannot
    // interleave their turns and put two routers of one room on one worker.
    const workers = workerPool.nextWorkers(routerCount);
    // Made side by side, in the workers' order.
    const results = await Promise.allSettled(workers.map((worker) => worker.createRouter({ mediaCodecs })));
    const routers = results.filter((result) => result.status === 'fulfilled').map((result) => result.value);
    const failed = results.find((result) => result.status === 'rejected');
    if (failed) {
      for (const router of routers) router.close();
      throw failed.reason;
    }
    return new Room(id, routers);
  }

  constructor(id, routers) {
    this.id = id;
    this.routers = routers;
    this.peers = new Map(); // peer id -> Peer
    this.nextRouterIndex = 0;
    this.closed = false;
  }

  get isEmpty() {
    return this.peers.size === 0;
  }

  findRouter(routerId) {
    return this.routers.find((router) => router.id === routerId) || null;
  }

  addPeer(peer) {
    this.peers.set(peer.id, peer);
    peer.room = this;
    peer.homeRouter = this.routers[this.nextRouterIndex];
    this.nextRouterIndex = (this.nextRouterIndex + 1) % this.routers.length;
  }

  removePeer(peer) {
    if (this.peers.get(peer.id) !== peer) return;
    this.peers.delete(peer.id);
    if (peer.joined) this.notifyPeerTotal();
  }

  joinedPeers() {
    return [...this.peers.values()].filter((peer) => peer.joined && !peer.closed);
  }

  otherJoinedPeers(peer) {
    return this.joinedPeers().filter((other) => other !== peer);
  }

  findProducer(producerId) {
    for (const peer of this.peers.values()) {
      const producer = peer.producers.get(producerId);
      if (producer) return producer;
    }
    return null;
  }

  // Marks the peer joined, tells it about the producers already in the room and everyone
  // about the new number of peers.
  join(peer) {
    if (peer.joined) return;
    peer.joined = true;
    const existing = [...this.peers.values()]
      .filter((other) => other !== peer)
      .flatMap((other) => [...other.producers.values()])
      .map((producer) => this.announcementFor(producer, peer));
    if (existing.length > 0) peer.notify('newProducers', existing);
    this.notifyPeerTotal();
  }

  // Makes a new producer reachable from every router of the room, piping to all of them at once.
  async pipeToAllRouters(producer, sourceRouter) {
    const targets = this.routers.filter((router) => router !== sourceRouter);
    await Promise.all(targets.map(async (router) => {
      if (!producer.closed) await sourceRouter.pipeToRouter({ producerId: producer.id, router });
    }));
  }

  // Tells the other joined peers about a peer's new producer.
  announce(peer, producer) {
    for (const other of this.otherJoinedPeers(peer)) {
      other.notify('newProducers', [this.announcementFor(producer, other)]);
    }
  }

  // A "newProducers" entry for the receiving peer; with several routers it names the router
  // the receiver consumes on (its home router, where the producer has been piped).
  announcementFor(producer, receiver) {
    const entry = { id: producer.id, appData: producer.appData.trackInfo };
    if (this.routers.length > 1) entry.routerId = receiver.homeRouter.id;
    return entry;
  }

  notifyPeerTotal() {
    const joined = this.joinedPeers();
    for (const peer of joined) peer.notify('peerTotal', { num: joined.length });
  }

  broadcast(sender, method, data) {
    for (const peer of this.otherJoinedPeers(sender)) peer.notify(method, data);
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    for (const router of this.routers) router.close();
    log.info(`room ${this.id} closed`);
  }

  describe() {
    return {
      id: this.id,
      routers: this.routers.map((router) => router.id),
      peers: [...this.peers.values()].map((peer) => peer.describe()),
    };
  }
}

module.exports = { Room };
