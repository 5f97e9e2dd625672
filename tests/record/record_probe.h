#pragma once

// Reads a recording back with the outside tools: ffprobe's stream and format fields, mkvinfo's
// text, a decoded picture at a time and the decoded audio.
//
// Thread affinity: any thread (each call runs its own tool).

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zorva::test {

// ffprobe's fields, "video.width", "audio.sample_rate", "format.duration" and the like.
std::map<std::string, std::string> probeRecording(const std::string& path);
std::string mkvinfoText(const std::string& path);
// The picture shown at the time; a null image when it cannot be decoded.
QImage decodedPictureAt(const std::string& path, double seconds);
// The whole audio as 48 kHz stereo samples.
std::vector<int16_t> decodedAudio(const std::string& path);
// Decoding the whole file reports nothing.
bool decodesCleanly(const std::string& path, std::string* errors);

// The share of a rectangle's pixels that lie within the tolerance of a colour.
double colourShare(const QImage& picture, const QRect& area, const QColor& colour, int tolerance = 40);

} // namespace zorva::test
