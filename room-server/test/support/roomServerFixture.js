'use strict';

// The set-up the describe blocks of these tests share: one room server for the block, started
// before its first test and stopped after its last, and the endpoints a test opens (protoo
// clients, werift peers), closed after each test in the reverse order of their opening, or, in a
// block whose tests build on each other, after the block.

const { before, after, afterEach } = require('node:test');
const { startRoomServer, control } = require('./roomServerProcess');
const { ProtooTestClient } = require('./protooTestClient');

// Call inside a describe block. closeAfterEach false keeps the endpoints open until the block
// ends; clearAfterEach also clears what a test injected through the control channel.
function useRoomServer(args = [], { closeAfterEach = true, clearAfterEach = false } = {}) {
  let server;
  let open = [];

  const fixture = {
    get server() {
      return server;
    },
    // Closed with the others; answers the endpoint.
    track(endpoint) {
      open.push(endpoint);
      return endpoint;
    },
    async connect(roomId, peerId, config) {
      return fixture.track(await ProtooTestClient.connect(server.url, roomId, peerId, config));
    },
    // A client joined as a consumer-only client joins.
    async joined(roomId, peerId, config) {
      const client = await fixture.connect(roomId, peerId, config);
      await client.joinAsConsumer();
      return client;
    },
    async closeAll() {
      const closing = open.reverse();
      open = [];
      for (const endpoint of closing) await endpoint.close();
    },
  };

  before(async () => {
    server = await startRoomServer(args);
  });
  if (closeAfterEach) {
    afterEach(async () => {
      await fixture.closeAll();
      if (clearAfterEach) await control(server, '/clear', {});
    });
  }
  after(async () => {
    await fixture.closeAll();
    await server.stop();
  });
  return fixture;
}

module.exports = { useRoomServer };
