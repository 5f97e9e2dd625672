// CPU cost of sharing: a 1920x1080 screen shared at 15 frames per second through ZORVAClient
// (capture, conversion to I420, VP8 encoding and sending to the room server on loopback), beside
// the camera path at 1280x720 and 30 frames per second (conversion of NV12 camera frames, encoding,
// sending). The figures are the process's CPU seconds per second of sharing above the joined, idle
// client; the CPU of the test's own drawing and frame feeding is left out.
//
// The program starts a private X server (Xvfb) with a 1920x1080 screen, so it needs Xvfb and the
// room server's packages, nothing else running.
//
//   bench_share_cpu [seconds]
//
// The last line is one JSON object: screen_cpu_per_s, camera_cpu_per_s, idle_cpu_per_s, screen,
// screen_fps, camera, camera_fps, seconds.

#include <QApplication>
#include <QElapsedTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/q_camera_track_source.h"
#include "internal/camera_track_source_maker.h"
#include "pattern_camera.h"
#include "room_server.h"
#include "session_fixture.h"
#include "zorva_client.h"

// Xlib's macros collide with other headers: it comes last.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;
constexpr int kScreenFps = 15;
constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
constexpr int kCameraFps = 30;
constexpr int kPictures = 8; // distinct pictures drawn or fed in turn, so the encoder keeps working
constexpr auto kStartTimeout = std::chrono::seconds(10);

double cpuSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs the Qt event loop for a while.
void spinFor(std::chrono::milliseconds duration)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool spinUntil(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        spinFor(std::chrono::milliseconds(5));
    }
    return true;
}

// A private X server of the screen's size, for as long as the object lives.
class PrivateXServer {
public:
    PrivateXServer()
    {
        std::srand(static_cast<unsigned>(getpid()));
        m_display = ":" + std::to_string(500 + std::rand() % 400);
        m_pid = fork();
        if (m_pid == 0) {
            const std::string screen = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
            execlp("Xvfb", "Xvfb", m_display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        setenv("DISPLAY", m_display.c_str(), 1);
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Display* display = XOpenDisplay(m_display.c_str())) {
                XCloseDisplay(display);
                m_ready = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~PrivateXServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

private:
    std::string m_display;
    pid_t m_pid{-1};
    bool m_ready{false};
};

// Covers the screen with a window and draws one of a few textured pictures into it at the share's
// rate, on a thread of its own that counts its own CPU time.
class ScreenPainter {
public:
    ScreenPainter()
        : m_display(XOpenDisplay(nullptr))
    {
        const int screen = DefaultScreen(m_display);
        m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, kScreenWidth, kScreenHeight, 0,
                                       0, 0);
        XMapRaised(m_display, m_window);
        m_gc = XCreateGC(m_display, m_window, 0, nullptr);
        for (int i = 0; i < kPictures; ++i) {
            auto* pixels = static_cast<uint32_t*>(std::malloc(size_t(kScreenWidth) * kScreenHeight * 4));
            for (int y = 0; y < kScreenHeight; ++y)
                for (int x = 0; x < kScreenWidth; ++x)
                    pixels[y * kScreenWidth + x] = static_cast<uint32_t>(((x + i * 37) ^ (y * 3)) & 0xff) * 0x010101u +
                                                   static_cast<uint32_t>((x * y + i) & 0x3f);
            m_images.push_back(XCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, 0,
                                            reinterpret_cast<char*>(pixels), kScreenWidth, kScreenHeight, 32, 0));
        }
        XSync(m_display, False);
        m_thread = std::thread([this] { paint(); });
    }
    ~ScreenPainter()
    {
        m_running.store(false);
        m_thread.join();
        for (XImage* image : m_images)
            XDestroyImage(image);
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    double cpuSeconds() const { return m_cpu.load(); }

private:
    void paint()
    {
        for (int frame = 0; m_running.load(); ++frame) {
            XPutImage(m_display, m_window, m_gc, m_images[frame % kPictures], 0, 0, 0, 0, kScreenWidth, kScreenHeight);
            XSync(m_display, False);
            m_cpu.store(::cpuSeconds(CLOCK_THREAD_CPUTIME_ID));
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kScreenFps));
        }
    }

