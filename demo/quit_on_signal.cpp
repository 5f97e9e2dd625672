#include "quit_on_signal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

namespace {

// The signals that ask the process to end: kill's default, Ctrl+C, the terminal closing.
const int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Both ends of the pipe, for the handler. Never closed: a signal may still come while the process
// ends, and its byte must not land in a descriptor that took the number over.
int g_pipe[2] = {-1, -1};

} // namespace

QuitOnSignal::QuitOnSignal()
{
    static_assert(sizeof m_previous / sizeof m_previous[0] == sizeof kEndSignals / sizeof kEndSignals[0]);
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "demo: no pipe for the end signals (%s); they end the program at once\n",
                     std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitOnSignal::onPipeReadable);

    struct sigaction action = {};
    action.sa_handler = &QuitOnSignal::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
        sigaction(kEndSignals[i], &action, &m_previous[i]);
}

QuitOnSignal::~QuitOnSignal()
{
    if (!m_notifier)
        return;
    for (size_t i = 0; i < sizeof kEndSignals / sizeof kEndSignals[0]; ++i)
        sigaction(kEndSignals[i], &m_previous[i], nullptr);
}

void QuitOnSignal::onSignal(int)
{
    const int savedErrno = errno;
    const char byte = 1;
    // A full pipe already holds a request to end: dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

void QuitOnSignal::onPipeReadable()
{
    char bytes[64];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
    if (!m_endRequested)
        std::fprintf(stderr, "demo: asked to end; closing\n");
    m_endRequested = true;
    QCoreApplication::quit();
}
