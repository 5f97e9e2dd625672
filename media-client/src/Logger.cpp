#include "mediasoupclient/Logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace mediasoupclient {
namespace {
Logger::DefaultLogHandler defaultHandler;

// Held shared while a line is handed to the handler, exclusively while the handler changes: a
// replaced handler is no longer in use once SetHandler returns. Never destroyed, since lines
// may be written by threads that outlive static destruction.
std::shared_mutex& handlerMutex()
{
    static auto* mutex = new std::shared_mutex;
    return *mutex;
}
} // namespace

std::atomic<Logger::LogLevel> Logger::logLevel{Logger::LogLevel::LOG_NONE};
std::atomic<Logger::LogHandlerInterface*> Logger::handler{nullptr};

void Logger::DefaultLogHandler::OnLog(LogLevel /*level*/, char* payload, size_t len)
{
    // The stream stays locked for the line and its end, so that lines of different threads do
    // not interleave.
    flockfile(stdout);
    std::fwrite(payload, 1, len, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    funlockfile(stdout);
}

void Logger::SetLogLevel(LogLevel level)
{
    logLevel.store(level);
}

Logger::LogLevel Logger::GetLogLevel()
{
    return logLevel.load();
}

void Logger::SetHandler(LogHandlerInterface* newHandler)
{
    std::unique_lock<std::shared_mutex> replacing(handlerMutex());
    handler.store(newHandler);
}

void Logger::SetDefaultHandler()
{
    SetHandler(&defaultHandler);
}

bool Logger::Enabled(LogLevel level)
{
    return level != LogLevel::LOG_NONE && handler.load() != nullptr &&
           static_cast<uint8_t>(logLevel.load()) >= static_cast<uint8_t>(level);
}

void Logger::Write(LogLevel level, const char* format, ...)
{
    if (handler.load() == nullptr)
        return;

    thread_local char buffer[bufferSize];
    va_list args;
    va_start(args, format);
    int written = std::vsnprintf(buffer, bufferSize, format, args);
    va_end(args);
    if (written < 0)
        return;
    size_t len = static_cast<size_t>(written) < bufferSize ? static_cast<size_t>(written) : bufferSize - 1;
    std::shared_lock<std::shared_mutex> handing(handlerMutex());
    if (LogHandlerInterface* target = handler.load())
        target->OnLog(level, buffer, len);
}
} // namespace mediasoupclient
