#pragma once

// Writes the SFU's side of the negotiation as SDP text, built from the parameters the server gave
// (it sends no SDP of its own): an ICE-lite endpoint with its candidates and DTLS fingerprint, one
// m-section per local sender (answer) or per consumer (offer), bundled on one transport.
//
// Thread affinity: one thread at a time (its transport's negotiation lock).

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace mediasoupclient::sdp {
struct RemoteMediaSection {
    enum class State {
        Active,
        // Kept in the bundle with no media: the section that carries the bundled transport.
        Inactive,
        // Port 0, out of the bundle.
        Rejected,
    };

    std::string mid;
    std::string kind;
    State state{State::Active};
    // "codecs", "headerExtensions" and, for offers, "encodings" (ssrc, rtx) and "rtcp" ("cname").
    nlohmann::json rtpParameters;
    // Answers: options written into the codecs' fmtp lines.
    nlohmann::json codecOptions;
    // Answers to a simulcast offer: the rids the local sender announced.
    std::vector<std::string> rids;
    // Offers: the msid of the received stream and track.
    std::string streamId;
    std::string trackId;
};

class RemoteSdp {
public:
    RemoteSdp(const nlohmann::json& iceParameters, const nlohmann::json& iceCandidates,
              const nlohmann::json& dtlsParameters);

    // An answer to the local offer (the server receives) or an offer (the server sends).
    std::string CreateAnswer(const std::vector<RemoteMediaSection>& sections);
    std::string CreateOffer(const std::vector<RemoteMediaSection>& sections);

private:
    std::string Build(const std::vector<RemoteMediaSection>& sections, bool offer);
    void WriteSection(std::string& out, const RemoteMediaSection& section, bool offer) const;
    void WriteTransport(std::string& out, bool offer) const;
    static void WriteCodecs(std::string& out, const RemoteMediaSection& section, bool offer);

    nlohmann::json iceParameters;
    nlohmann::json iceCandidates;
    std::string fingerprintAlgorithm;
    std::string fingerprintValue;
    uint64_t sessionId;
    uint64_t version{0};
};
} // namespace mediasoupclient::sdp
