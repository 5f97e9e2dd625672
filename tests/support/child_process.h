#pragma once

// A helper program started by a test (a protoo server, the room server, a TLS server...).
//
// Thread affinity: one thread at a time; the output reader runs on a thread of its own.
// The child gets its own process group and is killed (SIGTERM, then SIGKILL) when the object goes.
// It is sent SIGTERM when the thread that started it ends (parent-death signal): a test that
// crashes or is killed leaves no helper behind. Start helpers on a thread that outlives them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace zorva::test {

class ChildProcess {
public:
    // argv[0] is looked up on PATH. Standard output and standard error are merged and captured;
    // with echo on they are also copied to the test's standard error, prefixed with the name.
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> extraEnv = {},
                          bool echo = true);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits for an output line matching the pattern; returns copies of the whole match and its
    // groups (element 0, 1, ...), or nothing when the time runs out or the child ends first.
    std::optional<std::vector<std::string>> waitForLine(
        const std::regex& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Everything the child printed so far.
    std::string output() const;
    bool running() const;
    int pid() const { return m_pid; }
    // Sends SIGTERM and waits up to the timeout for the child to end; then SIGKILL. Returns the exit status.
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    void readOutput();

    int m_pid{-1};
    int m_outFd{-1};
    bool m_echo;
    std::string m_name;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::string m_partial;
    bool m_ended{false};
    std::optional<int> m_status;
};

} // namespace zorva::test
