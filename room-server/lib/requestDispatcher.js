'use strict';

const { performance } = require('node:perf_hooks');
const { ErrorCode, RequestError, fail } = require('./errors');
const { requestHandlers } = require('./requestHandlers');
const log = require('./log');

// Answers each protoo request of a peer: an injected fault when one is waiting for it,
// otherwise its handler's reply or error. Writes one log line per request with the method and
// the handling time (never the request data: it may carry the app key).
// Thread affinity: Node's event loop.
class RequestDispatcher {
  constructor(server, faults) {
    this.server = server;
    this.faults = faults;
  }

  async dispatch(peer, request, accept, reject) {
    const started = performance.now();
    let outcome = 'error';
    try {
      const fault = this.faults.take(request.method, peer);
      outcome = fault
        ? this.applyFault(fault, peer, request, accept, reject)
        : await this.handle(peer, request, accept, reject);
    } finally {
      const ms = (performance.now() - started).toFixed(3);
      log.info(`request ${request.method} ${ms} ms ${outcome} room=${peer.roomId} peer=${peer.id}`);
    }
  }

  async handle(peer, request, accept, reject) {
    try {
      const handler = Object.hasOwn(requestHandlers, request.method) ? requestHandlers[request.method] : null;
      if (!handler) fail(ErrorCode.UNKNOWN_METHOD, `unknown method ${request.method}`);
      accept(await handler(this.server, peer, request.data));
      return 'ok';
    } catch (error) {
      const { code, reason } = errorReply(error);
      reject(code, reason);
      return `error ${code}`;
    }
  }

  applyFault(fault, peer, request, accept, reject) {
    switch (fault.kind) {
      case 'redirect':
        accept({ redirect: fault.url });
        return 'redirected (injected)';
      case 'fail':
        reject(fault.errorCode, fault.errorReason);
        return `error ${fault.errorCode} (injected)`;
      case 'drop':
        peer.disconnect({ abrupt: fault.abrupt === true });
        return 'dropped (injected)';
      case 'malformed':
        peer.sendRaw({ response: true, id: request.id, ok: true, data: fault.data });
        return 'malformed (injected)';
      default:
        throw new Error(`unknown fault kind ${fault.kind}`);
    }
  }
}

function errorReply(error) {
  if (error instanceof RequestError) return { code: error.code, reason: error.message };
  // mediasoup reports invalid parameters as TypeError.
  if (error instanceof TypeError) {
    log.warn(`request refused: ${error.message}`);
    return { code: ErrorCode.BAD_REQUEST, reason: error.message };
  }
  log.error(`request failed: ${error.stack || error}`);
  return { code: ErrorCode.INTERNAL, reason: String(error.message || error) };
}

module.exports = { RequestDispatcher };
