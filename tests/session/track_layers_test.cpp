// The most layers a track may be asked for, from RTP parameters as the media-client layer
// gives them for producers and consumers.

#include "mivo/track_layers.h"

#include <gtest/gtest.h>

using json = nlohmann::json;

namespace {

// One row of the table below: the inputs of getMaxPreferredLayers and the two numbers expected
// back. The name becomes the suffix of the generated test's name, so it has to be unique and made
// of letters, digits and underscores.
struct LayersCase {
    const char* name;
    const char* kind;
    bool isConsumer;
    json encodings;
    int spatial;
    int temporal;
};

json encodingsWithMode(size_t count, const char* mode)
{
    json encodings = json::array();
    for (size_t i = 0; i < count; ++i)
        encodings.push_back(json{{"ssrc", 1000 + i}, {"scalabilityMode", mode}});
    return encodings;
}

class TrackLayersTest : public testing::TestWithParam<LayersCase> {};

TEST_P(TrackLayersTest, AnswersTheLayersOfTheFirstEncodingsMode)
{
    const LayersCase& c = GetParam();
    json layers = track_layers::getMaxPreferredLayers(c.kind, c.isConsumer, json{{"encodings", c.encodings}});
    // Compares the whole object, so an extra key fails too. The inner parentheses keep the macro
    // from splitting its argument at the commas within the braces.
    EXPECT_EQ(layers, (json{{"spatialLayer", c.spatial}, {"temporalLayer", c.temporal}}));
}

// The producer rows with a mode fit the smaller of the encoding count and the mode's first number:
// three L1T3 give 1, two L3T3 give 2, one L3T3 gives 1. The consumer rows take the mode's numbers
// as they are, and "T3" has no second one, hence 3 and 0.
INSTANTIATE_TEST_SUITE_P(
    Modes, TrackLayersTest,
    testing::Values(
        LayersCase{"audio_consumer", "audio", true, json::array({json{{"ssrc", 1}}}), 0, 0},
        LayersCase{"svc_consumer_S3T3", "video", true, encodingsWithMode(1, "S3T3"), 3, 3},
        LayersCase{"simulcast_producer_three_L1T3", "video", false, encodingsWithMode(3, "L1T3"), 1, 3},
        LayersCase{"producer_two_encodings_L3T3", "video", false, encodingsWithMode(2, "L3T3"), 2, 3},
        LayersCase{"consumer_mode_T3", "video", true, encodingsWithMode(1, "T3"), 3, 0},
        LayersCase{"producer_single_L3T3", "video", false, encodingsWithMode(1, "L3T3"), 1, 3},
        LayersCase{"video_consumer_without_mode", "video", true, json::array({json{{"ssrc", 1}}}), 1, 1},
        LayersCase{"audio_producer", "audio", false, json::array({json{{"ssrc", 1}}}), 1, 1},
        LayersCase{"no_encodings", "video", false, json::array(), 1, 1},
        LayersCase{"mode_not_a_string", "video", true, json::array({json{{"scalabilityMode", 3}}}), 1, 1}),
    [](const testing::TestParamInfo<LayersCase>& info) { return std::string(info.param.name); });

TEST(TrackLayers, ParametersWithoutEncodingsThrowForTheSessionToAnswerOneOne)
{
    EXPECT_THROW(track_layers::getMaxPreferredLayers("video", false, json::object()), json::exception);
}

} // namespace
