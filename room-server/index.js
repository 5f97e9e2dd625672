#!/usr/bin/env node
'use strict';

// Entry point: node room-server [options] (see --help and README.md).
const { parseOptions, USAGE } = require('./lib/options');
const { RoomServer } = require('./lib/server');
const log = require('./lib/log');

// How long a stop may take to close the rooms and the workers before the process exits anyway.
const SHUTDOWN_DEADLINE_MS = 2000;

async function main() {
  let options;
  try {
    options = parseOptions(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`room-server: ${error.message}\n${USAGE}\n`);
    process.exit(2);
  }
  if (options === null) {
    process.stdout.write(`${USAGE}\n`);
    return;
  }

  const server = new RoomServer(options);
  let stopping = false;
  const stop = async (code) => {
    if (stopping) return;
    stopping = true;
    setTimeout(() => {
      log.error(`shutdown took over ${SHUTDOWN_DEADLINE_MS} ms: exiting`);
      process.exit(code);
    }, SHUTDOWN_DEADLINE_MS).unref();
    await server.close().catch((error) => log.error(`shutdown: ${error.message}`));
    log.info('room-server stopped');
    process.exit(code);
  };
  const fatal = (error) => {
    log.error(error.stack || String(error));
    stop(1);
  };

  // A fault in one handler must not take the whole room service down.
  process.on('uncaughtException', (error) => log.error(`uncaught: ${error.stack || error}`));
  process.on('unhandledRejection', (error) => log.error(`unhandled: ${(error && error.stack) || error}`));
  // A second signal while stopping: no more waiting.
  const onSignal = () => (stopping ? process.exit(0) : stop(0));
  process.on('SIGTERM', onSignal);
  process.on('SIGINT', onSignal);
  // Whoever read our output is gone (a test that died): nobody is left to use the server.
  log.onOutputLost(() => stop(0));
  try {
    await server.start(fatal);
  } catch (error) {
    log.error(`cannot start: ${error.message}`);
    await server.close().catch(() => {});
    process.exit(1);
  }
  const plain = server.plainUrl ? ` plain=${server.plainUrl}` : '';
  const control = server.controlUrl ? ` control=${server.controlUrl}` : '';
  log.stdout(`room-server ready ${server.url}${plain}${control}\n`);
}

main();
