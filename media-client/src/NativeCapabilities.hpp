#pragma once

// The engine's own RTP capabilities, read from the offer of a throw-away peer connection with one
// audio and one video transceiver. They depend only on the factory's codec factories, so they are
// probed once per factory and kept for the life of the process (the cache holds a reference, so a
// later factory can never be mistaken for an earlier one at the same address).
//
// Thread affinity: any thread except the engine's signaling thread. Concurrent callers for the
// same factory wait for one probe.

#include "mediasoupclient/PeerConnection.hpp"

#include <nlohmann/json.hpp>

namespace mediasoupclient::detail {
// The factory's capabilities (validated), probed on first use. Throws what the probe throws; a failed probe
// is not kept, so the next caller tries again.
const nlohmann::json& GetNativeRtpCapabilities(const PeerConnection::Options& options);
} // namespace mediasoupclient::detail
