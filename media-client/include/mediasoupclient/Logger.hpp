#ifndef MEDIASOUPCLIENT_LOGGER_HPP
#define MEDIASOUPCLIENT_LOGGER_HPP

// The logger every log line of the system goes through.
//
// Thread affinity: any thread. The level and the handler are process-wide and meant to be set
// during start-up; each thread formats its lines in a buffer of its own, so lines written on
// different threads never share memory while they are being formed.
//
// A file that logs defines MSC_CLASS as the base name of its source file before using the macros:
//
//   #define MSC_CLASS "uv_tcp_socket"
//   MSC_DEBUG("on_connect %d", status);   // "[DEBUG] uv_tcp_socket::on_connect() | on_connect 0"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace mediasoupclient {
class Logger {
public:
    enum class LogLevel : uint8_t {
        LOG_NONE = 0,
        LOG_ERROR = 1,
        LOG_WARN = 2,
        LOG_DEBUG = 3,
    };

    class LogHandlerInterface {
    public:
        virtual ~LogHandlerInterface() = default;
        // payload holds len bytes of text followed by a terminating zero; valid during the call only.
        virtual void OnLog(LogLevel level, char* payload, size_t len) = 0;
    };

    // Prints each line to standard output.
    class DefaultLogHandler : public LogHandlerInterface {
    public:
        void OnLog(LogLevel level, char* payload, size_t len) override;
    };

    static constexpr size_t bufferSize{50000};

    static void SetLogLevel(LogLevel level);
    static LogLevel GetLogLevel();
    // The handler is not owned; nullptr silences every line. Returns once no thread is handing a
    // line to the handler it replaces, which may then be destroyed. Not to be called from OnLog.
    static void SetHandler(LogHandlerInterface* handler);
    static void SetDefaultHandler();

    static bool Enabled(LogLevel level);
    // Formats one line (cut to bufferSize - 1 bytes) in this thread's buffer and hands it to the
    // handler. Use the macros below rather than calling it directly.
    static void Write(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    static std::atomic<LogLevel> logLevel;
    static std::atomic<LogHandlerInterface*> handler;
};
} // namespace mediasoupclient

#define MSC_LOG_(level, tag, desc, ...)                                                       \
    do {                                                                                      \
        if (::mediasoupclient::Logger::Enabled(level))                                        \
            ::mediasoupclient::Logger::Write(                                                 \
                level, "[" tag "] %s::%s() | " desc, MSC_CLASS, __FUNCTION__, ##__VA_ARGS__); \
    } while (false)

#define MSC_ERROR(desc, ...) MSC_LOG_(::mediasoupclient::Logger::LogLevel::LOG_ERROR, "ERROR", desc, ##__VA_ARGS__)
#define MSC_WARN(desc, ...) MSC_LOG_(::mediasoupclient::Logger::LogLevel::LOG_WARN, "WARN", desc, ##__VA_ARGS__)
#define MSC_DEBUG(desc, ...) MSC_LOG_(::mediasoupclient::Logger::LogLevel::LOG_DEBUG, "DEBUG", desc, ##__VA_ARGS__)

#endif
