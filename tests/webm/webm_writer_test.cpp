// The WebM writer fed with real VP8 and Opus packets; each file is read back with libwebm's
// parser, ffprobe, ffmpeg and mkvinfo.

#include "core/mkv_held_frames.h"
#include "core/mkv_segment.h"
#include "core/mkv_writer.h"
#include "core/mkv_tracks.h"
#include "core/webm_writer.h"
#include "media_packets.h"
#include "parsed_webm.h"
#include "test_env.h"

#include "mediasoupclient/Logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace zorva::test;
using mediasoupclient::Logger;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// The picture size is shared by the encoder setup and by the check of the video track's
// pixel_width and pixel_height, so both sides change together. The 1080p test sets its own size
// instead.
constexpr unsigned kWidth = 320;
constexpr unsigned kHeight = 240;
// Timestamps are in a 90 kHz clock and block times in whole milliseconds. Integer division drops
// the rest: a 30 fps step of 3000 ticks gives 33 ms, and 6000 gives 66.
constexpr int64_t kTicksPerMs = 90;

// Keeps a copy of each log line so that tests can check what the writer logged. Both methods take
// the same mutex, so lines may arrive from one thread while another searches them.
class LineCollector : public Logger::LogHandlerInterface {
public:
    void OnLog(Logger::LogLevel, char* payload, size_t len) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The payload is taken with its length, so the copy doesn't depend on a terminating zero.
        lines.emplace_back(payload, len);
    }
    // Returns copies in the order of arrival, which stay valid after the lock is released and more
    // lines come in. The match is a plain substring, not a regular expression.
    std::vector<std::string> matching(const std::string& pattern)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> found;
        for (const std::string& line : lines)
            if (line.find(pattern) != std::string::npos)
                found.push_back(line);
        return found;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

std::vector<uint8_t> readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are. A file that can't be opened gives an empty vector,
    // so callers see a size or parse failure rather than an exception.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One recording to write: video frames by pts (90 kHz), 10 ms audio blocks, and the footer's rate.
struct WriterCase {
    const char* name;
    std::vector<int64_t> videoPts;
    // Indices into videoPts of the frames to be forced as key frames. Each key frame is expected
    // to open a cluster and get a cue.
    std::vector<size_t> forcedKeys;
    int audioBlocks;
    std::vector<int> emptyAudioBlocks; // blocks for which the encoder gave nothing
    // Passed to the footer as the measured rate. Zero means no rate is known, and the file is then
    // expected to keep the 60 its header wrote.
    double footerFps;
    double expectedFrameRate;
    // Set only where the writer has to move frames. If it isn't empty it needs one entry for each
    // entry of videoPts, because it is read by the same index.
    std::vector<int64_t> expectedVideoMs; // empty: pts ÷ 90
    // How far the audio is delivered ahead of the pictures (negative: behind). The recorder's
    // audio and video come from different threads and interleave either way.
    int64_t audioLeadMs{20};
};

std::ostream& operator<<(std::ostream& out, const WriterCase& c)
{
    return out << c.name;
}

std::vector<int64_t> evenPts(int frames, int64_t step = 3000)
{
    // With the default step, 30 frames run from 0 to 87000 ticks, so the last one is at 966 ms and
    // not at a full second. No frames gives an empty list.
    std::vector<int64_t> pts;
    for (int i = 0; i < frames; ++i)
        pts.push_back(i * step);
    return pts;
}

// What the test wrote, to compare the file with.
struct Written {
    std::vector<EncodedPacket> video;
    std::vector<int64_t> videoMs;
    // Holds only packets that had bytes. A block the encoder gave nothing for leaves no entry here
    // or in audioMs, so the two stay in step.
    std::vector<std::vector<uint8_t>> audio;
    std::vector<int64_t> audioMs;
    double durationMs{0.0}; // the latest frame's time before rounding to the file's milliseconds
    // Stays negative when the video track reports no position, and the byte checks on the
    // FrameRate element are then skipped.
    int64_t frameRatePos{-1};
    std::vector<uint8_t> frameRateBytesBeforeFooter;
};

