#include "mediasoupclient/Logger.hpp"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

namespace mediasoupclient
{
namespace
{
	Logger::DefaultLogHandler defaultHandler;
	// One handler change at a time.
	std::mutex handlerChange;
} // namespace

std::atomic<Logger::LogLevel> Logger::logLevel{ Logger::LogLevel::LOG_NONE };
std::atomic<Logger::LogHandlerInterface*> Logger::handler{ nullptr };
std::atomic<unsigned> Logger::generation{ 0 };
std::atomic<int> Logger::writesUnderWay[2]{};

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

// A write counts itself in the slot of the generation it saw before it reads the handler. The
// change stores the new handler, then starts a new generation, so that later writes count in the
// other slot, and waits for the old slot to empty: the writes that may still hold the old handler.
// Writes that start meanwhile never hold it up.
void Logger::SetHandler(LogHandlerInterface* newHandler)
{
	std::lock_guard<std::mutex> lock(handlerChange);
	handler.store(newHandler);
	WaitForWritesOf(generation.fetch_add(1));
}

void Logger::SetDefaultHandler()
{
	SetHandler(&defaultHandler);
}

void Logger::WaitForWritesOf(unsigned oldGeneration)
{
	while (writesUnderWay[oldGeneration & 1].load() != 0)
		std::this_thread::yield();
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

	// Counted before the handler is read (see SetHandler); a generation that changed in between
	// means the count went to a slot no change waits for any more: counted again.
	unsigned seen = generation.load();
	for (;;)
	{
		writesUnderWay[seen & 1].fetch_add(1);
		const unsigned now = generation.load();
		if (now == seen)
			break;
		writesUnderWay[seen & 1].fetch_sub(1);
		seen = now;
	}
	if (LogHandlerInterface* target = handler.load())
		target->OnLog(level, buffer, len);
	writesUnderWay[seen & 1].fetch_sub(1);
}
} // namespace mediasoupclient
