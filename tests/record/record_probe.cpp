/*
 * Runs ffprobe, mkvinfo and ffmpeg on a recording and turns what they print or write into fields,
 * text, pictures and samples. Decoded pictures and audio go through a file in a temporary
 * directory and are read back from there. A tool that fails shows up as an empty or null result,
 * so a caller checks for that before looking closer. The colour check works on a decoded picture
 * alone and runs no tool.
 */
#include "record_probe.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "test_env.h"

namespace zorva::test {

namespace {

std::string quoted(const std::string& path)
{
    return "'" + path + "'";
}

} // namespace

std::map<std::string, std::string> probeRecording(const std::string& path)
{
    std::map<std::string, std::string> fields;
    const ToolOutput out = runTool("ffprobe -v error -show_entries stream=codec_type,codec_name,width,height,"
                                   "sample_rate,channels -show_entries format=duration -of flat " +
                                   quoted(path));
    // Lines such as streams.stream.0.codec_type="video" and format.duration="3.1".
    std::istringstream lines(out.output);
    std::string line;
    // A stream's fields can come before the line that names its type, so they are gathered by
    // stream index and get their prefix once the last line has been read.
    std::map<std::string, std::string> typeOfStream;
    std::map<std::string, std::map<std::string, std::string>> byStream;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        std::string value = line.substr(equals + 1);
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        if (key.rfind("format.", 0) == 0) {
            fields[key] = value;
            continue;
        }
        const std::string prefix = "streams.stream.";
        if (key.rfind(prefix, 0) != 0)
            continue;
        // For streams.stream.0.width the prefix takes 15 characters and the dot is found at 16,
        // which leaves the index 0 and the name width.
        const size_t dot = key.find('.', prefix.size());
        const std::string index = key.substr(prefix.size(), dot - prefix.size());
        const std::string name = key.substr(dot + 1);
        if (name == "codec_type")
            typeOfStream[index] = value;
        byStream[index][name] = value;
    }
    // Two streams of one type share their keys here, and the one later in the map's order wins.
    for (const auto& [index, values] : byStream)
        for (const auto& [name, value] : values)
            fields[typeOfStream[index] + "." + name] = value;
    return fields;
}

std::string mkvinfoText(const std::string& path)
{
    return runTool("mkvinfo " + quoted(path)).output;
}

QImage decodedPictureAt(const std::string& path, double seconds)
{
    const std::string picture = makeTempDir("record_picture") + "/picture.png";
    const ToolOutput out = runTool("ffmpeg -nostdin -v error -ss " + std::to_string(seconds) + " -i " + quoted(path) + " -frames:v 1 -f image2 -c:v png " + quoted(picture));
    // A picture file that was not written in spite of status 0 also ends as a null image, because
    // loading it fails.
    if (out.status != 0)
        return QImage();
    return QImage(QString::fromStdString(picture)).convertToFormat(QImage::Format_RGB32);
}

std::vector<int16_t> decodedAudio(const std::string& path)
{
    const std::string raw = makeTempDir("record_audio") + "/audio.raw";
    runTool("ffmpeg -nostdin -v error -i " + quoted(path) + " -vn -f s16le -ac 2 -ar 48000 " + quoted(raw));
    std::vector<int16_t> samples;
    FILE* file = std::fopen(raw.c_str(), "rb");
    if (file == nullptr)
        return samples;
    int16_t buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, sizeof(int16_t), 4096, file)) > 0)
        samples.insert(samples.end(), buffer, buffer + n);
    std::fclose(file);
    return samples;
}

bool decodesCleanly(const std::string& path, std::string* errors)
{
    // With -v error the tool prints errors alone, so empty output is asked for as well as status
    // 0; -xerror ends the run at the first error.
    const ToolOutput out = runTool("ffmpeg -nostdin -v error -xerror -i " + quoted(path) + " -f null -");
    *errors = out.output;
    return out.status == 0 && out.output.empty();
}

double colourShare(const QImage& picture, const QRect& area, const QColor& colour, int tolerance)
{
    // The clipped rectangle is also the divisor, so the share is that of the part inside the
    // picture.
    const QRect inside = area.intersected(picture.rect());
    if (inside.isEmpty())
        return 0.0;
    int matching = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) <= tolerance && std::abs(pixel.green() - colour.green()) <= tolerance && std::abs(pixel.blue() - colour.blue()) <= tolerance)
                ++matching;
        }
    return static_cast<double>(matching) / (inside.width() * inside.height());
}

} // namespace zorva::test
