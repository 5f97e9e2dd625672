#pragma once

// The options every transport and the device of a session are made with: the process-wide
// peer-connection factory and a default configuration.
//
// Thread affinity: any thread.

#include "mediasoupclient/Device.hpp"

mediasoupclient::PeerConnection::Options transportOptions();
