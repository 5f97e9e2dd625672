'use strict';

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const tls = require('node:tls');
const { startRoomServer, control } = require('./support/roomServerProcess');
const { ProtooTestClient } = require('./support/protooTestClient');

const MAKE_CERTS = path.join(__dirname, '..', '..', 'scripts', 'make-certs');

describe('wss with a local test CA', () => {
  let dir;
  let server;
  let ca;

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'room-server-certs-'));
    execFileSync(MAKE_CERTS, [dir], { stdio: 'ignore' });
    ca = fs.readFileSync(path.join(dir, 'ca.pem'));
    server = await startRoomServer([
      '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key'), '--plain-port', '0',
    ]);
  });
  after(async () => {
    await server.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('serves wss that verifies for localhost and 127.0.0.1 against the test CA only', async () => {
    assert.match(server.url, /^wss:\/\/127\.0\.0\.1:\d+$/);
    const { port } = new URL(server.url);
    for (const host of ['127.0.0.1', 'localhost']) {
      const client = await ProtooTestClient.connect(`wss://${host}:${port}`, 'secure', `p-${host}`, {
        tlsOptions: { ca, servername: host === 'localhost' ? host : undefined },
      });
      assert.deepEqual(await client.prepare(), { onlyConsumer: false });
      await client.close();
    }
    await assert.rejects(
      ProtooTestClient.connect(server.url, 'secure', 'untrusting', { tlsOptions: { ca: [] } }),
      /certificate/);
  });

  it('serves ws beside wss with --plain-port, one room service behind both', async () => {
    assert.match(server.plainUrl, /^ws:\/\/127\.0\.0\.1:\d+$/);
    assert.notEqual(new URL(server.plainUrl).port, new URL(server.url).port);
    const secure = await ProtooTestClient.connect(server.url, 'both', 'over-wss', { tlsOptions: { ca } });
    const plain = await ProtooTestClient.connect(server.plainUrl, 'both', 'over-ws');
    await secure.joinAsConsumer();
    await plain.joinAsConsumer();
    const state = await control(server, `/state?roomId=both`);
    assert.deepEqual(state.peers.map((peer) => peer.id).sort(), ['over-ws', 'over-wss']);
    await Promise.all([secure.close(), plain.close()]);
  });

  // One TLS connection that offers the session given (if any) and answers whether it resumed and
  // the tickets it was given.
  const tlsConnection = (port, session) => new Promise((resolve, reject) => {
    const tickets = [];
    const socket = tls.connect({ host: '127.0.0.1', port, ca, session });
    socket.on('session', (ticket) => tickets.push(ticket));
    socket.on('error', reject);
    let resumed = null;
    // The request is refused (no upgrade); the tickets come before the answer.
    socket.on('secureConnect', () => {
      resumed = socket.isSessionReused();
      socket.write('GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n');
    });
    socket.on('close', () => resolve({ resumed, tickets }));
    socket.resume();
  });

  it('gives every resumed session a new ticket, so that tickets used once never run out', async () => {
    const { port } = new URL(server.url);
    let connection = await tlsConnection(port);
    assert.equal(connection.resumed, false);
    for (let i = 0; i < 4; i += 1) {
      assert.ok(connection.tickets.length > 0, `connection ${i} was given no ticket`);
      connection = await tlsConnection(port, connection.tickets.pop());
      assert.equal(connection.resumed, true, `connection ${i + 1} did not resume`);
    }
    // A ticket the server cannot open (another server's) gets a full handshake, not a failure.
    const other = tls.createServer({
      cert: fs.readFileSync(path.join(dir, 'server.pem')), key: fs.readFileSync(path.join(dir, 'server.key')),
    }, (socket) => socket.end());
    await new Promise((resolve) => other.listen(0, '127.0.0.1', resolve));
    const foreign = await tlsConnection(other.address().port);
    other.close();
    const stranger = await tlsConnection(port, foreign.tickets[0]);
    assert.equal(stranger.resumed, false);
    assert.ok(stranger.tickets.length > 0);
  });
});

describe('process lifecycle', () => {
  it('stops cleanly on SIGTERM with peers still connected', async () => {
    const server = await startRoomServer();
    const client = await ProtooTestClient.connect(server.url, 'r', 'p');
    await client.joinAsConsumer();
    assert.deepEqual(await server.stop(), { code: 0, signal: null });
    await client.closedPromise;
    assert.match(server.log(), /room-server stopped/);
  });

  // A parent that died stops reading: every log line then fails with EPIPE.
  it('exits soon, without spinning, once nobody reads its output any more', async () => {
    const server = await startRoomServer();
    const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
    const cpuSeconds = () => {
      const fields = fs.readFileSync(`/proc/${server.child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
      return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
    };
    server.child.stdout.destroy();
    server.child.stderr.destroy();
    // Each control request writes a log line.
    await fetch(`${server.controlUrl}/state`).catch(() => {});
    const exited = await Promise.race([server.exited, new Promise((resolve) => setTimeout(() => resolve(null), 3000))]);
    if (exited === null) {
      const before = cpuSeconds();
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const busy = cpuSeconds() - before;
      server.child.kill('SIGKILL');
      assert.fail(`still running 3 s after its output was lost, ${busy.toFixed(2)} s of CPU in the last second`);
    }
    assert.deepEqual(exited, { code: 0, signal: null });
  });

  it('ends its workers on SIGINT too', async () => {
    const server = await startRoomServer();
    const workers = fs.readFileSync(`/proc/${server.child.pid}/task/${server.child.pid}/children`, 'utf8')
      .trim().split(/\s+/).filter(Boolean).map(Number);
    assert.ok(workers.length > 0);
    server.child.kill('SIGINT');
    assert.deepEqual(await server.exited, { code: 0, signal: null });
    // A worker that ended may stay a zombie until whoever adopted it reaps it.
    const alive = (pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z';
      } catch {
        return false;
      }
    };
    for (let waited = 0; waited < 2000 && workers.some(alive); waited += 50) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.deepEqual(workers.filter(alive), [], 'workers left running');
  });

  it('refuses bad options with a message and exit code 2', async () => {
    for (const args of [['--port', 'x'], ['--cert', 'a.pem'], ['--codecs', 'opus,AV2'], ['--bogus', '1']]) {
      await assert.rejects(startRoomServer(args), /exited \(2\): room-server: /, args.join(' '));
    }
  });
});
