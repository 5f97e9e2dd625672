#pragma once

// Work the engine would otherwise do on a user's first join, done once right after the factory is
// built: the SRTP library's start-up self-tests (which WebRTC runs on its network thread when the
// first encrypted connection of the process gets its keys, and again after the last one went), and
// the probe of the engine's own RTP capabilities that Device::Load needs.
//
// Thread affinity: warmUpEngine posts to the given thread and returns; the work runs there. That
// thread must not be WebRTC's signaling or network thread.

namespace rtc {
class Thread;
}
namespace webrtc {
class PeerConnectionFactoryInterface;
}

namespace zorva {

void warmUpEngine(rtc::Thread* thread, webrtc::PeerConnectionFactoryInterface* factory);

} // namespace zorva
