'use strict';

const mediasoup = require('mediasoup');
const log = require('./log');

// The mediasoup workers; routers are placed on them in turn.
// Thread affinity: Node's event loop (each worker is a child process of its own).
class WorkerPool {
  static async create(count, onDied) {
    const pool = new WorkerPool();
    // Started side by side; each is kept as it comes, so that a failure closes those that started.
    const starts = Array.from({ length: count }, async () => {
      const worker = await mediasoup.createWorker({ logLevel: 'warn' });
      worker.on('died', (error) => {
        if (!pool.closed) onDied(error);
      });
      pool.workers.push(worker);
      if (pool.closed) worker.close();
    });
    const results = await Promise.allSettled(starts);
    const failed = results.find((result) => result.status === 'rejected');
    if (failed) {
      pool.close();
      throw failed.reason;
    }
    log.info(`${count} mediasoup worker(s) started`);
    return pool;
  }

  constructor() {
    this.workers = [];
    this.next = 0;
    this.closed = false;
  }

  // The next `count` workers in turn: all different while count is at most the pool's size.
  nextWorkers(count) {
    const workers = [];
    for (let i = 0; i < count; i++) {
      workers.push(this.workers[this.next]);
      this.next = (this.next + 1) % this.workers.length;
    }
    return workers;
  }

  close() {
    this.closed = true;
    for (const worker of this.workers) worker.close();
  }
}

module.exports = { WorkerPool };
