#pragma once

// The WebRTC engine's process-wide settings that the SDK chooses: field trials, which the engine
// reads when a factory and its calls are made, so they are set once before the first factory.
//
// Thread affinity: any thread; the first call wins and later calls do nothing.

namespace zorva {

// The publisher answers every key-frame request the SFU forwards: the SFU already spaces its own
// requests, and a receiver that joins just after another must not wait for the SFU's repeat.
inline constexpr const char* kEngineFieldTrials = "WebRTC-KeyframeInterval/min_keyframe_send_interval_ms:0/";

void applyEngineFieldTrials();

} // namespace zorva
