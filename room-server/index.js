#!/usr/bin/env node
'use strict';

// Entry point: node room-server [options] (see --help and README.md).
const { parseOptions, USAGE } = require('./lib/options');
const { RoomServer } = require('./lib/server');
const log = require('./lib/log');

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
  process.on('SIGTERM', () => stop(0));
  process.on('SIGINT', () => stop(0));
  try {
    await server.start(fatal);
  } catch (error) {
    log.error(`cannot start: ${error.message}`);
    await server.close().catch(() => {});
    process.exit(1);
  }
  const control = server.controlUrl ? ` control=${server.controlUrl}` : '';
  process.stdout.write(`room-server ready ${server.url}${control}\n`);
}

main();
