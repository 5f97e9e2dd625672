#pragma once

// The bounds of what the server's replies may hold before any of it is written into SDP: lists
// a handful longer than any SFU sends, texts as long as their grammar allows. A reply beyond one
// is refused whole, so the engine never sorts or parses a flood of it.
//
// Thread affinity: constants.

#include <cstddef>

namespace mediasoupclient::limits {
// ICE candidates of one transport (an SFU sends one to four).
constexpr size_t kMaxIceCandidates = 8;
// DTLS fingerprints of one transport (one per hash function; an SFU sends up to five).
constexpr size_t kMaxFingerprints = 8;
// Codecs of RTP capabilities or parameters, RTX entries included (a router offers some 50 at most;
// the engine's own list is the longest).
constexpr size_t kMaxCodecs = 128;
// Header extensions of RTP capabilities or parameters.
constexpr size_t kMaxHeaderExtensions = 32;
// RTCP feedback entries and fmtp parameters of one codec.
constexpr size_t kMaxRtcpFeedback = 16;
constexpr size_t kMaxCodecParameters = 32;
// Encodings of one consumer's or producer's RTP parameters.
constexpr size_t kMaxEncodings = 16;
// One token of an SDP line (foundation, mid, codec name, fmtp key, fingerprint algorithm, ...),
// and the longer texts: fmtp values, header-extension URIs and CNAMEs.
constexpr size_t kMaxTokenLength = 256;
constexpr size_t kMaxTextLength = 1024;
} // namespace mediasoupclient::limits
