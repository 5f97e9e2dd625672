#ifndef MEDIASOUPCLIENT_ERRORS_HPP
#define MEDIASOUPCLIENT_ERRORS_HPP

// Errors of the media-client library. Every error it raises derives from std::runtime_error.
// Thread affinity: plain values, any thread.

#include <stdexcept>
#include <string>

namespace mediasoupclient {
// A failure of the engine or of the other side (negotiation, transport, a refused request).
class MediaSoupClientError : public std::runtime_error {
public:
    explicit MediaSoupClientError(const std::string& description) : std::runtime_error(description)
    {
    }
};

// Bad input: a malformed capabilities object, missing parameters, a wrong kind.
class MediaSoupClientTypeError : public MediaSoupClientError {
public:
    explicit MediaSoupClientTypeError(const std::string& description) : MediaSoupClientError(description)
    {
    }
};

// Something this engine cannot do (no common codec for a kind, for example).
class MediaSoupClientUnsupportedError : public MediaSoupClientError {
public:
    explicit MediaSoupClientUnsupportedError(const std::string& description)
        : MediaSoupClientError(description)
    {
    }
};

// A call in the wrong state: a device loaded twice or not loaded, a closed transport or track.
class MediaSoupClientInvalidStateError : public MediaSoupClientError {
public:
    explicit MediaSoupClientInvalidStateError(const std::string& description)
        : MediaSoupClientError(description)
    {
    }
};
} // namespace mediasoupclient

#endif
