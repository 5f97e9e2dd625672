#pragma once

// The engine's own RTP capabilities, read from the offer of a throw-away peer connection with one
// audio and one video transceiver.
//
// Thread affinity: any thread except the engine's signaling thread.

#include "mediasoupclient/PeerConnection.hpp"

#include <nlohmann/json.hpp>

namespace mediasoupclient::detail
{
nlohmann::json GetNativeRtpCapabilities(const PeerConnection::Options& options);
} // namespace mediasoupclient::detail
