#pragma once

// Keeps every line the library logs (debug level on) while it exists, for tests that check what
// was logged.
//
// Thread affinity: the logger writes to it from any thread; the test reads it from its own, under
// its lock. Constructed and destroyed on the test's thread, also while other threads log: the
// destructor's handler change returns once no line is being handed to it any more.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <mediasoupclient/Logger.hpp>

namespace zorva::test {

class LogCapture : public mediasoupclient::Logger::LogHandlerInterface {
public:
    LogCapture();
    ~LogCapture() override;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    void OnLog(mediasoupclient::Logger::LogLevel level, char* payload, size_t len) override;

    std::vector<std::string> lines() const;
    // True when one line is exactly this one.
    bool contains(const std::string& line) const;
    // Number of lines containing the text.
    int count(const std::string& text) const;
    // Waits until at least atLeast lines contain the text.
    bool waitFor(const std::string& text, int atLeast = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

private:
    int countLocked(const std::string& text) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

} // namespace zorva::test
