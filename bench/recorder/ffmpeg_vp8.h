#pragma once

// ffmpeg encoding raw pictures with libvpx's VP8 at the settings a VP8 encoder gave libvpx: the
// same bitrate, rate control, quantiser range, threads, speed and thresholds.
//
// Thread affinity: the calling thread.

#include <map>
#include <string>
#include <vector>

#include <vpx/vpx_encoder.h>

#include "pattern.h"

namespace zorva::bench {

// ffmpeg's arguments for the libvpx settings (the encoder part only).
std::vector<std::string> ffmpegVp8Arguments(const vpx_codec_enc_cfg_t& cfg, const std::map<int, int>& controls,
                                            unsigned long deadline);

struct FfmpegRun {
    bool ok{false};
    double cpuSeconds{0.0};
    std::string commandLine;
};

// Encodes frames pictures of the pattern, handed to ffmpeg as raw I420 through a pipe, to nowhere.
FfmpegRun runFfmpegVp8(const std::vector<std::string>& encoderArguments, const Pattern& pattern, int frames, int fps);

} // namespace zorva::bench
