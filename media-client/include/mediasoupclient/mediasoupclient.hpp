#ifndef MEDIASOUPCLIENT_HPP
#define MEDIASOUPCLIENT_HPP

// Entry points of the media-client library.
// Thread affinity: Initialize and Cleanup run once per process, on the thread that starts the SDK.

#include "mediasoupclient/Logger.hpp"

namespace mediasoupclient
{
const char* Version();
} // namespace mediasoupclient

#endif
