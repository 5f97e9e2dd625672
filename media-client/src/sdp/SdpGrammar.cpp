/*
 * Answers yes or no on whether a piece of text may fill an SDP field, changing nothing. Token,
 * ICE, visible-text and fmtp checks pair a character predicate with a length range through one
 * shared helper. Addresses go to inet_pton, and fingerprints are measured against a table of
 * digest sizes.
 */
#include "sdp/SdpGrammar.hpp"

#include "ReplyLimits.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

namespace mediasoupclient::sdp::grammar {
namespace {
bool IsTokenChar(unsigned char c)
{
    // %x21 / %x23-27 / %x2A-2B / %x2D-2E / %x30-39 / %x41-5A / %x5E-7E
    return c == 0x21 || (c >= 0x23 && c <= 0x27) || c == 0x2A || c == 0x2B || c == 0x2D || c == 0x2E ||
           (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5A) || (c >= 0x5E && c <= 0x7E);
}

bool IsVisible(unsigned char c)
{
    return c >= 0x21 && c <= 0x7E;
}

// ASCII only, whatever the process's locale says.
bool IsDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

bool IsAlpha(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsHexDigit(unsigned char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsIceChar(unsigned char c)
{
    return IsAlpha(c) || IsDigit(c) || c == '+' || c == '/';
}

template <typename Predicate>
bool All(const std::string& text, size_t min, size_t max, Predicate allowed)
{
    // The size is tested before the scan. A min of 1 is what refuses empty text, because all_of
    // answers true for an empty range.
    return text.size() >= min && text.size() <= max &&
           std::all_of(text.begin(), text.end(), [&](char c) { return allowed(static_cast<unsigned char>(c)); });
}
} // namespace

bool IsToken(const std::string& text)
{
    return All(text, 1, limits::kMaxTokenLength, IsTokenChar);
}

bool IsIceChars(const std::string& text, size_t min, size_t max)
{
    return All(text, min, max, IsIceChar);
}

bool IsVisibleText(const std::string& text)
{
    return All(text, 1, limits::kMaxTextLength, IsVisible);
}

bool IsFmtpValue(const std::string& text)
{
    return All(text, 1, limits::kMaxTextLength, [](unsigned char c) { return IsVisible(c) && c != ';'; });
}

bool IsIpLiteral(const std::string& text)
{
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string::npos)
        return false;
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

bool IsFingerprint(const std::string& algorithm, const std::string& value)
{
    struct Digest {
        const char* algorithm;
        size_t bytes;
    };
    static const Digest digests[] = {{"md5", 16}, {"sha-1", 20}, {"sha-224", 28}, {"sha-256", 32}, {"sha-384", 48}, {"sha-512", 64}};
    const auto* digest = std::find_if(std::begin(digests), std::end(digests),
                                      [&](const Digest& d) { return algorithm == d.algorithm; });
    // n bytes are written as n hex pairs and n - 1 colons, 3n - 1 characters: 95 for sha-256.
    // Algorithm names match in lower case only.
    if (digest == std::end(digests) || value.size() != digest->bytes * 3 - 1)
        return false;
    for (size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        // Indexes 2, 5, 8 and so on must hold the colon.
        if (i % 3 == 2 ? c != ':' : !IsHexDigit(c))
            return false;
    }
    return true;
}
} // namespace mediasoupclient::sdp::grammar