// Writes the case's file. Audio runs ahead of or behind video by the case's lead, as the device
// thread does, so the muxer has to hold frames back to keep blocks in time order.
Written writeCase(const WriterCase& c, const std::string& path, double footerFps)
{
    Written written;
    Vp8PacketSource vp8(kWidth, kHeight);
    OpusPacketSource opus;
    const vpx_codec_enc_cfg_t& cfg = vp8.config();

    WebmWriterContext context;
    // The stream belongs to the caller: the footer releases the segment and the writer, but the
    // file is closed by the test afterwards.
    context.stream = std::fopen(path.c_str(), "wb");
    EXPECT_NE(context.stream, nullptr);
    EXPECT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), 0);

    int nextAudio = 0;
    // Writes the blocks that end at or before the given time and remembers where it stopped. Block
    // n is stamped with its end, (n + 1) * 10 ms. With the default lead of 20 ms, blocks at 10 and
    // 20 ms go in before the first picture at 0, so the writer has to hold them back for the
    // picture to come first.
    auto writeAudioUpTo = [&](int64_t ms) {
        for (; nextAudio < c.audioBlocks && (nextAudio + 1) * 10 <= ms; ++nextAudio) {
            // 10 ms are 900 ticks of the 90 kHz clock, so block 0 has pts 900 and block 9 has
            // 9000.
            const int64_t pts = (nextAudio + 1) * 900;
            if (std::find(c.emptyAudioBlocks.begin(), c.emptyAudioBlocks.end(), nextAudio) != c.emptyAudioBlocks.end()) {
                // An empty packet must be accepted and leave no block in the file. The loop still
                // moves on to the next index, so the blocks after it keep their own times instead
                // of sliding back by 10 ms.
                EXPECT_EQ(write_webm_audio_block(&context, &cfg, nullptr, 0, pts), 0);
                continue;
            }
            std::vector<uint8_t> packet = opus.encodeBlock();
            EXPECT_EQ(write_webm_audio_block(&context, &cfg, packet.data(), packet.size(), pts), 0);
            written.audio.push_back(std::move(packet));
            written.audioMs.push_back((nextAudio + 1) * 10);
            written.durationMs = std::max(written.durationMs, (nextAudio + 1) * 10.0);
        }
    };
    for (size_t i = 0; i < c.videoPts.size(); ++i) {
        const bool force = std::find(c.forcedKeys.begin(), c.forcedKeys.end(), i) != c.forcedKeys.end();
        EncodedPacket packet = vp8.encode(c.videoPts[i], force);
        // Audio goes in before the picture of the same step. With a negative lead the limit starts
        // below zero, so for -2000 no audio is written until the pictures have passed two seconds.
        writeAudioUpTo(c.videoPts[i] / kTicksPerMs + c.audioLeadMs);
        const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
        EXPECT_EQ(write_webm_block(&context, &cfg, &record), 0);
        written.videoMs.push_back(c.expectedVideoMs.empty() ? c.videoPts[i] / kTicksPerMs : c.expectedVideoMs[i]);
        // The duration is finer than the block times: pts 3000 becomes 33333333 ns and so
        // 33.333333 ms, while its block stands at 33. The division is done in whole nanoseconds
        // first, since the log line is later compared digit by digit. Frames that the writer moves
        // have whole milliseconds.
        const double exactMs = c.expectedVideoMs.empty() ? static_cast<double>(c.videoPts[i] * 1000000000LL / 90000) / 1e6
                                                         : static_cast<double>(c.expectedVideoMs[i]);
        written.durationMs = std::max(written.durationMs, exactMs);
        written.video.push_back(std::move(packet));
    }
    // Whatever audio the pictures didn't pull in is written now. For audio_only and no_frames the
    // loop above doesn't run at all, so the whole audio track comes from here.
    writeAudioUpTo(INT64_MAX);

    // Track 1 is audio and track 2 is video, which is what makes the cast valid. The position has
    // to be read before the footer, because the segment is gone after it.
    auto* video = static_cast<mkvmuxer::VideoTrack*>(context.segment->GetTrackByNumber(2));
    written.frameRatePos = video->frame_rate_pos();
    context.writer->Flush(); // what the writer gathered, onto the disk
    if (written.frameRatePos >= 0) {
        // The file is read while it is still open to catch the rate the header wrote, before the
        // footer replaces it. Without the flush above, those bytes could still sit in the writer's
        // buffer.
        const std::vector<uint8_t> bytes = readFile(path);
        if (bytes.size() >= static_cast<size_t>(written.frameRatePos) + 8)
            written.frameRateBytesBeforeFooter.assign(bytes.begin() + written.frameRatePos,
                                                      bytes.begin() + written.frameRatePos + 8);
    }
    // The footer has to finish the file and also clear both pointers in the context. After it, the
    // track and writer pointers taken from the context must not be used.
    EXPECT_EQ(write_webm_file_footer(&context, footerFps), 0);
    EXPECT_EQ(context.segment, nullptr);
    EXPECT_EQ(context.writer, nullptr);
    std::fclose(context.stream);
    return written;
}

