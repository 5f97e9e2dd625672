'use strict';

// Error codes of failed replies. A code of 10000 or above tells a client that is still joining
// to give up the connection; smaller codes leave it open.
const ErrorCode = Object.freeze({
  BAD_CREDENTIALS: 10001,
  UNKNOWN_ROOM: 10002,
  PEER_ALREADY_IN_ROOM: 10003,
  NOT_PREPARED: 10004,
  BAD_REQUEST: 4000,
  UNKNOWN_METHOD: 4001,
  PUBLISHING_NOT_ALLOWED: 4003,
  UNKNOWN_TRANSPORT: 4004,
  UNKNOWN_PRODUCER: 4005,
  UNKNOWN_CONSUMER: 4006,
  UNKNOWN_ROUTER: 4007,
  CANNOT_CONSUME: 4008,
  UNKNOWN_TRACK: 4009,
  INTERNAL: 5000,
});

class RequestError extends Error {
  constructor(code, reason) {
    super(reason);
    this.code = code;
  }
}

function fail(code, reason) {
  throw new RequestError(code, reason);
}

module.exports = { ErrorCode, RequestError, fail };
