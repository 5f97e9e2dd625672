#pragma once

// Work the engine would otherwise do on a user's first join and first consume, done once right
// after the factory is built: the probe of the engine's own RTP capabilities that Device::Load
// needs (first, since a join made at once waits for it), then the SRTP library's start-up
// self-tests (which WebRTC runs on its network thread when the first encrypted connection of the
// process gets its keys, and again after the last one went).
//
// Thread affinity: startEngineWarmUp and finishEngineWarmUp on the start-up's thread (the
// application's GUI thread, or a join that has to build the factory). The work runs on a thread
// of its own, "engine_warmup": not on the media thread, where a join's transports would queue
// behind it, and not on WebRTC's signaling or network thread, which it calls into.

namespace webrtc {
class PeerConnectionFactoryInterface;
}

namespace zorva {

// Starts the warm-up for this factory; a warm-up still running for an earlier one is waited for
// first.
void startEngineWarmUp(webrtc::PeerConnectionFactoryInterface* factory);

// Returns once the warm-up started last has ended (at once when none runs). The process must not
// reach its exit handlers before: the probe uses OpenSSL, which they tear down.
void finishEngineWarmUp();

} // namespace zorva