// Builds the eight bytes expected on disk: a three-byte element ID, a size byte that says four,
// and the float with its highest byte first. For 60 the last four bytes are 42 70 00 00.
std::vector<uint8_t> frameRateElement(float rate)
{
    uint32_t bits = 0;
    // Copying the bits reads the float's representation without breaking the aliasing rules, and
    // the shifts below give the same byte order on any host.
    std::memcpy(&bits, &rate, sizeof bits);
    return {0x23, 0x83, 0xE3, 0x84, static_cast<uint8_t>(bits >> 24), static_cast<uint8_t>(bits >> 16),
            static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
}

// Gives each case its own log collector and temporary directory. The logger is process-wide, so
// the handler has to be set before the first write and removed before the collector is destroyed.
class WebmWriterTest : public ::testing::TestWithParam<WriterCase> {
protected:
    void SetUp() override
    {
        Logger::SetHandler(&m_lines);
        // The tests look for [DEBUG] lines, which a higher threshold would drop.
        Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
        m_dir = makeTempDir("webm_writer");
    }
    void TearDown() override
    {
        // The handler points into this fixture. Leaving it set would give later log calls a
        // dangling pointer.
        Logger::SetHandler(nullptr);
        Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
    }
    std::string path(const std::string& name) const { return m_dir + "/" + name + ".webm"; }

    LineCollector m_lines;
    std::string m_dir;
};

void expectLayout(const ParsedWebm& file)
{
    // An ASSERT in this and the other expect helpers ends only the helper. The calling test goes
    // on to its next check, so one broken file can report several failures.
    EXPECT_EQ(file.ebml.doc_type.value(), "webm");
    ASSERT_GE(file.elements.size(), 2u);
    EXPECT_EQ(file.elements[0].id, webm::Id::kEbml);
    const ParsedElement* segment = file.first(webm::Id::kSegment);
    ASSERT_NE(segment, nullptr);
    // Position and header size have to be added, because an element's size covers only its
    // content. The end of the last parsed element must be the same byte.
    const uint64_t end = segment->position + segment->headerSize + segment->size;
    EXPECT_EQ(end, static_cast<uint64_t>(file.elements.back().position + file.elements.back().headerSize + file.elements.back().size))
        << "the Segment's size covers the file";

    // Top-level order: SeekHead, Info, Tracks, Clusters..., Cues.
    std::vector<webm::Id> topLevel;
    // Runs of clusters are folded into one entry, so the expected list doesn't depend on how many
    // there are. Other elements aren't folded: a second Info or Cues shows up twice and fails the
    // comparison.
    for (const ParsedElement& element : file.elements)
        if (element.position > segment->position && (element.id == webm::Id::kSeekHead || element.id == webm::Id::kInfo || element.id == webm::Id::kTracks || element.id == webm::Id::kCluster || element.id == webm::Id::kCues))
            if (topLevel.empty() || topLevel.back() != element.id || element.id != webm::Id::kCluster)
                topLevel.push_back(element.id);
    std::vector<webm::Id> expected = {webm::Id::kSeekHead, webm::Id::kInfo, webm::Id::kTracks};
    if (!file.clusters.empty())
        expected.push_back(webm::Id::kCluster);
    // Cues exist only if there was a video key frame. The audio_only case therefore ends with its
    // clusters, and no_frames ends with Tracks.
    if (!file.cues.empty())
        expected.push_back(webm::Id::kCues);
    EXPECT_EQ(topLevel, expected);

    // Every seek entry points at the element it names.
    ASSERT_GE(file.seeks.size(), 2u);
    for (const webm::Seek& seek : file.seeks) {
        const ParsedElement* target = file.first(seek.id.value());
        ASSERT_NE(target, nullptr);
        // Seek positions count from the start of the Segment's content, not from the start of the
        // file, so that offset is added before comparing.
        EXPECT_EQ(file.segmentDataStart + seek.position.value(), target->position);
    }
    // Info and Tracks are listed in each finished file. Cues adds a third entry when there are
    // any.
    EXPECT_EQ(file.seeks.size(), file.cues.empty() ? 2u : 3u);
}

void expectTracks(const ParsedWebm& file, double frameRate)
{
    ASSERT_EQ(file.tracks.size(), 2u);
    const webm::TrackEntry* audio = file.track(1);
    const webm::TrackEntry* video = file.track(2);
    ASSERT_NE(audio, nullptr);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(audio->track_type.value(), webm::TrackType::kAudio);
    EXPECT_EQ(audio->codec_id.value(), "A_OPUS");
    EXPECT_EQ(audio->audio.value().sampling_frequency.value(), 48000.0);
    EXPECT_EQ(audio->audio.value().channels.value(), 2u);
    const std::vector<uint8_t>& head = audio->codec_private.value();
    // The byte checks below index into the header, so its size is asserted first.
    ASSERT_EQ(head.size(), 19u);
    EXPECT_EQ(std::string(head.begin(), head.begin() + 8), "OpusHead");
    EXPECT_EQ(head[8], 1);
    EXPECT_EQ(head[9], 2);
    // The pre-skip is a 16-bit little-endian count of 48 kHz samples, and the track's codec delay
    // must be the same time in nanoseconds. A pre-skip of 312, for example, gives 6500000 ns.
    const unsigned preSkip = head[10] | (head[11] << 8);
    EXPECT_EQ(audio->codec_delay.value(), preSkip * 1000000000ULL / 48000);
    EXPECT_EQ(audio->seek_pre_roll.value(), 80000000u);

    EXPECT_EQ(video->track_type.value(), webm::TrackType::kVideo);
    EXPECT_EQ(video->codec_id.value(), "V_VP8");
    EXPECT_FALSE(video->codec_private.is_present());
    const webm::Video& settings = video->video.value();
    EXPECT_EQ(settings.pixel_width.value(), kWidth);
    EXPECT_EQ(settings.pixel_height.value(), kHeight);
    EXPECT_EQ(settings.frame_rate.value(), frameRate);
    // Settings the recording has no use for must be left out of the file entirely, rather than
    // written with some default value.
    EXPECT_FALSE(settings.stereo_mode.is_present());
    EXPECT_FALSE(settings.display_width.is_present());
    EXPECT_FALSE(settings.display_height.is_present());
    EXPECT_FALSE(settings.colour.is_present());
    EXPECT_NE(audio->track_uid.value(), 0u);
    EXPECT_NE(video->track_uid.value(), 0u);
}

void expectBlocks(const ParsedWebm& file, const Written& written)
{
    const auto video = file.blocksOf(2);
    const auto audio = file.blocksOf(1);
    // The sizes are asserted before the loops, which index both lists with one counter.
    ASSERT_EQ(video.size(), written.video.size());
    ASSERT_EQ(audio.size(), written.audio.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(video[i]->time, written.videoMs[i]) << "video block " << i;
        EXPECT_EQ(video[i]->key, written.video[i].key) << "video block " << i;
        EXPECT_EQ(video[i]->data, written.video[i].data) << "video block " << i;
    }
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(audio[i]->time, written.audioMs[i]) << "audio block " << i;
        // Audio blocks are expected without the key flag, although an Opus packet can be decoded
        // on its own. Only video key frames carry it.
        EXPECT_FALSE(audio[i]->key) << "audio block " << i;
        EXPECT_EQ(audio[i]->data, written.audio[i]) << "audio block " << i;
    }
    // This runs over both tracks in file order, so it checks the interleaving. Equal times are
    // allowed, since audio and video can fall on the same millisecond.
    for (size_t i = 1; i < file.blocks.size(); ++i)
        EXPECT_LE(file.blocks[i - 1].time, file.blocks[i].time) << "blocks in time order at " << i;
    if (!video.empty()) {
        // Holds because each case with video starts at pts 0 while its audio starts at 10 ms or
        // later. A case with a later first picture would need other expectations here.
        EXPECT_EQ(file.blocks.front().track, 2u) << "the file starts with the first video frame";
        EXPECT_EQ(file.blocks.front().time, 0);
        EXPECT_EQ(file.clusters.front().timecode, 0u);
    }

    // A cluster starts at each video key frame, and a cue points at it.
    std::vector<const ParsedBlock*> keys;
    for (const ParsedBlock* block : video)
        if (block->key)
            keys.push_back(block);
    // Cues match key frames one to one. A cluster opened for another reason, such as a long gap
    // between frames, must not get a cue.
    ASSERT_EQ(file.cues.size(), keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        const webm::CuePoint& cue = file.cues[i];
        EXPECT_EQ(static_cast<int64_t>(cue.time.value()), keys[i]->time);
        ASSERT_EQ(cue.cue_track_positions.size(), 1u);
        const webm::CueTrackPositions& position = cue.cue_track_positions[0].value();
        EXPECT_EQ(position.track.value(), 2u);
        EXPECT_EQ(file.segmentDataStart + position.cluster_position.value(), keys[i]->clusterPosition);
        // Finds the first block in file order that shares the key frame's cluster. If audio had
        // slipped into the cluster ahead of the picture, a player that seeks to the cue would not
        // start at the key frame.
        const auto first = std::find_if(file.blocks.begin(), file.blocks.end(), [&](const ParsedBlock& block) {
            return block.clusterPosition == keys[i]->clusterPosition;
        });
        EXPECT_EQ(first->position, keys[i]->position) << "key frame " << i << " opens its cluster";
    }
    // Strict readers refuse a block before its cluster's start.
    for (const ParsedCluster& cluster : file.clusters)
        for (const ParsedBlock& block : file.blocks)
            if (block.clusterPosition == cluster.position) {
                // A block stores its time as a signed 16-bit offset from its cluster, so 32767 ms
                // is the farthest it can reach. In long_gap_opens_cluster the pictures jump from
                // 1000 to 40000 ms, and that gap alone forces a new cluster.
                EXPECT_LE(block.time - static_cast<int64_t>(cluster.timecode), 32767);
                EXPECT_GE(block.time, static_cast<int64_t>(cluster.timecode)) << "block at " << block.position;
            }
}

