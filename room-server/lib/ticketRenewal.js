'use strict';

const crypto = require('node:crypto');
const log = require('./log');

// Session tickets that renew themselves: a TLS 1.3 client that resumed a session is given a new
// ticket, as OpenSSL's own ticket handling does. Node's built-in ticket handling never asks for
// one after a resumption, so a client that uses each ticket once (as TLS 1.3 clients should)
// runs out after the two tickets of its full handshake and every third connection pays a full
// handshake again.
//
// The tickets stay sealed with the server's own ticket keys (server.getTicketKeys(), read at
// each handshake, so server.setTicketKeys() still rotates them); only the answer to a ticket
// that opens changes, from "use" to "use and renew". Node offers no public switch for it: the
// secure context's ticket-key hook is used, and where this Node lacks it the server keeps Node's
// own handling.
//
// Thread affinity: Node's event loop.

// Node's 48-byte ticket keys: the name tickets carry, then the HMAC key, then the AES key.
const PART = 16;
// What the hook answers OpenSSL: the ticket is refused (a full handshake follows), it is used,
// or it is used and a new ticket is sent.
const REFUSE = 0;
const USE = 1;
const USE_AND_RENEW = 2;

function splitKeys(keys) {
  return { name: keys.subarray(0, PART), hmac: keys.subarray(PART, 2 * PART), aes: keys.subarray(2 * PART, 3 * PART) };
}

// The hook, called as (name, iv, encrypting). Sealing answers the key name and a fresh IV with
// the keys; opening answers whether the ticket's name is the server's, with the keys either way
// (Node reads them even for a refusal).
function ticketKeyHook(server) {
  return (name, iv, encrypting) => {
    const keys = splitKeys(server.getTicketKeys());
    if (encrypting) return [USE, keys.hmac, keys.aes, keys.name, crypto.randomBytes(PART)];
    return [keys.name.equals(name) ? USE_AND_RENEW : REFUSE, keys.hmac, keys.aes];
  };
}

// Makes the TLS server renew the tickets of resumed sessions. Answers whether it could.
function renewTicketsOnResumption(server) {
  const context = server._sharedCreds && server._sharedCreds.context;
  if (!context || typeof context.enableTicketKeyCallback !== 'function' || typeof server.getTicketKeys !== 'function') {
    log.warn('TLS tickets are not renewed on resumption (this Node has no ticket-key hook)');
    return false;
  }
  context.enableTicketKeyCallback();
  context.onticketkeycallback = ticketKeyHook(server);
  return true;
}

module.exports = { renewTicketsOnResumption };
