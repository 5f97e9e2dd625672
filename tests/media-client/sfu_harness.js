#!/usr/bin/env node
// A small signalling stand-in on the real SFU for the media-client tests and benchmark.
//
// One worker and one router; each request is an HTTP POST to /<method> with a JSON body, answered
// with {"ok": true, "data": ...} or {"ok": false, "error": "..."}. Listens on 127.0.0.1, port 0,
// and prints "SFU_HARNESS_READY port=<port>" once it can take requests.
'use strict';

const http = require('http');
const path = require('path');

const mediasoupDir = process.env.ZORVA_MEDIASOUP_DIR ||
  path.join(__dirname, '..', '..', 'room-server', 'node_modules', 'mediasoup');
const fs = require('fs');
const workerBin = process.env.MEDIASOUP_WORKER_BIN ||
  path.join(mediasoupDir, 'worker', 'out', 'Release', 'mediasoup-worker');
if (!fs.existsSync(path.join(mediasoupDir, 'package.json')) || !fs.existsSync(workerBin)) {
  console.error(`SFU harness: no mediasoup at ${mediasoupDir} with a built worker (${workerBin}); ` +
    'run scripts/setup, or set MEDIASOUP_WORKER_BIN');
  process.exit(2);
}
const mediasoup = require(mediasoupDir);

const mediaCodecs = [
  { kind: 'audio', mimeType: 'audio/opus', clockRate: 48000, channels: 2 },
  { kind: 'video', mimeType: 'video/VP8', clockRate: 90000, parameters: { 'x-google-start-bitrate': 1000 } },
  { kind: 'video', mimeType: 'video/VP9', clockRate: 90000, parameters: { 'profile-id': 0 } },
  { kind: 'video', mimeType: 'video/H264', clockRate: 90000,
    parameters: { 'packetization-mode': 1, 'profile-level-id': '42e01f', 'level-asymmetry-allowed': 1 } },
];

const transports = new Map();
const producers = new Map();
const consumers = new Map();

function find(map, id, what) {
  const item = map.get(id);
  if (!item) throw new Error(`no ${what} ${id}`);
  return item;
}

async function main() {
  const worker = await mediasoup.createWorker({ logLevel: 'warn', rtcMinPort: 40000, rtcMaxPort: 49999 });
  worker.on('died', () => { console.error('SFU worker died'); process.exit(1); });
  const router = await worker.createRouter({ mediaCodecs });

  const methods = {
    async routerCapabilities() { return router.rtpCapabilities; },
    async createTransport() {
      const transport = await router.createWebRtcTransport({
        listenIps: [{ ip: '127.0.0.1' }], enableUdp: true, enableTcp: true, preferUdp: true,
      });
      transports.set(transport.id, transport);
      return { id: transport.id, iceParameters: transport.iceParameters,
        iceCandidates: transport.iceCandidates, dtlsParameters: transport.dtlsParameters };
    },
    async connect({ transportId, dtlsParameters }) {
      await find(transports, transportId, 'transport').connect({ dtlsParameters });
      return {};
    },
    async produce({ transportId, kind, rtpParameters, appData }) {
      const producer = await find(transports, transportId, 'transport').produce({ kind, rtpParameters, appData });
      producers.set(producer.id, producer);
      producer.observer.on('close', () => producers.delete(producer.id));
      return { id: producer.id };
    },
    async consume({ transportId, producerId, rtpCapabilities, paused }) {
      if (!router.canConsume({ producerId, rtpCapabilities })) throw new Error('cannot consume');
      const consumer = await find(transports, transportId, 'transport').consume({
        producerId, rtpCapabilities, paused: Boolean(paused) });
      consumers.set(consumer.id, consumer);
      consumer.observer.on('close', () => consumers.delete(consumer.id));
      return { id: consumer.id, producerId, kind: consumer.kind, rtpParameters: consumer.rtpParameters };
    },
    async resumeConsumer({ consumerId }) { await find(consumers, consumerId, 'consumer').resume(); return {}; },
    async closeConsumer({ consumerId }) { find(consumers, consumerId, 'consumer').close(); return {}; },
    async pauseProducer({ producerId }) { await find(producers, producerId, 'producer').pause(); return {}; },
    async resumeProducer({ producerId }) { await find(producers, producerId, 'producer').resume(); return {}; },
    async closeProducer({ producerId }) { find(producers, producerId, 'producer').close(); return {}; },
    async producer({ producerId }) {
      const producer = find(producers, producerId, 'producer');
      return { kind: producer.kind, type: producer.type, paused: producer.paused,
        rtpParameters: producer.rtpParameters, stats: await producer.getStats() };
    },
    async consumer({ consumerId }) {
      const consumer = consumers.get(consumerId);
      if (!consumer) return { closed: true };
      return { closed: consumer.closed, producerPaused: consumer.producerPaused, paused: consumer.paused };
    },
    async transport({ transportId }) {
      const transport = find(transports, transportId, 'transport');
      const dump = await transport.dump();
      return { dtlsState: transport.dtlsState, iceState: transport.iceState,
        producerIds: dump.producerIds, consumerIds: dump.consumerIds };
    },
  };

  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', async () => {
      const method = methods[req.url.slice(1)];
      let reply;
      try {
        if (!method) throw new Error(`unknown method ${req.url}`);
        reply = { ok: true, data: await method(body ? JSON.parse(body) : {}) };
      } catch (error) {
        reply = { ok: false, error: String(error && error.message || error) };
      }
      const text = JSON.stringify(reply);
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
    });
  });
  server.listen(0, '127.0.0.1', () => {
    console.log(`SFU_HARNESS_READY port=${server.address().port}`);
  });
  process.on('SIGTERM', () => { worker.close(); process.exit(0); });
}

main().catch((error) => { console.error(error); process.exit(1); });