void expectMkvinfo(const std::string& path)
{
    const ToolOutput info = runTool("mkvinfo '" + path + "'");
    EXPECT_THAT(info.output, HasSubstr("Codec ID: A_OPUS"));
    EXPECT_THAT(info.output, HasSubstr("Codec ID: V_VP8"));
    // The first letter is left out so that both "Error" and "error" are found, and likewise for
    // warnings.
    EXPECT_THAT(info.output, Not(HasSubstr("rror")));
    EXPECT_THAT(info.output, Not(HasSubstr("arning")));
}

// ffprobe and ffmpeg need at least one cluster: a file without any frame is left to the others.
void expectFfmpeg(const std::string& path, const Written& written, const ParsedWebm& file)
{
    const ToolOutput probe = runTool("ffprobe -v error -show_entries stream=codec_name -show_entries format=duration -of "
                                     "default=nw=1 '" +
                                     path + "'");
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_THAT(probe.output, HasSubstr("codec_name=opus"));
    EXPECT_THAT(probe.output, HasSubstr("codec_name=vp8"));
    const double duration = file.info.duration.value();
    std::smatch match;
    const std::regex durationLine("duration=([0-9.]+)");
    // The file holds milliseconds and ffprobe prints seconds, hence the division. Durations up to
    // 1 ms are skipped, which takes in the placeholder, and so is an answer without a number,
    // because the pattern then finds nothing.
    if (duration > 1.0 && std::regex_search(probe.output, match, durationLine)) {
        EXPECT_NEAR(std::stod(match[1]), duration / 1000.0, 0.05) << probe.output;
    }

    const ToolOutput counts = runTool("ffprobe -v error -count_frames -count_packets -show_entries "
                                      "stream=codec_name,nb_read_packets,nb_read_frames -of csv=p=0 '" +
                                      path + "'");
    EXPECT_EQ(counts.status, 0) << counts.output;
    const size_t audio = written.audio.size();
    const size_t video = written.video.size();
    // ffprobe prints N/A for a stream without packets. Otherwise packets and frames must be the
    // same number, so the order in which the two are printed doesn't matter.
    auto countText = [](size_t n) { return n == 0 ? std::string("N/A,N/A") : std::to_string(n) + "," + std::to_string(n); };
    EXPECT_THAT(counts.output, HasSubstr("opus," + countText(audio)));
    EXPECT_THAT(counts.output, HasSubstr("vp8," + countText(video)));

    // Frames are decoded as they are timed, in the file's time base: the declared rate is a whole
    // number below the real one when the measured rate was cut down, and converting to it is not
    // what is tested here.
    const ToolOutput decode = runTool("ffmpeg -nostdin -v error -i '" + path + "' -fps_mode passthrough -enc_time_base -1 -f null -");
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.output, "") << "decoding reports errors";
}

TEST_P(WebmWriterTest, WritesAFileThatToolsAccept)
{
    const WriterCase& c = GetParam();
    const std::string file = path(c.name);
    const Written written = writeCase(c, file, c.footerFps);
    // Everything below reads from this parse, so nothing else is checked if it didn't finish.
    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;

    expectLayout(parsed);
    expectTracks(parsed, c.expectedFrameRate);
    expectBlocks(parsed, written);
    expectMkvinfo(file);
    if (!parsed.blocks.empty())
        expectFfmpeg(file, written, parsed);

    EXPECT_EQ(parsed.info.timecode_scale.value(), 1000000u);
    EXPECT_EQ(parsed.info.muxing_app.value(), mkvmuxer::kMuxingAppText);
    EXPECT_EQ(parsed.info.writing_app.value(), std::string("vpxenc ") + vpx_codec_version_str());
    ASSERT_TRUE(parsed.info.duration.is_present());
    // A file without frames keeps the placeholder: Matroska has no duration of 0.
    const double duration = written.durationMs > 0 ? written.durationMs : 1.0;
    // Compared as floats, so a duration stored with four bytes passes. For measured_rate the last
    // picture is at 966.67 ms and the last audio block at 1000, which makes it 1000.
    EXPECT_FLOAT_EQ(static_cast<float>(parsed.info.duration.value()), static_cast<float>(duration));
    const auto durationLines = m_lines.matching("duration ");
    // One write must log exactly one duration line, so this has to run before the second writeCase
    // adds another. With no frames the log shows 0.000000 while the file keeps 1.
    ASSERT_EQ(durationLines.size(), 1u);
    EXPECT_THAT(durationLines[0], HasSubstr("[DEBUG] mkv_segment::Finalize() | duration " + std::to_string(written.durationMs)));

    // The FrameRate element stands where the header wrote 60, now with the final value.
    const ParsedElement* frameRate = parsed.first(webm::Id::kFrameRate);
    ASSERT_NE(frameRate, nullptr);
    if (written.frameRatePos >= 0) {
        EXPECT_EQ(frameRate->position, static_cast<uint64_t>(written.frameRatePos));
        // These bytes were read before the footer, so they prove that the final rate was patched
        // into the same eight bytes and not written somewhere else.
        EXPECT_EQ(written.frameRateBytesBeforeFooter, frameRateElement(60.0f));
        const std::vector<uint8_t> bytes = readFile(file);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + written.frameRatePos, bytes.begin() + written.frameRatePos + 8),
                  frameRateElement(static_cast<float>(c.expectedFrameRate)));
        const auto lines = m_lines.matching("frame_rate_pos_");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("[DEBUG] mkv_tracks::WriteSettings() | frame_rate_pos_ " + std::to_string(written.frameRatePos)));
    }

    // The rewrite changes no length: the same recording finished without a rate has the same layout.
    const std::string unrated = path(std::string(c.name) + "_unrated");
    writeCase(c, unrated, 0.0);
    const ParsedWebm other = parseWebmFile(unrated);
    ASSERT_TRUE(other.parsedOk) << other.status;
    EXPECT_EQ(readFile(unrated).size(), readFile(file).size());
    ASSERT_EQ(other.elements.size(), parsed.elements.size());
    for (size_t i = 0; i < other.elements.size(); ++i) {
        EXPECT_EQ(other.elements[i].id, parsed.elements[i].id);
        EXPECT_EQ(other.elements[i].position, parsed.elements[i].position);
        EXPECT_EQ(other.elements[i].size, parsed.elements[i].size);
    }
}

