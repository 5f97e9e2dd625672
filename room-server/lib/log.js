'use strict';

// Log lines go to standard error: standard output carries only the ready line, so that a
// parent process may stop reading it without ever blocking the server.
function write(level, text) {
  process.stderr.write(`${new Date().toISOString()} ${level} ${text}\n`);
}

module.exports = {
  info: (text) => write('INFO', text),
  warn: (text) => write('WARN', text),
  error: (text) => write('ERROR', text),
};
