/*
 * Installs itself as the mediasoupclient logger's handler and stores what it is handed. OnLog()
 * appends under the mutex and signals the condition variable on which waitFor() sleeps; the
 * queries read the same list under the same mutex. The logger has one handler, so one capture can
 * be active at a time.
 */
#include "log_capture.h"

#include <algorithm>

namespace zorva::test {

using mediasoupclient::Logger;

LogCapture::LogCapture()
{
    Logger::SetHandler(this);
    Logger::SetLogLevel(Logger::LogLevel::LOG_DEBUG);
}

LogCapture::~LogCapture()
{
    // The level ends at LOG_NONE, not at what it was before the capture.
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Logger::LogLevel::LOG_NONE);
}

void LogCapture::OnLog(Logger::LogLevel, char* payload, size_t len)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Copies len bytes, so the line does not depend on the logger's buffer afterwards.
    m_lines.emplace_back(payload, len);
    m_changed.notify_all();
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCapture::contains(const std::string& line) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
}

int LogCapture::count(const std::string& text) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return countLocked(text);
}

bool LogCapture::waitFor(const std::string& text, int atLeast, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Lines captured before the call count as well, so the text may be logged before the wait
    // begins.
    return m_changed.wait_for(lock, timeout, [&] { return countLocked(text) >= atLeast; });
}

// Expects the caller to hold m_mutex, which is not recursive. Counts lines, not occurrences:
// "abab" adds one for "ab".
int LogCapture::countLocked(const std::string& text) const
{
    return static_cast<int>(std::count_if(m_lines.begin(), m_lines.end(),
                                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

} // namespace zorva::test
