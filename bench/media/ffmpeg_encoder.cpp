/*
 * Feeds raw I420 pictures to an ffmpeg child process whose encoded output is discarded, so that
 * only the CPU time it cost remains. The constructor starts the child on a pipe, OnFrame writes
 * pictures into it, and finish closes the pipe, reaps the child and adds up its times. A negative
 * m_input makes OnFrame drop its pictures, and a negative m_pid means there is no child to wait
 * for.
 */
#include "ffmpeg_encoder.h"

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorva::bench {

namespace {

bool writeAll(int fd, const uint8_t* data, size_t length)
{
    while (length > 0) {
        // A pipe may take only part of the data, so the loop goes on from the first unwritten
        // byte.
        ssize_t n = write(fd, data, length);
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writePlane(int fd, const uint8_t* plane, int stride, int width, int rows)
{
    // Goes row by row because the stride may exceed the width, and padding bytes would shift the
    // rest of the raw stream.
    for (int y = 0; y < rows; ++y)
        if (!writeAll(fd, plane + static_cast<size_t>(y) * stride, static_cast<size_t>(width)))
            return false;
    return true;
}

} // namespace

FfmpegVp8Encoder::FfmpegVp8Encoder(int width, int height, int framesPerSecond, int bitsPerSecond)
    : m_width(width), m_height(height)
{
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::string rate = std::to_string(bitsPerSecond);
    std::vector<std::string> args{"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "rawvideo",
                                  "-pix_fmt", "yuv420p", "-s", size, "-r", std::to_string(framesPerSecond),
                                  "-i", "-", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "6",
                                  "-threads", "2", "-lag-in-frames", "0", "-error-resilient", "1",
                                  "-auto-alt-ref", "0", "-qmin", "2", "-qmax", "56", "-b:v", rate,
                                  "-minrate", rate, "-maxrate", rate, "-bufsize", rate, "-f", "null", "-"};
    int fds[2];
    // Close-on-exec keeps the write end out of ffmpeg, which would otherwise never see its input
    // end; the stdin copy made by dup2 survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // With SIGPIPE ignored, writing after ffmpeg has died fails in writeAll instead of killing the
    // benchmark.
    signal(SIGPIPE, SIG_IGN);
    m_pid = fork();
    if (m_pid == 0) {
        dup2(fds[0], STDIN_FILENO);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[0]);
    m_input = fds[1];
    if (m_pid < 0) {
        close(m_input);
        m_input = -1;
    }
}

FfmpegVp8Encoder::~FfmpegVp8Encoder()
{
    if (m_pid > 0)
        finish();
}

void FfmpegVp8Encoder::OnFrame(const webrtc::VideoFrame& frame)
{
    if (m_input < 0 || frame.width() != m_width || frame.height() != m_height)
        return;
    auto picture = frame.video_frame_buffer()->ToI420();
    // Chroma sizes round up for odd dimensions: a width of 5 has 3 chroma columns.
    int chromaWidth = (m_width + 1) / 2, chromaRows = (m_height + 1) / 2;
    bool ok = writePlane(m_input, picture->DataY(), picture->StrideY(), m_width, m_height) &&
              writePlane(m_input, picture->DataU(), picture->StrideU(), chromaWidth, chromaRows) &&
              writePlane(m_input, picture->DataV(), picture->StrideV(), chromaWidth, chromaRows);
    if (ok)
        ++m_frames;
}

double FfmpegVp8Encoder::finish()
{
    // Closing comes before the wait, since ffmpeg exits only once its input ends.
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
    if (m_pid <= 0)
        return -1;
    int status = 0;
    rusage usage{};
    pid_t ended = wait4(m_pid, &status, 0, &usage);
    // The child is reaped, so neither the destructor nor a second call waits for it again.
    m_pid = -1;
    if (ended < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

} // namespace zorva::bench
