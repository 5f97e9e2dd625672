'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { parseOptions, DEFAULTS } = require('../lib/options');

describe('command line options', () => {
  it('reads flags in both forms and keeps the defaults of the rest', () => {
    const options = parseOptions(['--port', '7000', '--workers=2', '--routers-per-room', '2']);
    assert.equal(options.port, 7000);
    assert.equal(options.workers, 2);
    assert.equal(options.routersPerRoom, 2);
    assert.equal(options.host, DEFAULTS.host);
  });

  const refused = [
    { argv: ['--port', '70000'], message: /invalid port/ },
    { argv: ['--workers', '0'], message: /positive integer/ },
    { argv: ['--bogus'], message: /unknown option/ },
    { argv: ['--port'], message: /needs a value/ },
    { argv: ['--cert', 'a.pem'], message: /--cert and --key go together/ },
    { argv: ['--plain-port', '0'], message: /--plain-port needs --cert/ },
    { argv: ['--routers-per-room', '2'], message: /needs at least as many --workers/ },
    { argv: ['--workers', '2', '--routers-per-room', '3'], message: /different workers/ },
  ];
  for (const { argv, message } of refused) {
    it(`refuses ${argv.join(' ')}`, () => {
      assert.throws(() => parseOptions(argv), message);
    });
  }
});
