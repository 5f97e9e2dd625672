/*
 * Turns encoded video and Opus packets into blocks of one Matroska segment. The header call builds
 * writer and segment together; the block and footer calls take a set segment pointer as the sign
 * that a file is under way, and the footer clears both again. Times arrive as ticks of the
 * encoder's time base and leave as nanoseconds, so audio and video line up only when both are
 * given in the same time base.
 */
#include "core/webm_writer.h"

#include "core/mkv_segment.h"
#include "core/mkv_writer.h"

#define MSC_CLASS "webm_writer"
#include "mediasoupclient/Logger.hpp"

#include <opus/opus.h>

#include <string>

using mkvmuxer::Segment;
using mkvmuxer::VideoTrack;

namespace {

// AddFrame picks the track by these numbers, so the header gives up when the segment hands out
// others.
constexpr uint64_t kAudioTrackNumber = 1;
constexpr uint64_t kVideoTrackNumber = 2;
constexpr double kFrameRatePlaceholder = 60.0;
// One tick of the timecode scale the header sets: the smallest step sure to give two frames
// different timecodes.
constexpr int64_t kOneMillisecondNs = 1000000;

// Opus in Matroska: the OpusHead of the Ogg mapping as CodecPrivate, the encoder's look-ahead
// as pre-skip and CodecDelay, and 80 ms of SeekPreRoll.
constexpr uint16_t kOpusPreSkipSamples = 312; // libopus's look-ahead at 48 kHz
// Opus counts samples at 48 kHz whatever the input rate, so the codec delay and the packet
// durations are both worked out with it.
constexpr uint32_t kOpusHeadRate = 48000;
constexpr uint64_t kOpusSeekPreRollNs = 80000000;

void addOpusCodecPrivate(mkvmuxer::Track* track, int channels)
{
    // Multi-byte fields go in low byte first: 312 (0x0138) becomes 0x38 0x01, and 48000 (0xBB80)
    // becomes 0x80 0xBB 0x00 0x00.
    const uint8_t head[19] = {
        'O', 'p', 'u', 's', 'H', 'e', 'a', 'd',
        1, // version
        static_cast<uint8_t>(channels),
        static_cast<uint8_t>(kOpusPreSkipSamples & 0xFF), static_cast<uint8_t>(kOpusPreSkipSamples >> 8),
        static_cast<uint8_t>(kOpusHeadRate & 0xFF), static_cast<uint8_t>((kOpusHeadRate >> 8) & 0xFF),
        static_cast<uint8_t>((kOpusHeadRate >> 16) & 0xFF), static_cast<uint8_t>(kOpusHeadRate >> 24),
        0, 0, // output gain
        0,    // channel mapping family 0: mono or stereo
    };
    track->set_codec_private(head, sizeof head);
    // 312 samples at 48000 a second give 6500000 ns, or 6.5 ms.
    track->set_codec_delay(uint64_t{kOpusPreSkipSamples} * 1000000000ULL / kOpusHeadRate);
    track->set_seek_pre_roll(kOpusSeekPreRollNs);
}

int64_t toNanoseconds(const vpx_codec_enc_cfg_t* cfg, int64_t pts)
{
    // Multiplying before dividing keeps the precision: with a time base of 1/90000, pts 3 gives
    // 33333 ns, where dividing first would give 0. Callers run validTimebase first, which rules
    // out a zero denominator.
    return static_cast<int64_t>(cfg->g_timebase.num) * pts * 1000000000LL / cfg->g_timebase.den;
}

// How long an Opus packet plays, read from its table of contents; 0 when the packet does not say.
uint64_t opusPacketDurationNs(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(INT32_MAX))
        return 0;
    const int samples = opus_packet_get_nb_samples(data, static_cast<opus_int32>(size), static_cast<opus_int32>(kOpusHeadRate));
    // An error comes back negative and counts as an unknown duration. A packet of 960 samples
    // gives 20000000 ns.
    return samples > 0 ? static_cast<uint64_t>(samples) * 1000000000ULL / kOpusHeadRate : 0;
}

bool validTimebase(const vpx_codec_enc_cfg_t* cfg)
{
    return cfg != nullptr && cfg->g_timebase.num > 0 && cfg->g_timebase.den > 0;
}

void release(WebmWriterContext* context)
{
    // The segment was started on the writer, so it is deleted first.
    delete context->segment;
    context->segment = nullptr;
    delete context->writer;
    context->writer = nullptr;
}

} // namespace

