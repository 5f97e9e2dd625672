#define MSC_CLASS "Handler"

#include "Handler.hpp"

#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "ortc.hpp"

#include <rtc_base/rtc_certificate_generator.h>
#include <rtc_base/ssl_fingerprint.h>

#include <random>

using json = nlohmann::json;

namespace mediasoupclient::detail {
namespace {
sdp::RemoteSdp ValidatedRemoteSdp(const json& iceParameters, const json& iceCandidates, const json& dtlsParameters)
{
    ortc::ValidateIceParameters(iceParameters);
    ortc::ValidateIceCandidates(iceCandidates);
    ortc::ValidateDtlsParameters(dtlsParameters);
    return sdp::RemoteSdp(iceParameters, iceCandidates, dtlsParameters);
}

std::string RandomId()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string id;
    for (int i = 0; i < 16; ++i)
        id += alphabet[random() % (sizeof(alphabet) - 1)];
    return id;
}
} // namespace

Handler::Handler(const json& iceParameters, const json& iceCandidates, const json& dtlsParameters,
                 const PeerConnection::Options* options, std::shared_ptr<const json> extendedRtpCapabilities)
    : Handler(ValidatedRemoteSdp(iceParameters, iceCandidates, dtlsParameters), options,
              std::move(extendedRtpCapabilities))
{
}

Handler::Handler(const PeerConnection::Options* options) : Handler(std::nullopt, options, nullptr)
{
}

void Handler::Complete(std::shared_ptr<const json> extendedRtpCapabilities, const json& iceParameters,
                       const json& iceCandidates, const json& dtlsParameters)
{
    remoteSdp = ValidatedRemoteSdp(iceParameters, iceCandidates, dtlsParameters);
    this->extendedRtpCapabilities = std::move(extendedRtpCapabilities);
}

Handler::Handler(std::optional<sdp::RemoteSdp> remote, const PeerConnection::Options* options,
                 std::shared_ptr<const json> extendedRtpCapabilities)
    : extendedRtpCapabilities(std::move(extendedRtpCapabilities)), remoteSdp(std::move(remote)), streamId(RandomId())
{
    if (!options || !options->factory)
        throw MediaSoupClientTypeError("no peer connection factory given");

    auto certificate = rtc::RTCCertificateGenerator::GenerateCertificate(rtc::KeyParams(rtc::KT_ECDSA), absl::nullopt);
    if (!certificate)
        throw MediaSoupClientError("cannot generate the DTLS certificate");
    auto fingerprint = rtc::SSLFingerprint::CreateFromCertificate(*certificate);
    if (!fingerprint)
        throw MediaSoupClientError("cannot compute the DTLS fingerprint");
    // The engine takes the DTLS client role in both directions: it answers the server's offer with
    // "active", and the answer written for the server says "passive".
    localDtlsParameters = {{"role", "client"},
                           {"fingerprints",
                            {{{"algorithm", fingerprint->algorithm},
                              {"value", fingerprint->GetRfc4572Fingerprint()}}}}};

    PeerConnection::Options pcOptions = *options;
    pcOptions.config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    pcOptions.config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
    pcOptions.config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
    pcOptions.config.certificates = {certificate};
    pc = std::make_unique<PeerConnection>(this, pcOptions);
}

Handler::~Handler()
{
    Detach();
    Close();
}

void Handler::Attach(Transport* transport, Transport::Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    this->transport = transport;
    this->listener = listener;
}

void Handler::Detach()
{
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    transport = nullptr;
    listener = nullptr;
}

void Handler::EnsureConnected()
{
    {
        std::unique_lock<std::mutex> lock(connectMutex);
        connectChanged.wait(lock, [this] { return connectState != ConnectState::Connecting; });
        if (connectState == ConnectState::Connected)
            return;
        connectState = ConnectState::Connecting;
    }
    auto finish = [this](ConnectState state) {
        std::lock_guard<std::mutex> lock(connectMutex);
        connectState = state;
        connectChanged.notify_all();
    };
    Transport* owner{nullptr};
    Transport::Listener* connectListener{nullptr};
    {
        std::lock_guard<std::recursive_mutex> lock(listenerMutex);
        owner = transport;
        connectListener = listener;
    }
    try {
        if (!connectListener)
            throw MediaSoupClientInvalidStateError("transport has no listener");
        std::future<void> connected = connectListener->OnConnect(owner, localDtlsParameters);
        connected.get();
    } catch (const std::runtime_error&) {
        finish(ConnectState::NotConnected);
        throw;
    } catch (const std::exception& error) {
        finish(ConnectState::NotConnected);
        throw MediaSoupClientError(std::string("connect failed: ") + error.what());
    } catch (...) {
        finish(ConnectState::NotConnected);
        throw MediaSoupClientError("connect failed");
    }
    finish(ConnectState::Connected);
}

std::string Handler::GetConnectionState() const
{
    std::lock_guard<std::mutex> lock(stateMutex);
    return connectionState;
}

json Handler::GetStats()
{
    CheckOpen();
    return pc->GetStats();
}

bool Handler::IsClosed() const
{
    return closed;
}

void Handler::Close()
{
    if (closed.exchange(true))
        return;
    // Waits for a negotiation in progress on another thread, then ends the connection; the engine
    // reports "closed" from its signaling thread meanwhile.
    std::lock_guard<std::mutex> lock(negotiationMutex);
    pc->Close();
    std::lock_guard<std::mutex> stateLock(stateMutex);
    connectionState = "closed";
}

void Handler::OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state)
{
    const std::string text = PeerConnection::IceStateText(state);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (connectionState == text || connectionState == "closed")
            return;
        connectionState = text;
    }
    std::lock_guard<std::recursive_mutex> lock(listenerMutex);
    if (listener)
        listener->OnConnectionStateChange(transport, text);
}

void Handler::CheckOpen() const
{
    if (closed)
        throw MediaSoupClientInvalidStateError("transport closed");
}
} // namespace mediasoupclient::detail
