// CPU time per recorded second of a 1920x1080 window recorded at 30 fps (capture, conversion,
// encoding and writing, on the recorder's thread and libvpx's worker threads), beside ffmpeg
// encoding the same pictures with libvpx at the settings the recorder's encoder gave libvpx, in
// the same run; the share of the recorder's time spent outside libvpx; and the frame rate the
// recorder keeps with busy loops on 14 cores beside it (started and stopped here).
//
// The comparison takes turns until its median settles: at least kMinRounds rounds, then until
// the median of the last kSettledRounds rounds moves by less than kSettledShare, at most
// kMaxRounds.
//
//   recorder_bench [seconds per round, default 6] [output folder, default /tmp]
//
// Needs an X display larger than 1920x1080 with a window manager, for instance the test services
// started with ZORVA_X_SCREEN=2560x1440x24. The last line is one JSON object.

#include "core/q_room_record.h"
#include "core/record_video_encoder.h"
#include "ffmpeg_vp8.h"
#include "median_time.h"
#include "pattern.h"
#include "thread_cpu.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QScreen>
#include <QtTest/QTest>

#include "mediasoupclient/Logger.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace zorva::bench;

namespace {

constexpr int kFps = 30;
// Recordings, each followed by ffmpeg on the same number of pictures, until the median settles.
constexpr int kMinRounds = 5;
constexpr int kMaxRounds = 15;
constexpr int kSettledRounds = 3;
constexpr double kSettledShare = 0.02;
// Recordings with busy loops beside them.
constexpr int kBusyLoops = 14;
constexpr int kLoadedRounds = 3;
const QSize kSize(1920, 1080);

// Threads that keep cores busy until they are stopped.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t spin = 0;
                while (m_running.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyLoops()
    {
        m_running = false;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> m_running{true};
    std::vector<std::thread> m_threads;
};

// The median of the ratios so far moved by less than kSettledShare over the last rounds.
bool settled(const std::vector<double>& ratios)
{
    if (static_cast<int>(ratios.size()) < std::max(kMinRounds, kSettledRounds + 1))
        return false;
    std::vector<double> medians;
    for (int back = kSettledRounds; back >= 0; --back)
        medians.push_back(median(std::vector<double>(ratios.begin(), ratios.end() - back)));
    const auto [low, high] = std::minmax_element(medians.begin(), medians.end());
    return (*high - *low) / *high < kSettledShare;
}

// Keeps the recorder's stop line, which carries the frame count.
class StopLineCatcher : public mediasoupclient::Logger::LogHandlerInterface {
public:
    void OnLog(mediasoupclient::Logger::LogLevel, char* payload, size_t len) override
    {
        const std::string line(payload, len);
        std::smatch match;
        static const std::regex pattern("stopRecord duration: (\\d+), frame: (\\d+), ([0-9.]+)");
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::regex_search(line, match, pattern)) {
            m_frames = std::stoi(match[2]);
        }
    }
    // The frame count of the latest stop line.
    int frames() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    int m_frames{0};
};

std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& [tid, cpu] : threadCpuSeconds())
        ids.insert(tid);
    return ids;
}

double cpuOfThreads(const std::map<int, double>& cpu, const std::set<int>& ids)
{
    double total = 0.0;
    for (int tid : ids) {
        const auto found = cpu.find(tid);
        if (found != cpu.end())
            total += found->second;
    }
    return total;
}

std::set<int> newSince(const std::set<int>& before, const std::set<int>& now)
{
    std::set<int> added;
    for (int tid : now)
        if (!before.count(tid))
            added.insert(tid);
    return added;
}

struct RecorderRun {
    bool ok{false};
    double cpu{0.0};
    double libvpxCpu{0.0};
    double seconds{0.0};
    int frames{0};
    int64_t dropped{0};
    vpx_codec_enc_cfg_t cfg{};
    std::map<int, int> controls;
    unsigned long deadline{0};
    size_t workerThreads{0};
};

