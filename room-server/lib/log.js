'use strict';

// Log lines go to standard error: standard output carries only the ready line, so that a
// parent process may stop reading it without ever blocking the server.
//
// A reader that went away (the parent died) makes every write fail with EPIPE, reported later as
// an 'error' of the stream. Unhandled, that error would reach 'uncaughtException', whose own log
// line fails the same way, again and again, keeping the event loop busy for ever (no signal
// handler would run). Once either stream broke nothing more is written, and the listeners given
// to onOutputLost are told, once.
let outputLost = false;
const lostListeners = [];

function lose(error) {
  if (outputLost) return;
  outputLost = true;
  for (const listener of lostListeners) listener(error);
}

process.stdout.on('error', lose);
process.stderr.on('error', lose);

function write(level, text) {
  if (outputLost) return;
  try {
    process.stderr.write(`${new Date().toISOString()} ${level} ${text}\n`);
  } catch (error) {
    lose(error);
  }
}

module.exports = {
  info: (text) => write('INFO', text),
  warn: (text) => write('WARN', text),
  error: (text) => write('ERROR', text),
  // Writes a line to standard output (the ready line) unless the output is lost.
  stdout: (text) => {
    if (outputLost) return;
    try {
      process.stdout.write(text);
    } catch (error) {
      lose(error);
    }
  },
  onOutputLost: (listener) => lostListeners.push(listener),
};
