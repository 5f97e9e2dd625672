'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const os = require('os');
const { parseOptions, DEFAULTS, MAX_DEFAULT_WORKERS } = require('../lib/options');

describe('command line options', () => {
  it('reads flags in both forms and keeps the defaults of the rest', () => {
    const options = parseOptions(['--port', '7000', '--workers=2', '--routers-per-room', '2']);
    assert.equal(options.port, 7000);
    assert.equal(options.workers, 2);
    assert.equal(options.routersPerRoom, 2);
    assert.equal(options.host, DEFAULTS.host);
  });

  it('spreads each room over a worker per core, up to a bound, unless told otherwise', () => {
    const cores = os.availableParallelism();
    const spread = Math.min(cores, MAX_DEFAULT_WORKERS);
    const cases = [
      { argv: [], workers: spread, routersPerRoom: spread },
      { argv: ['--workers', '1'], workers: 1, routersPerRoom: 1 },
      { argv: ['--workers', '3'], workers: 3, routersPerRoom: 3 },
      { argv: ['--workers', '3', '--routers-per-room', '2'], workers: 3, routersPerRoom: 2 },
      { argv: ['--routers-per-room', '1'], workers: spread, routersPerRoom: 1 },
    ];
    for (const { argv, workers, routersPerRoom } of cases) {
      const options = parseOptions(argv);
      assert.equal(options.workers, workers, argv.join(' '));
      assert.equal(options.routersPerRoom, routersPerRoom, argv.join(' '));
    }
  });

  const refused = [
    { argv: ['--port', '70000'], message: /invalid port/ },
    { argv: ['--workers', '0'], message: /positive integer/ },
    { argv: ['--bogus'], message: /unknown option/ },
    { argv: ['--port'], message: /needs a value/ },
    { argv: ['--cert', 'a.pem'], message: /--cert and --key go together/ },
    { argv: ['--plain-port', '0'], message: /--plain-port needs --cert/ },
    { argv: ['--workers', '1', '--routers-per-room', '2'], message: /needs at least as many --workers/ },
    { argv: ['--workers', '2', '--routers-per-room', '3'], message: /different workers/ },
  ];
  for (const { argv, message } of refused) {
    it(`refuses ${argv.join(' ')}`, () => {
      assert.throws(() => parseOptions(argv), message);
    });
  }
});
