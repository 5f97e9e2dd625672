// Its lines belong to the session's operation of the same name.
#define MSC_CLASS "mivo_client_pri"

#include "mivo/track_layers.h"

#include <algorithm>

#include <mediasoupclient/Logger.hpp>

#include "json_number.h"

using json = nlohmann::json;

namespace track_layers {
namespace {

// Accepts an array, of which only the first encoding counts, or a single object in its place. A
// missing or non-string mode gives an empty string, which the caller takes as no mode.
std::string scalabilityModeOf(const json& encodings)
{
    if (encodings.empty())
        return "";
    const json& first = encodings.is_array() ? encodings.at(0) : encodings;
    if (first.is_object() && first.contains("scalabilityMode") && first["scalabilityMode"].is_string())
        return first["scalabilityMode"].get<std::string>();
    return "";
}

} // namespace

json getMaxPreferredLayers(const std::string& kind, bool isConsumer, const json& rtpParameters)
{
    if (isConsumer && kind == "audio")
        return json{{"spatialLayer", 0}, {"temporalLayer", 0}};
    const json& encodings = rtpParameters.at("encodings");
    const std::string mode = scalabilityModeOf(encodings);
    json result;
    if (!isConsumer) {
        MSC_DEBUG("scalabilityMode %s", mode.c_str());
        // Set only when there is a mode, so that without one the result stays empty and gets the
        // default at the end.
        if (!mode.empty())
            result["spatialLayer"] = encodings.size();
    }
    if (!mode.empty()) {
        // These values stand in for digits the mode lacks: "L2" gives 2 and 0. Digits after the
        // second are ignored.
        int digits[2] = {1, 0};
        int found = 0;
        for (char c : mode) {
            if (c >= '0' && c <= '9' && found < 2)
                digits[found++] = c - '0';
        }
        int spatial = digits[0];
        // Three encodings with "L1T3" give min(3, 1) = 1 spatial and 3 temporal; one encoding with
        // "L3T3" gives min(1, 3) = 1 and 3.
        if (result.contains("spatialLayer"))
            spatial = std::min(zorva::readInteger<int>(result["spatialLayer"]).value_or(spatial), spatial);
        result["spatialLayer"] = spatial;
        result["temporalLayer"] = digits[1];
        MSC_DEBUG("getPreferredLayers %d %d", digits[0], digits[1]);
        MSC_DEBUG("getPreferredLayers %s", result.dump().c_str());
    }
    if (result.empty())
        result = json{{"spatialLayer", 1}, {"temporalLayer", 1}};
    return result;
}

} // namespace track_layers