// In same_or_earlier_pts the ticks 0, 3000, 3000, 1500, 9000 would be 0, 33, 33, 16 and 100 ms. A
// picture that isn't later than the one before is expected 1 ms after it, which gives 34 and 35,
// and the last keeps its 100. The cases with a lead of 50, -50 and -2000 ms make the writer hold
// one track or the other back.
const WriterCase kCases[] = {
    {"measured_rate", evenPts(30), {15}, 100, {}, 29.0, 29.0, {}},
    {"rate_zero_keeps_60", evenPts(12), {}, 40, {}, 0.0, 60.0, {}},
    {"same_or_earlier_pts", {0, 3000, 3000, 1500, 9000}, {}, 12, {}, 25.0, 25.0, {0, 33, 34, 35, 100}},
    {"empty_opus_calls", evenPts(10), {}, 30, {0, 3, 7}, 30.0, 30.0, {}},
    {"audio_only", {}, {}, 500, {}, 0.0, 60.0, {}},
    {"no_frames", {}, {}, 0, {}, 0.0, 60.0, {}},
    {"long_gap_opens_cluster", {0, 90000, 40 * 90000, 40 * 90000 + 3000}, {}, 0, {}, 1.0, 1.0, {}},
    {"audio_50ms_behind", evenPts(75), {20, 50}, 249, {}, 30.0, 30.0, {}, -50},
    {"audio_50ms_ahead", evenPts(75), {20, 50}, 249, {}, 30.0, 30.0, {}, 50},
    {"audio_2s_behind", evenPts(150), {40, 100}, 480, {}, 30.0, 30.0, {}, -2000},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores. It is the file name too.
INSTANTIATE_TEST_SUITE_P(Cases, WebmWriterTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// Writes two seconds of video with audio to an open file, then the footer at 30 frames a second.
void writeTwoSeconds(WebmWriterContext& context, const vpx_codec_enc_cfg_t& cfg, Vp8PacketSource& vp8)
{
    OpusPacketSource opus;
    for (int frame = 0; frame < 60; ++frame) {
        const int64_t pts = frame * 3000;
        // Spreads ten 10 ms blocks over three frames of 33.3 ms with integer division: frame 0
        // writes blocks 0 to 2, frame 1 writes 3 to 5 and frame 2 writes 6 to 9. Sixty frames give
        // 200 blocks with no gap or repeat.
        for (int block = frame * 10 / 3; block < (frame + 1) * 10 / 3; ++block) {
            const std::vector<uint8_t> packet = opus.encodeBlock();
            EXPECT_EQ(write_webm_audio_block(&context, &cfg, packet.data(), packet.size(), (block + 1) * 900), 0);
        }
        const EncodedPacket packet = vp8.encode(pts);
        const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
        EXPECT_EQ(write_webm_block(&context, &cfg, &record), 0);
    }
    // Leaves the stream open, because the caller knows whether it needs fclose or pclose.
    EXPECT_EQ(write_webm_file_footer(&context, 30.0), 0);
}

// Opens the file for the writer and writes its header: VP8 video, 48 kHz stereo audio.
void startFile(WebmWriterContext& context, const std::string& file, const vpx_codec_enc_cfg_t& cfg)
{
    // The ASSERTs here return only from this function. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that they don't go on with a context that has no header.
    context.stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(context.stream, nullptr);
    ASSERT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), 0);
}

