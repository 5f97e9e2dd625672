#!/usr/bin/env node
// A protoo server on 127.0.0.1 for the WebSocket and protoo client tests and the round-trip benchmark.
//
//   node server.js [--cert FILE --key FILE]
//
// Listens on a free port (wss when a certificate and key are given, ws otherwise) and prints
// "protoo-test-server listening <ws|wss> <port>" once it accepts connections.
//
// A connection to a path beginning with /reject404 is refused with HTTP 404. Every other peer is
// accepted and served these requests:
//   echo         answers with the request's data
//   fail         rejected with data.code (default 403) and data.reason (default "denied")
//   failError    rejected with an Error (protoo-server turns it into code 500)
//   slow         answers with the data after data.ms milliseconds
//   big          answers with {"blob": "x" repeated data.size times}
//   notifyMe     answers, then sends the notification data.method with data.data
//   ping         answers, then sends a WebSocket ping with data.payload; the pong comes back as
//                the notification "pong" with {"payload": text}
//   oversized    answers, then sends a text message of data.size bytes
//   serverRequest answers, then sends the request "serverHello" to the peer
//   close        answers, then closes the peer (WebSocket close code 4000)
//   closeSilently never answers; closes the peer after data.ms (default 100) milliseconds
//   probe        answers {"busy": n}: how many other requests of this peer were still unanswered
//   wrongId      never answers; sends a response for an id no request of the peer has
//   noId         never answers; sends a response without an id
//   nested       answers, then sends the notification "nested" whose data nests data.depth arrays
//   malformedReply answers with a response the client must drop: its errorReason is a number
// A notification from the peer is sent back as the notification "notifyEcho" with
// {"method": its method, "data": its data}.

'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const protoo = require('protoo-server');

function argument(name)
{
	const index = process.argv.indexOf(name);

	return index >= 0 ? process.argv[index + 1] : undefined;
}

const certFile = argument('--cert');
const keyFile = argument('--key');
const secure = Boolean(certFile && keyFile);

const httpServer = secure
	? https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) })
	: http.createServer();

// The client fragments at 512 KiB and messages can be far larger: raise the library's limits
// (64 KiB per frame, 1 MiB per message by default).
const wsServer = new protoo.WebSocketServer(httpServer,
	{
		maxReceivedFrameSize   : 64 * 1024 * 1024,
		maxReceivedMessageSize : 64 * 1024 * 1024
	});

const room = new protoo.Room();
let nextPeerId = 1;

wsServer.on('connectionrequest', (info, accept, reject) =>
{
	if (new URL(info.request.url, 'ws://127.0.0.1').pathname.startsWith('/reject404'))
	{
		reject(404, 'not found');

		return;
	}

	const peer = room.createPeer(String(nextPeerId++), accept());

	servePeer(peer);
});

function connectionOf(peer)
{
	// The WebSocket-Node connection under the protoo transport: pings and raw messages need it.
	return peer._transport._connection;
}

function servePeer(peer)
{
	const connection = connectionOf(peer);

	connection.on('pong', (payload) =>
	{
		peer.notify('pong', { payload: payload.toString() }).catch(() => {});
	});

	peer.on('notification', (notification) =>
	{
		peer.notify('notifyEcho', { method: notification.method, data: notification.data })
			.catch(() => {});
	});

	let unanswered = 0;

	peer.on('request', (request, acceptRequest, rejectRequest) =>
	{
		const data = request.data || {};
		const accept = (...args) => { unanswered--; acceptRequest(...args); };
		const reject = (...args) => { unanswered--; rejectRequest(...args); };

		unanswered++;

		switch (request.method)
		{
			case 'echo':
				accept(request.data);
				break;

			case 'fail':
				reject(data.code || 403, data.reason || 'denied');
				break;

			case 'failError':
				reject(new Error('boom'));
				break;

			case 'slow':
				setTimeout(() => accept(request.data), data.ms || 200);
				break;

			case 'big':
				accept({ blob: 'x'.repeat(data.size) });
				break;

			case 'notifyMe':
				accept();
				peer.notify(data.method, data.data).catch(() => {});
				break;

			case 'ping':
				accept();
				connection.ping(Buffer.from(String(data.payload || '')));
				break;

			case 'oversized':
				accept();
				connection.sendUTF('y'.repeat(data.size));
				break;

			case 'serverRequest':
				accept();
				peer.request('serverHello', { from: 'server' }).catch(() => {});
				break;

			case 'close':
				accept();
				setImmediate(() => peer.close());
				break;

			case 'closeSilently':
				setTimeout(() => peer.close(), data.ms || 100);
				break;

			case 'probe':
				accept({ busy: unanswered - 1 });
				break;

			case 'wrongId':
				connection.sendUTF(JSON.stringify(
					{ response: true, id: request.id + 1, ok: true, data: { wrong: true } }));
				break;

			case 'noId':
				connection.sendUTF(JSON.stringify({ response: true, ok: true, data: { noId: true } }));
				break;

			case 'malformedReply':
				connection.sendUTF(JSON.stringify(
					{ response: true, id: request.id, ok: false, errorCode: 500, errorReason: 7 }));
				break;

			case 'nested':
				accept();
				connection.sendUTF('{"notification":true,"method":"nested","data":' +
					'['.repeat(data.depth) + ']'.repeat(data.depth) + '}');
				break;

			default:
				reject(404, `unknown method ${request.method}`);
		}
	});
}

httpServer.listen(0, '127.0.0.1', () =>
{
	const port = httpServer.address().port;

	console.log(`protoo-test-server listening ${secure ? 'wss' : 'ws'} ${port}`);
});

process.on('SIGTERM', () => process.exit(0));
process.on('SIGINT', () => process.exit(0));
// The test that reads the output is gone (EPIPE): so is the reason to serve.
process.stdout.on('error', () => process.exit(0));
process.stderr.on('error', () => process.exit(0));
