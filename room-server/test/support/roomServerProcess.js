'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');

const ENTRY = path.join(__dirname, '..', '..', 'index.js');
const READY = /^room-server ready (\S+)(?: plain=(\S+))?(?: control=(\S+))?$/;

// Starts the room server as a child process on free ports and waits for its ready line.
async function startRoomServer(args = [], { readyTimeoutMs = 20000 } = {}) {
  const child = spawn(process.execPath, [ENTRY, '--port', '0', '--control-port', '0', ...args], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const stderr = [];
  child.stderr.on('data', (chunk) => stderr.push(chunk));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const ready = new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: child.stdout });
    lines.on('line', (line) => {
      const match = READY.exec(line);
      if (match) resolve({ url: match[1], plainUrl: match[2], controlUrl: match[3] });
    });
    exited.then(({ code }) => reject(new Error(`room server exited (${code}): ${Buffer.concat(stderr)}`)));
  });
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('room server not ready in time')), readyTimeoutMs);
  });
  try {
    const { url, plainUrl, controlUrl } = await Promise.race([ready, timeout]);
    return {
      url,
      plainUrl,
      controlUrl,
      child,
      exited,
      log: () => Buffer.concat(stderr).toString(),
      stop: async () => {
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
        return exited;
      },
    };
  } catch (error) {
    child.kill('SIGKILL');
    throw error;
  } finally {
    clearTimeout(timer);
  }
}

// Calls the control channel: POST with a JSON body, or GET when body is undefined.
async function control(server, path, body) {
  const response = await fetch(`${server.controlUrl}${path}`, body === undefined
    ? {}
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
  const reply = await response.json();
  if (!response.ok) throw new Error(`control ${path}: ${response.status} ${reply.error}`);
  return reply;
}

module.exports = { startRoomServer, control };