TEST(WebmWriterOutputs, AnOutputThatCannotSeekKeepsItsFirstValues)
{
    // Through a pipe nothing can be rewritten: sizes stay open, there is no duration, FrameRate
    // stays 60; the file is still read by the tools.
    const std::string file = makeTempDir("webm_pipe") + "/piped.webm";
    Vp8PacketSource vp8(kWidth, kHeight);
    WebmWriterContext context;
    // The shell's cat stands at the other end, so the writer gets a stream that can't seek while
    // the bytes still land in a file for the parser.
    context.stream = popen(("cat > '" + file + "'").c_str(), "w");
    ASSERT_NE(context.stream, nullptr);
    ASSERT_EQ(write_webm_file_header(&context, &vp8.config(), 0, kWebmFourccVp8, 1, 1, 48000, 2), 0);
    writeTwoSeconds(context, vp8.config(), vp8);
    // A stream from popen has to be closed with pclose. It also waits for cat to end, so the file
    // is complete before it is parsed.
    ASSERT_EQ(pclose(context.stream), 0);

    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;
    EXPECT_EQ(parsed.first(webm::Id::kSegment)->size, webm::kUnknownElementSize);
    EXPECT_EQ(parsed.first(webm::Id::kCluster)->size, webm::kUnknownElementSize);
    EXPECT_FALSE(parsed.info.duration.is_present());
    EXPECT_EQ(parsed.track(2)->video.value().frame_rate.value(), 60.0);
    EXPECT_EQ(parsed.blocksOf(2).size(), 60u);
    EXPECT_EQ(parsed.blocksOf(1).size(), 200u);
    EXPECT_TRUE(parsed.seeks.empty()) << "the seek head's place stays a Void";
    const ToolOutput counts = runTool("ffprobe -v error -count_packets -show_entries stream=codec_name,nb_read_packets "
                                      "-of csv=p=0 '" +
                                      file + "'");
    EXPECT_THAT(counts.output, HasSubstr("opus,200"));
    EXPECT_THAT(counts.output, HasSubstr("vp8,60"));
}

TEST(WebmWriterOutputs, AudioWithoutVideoIsNotHeldForever)
{
    // Audio waits for video to keep blocks in time order, but only for a few seconds: an audio
    // only recording still reaches the disk (and the upload) while it runs.
    const std::string file = makeTempDir("webm_audio") + "/audio.webm";
    Vp8PacketSource vp8(kWidth, kHeight);
    OpusPacketSource opus;
    WebmWriterContext context;
    ASSERT_NO_FATAL_FAILURE(startFile(context, file, vp8.config()));
    size_t firstSixSeconds = 0;
    for (int block = 0; block < 1000; ++block) {
        const std::vector<uint8_t> packet = opus.encodeBlock();
        // Adds up the packet bytes of the first 600 blocks, which is 6 of the 10 seconds, as a
        // lower bound for what must have left the hold.
        if (block < 600)
            firstSixSeconds += packet.size();
        ASSERT_EQ(write_webm_audio_block(&context, &vp8.config(), packet.data(), packet.size(), (block + 1) * 900), 0);
    }
    // Flush empties the writer's buffer but doesn't release held frames, so the size shows what
    // the writer itself let go. The check has to come before the footer, which writes out the
    // rest.
    context.writer->Flush();
    EXPECT_GT(readFile(file).size(), firstSixSeconds) << "ten seconds of audio, at least six of them on disk";
    EXPECT_EQ(write_webm_file_footer(&context, 0.0), 0);
    std::fclose(context.stream);
    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;
    EXPECT_EQ(parsed.blocksOf(1).size(), 1000u);
}

TEST(WebmWriterOutputs, AudioLaterThanTheHoldIsWrittenAtItsOwnTimesWithoutLoss)
{
    // Five seconds of pictures before any audio: the pictures cannot wait that long, so the audio
    // that comes afterwards is behind what is written. It keeps its own times (no track is moved,
    // which would put it out of step with the pictures for the rest of the file), each track in
    // order, none of it lost.
    const std::string file = makeTempDir("webm_late") + "/late.webm";
    Vp8PacketSource vp8(kWidth, kHeight);
    OpusPacketSource opus;
    WebmWriterContext context;
    ASSERT_NO_FATAL_FAILURE(startFile(context, file, vp8.config()));
    // 150 pictures at 30 fps end at 4966 ms with no audio block among them. The audio below then
    // starts again at 10 ms.
    for (int frame = 0; frame < 150; ++frame) {
        const EncodedPacket packet = vp8.encode(frame * 3000);
        const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
        ASSERT_EQ(write_webm_block(&context, &vp8.config(), &record), 0);
    }
    for (int block = 0; block < 500; ++block) {
        const std::vector<uint8_t> packet = opus.encodeBlock();
        ASSERT_EQ(write_webm_audio_block(&context, &vp8.config(), packet.data(), packet.size(), (block + 1) * 900), 0);
    }
    ASSERT_EQ(write_webm_file_footer(&context, 30.0), 0);
    std::fclose(context.stream);

    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;
    const auto video = parsed.blocksOf(2);
    const auto audio = parsed.blocksOf(1);
    ASSERT_EQ(video.size(), 150u);
    ASSERT_EQ(audio.size(), 500u);
    // Each track is checked on its own. Time order across both tracks, which expectBlocks demands
    // elsewhere, can't hold here because the audio follows pictures already written.
    for (size_t i = 0; i < video.size(); ++i)
        ASSERT_EQ(video[i]->time, static_cast<int64_t>(i) * 1000 / 30) << "picture " << i << " at its own time";
    for (size_t i = 0; i < audio.size(); ++i)
        ASSERT_EQ(audio[i]->time, static_cast<int64_t>(i + 1) * 10) << "audio block " << i << " at its own time";
    EXPECT_EQ(parsed.info.duration.value(), 5000.0) << "the latest block's time";
    const ToolOutput decode = runTool("ffmpeg -nostdin -v error -i '" + file + "' -f null -");
    EXPECT_EQ(decode.output, "");
}

