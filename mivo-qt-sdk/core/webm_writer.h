#pragma once

// Writes a recording as WebM: one Opus audio track (number 1) and one VP8 video track (number 2)
// in the muxer's file mode. The video track's frame rate is written as 60 and replaced in place
// by the measured rate when the file is finished.
//
// Thread affinity: not thread-safe. The caller serialises every call on one context (the
// recorder's writer lock); calls may come from different threads, never at the same time.
//
// Order of calls: write_webm_file_header once, then write_webm_block and write_webm_audio_block
// as packets come, then write_webm_file_footer once. The file is the caller's: opened "wb" before
// the header and closed after the footer.

#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstdio>

namespace mkvmuxer {
inline namespace zorva_muxer {
class MkvWriter;
class Segment;
} // namespace zorva_muxer
} // namespace mkvmuxer

struct WebmWriterContext {
    int debug{0};
    FILE* stream{nullptr};
    int64_t last_pts_ns{-1};
    mkvmuxer::MkvWriter* writer{nullptr};
    mkvmuxer::Segment* segment{nullptr};
};

// Each function returns 0 on success and -1 on failure (with an error line).

// Creates the writer and the segment over the context's file and declares the two tracks. The
// fourcc is four letters read as a little-endian int: "VP80" gives a VP8 track, others VP9.
int write_webm_file_header(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, int stereoMode, int fourcc,
                           int parNumerator, int parDenominator, int sampleRate, int channels);

// Adds one video frame to track 2 at pts (in cfg's time base); a time not after the previous
// frame's is moved to 1 ms after it, so video times strictly increase.
int write_webm_block(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, const vpx_codec_cx_pkt_t* packet);

// Adds one audio frame to track 1 at pts (in cfg's time base). No data adds nothing.
int write_webm_audio_block(WebmWriterContext* context, const vpx_codec_enc_cfg_t* cfg, const uint8_t* data,
                           size_t size, int64_t pts);

// Rewrites the frame rate (when above 0), finishes the segment and frees writer and segment. After
// a failed write the file is cut back to the last whole block first, and finished from there.
int write_webm_file_footer(WebmWriterContext* context, double fps);

// The system's error number of the write the file refused (a full disk, an I/O error), 0 while
// every write reached the file. From the first refusal on, blocks are refused, and the footer
// finishes the file with what reached it whole.
int webm_writer_failure(const WebmWriterContext* context);

// The fourcc of VP8 as write_webm_file_header reads it.
constexpr int kWebmFourccVp8 = 'V' | ('P' << 8) | ('8' << 16) | ('0' << 24);
