/*
 * Runs a helper program in a process group of its own and collects its output through a pipe. The
 * constructor forks and then starts a reader thread, which cuts the output into lines and wakes
 * waitForLine(). The lines, the unfinished rest, the end flag and the exit status are shared under
 * one mutex. stop() ends the group and reaps the child; the destructor calls it first, because the
 * reader finishes once the pipe's write ends are closed.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zorva::test {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv, bool echo)
    : m_echo(echo), m_name(argv.empty() ? std::string() : argv.front())
{
    if (argv.empty())
        throw std::invalid_argument("ChildProcess needs a command");
    int fds[2];
    // Close-on-exec keeps both ends out of other programs the test starts; a stray copy of the
    // write end would hold back the end of file the reader waits for. The copies dup2 makes below
    // stay open across exec.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));

    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (auto& e : extraEnv)
        env.push_back(e);
    // Pointers are taken after env has its final size, since growing the vector moves the strings.
    // This is done before the fork, so the child needs no allocation for it.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0)
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (m_pid == 0) {
        // Parent and child both set the group: whichever runs first, it exists before stop()
        // signals it.
        setpgid(0, 0);
        // The helper goes when the test dies, however it dies; a test that died before this
        // line leaves the child with another parent already.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        execvpe(args[0], args.data(), envp.data());
        // Standard error is the pipe by now, so a failed exec shows up as a captured line,
        // followed by exit code 127.
        std::fprintf(stderr, "exec %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(m_pid, m_pid);
    // With the parent's write end open, read() would not report the end of the output after the
    // child is gone.
    close(fds[1]);
    m_outFd = fds[0];
    m_reader = std::thread([this] { readOutput(); });
}

ChildProcess::~ChildProcess()
{
    stop();
    if (m_reader.joinable())
        m_reader.join();
    if (m_outFd >= 0)
        close(m_outFd);
}

void ChildProcess::readOutput()
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(m_outFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Taken after read() returns, so a silent child does not block the other methods. Reading
        // "ab\ncd" and then "e\n" stores "ab" and "cde".
        std::lock_guard<std::mutex> lock(m_mutex);
        m_partial.append(buf, static_cast<size_t>(n));
        size_t pos;
        while ((pos = m_partial.find('\n')) != std::string::npos) {
            std::string line = m_partial.substr(0, pos);
            m_partial.erase(0, pos + 1);
            if (m_echo)
                std::fprintf(stderr, "[%s] %s\n", m_name.c_str(), line.c_str());
            m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_partial.empty())
        m_lines.push_back(std::move(m_partial));
    m_ended = true;
    m_changed.notify_all();
}

std::optional<std::vector<std::string>> ChildProcess::waitForLine(const std::regex& pattern,
                                                                  std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Lines are only appended, so an index is enough to try each one once per call. It starts at
    // 0: a line printed before the call matches too.
    size_t checked = 0;
    for (;;) {
        for (; checked < m_lines.size(); ++checked) {
            std::smatch match;
            // The groups are copied out under the lock: the reader thread moves the stored lines
            // whenever the list grows, and a match points into its line.
            if (std::regex_search(m_lines[checked], match, pattern))
                return std::vector<std::string>(match.begin(), match.end());
        }
        // Checked after the scan, so a line printed just before the child ended is still found.
        if (m_ended)
            return std::nullopt;
        // On a timeout with lines not yet looked at, the loop scans once more before giving up.
        if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout && checked == m_lines.size())
            return std::nullopt;
    }
}

std::string ChildProcess::output() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string all;
    for (auto& l : m_lines)
        all += l + "\n";
    return all + m_partial;
}

bool ChildProcess::running() const
{
    if (m_pid <= 0)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_status.has_value() && kill(m_pid, 0) == 0;
}

// The result is waitpid's raw status: exit code 3 comes back as 768, death by SIGTERM as 15. A
// later call returns the stored value and sends no signal, as the reaped pid may belong to another
// process by then.
int ChildProcess::stop(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_status)
            return *m_status;
    }
    kill(-m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Polls every 10 ms without the lock, so the reader can go on emptying the pipe; a child stuck
    // writing to a full pipe could not finish.
    for (;;) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid)
            break;
        if (r < 0) {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    // Helpers the child started in its group go with it.
    kill(-m_pid, SIGKILL);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
    return status;
}

} // namespace zorva::test