int write_webm_file_header(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, int stereoMode, int fourcc,
                           int parNumerator, int parDenominator, int sampleRate, int channels)
{
    if (context == nullptr || context->stream == nullptr || context->segment != nullptr || !validTimebase(cfg)) {
        MSC_ERROR("no open file, a header already written, or no encoder time base");
        return -1;
    }
    // The Opus mapping in Matroska takes one or two channels without a channel mapping table.
    if (channels < 1 || channels > 2 || sampleRate <= 0) {
        MSC_ERROR("unsupported audio format: %d Hz, %d channels", sampleRate, channels);
        return -1;
    }
    // From here on a failure has to go through release: a segment left behind would let block
    // calls through and make the next header call fail.
    context->writer = new mkvmuxer::MkvWriter(context->stream);
    context->segment = new Segment();
    Segment* segment = context->segment;
    if (!segment->Init(context->writer)) {
        MSC_ERROR("cannot start the segment");
        release(context);
        return -1;
    }
    segment->set_mode(Segment::kFile);
    segment->OutputCues(true);
    // Timecodes count in units of 1000000 ns, so block times are stored to the millisecond.
    segment->GetSegmentInfo()->set_timecode_scale(1000000);
    segment->GetSegmentInfo()->set_writing_app(std::string("vpxenc ") + vpx_codec_version_str());

    const uint64_t audioNumber = segment->AddAudioTrack(sampleRate, channels, kAudioTrackNumber);
    const uint64_t videoNumber = segment->AddVideoTrack(static_cast<int>(cfg->g_w), static_cast<int>(cfg->g_h),
                                                        kVideoTrackNumber);
    if (audioNumber != kAudioTrackNumber || videoNumber != kVideoTrackNumber) {
        MSC_ERROR("cannot add the tracks (video %ux%u)", cfg->g_w, cfg->g_h);
        release(context);
        return -1;
    }
    mkvmuxer::Track* audio = segment->GetTrackByNumber(audioNumber);
    audio->set_codec_id("A_OPUS");
    addOpusCodecPrivate(audio, channels);

    auto* video = static_cast<VideoTrack*>(segment->GetTrackByNumber(videoNumber));
    video->SetStereoMode(static_cast<uint64_t>(stereoMode < 0 ? 0 : stereoMode));
    video->set_codec_id(fourcc == kWebmFourccVp8 ? "V_VP8" : "V_VP9");
    // A 1:1 ratio needs no display size. Otherwise only the width is stretched, and the added 0.5
    // rounds it to the nearest pixel: 720 wide at 16:11 is 1047.27, stored as 1047.
    if (parNumerator > 1 || parDenominator > 1) {
        if (parNumerator > 0 && parDenominator > 0) {
            const double displayWidth = cfg->g_w * static_cast<double>(parNumerator) / parDenominator + 0.5;
            video->set_display_width(static_cast<uint64_t>(displayWidth));
            video->set_display_height(cfg->g_h);
        }
    }
    video->set_frame_rate(kFrameRatePlaceholder);
    return 0;
}

int write_webm_block(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, const vpx_codec_cx_pkt_t* packet)
{
    if (context == nullptr || context->segment == nullptr || !validTimebase(cfg) || packet == nullptr)
        return -1;
    // The packet must be a compressed frame: its frame fields are read without a look at its kind.
    const int64_t pts = toNanoseconds(cfg, packet->data.frame.pts);
    // The starting value of -1 lets a first frame at 0 through unchanged. After a frame at 40 ms,
    // one at 40 ms or earlier goes in at 41 ms. The value moves on even when AddFrame then fails.
    context->last_pts_ns = pts > context->last_pts_ns ? pts : context->last_pts_ns + kOneMillisecondNs;
    const bool key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    if (!context->segment->AddFrame(static_cast<const uint8_t*>(packet->data.frame.buf), packet->data.frame.sz,
                                    kVideoTrackNumber, static_cast<uint64_t>(context->last_pts_ns), key))
        return -1;
    return 0;
}

int write_webm_audio_block(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, const uint8_t* data,
                           size_t size, int64_t pts)
{
    if (context == nullptr || context->segment == nullptr || !validTimebase(cfg))
        return -1;
    // Tested before the time is, so an empty packet succeeds whatever its pts.
    if (data == nullptr || size == 0)
        return 0;
    const int64_t timestamp = toNanoseconds(cfg, pts);
    // The cast to unsigned below would turn a negative time into a huge one. Unlike video times,
    // audio times are not moved, so the caller has to supply them in order.
    if (timestamp < 0)
        return -1;
    // The recorder's audio is an unbroken run of packets: the next starts where this one ends, so
    // pictures up to then need not wait for it.
    if (!context->segment->AddFrame(data, size, kAudioTrackNumber, static_cast<uint64_t>(timestamp), false,
                                    opusPacketDurationNs(data, size)))
        return -1;
    return 0;
}

int write_webm_file_footer(WebmWriterContext* context, double fps)
{
    if (context == nullptr || context->segment == nullptr)
        return -1;
    // After a failed write the file is first cut back to what reached it whole.
    context->segment->RecoverFromFailedWrite();
    auto* video = static_cast<VideoTrack*>(context->segment->GetTrackByNumber(kVideoTrackNumber));
    if (video != nullptr && fps > 0.0) {
        video->set_frame_rate(fps);
        video->WriteFps(context->writer);
    }
    bool finished = context->segment->Finalize();
    // Flush stands left of the && so that it runs even when Finalize failed; a failure of either
    // gives -1.
    finished = context->writer->Flush() == 0 && finished;
    release(context);
    if (!finished) {
        MSC_ERROR("the file could not be finished");
        return -1;
    }
    return 0;
}

int webm_writer_failure(const WebmWriterContext* context)
{
    // The footer deletes the writer, after which the answer is 0, so a caller that wants the error
    // has to ask before the footer.
    if (context == nullptr || context->writer == nullptr || !context->writer->Failed())
        return 0;
    return context->writer->FailureError();
}