    Display* m_display;
    Window m_window{0};
    GC m_gc{};
    std::vector<XImage*> m_images;
    std::atomic<bool> m_running{true};
    std::atomic<double> m_cpu{0};
    std::thread m_thread;
};

// The process's CPU seconds per second over the span, less what `excluded` reports for it.
double cpuPerSecond(
    std::chrono::seconds span, const std::function<double()>& excluded = [] { return 0.0; })
{
    const double startCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double startExcluded = excluded();
    const auto start = std::chrono::steady_clock::now();
    spinFor(span);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - startCpu - (excluded() - startExcluded)) / wall;
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 8;
    PrivateXServer xServer;
    if (!xServer.ready()) {
        std::fprintf(stderr, "bench_share_cpu: Xvfb did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    ZORVAClient::init(QString::fromStdString(zorva::test::kPackageName), QString::fromStdString(zorva::test::kAppId),
                      QString::fromStdString(zorva::test::kAppKey));
    zorva::test::RoomServer server(zorva::test::roomServerArgs());
    if (!server.ready()) {
        std::fprintf(stderr, "bench_share_cpu: the room server did not start\n");
        return 1;
    }
    double screenCpu = 0, cameraCpu = 0, idleCpu = 0;
    {
        ZORVAClient client;
        int joined = -1;
        QObject::connect(&client, &ZORVAClient::onRoomJoined, [&](int code) { joined = code; });
        client.joinRoom(QString::fromStdString(server.url()), "bench-share", "sharer");
        if (!spinUntil([&] { return joined >= 0; }) || joined != 0) {
            std::fprintf(stderr, "bench_share_cpu: the join failed (%d)\n", joined);
            return 1;
        }
        const auto span = std::chrono::seconds(seconds);
        idleCpu = cpuPerSecond(span);

        {
            ScreenPainter painter;
            const auto screens = client.getDesktopSources(1);
            if (screens.isEmpty() ||
                !client.shareDesktop(QDesktopShareOptions(screens.front(), kScreenFps, kScreenWidth, kScreenHeight))) {
                std::fprintf(stderr, "bench_share_cpu: the screen share did not start\n");
                return 1;
            }
            spinFor(std::chrono::seconds(2)); // past the encoder's start
            screenCpu = cpuPerSecond(span, [&] { return painter.cpuSeconds(); }) - idleCpu;
            client.stopShareDesktop();
        }

        // A camera that hands prepared NV12 frames to the camera source at the camera's rate.
        zorva::setCameraTrackSourceMaker([](const QCameraSource& source) {
            return new zorva::test::PatternCamera(source, zorva::test::Pattern::xorScroll(), QVideoFrame::Format_NV12,
                                                  kPictures, kCameraFps);
        });
        QCameraSource camera{QCameraInfo()};
        QCameraViewfinderSettings settings;
        settings.setResolution(kCameraWidth, kCameraHeight);
        camera.setCapturerSettings(settings);
        if (!client.openCamera(camera)) {
            std::fprintf(stderr, "bench_share_cpu: the camera did not open\n");
            return 1;
        }
        spinFor(std::chrono::seconds(2));
        cameraCpu = cpuPerSecond(span) - idleCpu;
        client.closeCamera();
        zorva::setCameraTrackSourceMaker({});
        client.exitRoom();
        spinFor(std::chrono::milliseconds(500));
    }
    std::printf("CPU seconds per second: screen %dx%d at %d fps %.3f, camera %dx%d at %d fps %.3f "
                "(above the idle joined client's %.3f)\n",
                kScreenWidth, kScreenHeight, kScreenFps, screenCpu, kCameraWidth, kCameraHeight, kCameraFps, cameraCpu,
                idleCpu);
    std::printf("{\"screen_cpu_per_s\": %.3f, \"camera_cpu_per_s\": %.3f, \"idle_cpu_per_s\": %.3f, "
                "\"screen\": \"%dx%d\", \"screen_fps\": %d, \"camera\": \"%dx%d\", \"camera_fps\": %d, "
                "\"seconds\": %d}\n",
                screenCpu, cameraCpu, idleCpu, kScreenWidth, kScreenHeight, kScreenFps, kCameraWidth, kCameraHeight,
                kCameraFps, seconds);
    ZORVAClient::cleanup();
    return 0;
}
