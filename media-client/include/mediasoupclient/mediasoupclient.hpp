#ifndef MEDIASOUPCLIENT_HPP
#define MEDIASOUPCLIENT_HPP

// Entry points of the media-client library.
// Thread affinity: Initialize and Cleanup run once per process, on the thread that starts the SDK.

#include "mediasoupclient/Consumer.hpp"
#include "mediasoupclient/Device.hpp"
#include "mediasoupclient/Logger.hpp"
#include "mediasoupclient/MediaSoupClientErrors.hpp"
#include "mediasoupclient/PeerConnection.hpp"
#include "mediasoupclient/Producer.hpp"
#include "mediasoupclient/Transport.hpp"

namespace mediasoupclient {
// Prepares the TLS library the engine uses for DTLS. Safe to call more than once.
void Initialize();
// Counterpart of Initialize. The TLS library's global state is shared with the engine and other
// users in the process, so nothing global is freed here.
void Cleanup();
const char* Version();
} // namespace mediasoupclient

#endif
