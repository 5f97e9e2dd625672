#pragma once

// Every fuzz target formats its log lines at debug level into a handler that drops them, so
// that the formatting of outside data is fuzzed too without printing.

#include <cstddef>

#include <mediasoupclient/Logger.hpp>

namespace zorva::fuzz {

class DropLines : public mediasoupclient::Logger::LogHandlerInterface {
public:
    void OnLog(mediasoupclient::Logger::LogLevel, char* payload, size_t len) override
    {
        if (len > 0 && payload[len] != '\0') {
            __builtin_trap();
        }
    }
};

inline void dropLogLines()
{
    static DropLines handler;
    mediasoupclient::Logger::SetHandler(&handler);
    mediasoupclient::Logger::SetLogLevel(mediasoupclient::Logger::LogLevel::LOG_DEBUG);
}

} // namespace zorva::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zorva::fuzz::dropLogLines();
    return 0;
}
