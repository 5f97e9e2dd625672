#include "LoadedCapabilities.hpp"

#include "NativeCapabilities.hpp"
#include "ortc.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

namespace mediasoupclient::detail {
namespace {
struct Entry {
    // The factory's own capabilities, which live as long as the process: their address tells
    // the factory.
    const nlohmann::json* native;
    // The router's capabilities as given, before validation filled in their defaults.
    nlohmann::json router;
    std::shared_ptr<const LoadedCapabilities> loaded;
};

std::mutex keptMutex;
// Never destroyed, like the engine capabilities they were computed from.
auto& kept = *new std::deque<Entry>;

std::shared_ptr<const LoadedCapabilities> Find(const nlohmann::json* native, const nlohmann::json& router)
{
    std::lock_guard<std::mutex> hold(keptMutex);
    auto it = std::find_if(kept.begin(), kept.end(), [&](const Entry& entry) {
        return entry.native == native && entry.router == router;
    });
    return it == kept.end() ? nullptr : it->loaded;
}

void Keep(const nlohmann::json* native, const nlohmann::json& router, std::shared_ptr<const LoadedCapabilities> loaded)
{
    std::lock_guard<std::mutex> hold(keptMutex);
    kept.push_front(Entry{native, router, std::move(loaded)});
    if (kept.size() > kLoadedCapabilitiesKept)
        kept.pop_back();
}

std::shared_ptr<const LoadedCapabilities> Compute(const nlohmann::json& native, nlohmann::json router)
{
    ortc::ValidateRtpCapabilities(router);
    auto loaded = std::make_shared<LoadedCapabilities>();
    auto extended = std::make_shared<const nlohmann::json>(ortc::GetExtendedRtpCapabilities(native, router));
    loaded->canProduceAudio = ortc::CanSend("audio", *extended);
    loaded->canProduceVideo = ortc::CanSend("video", *extended);
    loaded->recv = ortc::GetRecvRtpCapabilities(*extended);
    loaded->extended = std::move(extended);
    return loaded;
}
} // namespace

std::shared_ptr<const LoadedCapabilities> LoadCapabilities(
    const PeerConnection::Options& options, const nlohmann::json& routerRtpCapabilities)
{
    const nlohmann::json& native = GetNativeRtpCapabilities(options);
    if (std::shared_ptr<const LoadedCapabilities> found = Find(&native, routerRtpCapabilities))
        return found;
    std::shared_ptr<const LoadedCapabilities> loaded = Compute(native, routerRtpCapabilities);
    Keep(&native, routerRtpCapabilities, loaded);
    return loaded;
}
} // namespace mediasoupclient::detail