TEST(WebmWriterOutputs, AFileThatCannotGrowEndsAtItsLastWholeBlockAndSaysSo)
{
    // The file may not grow past a limit (as on a full disk): the first refused write is known,
    // nothing more is added, and the footer cuts the file back to its last whole block and
    // finishes it from there, so that sizes, duration and cues describe only what it holds.
    constexpr rlim_t kLimit = 60000;
    const std::string file = makeTempDir("webm_full") + "/full.webm";
    Vp8PacketSource vp8(kWidth, kHeight);
    OpusPacketSource opus;
    WebmWriterContext context;
    ASSERT_NO_FATAL_FAILURE(startFile(context, file, vp8.config()));
    // By default this signal ends the process when a write passes the size limit. Ignored, it lets
    // the write fail with EFBIG, which is the error the writer has to report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit limited = unlimited;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be put back
    // without special rights.
    limited.rlim_cur = kLimit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    // From here until the limit is restored only EXPECT is used. An ASSERT would return early and
    // leave the whole process with the 60000 byte limit.
    int failedFrame = -1;
    for (int frame = 0; frame < 900 && failedFrame < 0; ++frame) {
        for (int block = frame * 10 / 3; block < (frame + 1) * 10 / 3; ++block) {
            const std::vector<uint8_t> packet = opus.encodeBlock();
            // The result is left unchecked on purpose of the loop's end condition: a write that
            // fails on audio is noticed at the next picture, since the writer refuses everything
            // after its first failure.
            write_webm_audio_block(&context, &vp8.config(), packet.data(), packet.size(), (block + 1) * 900);
        }
        // A key frame each second opens a new cluster, so there are finished clusters and cues
        // before the limit is reached.
        const EncodedPacket packet = vp8.encode(frame * 3000, frame % 30 == 0);
        const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
        if (write_webm_block(&context, &vp8.config(), &record) != 0)
            failedFrame = frame;
    }
    // Asked before the footer, which gives up the writer that knows the error.
    const int failure = webm_writer_failure(&context);
    const uint8_t byte = 0;
    // The pts lies far beyond any block written so far, so the refusal can't come from the rule
    // that audio must not go backwards.
    EXPECT_EQ(write_webm_audio_block(&context, &vp8.config(), &byte, 1, 100000000), -1) << "refused after the failure";
    // Finishing the shortened file counts as success. The lost data is reported through
    // webm_writer_failure and not by this result.
    EXPECT_EQ(write_webm_file_footer(&context, 30.0), 0);
    std::fclose(context.stream);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    ASSERT_GT(failedFrame, 30) << "the limit was reached after a second or more";
    EXPECT_EQ(failure, EFBIG);

    const std::vector<uint8_t> bytes = readFile(file);
    EXPECT_LE(bytes.size(), kLimit);
    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;
    const ParsedElement* segment = parsed.first(webm::Id::kSegment);
    ASSERT_NE(segment, nullptr);
    // Shows that the file was really cut: bytes of a half-written block after the segment's end
    // would make the two numbers differ.
    EXPECT_EQ(segment->position + segment->headerSize + segment->size, bytes.size()) << "the segment ends with the file";
    for (const ParsedElement& element : parsed.elements)
        EXPECT_NE(element.size, webm::kUnknownElementSize) << "every size is known";
    ASSERT_FALSE(parsed.blocks.empty());
    int64_t last = 0;
    for (const ParsedBlock& block : parsed.blocks)
        last = std::max(last, block.time);
    // After the cut the duration is the latest block time in the file, in whole milliseconds,
    // whereas a normal end keeps the fraction.
    EXPECT_EQ(parsed.info.duration.value(), static_cast<double>(last)) << "the duration is the last block's time";
    // The bound is the refused picture's time plus one audio block. A failure at frame 45 allows
    // 1500 + 10 ms.
    EXPECT_LE(last, failedFrame * 1000 / 30 + 10);
    for (const webm::CuePoint& cue : parsed.cues) {
        const uint64_t position = cue.cue_track_positions.front().value().cluster_position.value();
        // Cue positions are relative to the segment's content, so the offset is added before
        // looking for a cluster that starts exactly there.
        EXPECT_TRUE(std::any_of(parsed.clusters.begin(), parsed.clusters.end(), [&](const ParsedCluster& cluster) {
            return cluster.position == parsed.segmentDataStart + position;
        })) << "each cue points to a cluster in the file";
    }
    const ToolOutput decode = runTool("ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null -");
    EXPECT_EQ(decode.output, "");
}

TEST(WebmWriterOutputs, ARecordingLargerThanTheWriteBufferKeepsEverySize)
{
    // Four seconds of 1080p at the recorder's rate pass the writer's buffer several times: cluster
    // sizes are rewritten in the buffer while their start is still gathered and in the file once
    // it was handed over; each must come out right, and the blocks whole and in time order.
    const std::string file = makeTempDir("webm_large") + "/large.webm";
    Vp8PacketSource vp8(1920, 1080, 5000);
    OpusPacketSource opus;
    WebmWriterContext context;
    ASSERT_NO_FATAL_FAILURE(startFile(context, file, vp8.config()));
    std::vector<std::vector<uint8_t>> frames;
    for (int frame = 0; frame < 120; ++frame) {
        for (int block = frame * 10 / 3; block < (frame + 1) * 10 / 3; ++block) {
            const std::vector<uint8_t> packet = opus.encodeBlock();
            ASSERT_EQ(write_webm_audio_block(&context, &vp8.config(), packet.data(), packet.size(), (block + 1) * 900), 0);
        }
        // Key frames at 0, 30, 60 and 90 split the 120 pictures into four clusters of one second,
        // which is the count asserted below.
        const EncodedPacket packet = vp8.encode(frame * 3000, frame % 30 == 0);
        const vpx_codec_cx_pkt_t record = toVpxPacket(packet);
        ASSERT_EQ(write_webm_block(&context, &vp8.config(), &record), 0);
        frames.push_back(packet.data);
    }
    ASSERT_EQ(write_webm_file_footer(&context, 30.0), 0);
    std::fclose(context.stream);

    const std::vector<uint8_t> bytes = readFile(file);
    // Guards the test itself: a smaller recording would never leave the buffer, and the rewriting
    // of sizes in the file would go untested.
    ASSERT_GT(bytes.size(), 2 * mkvmuxer::MkvWriter::kBufferSize) << "the recording passes the buffer";
    const ParsedWebm parsed = parseWebmFile(file);
    ASSERT_TRUE(parsed.parsedOk) << parsed.status;
    ASSERT_EQ(parsed.clusters.size(), 4u);
    for (const ParsedElement& element : parsed.elements)
        EXPECT_NE(element.size, webm::kUnknownElementSize) << "every size is known";
    const auto video = parsed.blocksOf(2);
    ASSERT_EQ(video.size(), frames.size());
    for (size_t i = 0; i < video.size(); ++i)
        EXPECT_EQ(video[i]->data, frames[i]) << "picture " << i;
    EXPECT_EQ(parsed.blocksOf(1).size(), 400u);
    for (size_t i = 1; i < parsed.blocks.size(); ++i)
        EXPECT_LE(parsed.blocks[i - 1].time, parsed.blocks[i].time) << "blocks in time order at " << i;
    const ToolOutput decode = runTool("ffmpeg -nostdin -v error -xerror -i '" + file + "' -f null -");
    EXPECT_EQ(decode.output, "");
}