// One recording of the window for the time given, with the CPU of the recorder's thread and of
// libvpx's workers over it.
RecorderRun recordOnce(QWidget& window, int seconds, const std::string& folder, const StopLineCatcher& stopLine)
{
    RecorderRun run;
    // Threads made by the encoder's set-up are libvpx's workers; the one made by the start is
    // the recorder's own.
    const std::set<int> beforeRecorder = threadIds();
    auto recorder = std::make_unique<QRoomRecord>(QRoomRecordConfig(kFps, kSize.width(), kSize.height()),
                                                  QRoomRecord::AudioProducers{});
    const std::set<int> afterSetUp = threadIds();
    const std::set<int> workers = newSince(beforeRecorder, afterSetUp);
    const std::map<int, double> cpuAtStart = threadCpuSeconds();
    const std::string path = folder + "/recorder_bench_" + std::to_string(QDateTime::currentMSecsSinceEpoch()) + ".webm";
    QElapsedTimer wall;
    wall.start();
    recorder->startRecord(QString::fromStdString(path), &window);
    if (!recorder->isRecording())
        return run;
    const std::set<int> recorderThreads = newSince(afterSetUp, threadIds());
    QTest::qWait(seconds * 1000);
    // The recorder's thread ends with the stop: its CPU time is read just before.
    const std::map<int, double> cpuAtEnd = threadCpuSeconds();
    run.seconds = wall.elapsed() / 1000.0;
    const int64_t encodeCallNs = recorder->videoEncoder().encodeCallCpuNs();
    run.cfg = *recorder->videoEncoder().config();
    run.controls = recorder->videoEncoder().controls();
    run.deadline = recorder->videoEncoder().deadline();
    recorder->stopRecord();
    const int64_t pictures = recorder->videoEncoder().pictures();
    recorder.reset();
    std::remove(path.c_str());

    const double recorderThreadCpu = cpuOfThreads(cpuAtEnd, recorderThreads) - cpuOfThreads(cpuAtStart, recorderThreads);
    const double workerCpu = cpuOfThreads(cpuAtEnd, workers) - cpuOfThreads(cpuAtStart, workers);
    run.cpu = recorderThreadCpu + workerCpu;
    run.libvpxCpu = workerCpu + static_cast<double>(encodeCallNs) / 1e9;
    run.frames = stopLine.frames();
    run.dropped = pictures - run.frames;
    run.workerThreads = workers.size();
    run.ok = run.frames > 0;
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 6;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const QSize screen = QGuiApplication::primaryScreen()->size();
    if (seconds <= 0 || screen.width() <= kSize.width() || screen.height() <= kSize.height()) {
        std::fprintf(stderr, "usage: %s [seconds > 0] [folder]; the screen is %dx%d, and a 1920x1080 window needs a "
                             "larger one (ZORVA_X_SCREEN=2560x1440x24)\n",
                     argv[0], screen.width(), screen.height());
        return 1;
    }
    StopLineCatcher stopLine;
    mediasoupclient::Logger::SetHandler(&stopLine);
    mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_DEBUG);

    const Pattern pattern(kSize);
    PatternWindow window(pattern, kFps);
    window.move(0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    QTest::qWait(300);

    // The recorder and ffmpeg take turns, so that both meet the same state of the machine
    // (libvpx's threads wait for each other by spinning, so their CPU time follows the load);
    // each figure is the median of its runs.
    std::vector<double> recorderPerSecond, ffmpegPerSecond, ratios, outsideShare, fps;
    int64_t dropped = 0;
    RecorderRun last;
    std::string ffmpegLine;
    int rounds = 0;
    for (int round = 0; round < kMaxRounds && !settled(ratios); ++round, ++rounds) {
        last = recordOnce(window, seconds, folder, stopLine);
        if (!last.ok) {
            std::fprintf(stderr, "the recording did not run\n");
            return 1;
        }
        const FfmpegRun ffmpeg =
            runFfmpegVp8(ffmpegVp8Arguments(last.cfg, last.controls, last.deadline), pattern, last.frames, kFps);
        if (!ffmpeg.ok) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.commandLine.c_str());
            return 1;
        }
        ffmpegLine = ffmpeg.commandLine;
        recorderPerSecond.push_back(last.cpu / last.seconds);
        ffmpegPerSecond.push_back(ffmpeg.cpuSeconds / (static_cast<double>(last.frames) / kFps));
        outsideShare.push_back((last.cpu - last.libvpxCpu) / last.cpu);
        ratios.push_back(recorderPerSecond.back() / ffmpegPerSecond.back());
        fps.push_back(last.frames / last.seconds);
        dropped += last.dropped;
        std::printf("round %d: recorder %.2f s CPU over %.2f s, %d frames (%lld pictures dropped), libvpx %.2f s of it; "
                    "ffmpeg %.2f s CPU\n",
                    round + 1, last.cpu, last.seconds, last.frames, static_cast<long long>(last.dropped),
                    last.libvpxCpu, ffmpeg.cpuSeconds);
    }

    const vpx_codec_enc_cfg_t& cfg = last.cfg;
    std::printf("libvpx settings: %u kbit/s, end usage %d, threads %u, q %u-%u, buffer %u ms, deadline %lu, "
                "%zu worker threads seen\n",
                cfg.rc_target_bitrate, static_cast<int>(cfg.rc_end_usage), cfg.g_threads, cfg.rc_min_quantizer,
                cfg.rc_max_quantizer, cfg.rc_buf_sz, last.deadline, last.workerThreads);
    for (const auto& [id, value] : last.controls)
        std::printf("  control %d = %d\n", id, value);
    std::printf("ffmpeg: %s\n", ffmpegLine.c_str());
    // The frame rate with the machine busy: a recording beside busy loops on 14 cores.
    std::vector<double> loadedFps;
    {
        const BusyLoops busy(kBusyLoops);
        for (int round = 0; round < kLoadedRounds; ++round) {
            const RecorderRun loaded = recordOnce(window, seconds, folder, stopLine);
            if (!loaded.ok) {
                std::fprintf(stderr, "the loaded recording did not run\n");
                return 1;
            }
            loadedFps.push_back(loaded.frames / loaded.seconds);
            std::printf("loaded round %d: %d frames over %.2f s beside %d busy loops\n", round + 1, loaded.frames,
                        loaded.seconds, kBusyLoops);
        }
    }

    std::printf("{\"recorder_cpu_s_per_s\": %.4f, \"ffmpeg_cpu_s_per_s\": %.4f, \"recorder_vs_ffmpeg\": %.3f, "
                "\"outside_libvpx_share\": %.3f, \"recorded_fps\": %.2f, \"recorded_fps_loaded\": %.2f, "
                "\"busy_loops\": %d, \"dropped_pictures\": %lld, \"rounds\": %d, \"settled\": %s, \"seconds\": %d}\n",
                median(recorderPerSecond), median(ffmpegPerSecond), median(ratios), median(outsideShare), median(fps),
                median(loadedFps), kBusyLoops, static_cast<long long>(dropped), rounds, settled(ratios) ? "true" : "false",
                seconds);
    mediasoupclient::Logger::SetHandler(nullptr);
    return 0;
}
