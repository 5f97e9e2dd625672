/*
 * Turns a libvpx VP8 configuration into the matching ffmpeg options, and runs ffmpeg on a drawn
 * pattern to measure the CPU time it uses. ffmpegVp8Arguments only builds the encoder's part of
 * the command line; runFfmpegVp8 puts such a list between its own input and output options. The
 * run then pipes the pictures in, closes the pipe and waits for the child to exit.
 */
#include "ffmpeg_vp8.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <vpx/vp8cx.h>

#include "libyuv/convert.h"

namespace zorva::bench {

namespace {

// A control missing from the map adds no option, which leaves ffmpeg's own default in force.
void addControl(std::vector<std::string>& args, const std::map<int, int>& controls, int id, const char* option)
{
    const auto found = controls.find(id);
    if (found != controls.end()) {
        args.push_back(option);
        args.push_back(std::to_string(found->second));
    }
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

std::vector<std::string> ffmpegVp8Arguments(const vpx_codec_enc_cfg_t& cfg, const std::map<int, int>& controls,
                                            unsigned long deadline)
{
    // libvpx states the target bit rate in kilobits per second, hence the suffix.
    const std::string bitrate = std::to_string(cfg.rc_target_bitrate) + "k";
    std::vector<std::string> args = {"-c:v", "libvpx", "-b:v", bitrate, "-threads", std::to_string(cfg.g_threads),
                                     "-qmin", std::to_string(cfg.rc_min_quantizer), "-qmax",
                                     std::to_string(cfg.rc_max_quantizer), "-undershoot-pct",
                                     std::to_string(cfg.rc_undershoot_pct), "-overshoot-pct",
                                     std::to_string(cfg.rc_overshoot_pct), "-lag-in-frames",
                                     std::to_string(cfg.g_lag_in_frames), "-error-resilient",
                                     std::to_string(cfg.g_error_resilient), "-drop-threshold",
                                     std::to_string(cfg.rc_dropframe_thresh), "-auto-alt-ref", "0"};
    // Equal minimum and maximum rates make ffmpeg's libvpx wrapper choose constant bit rate. The
    // buffer is kilobits per second times milliseconds, which gives bits: 1000 x 600 is 600000.
    // The product is widened first so that it can't overflow 32 bits.
    if (cfg.rc_end_usage == VPX_CBR) {
        args.insert(args.end(), {"-minrate", bitrate, "-maxrate", bitrate, "-bufsize",
                                 std::to_string(static_cast<unsigned long long>(cfg.rc_target_bitrate) * cfg.rc_buf_sz) + ""});
    }
    // Key frames only when libvpx places them: a distance longer than the recording.
    args.insert(args.end(), {"-g", cfg.kf_mode == VPX_KF_DISABLED ? "1000000" : std::to_string(cfg.kf_max_dist)});
    // Any deadline other than the real-time and good-quality constants is passed on as "best".
    args.insert(args.end(), {"-deadline", deadline == VPX_DL_REALTIME       ? "realtime"
                                          : deadline == VPX_DL_GOOD_QUALITY ? "good"
                                                                            : "best"});
    addControl(args, controls, VP8E_SET_CPUUSED, "-cpu-used");
    addControl(args, controls, VP8E_SET_STATIC_THRESHOLD, "-static-thresh");
    addControl(args, controls, VP8E_SET_NOISE_SENSITIVITY, "-noise-sensitivity");
    addControl(args, controls, VP8E_SET_MAX_INTRA_BITRATE_PCT, "-max-intra-rate");
    const auto partitions = controls.find(VP8E_SET_TOKEN_PARTITIONS);
    // The control holds the base-2 logarithm of the partition count, while ffmpeg wants the count
    // itself: 2 becomes 4 slices.
    if (partitions != controls.end())
        args.insert(args.end(), {"-slices", std::to_string(1 << partitions->second)});
    return args;
}

// Blocks until ffmpeg has taken the pictures and exited.
FfmpegRun runFfmpegVp8(const std::vector<std::string>& encoderArguments, const Pattern& pattern, int frames, int fps)
{
    FfmpegRun run;
    const QSize size = pattern.size();
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                     "-s", std::to_string(size.width()) + "x" + std::to_string(size.height()), "-r",
                                     std::to_string(fps), "-i", "pipe:0"};
    args.insert(args.end(), encoderArguments.begin(), encoderArguments.end());
    // The output is still muxed as WebM but kept nowhere; -y accepts the existing /dev/null
    // without a question.
    args.insert(args.end(), {"-f", "webm", "-y", "/dev/null"});
    // Filled in before anything can fail, so a failed run can still show its command.
    for (const std::string& arg : args)
        run.commandLine += (run.commandLine.empty() ? "" : " ") + arg;

    int input[2];
    if (pipe(input) != 0)
        return run;
    const pid_t child = fork();
    if (child == 0) {
        dup2(input[0], 0);
        close(input[0]);
        // ffmpeg must not inherit the write end, or it would hold its own input open and wait for
        // more pictures forever.
        close(input[1]);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp("ffmpeg", argv.data());
        // Leaves without running the parent's exit handlers or flushing its copied stdio buffers;
        // the nonzero status makes the run count as failed.
        _exit(127);
    }
    // With the parent's read end closed, a write fails once ffmpeg is gone instead of blocking on
    // a full pipe.
    close(input[0]);
    signal(SIGPIPE, SIG_IGN);
    // The pictures are made and converted here, on this process's time; ffmpeg only encodes.
    QImage picture;
    const int width = size.width();
    const int height = size.height();
    // The three planes lie back to back without padding, so one writeAll sends a whole picture. At
    // 1280x720 that is 921600 + 2 x 230400 = 1382400 bytes.
    std::vector<uint8_t> i420(static_cast<size_t>(width) * height * 3 / 2);
    uint8_t* y = i420.data();
    uint8_t* u = y + width * height;
    uint8_t* v = u + (width / 2) * (height / 2);
    bool written = true;
    for (int n = 0; n < frames && written; ++n) {
        pattern.draw(n, &picture);
        libyuv::ARGBToI420(picture.constBits(), picture.bytesPerLine(), y, width, u, width / 2, v, width / 2, width,
                           height);
        written = writeAll(input[1], i420.data(), i420.size());
    }
    // Ends ffmpeg's input so that it can finish the file and exit; waiting first would hang both
    // processes.
    close(input[1]);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child)
        return run;
    // User plus system time of the child alone, including its startup and pipe reads: 1.25 s and
    // 0.10 s give 1.35.
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // A clean exit isn't enough: ffmpeg may also exit with 0 after a cut-off input, so each
    // picture must have been written too.
    run.ok = written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace zorva::bench
