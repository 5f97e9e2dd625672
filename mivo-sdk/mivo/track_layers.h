#pragma once

// The most layers a track may be asked for, read from its RTP parameters.
//
// Thread affinity: none (a pure function); the session calls it on the caller's thread.

#include <string>

#include <nlohmann/json.hpp>

namespace track_layers {

// {"spatialLayer", "temporalLayer"} of a consumer (isConsumer) or producer of the given kind:
// the first two digits of the first encoding's "scalabilityMode" (a producer's spatial count is
// at most its number of encodings), {0, 0} for an audio consumer, {1, 1} without a mode.
// Throws nlohmann::json errors when the parameters have no "encodings".
nlohmann::json getMaxPreferredLayers(const std::string& kind, bool isConsumer,
                                     const nlohmann::json& rtpParameters);

} // namespace track_layers
