#pragma once

// The grammar of each piece of server text that goes into an SDP line, so that a reply can be
// refused before it is written: nothing here lets a CR, LF, space or separator through where the
// line's grammar has none.
//
// Thread affinity: pure functions, any thread.

#include <string>

namespace mediasoupclient::sdp::grammar {
// token (RFC 4566): one or more of the visible characters other than separators, at most
// limits::kMaxTokenLength: codec names, fmtp keys, rtcp-fb values, mids, fingerprint algorithms,
// candidate types, consumer ids.
bool IsToken(const std::string& text);
// ice-char (RFC 8839: letters, digits, '+', '/') between min and max characters: ufrag (4-256),
// password (22-256), foundation (1-32).
bool IsIceChars(const std::string& text, size_t min, size_t max);
// Visible ASCII only (no space, no control character), one to limits::kMaxTextLength characters:
// header-extension URIs, CNAMEs.
bool IsVisibleText(const std::string& text);
// An fmtp value: visible ASCII without the ';' that separates parameters.
bool IsFmtpValue(const std::string& text);
// An IPv4 or IPv6 address literal (no name, no zone, no port).
bool IsIpLiteral(const std::string& text);
// A DTLS fingerprint (RFC 8122) of a hash function the engine knows: hex pairs separated by ':',
// as many as that function's digest has bytes (the engine takes any count at parsing, and a wrong
// one then fails the connection for good).
bool IsFingerprint(const std::string& algorithm, const std::string& value);
} // namespace mediasoupclient::sdp::grammar
