#!/usr/bin/env node
// The npm protoo-client doing sequential request round trips against a protoo server:
//   node node_client.js URL WARMUP COUNT
// prints "node-roundtrip <count> <seconds>".

'use strict';

const path = require('path');
const protoo = require(path.join(__dirname, '../../tests/protoo-server/node_modules/protoo-client'));

const [ url, warmup, count ] = [ process.argv[2], Number(process.argv[3]), Number(process.argv[4]) ];
const peer = new protoo.Peer(new protoo.WebSocketTransport(url, { retry: { retries: 0 } }));

peer.on('open', async () =>
{
	for (let i = 0; i < warmup; i++)
	{
		await peer.request('echo', { i });
	}
	const start = process.hrtime.bigint();

	for (let i = 0; i < count; i++)
	{
		await peer.request('echo', { i });
	}
	const seconds = Number(process.hrtime.bigint() - start) / 1e9;

	console.log(`node-roundtrip ${count} ${seconds}`);
	peer.close();
	process.exit(0);
});
peer.on('failed', () => { console.error('node client: connection failed'); process.exit(1); });