// The frames a segment holds back: their order and their bytes, while the store they share is
// reused and compacted.
TEST(WebmHeldFrames, KeepTimeOrderAndBytesThroughReuseAndCompaction)
{
    mkvmuxer::HeldFrames held;
    // Each frame's content follows from its serial, so a wrong offset or an overwritten store
    // shows up as wrong bytes. Since 31 is odd, the first byte differs for any 256 serials in a
    // row, far more than the 15 frames held at once.
    auto bytesOf = [](uint64_t serial, size_t length) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(serial * 31 + i);
        return bytes;
    };
    struct Expected {
        uint64_t serial;
        uint64_t timestampNs;
        size_t length;
    };
    // A simple model of the right order, kept beside the real store. Each add goes to both, and
    // each pop compares the two fronts.
    std::deque<Expected> expected;
    auto add = [&](uint64_t serial, uint64_t timestampNs, size_t length) {
        const std::vector<uint8_t> bytes = bytesOf(serial, length);
        // The serial is passed as the track number, so a popped frame can be told apart from
        // others with the same time. The vector ends with this call, so the store has to keep its
        // own copy of the bytes.
        held.add(bytes.data(), bytes.size(), serial, timestampNs, false);
        // Equal times keep their order: the new frame goes after every frame not later than it.
        auto position = expected.end();
        // Walks back from the end past frames that are strictly later. In the first round the
        // times 5, 0, 5 with serials 0, 1, 2 come out as 1, 0, 2.
        while (position != expected.begin() && std::prev(position)->timestampNs > timestampNs)
            --position;
        expected.insert(position, Expected{serial, timestampNs, length});
    };
    // The ASSERTs leave only the lambda, so each call is wrapped to stop the test as well.
    auto popAndCheck = [&] {
        ASSERT_FALSE(held.empty());
        const mkvmuxer::HeldFrames::Frame& frame = held.front();
        const Expected want = expected.front();
        expected.pop_front();
        ASSERT_EQ(frame.track, want.serial);
        ASSERT_EQ(frame.timestampNs, want.timestampNs);
        ASSERT_EQ(frame.length, want.length);
        const std::vector<uint8_t> bytes(held.bytes(frame), held.bytes(frame) + frame.length);
        ASSERT_EQ(bytes, bytesOf(want.serial, want.length)) << "frame " << want.serial;
        // Comes last, because the frame reference and its bytes are read from the store until
        // here.
        held.popFront();
    };

    // Never empty for long: a slow stream of held frames (one track waiting for another that
    // stopped) that leaves several megabytes of written frames behind, with frames that come out
    // of order and frames of equal times in between.
    uint64_t serial = 0;
    // Each round adds three frames, and from the fifth round on three are taken out, so 12 stay
    // held between rounds. About 8.3 MB pass through in total, which a store that didn't reuse its
    // space would keep.
    for (int round = 0; round < 3000; ++round) {
        const uint64_t time = static_cast<uint64_t>(round) * 10;
        add(serial++, time + 5, 1500 + round % 700);
        add(serial++, time, 900);
        add(serial++, time + 5, 40);
        if (round >= 4)
            for (int i = 0; i < 3; ++i)
                ASSERT_NO_FATAL_FAILURE(popAndCheck());
    }
    while (!expected.empty())
        ASSERT_NO_FATAL_FAILURE(popAndCheck());
    EXPECT_TRUE(held.empty());

    // Emptied, it starts over; clear drops what is held.
    add(serial++, 7, 10);
    ASSERT_NO_FATAL_FAILURE(popAndCheck());
    add(serial++, 8, 10);
    held.clear();
    EXPECT_TRUE(held.empty());
}

TEST(WebmWriterErrors, RefusesCallsOutOfOrderAndBadFormats)
{
    Vp8PacketSource vp8(kWidth, kHeight);
    const vpx_codec_enc_cfg_t& cfg = vp8.config();
    const std::string file = makeTempDir("webm_errors") + "/x.webm";
    WebmWriterContext context;
    // Nothing has been opened yet, so the header call must fail instead of writing to a null
    // stream.
    EXPECT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), -1) << "no file";
    context.stream = std::fopen(file.c_str(), "wb");
    ASSERT_NE(context.stream, nullptr);
    EXPECT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 0), -1) << "no channels";
    // A refused header must leave no half-built segment behind. The valid header call further down
    // relies on that to succeed with the same context.
    EXPECT_EQ(context.segment, nullptr);
    const uint8_t byte = 0;
    EXPECT_EQ(write_webm_audio_block(&context, &cfg, &byte, 1, 900), -1) << "no header";
    EXPECT_EQ(write_webm_file_footer(&context, 30.0), -1) << "no header";
    EXPECT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), 0);
    // The second header is refused, but the file already begun stays usable, as the calls after it
    // show.
    EXPECT_EQ(write_webm_file_header(&context, &cfg, 0, kWebmFourccVp8, 1, 1, 48000, 2), -1) << "twice";
    EXPECT_EQ(write_webm_audio_block(&context, &cfg, &byte, 1, 1800), 0);
    // 900 is earlier than the 1800 just written. This refusal concerns one block only: the footer
    // still succeeds, unlike a failed disk write, after which further blocks are refused too.
    EXPECT_EQ(write_webm_audio_block(&context, &cfg, &byte, 1, 900), -1) << "audio before the previous block";
    EXPECT_EQ(write_webm_file_footer(&context, 30.0), 0);
    std::fclose(context.stream);
}

} // namespace
