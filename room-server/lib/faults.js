'use strict';

// Failures that the control channel asks for, waiting for the request they apply to.
// A fault matches a method and, when given, a room id and a peer id; it is used up after
// `count` matching requests (0: it stays until cleared).
// Kinds: "redirect" (joinPrepare answers {"redirect": url}), "fail" (an error reply),
// "drop" (the connection is closed instead of answered), "malformed" (a success reply whose
// data is the given value).
// Thread affinity: Node's event loop.
class Faults {
  constructor() {
    this.pending = [];
  }

  add(fault) {
    this.pending.push({ count: 1, ...fault });
  }

  clear() {
    this.pending = [];
  }

  // The first fault for this request, if any, counting the use.
  take(method, peer) {
    const index = this.pending.findIndex((fault) => matches(fault, method, peer));
    if (index < 0) return null;
    const fault = this.pending[index];
    if (fault.count > 0 && --fault.count === 0) this.pending.splice(index, 1);
    return fault;
  }

  describe() {
    return this.pending.map((fault) => ({ ...fault }));
  }
}

function matches(fault, method, peer) {
  return fault.method === method &&
    (fault.peerId === undefined || fault.peerId === peer.id) &&
    (fault.roomId === undefined || fault.roomId === peer.roomId);
}

module.exports = { Faults };
