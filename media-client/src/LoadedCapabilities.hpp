#pragma once

// What a device keeps from loading a router's RTP capabilities: the capabilities it shares with
// the engine, what it may receive, and which kinds it may send. They depend only on the router's
// capabilities and the factory, so the result of the last few loads is kept and a device that
// loads the same router's capabilities again (every join to that router) reuses it.
//
// Thread affinity: any thread except the engine's signaling thread; concurrent loads are safe.

#include "mediasoupclient/PeerConnection.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <memory>

namespace mediasoupclient::detail {
struct LoadedCapabilities {
    std::shared_ptr<const nlohmann::json> extended;
    nlohmann::json recv;
    bool canProduceAudio{false};
    bool canProduceVideo{false};
};

// How many distinct (factory, router capabilities) results are kept, newest first.
constexpr std::size_t kLoadedCapabilitiesKept = 4;

// The result for these router capabilities with the factory of the options. Throws what the
// validation of the router's capabilities or the engine's probe throws; nothing is kept then.
std::shared_ptr<const LoadedCapabilities> LoadCapabilities(
    const PeerConnection::Options& options, const nlohmann::json& routerRtpCapabilities);
} // namespace mediasoupclient::detail
