#pragma once

// The WebRTC engine's process-wide settings that the SDK chooses: field trials, which the engine
// reads when a factory and its calls are made, so they are set once before the first factory.
//
// Thread affinity: any thread; the first call wins and later calls do nothing.

namespace zorva {

// The publisher answers every key-frame request the SFU forwards: the SFU already spaces its own
// requests, and a receiver that joins just after another must not wait for the SFU's repeat.
// The pacer may send up to 40 ms of its budget at once, so that a key frame (many times a delta
// frame's size) reaches a new viewer in one burst instead of over tens of milliseconds; the
// average rate is unchanged.
inline constexpr const char* kEngineFieldTrials =
    "WebRTC-KeyframeInterval/min_keyframe_send_interval_ms:0/"
    "WebRTC-BurstyPacer/burst:40ms/";

void applyEngineFieldTrials();

} // namespace zorva
