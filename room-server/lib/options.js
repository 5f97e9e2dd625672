'use strict';

const os = require('os');
const { DEFAULT_CODECS, mediaCodecsFor } = require('./codecs');

// Without --workers the server starts one mediasoup worker per core, up to this many, and spreads
// each room over all of them (one router on each, producers piped between them), so that a busy
// room is not held to one core.
const MAX_DEFAULT_WORKERS = 4;

function defaultWorkerCount() {
  const cores = typeof os.availableParallelism === 'function' ? os.availableParallelism() : os.cpus().length;
  return Math.max(1, Math.min(cores, MAX_DEFAULT_WORKERS));
}

// The demo's credentials (app id of 8 and app key of 32 hexadecimal digits), for local use: they
// belong to nobody and protect nothing.
const DEFAULTS = Object.freeze({
  host: '127.0.0.1',
  port: 6016,
  cert: null,
  key: null,
  plainPort: null,
  packageName: 'com.zorva.demo',
  appId: '4f1c9a7e',
  appKey: '9d2b6e0f3a8c4751b0e7d9a2c6f4e813',
  rooms: null,
  consumerOnly: [],
  workers: null, // one per core, at most MAX_DEFAULT_WORKERS
  routersPerRoom: null, // as many as there are workers
  codecs: DEFAULT_CODECS,
  rtcListenIp: '127.0.0.1',
  rtcAnnouncedIp: null,
  controlPort: null,
});

const USAGE = `usage: node room-server [options]
  --host ADDR              signalling listen address (default ${DEFAULTS.host})
  --port N                 signalling port, 0 for any free one (default ${DEFAULTS.port})
  --cert FILE --key FILE   serve wss with this PEM certificate chain and key (default: ws)
  --plain-port N           with --cert: also serve ws on this port, 0 for any free one
  --package-name NAME      accepted package name (default ${DEFAULTS.packageName})
  --app-id ID              accepted app id (default ${DEFAULTS.appId})
  --app-key KEY            accepted app key (default: the demo key, see README)
  --rooms LIST             comma-separated room ids that exist (default: any room id)
  --consumer-only LIST     comma-separated peer ids that may only consume, or * for all
  --workers N              mediasoup workers (default: one per core, at most ${MAX_DEFAULT_WORKERS})
  --routers-per-room N     routers in each room, each on its own worker (at most --workers);
                           producers are piped between them (default: as many as workers)
  --codecs LIST            router codecs (default ${DEFAULT_CODECS.join(',')})
  --rtc-listen-ip ADDR     address the media transports listen on (default ${DEFAULTS.rtcListenIp})
  --rtc-announced-ip ADDR  address announced in ICE candidates (default: the listen address)
  --control-port N         enable the test control channel on 127.0.0.1:N (0: any free port)
  --help                   this text`;

const FLAGS = {
  '--host': ['host', String],
  '--port': ['port', parsePort],
  '--cert': ['cert', String],
  '--key': ['key', String],
  '--plain-port': ['plainPort', parsePort],
  '--package-name': ['packageName', String],
  '--app-id': ['appId', String],
  '--app-key': ['appKey', String],
  '--rooms': ['rooms', parseList],
  '--consumer-only': ['consumerOnly', parseList],
  '--workers': ['workers', parsePositive],
  '--routers-per-room': ['routersPerRoom', parsePositive],
  '--codecs': ['codecs', parseList],
  '--rtc-listen-ip': ['rtcListenIp', String],
  '--rtc-announced-ip': ['rtcAnnouncedIp', String],
  '--control-port': ['controlPort', parsePort],
};

function parsePort(text) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 0 || n > 65535) throw new Error(`invalid port "${text}"`);
  return n;
}

function parsePositive(text) {
  const n = Number(text);
  if (!Number.isInteger(n) || n < 1) throw new Error(`expected a positive integer, got "${text}"`);
  return n;
}

function parseList(text) {
  return text.split(',').map((s) => s.trim()).filter((s) => s.length > 0);
}

// Reads the command line (without node and the script) into a complete, checked option set.
// Throws an Error with a readable message on bad input; returns null for --help.
function parseOptions(argv) {
  const options = { ...DEFAULTS };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--help' || arg === '-h') return null;
    const [flag, inlineValue] = arg.startsWith('--') && arg.includes('=')
      ? [arg.slice(0, arg.indexOf('=')), arg.slice(arg.indexOf('=') + 1)]
      : [arg, undefined];
    const entry = FLAGS[flag];
    if (!entry) throw new Error(`unknown option "${arg}"`);
    const value = inlineValue !== undefined ? inlineValue : argv[++i];
    if (value === undefined) throw new Error(`option ${flag} needs a value`);
    const [name, parse] = entry;
    options[name] = parse(value);
  }
  return checkOptions(options);
}

function checkOptions(options) {
  if ((options.cert === null) !== (options.key === null)) {
    throw new Error('--cert and --key go together');
  }
  if (options.plainPort !== null && options.cert === null) {
    throw new Error('--plain-port needs --cert and --key (the main port serves ws already)');
  }
  if (options.workers === null) options.workers = defaultWorkerCount();
  if (options.routersPerRoom === null) options.routersPerRoom = options.workers;
  // mediasoup cannot pipe a producer between two routers of one worker (the piped producer keeps
  // its id, which a worker holds once), so every router of a room needs a worker of its own.
  if (options.routersPerRoom > options.workers) {
    throw new Error(`--routers-per-room ${options.routersPerRoom} needs at least as many --workers ` +
      `(got ${options.workers}): a room's routers must be on different workers`);
  }
  options.mediaCodecs = mediaCodecsFor(options.codecs);
  return options;
}

module.exports = { DEFAULTS, MAX_DEFAULT_WORKERS, USAGE, parseOptions, checkOptions };
