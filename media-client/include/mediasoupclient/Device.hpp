#ifndef MEDIASOUPCLIENT_DEVICE_HPP
#define MEDIASOUPCLIENT_DEVICE_HPP

// The local endpoint's view of one SFU router: what both sides can send and receive.
//
// Thread affinity: Load once on any thread; after it the device is read-only and every other
// operation may run on any thread. Transports keep copies of what they need, so the device may be
// destroyed before them.

#include "mediasoupclient/PeerConnection.hpp"
#include "mediasoupclient/Transport.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace mediasoupclient {
// What PrepareSendTransport made: the parts of one send transport that need nothing from the
// server (its DTLS certificate and its peer connection). Used by one thread at a time.
struct PreparedSendTransport;

class Device {
public:
    Device() = default;
    ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool IsLoaded() const;
    // The receive capabilities: {"codecs": [...], "headerExtensions": [...]}, as the server's
    // "consume" expects them. Throws before Load.
    const nlohmann::json& GetRtpCapabilities() const;
    const nlohmann::json& GetSctpCapabilities() const;

    // Validates the router's RTP capabilities and matches them with the engine's (the result for
    // the same capabilities and factory is computed once and reused). Throws
    // MediaSoupClientTypeError on malformed capabilities, MediaSoupClientInvalidStateError when
    // already loaded.
    void Load(const nlohmann::json& routerRtpCapabilities, const PeerConnection::Options* peerConnectionOptions = nullptr);
    // Probes the engine's own capabilities for the options' factory now (they are kept per
    // factory), so that the first Load with that factory does not wait for the probe. Throws
    // MediaSoupClientTypeError without a factory, and what the probe throws.
    static void PrepareCapabilities(const PeerConnection::Options& peerConnectionOptions);
    // "audio" or "video": whether a track of that kind can be produced. Throws before Load or on
    // another kind.
    bool CanProduce(const std::string& kind);

    SendTransport* CreateSendTransport(
        SendTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
        const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
        const PeerConnection::Options* peerConnectionOptions = nullptr,
        const nlohmann::json& appData = nlohmann::json::object()) const;
    // Makes the parts of a send transport that depend on neither a device nor the server now
    // (most of the cost of creating one), for example while the server creates its side, so that
    // CreateSendTransportFrom only adds the device's capabilities and the server's parameters.
    // Needs no loaded device. Throws as CreateSendTransport does for the options. A prepared
    // transport that is never used is simply released.
    static std::shared_ptr<PreparedSendTransport> PrepareSendTransport(
        const PeerConnection::Options* peerConnectionOptions = nullptr);
    // As CreateSendTransport with the options given to PrepareSendTransport, built on the
    // prepared parts when they were not used yet (they are used up); otherwise, or when prepared
    // is null, made in full with the options given here.
    SendTransport* CreateSendTransportFrom(std::shared_ptr<PreparedSendTransport> prepared,
                                           SendTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                                           const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                                           const PeerConnection::Options* peerConnectionOptions = nullptr,
                                           const nlohmann::json& appData = nlohmann::json::object()) const;
    RecvTransport* CreateRecvTransport(
        RecvTransport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
        const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
        const PeerConnection::Options* peerConnectionOptions = nullptr,
        const nlohmann::json& appData = nlohmann::json::object()) const;

private:
    void CheckLoaded() const;

    std::mutex loadMutex;
    std::atomic<bool> loaded{false};
    // Matched codecs and header extensions with both sides' payload types and ids.
    std::shared_ptr<const nlohmann::json> extendedRtpCapabilities;
    nlohmann::json recvRtpCapabilities;
    nlohmann::json sctpCapabilities{nlohmann::json::object()};
    bool canProduceAudio{false};
    bool canProduceVideo{false};
};
} // namespace mediasoupclient

#endif
