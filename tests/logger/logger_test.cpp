#include "mediasoupclient/Logger.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define MSC_CLASS "logger_test"

using mediasoupclient::Logger;
using Level = Logger::LogLevel;

namespace {

struct Line {
    Level level;
    std::string text;
    size_t reportedLength;
};

class RecordingHandler : public Logger::LogHandlerInterface {
public:
    void OnLog(Level level, char* payload, size_t len) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({level, std::string(payload, len), len});
    }
    std::mutex mutex;
    std::vector<Line> lines;
};

// A handler that lives for the whole process and keeps nothing.
Logger::LogHandlerInterface& otherHandler()
{
    struct Discarding : Logger::LogHandlerInterface {
        void OnLog(Level, char*, size_t) override {}
    };
    static auto* handler = new Discarding;
    return *handler;
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::SetHandler(&handler); }
    void TearDown() override
    {
        Logger::SetHandler(nullptr);
        Logger::SetLogLevel(Level::LOG_NONE);
    }
    void writeOneOfEach()
    {
        MSC_ERROR("an error %d", 1);
        MSC_WARN("a warning %s", "w");
        MSC_DEBUG("a debug line");
    }
    RecordingHandler handler;
};

TEST_F(LoggerTest, LevelDecidesWhichLinesAreWritten)
{
    struct Case {
        Level level;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {Level::LOG_NONE, {}},
        {Level::LOG_ERROR, {"[ERROR] logger_test::writeOneOfEach() | an error 1"}},
        {Level::LOG_WARN,
         {"[ERROR] logger_test::writeOneOfEach() | an error 1", "[WARN] logger_test::writeOneOfEach() | a warning w"}},
        {Level::LOG_DEBUG,
         {"[ERROR] logger_test::writeOneOfEach() | an error 1", "[WARN] logger_test::writeOneOfEach() | a warning w",
          "[DEBUG] logger_test::writeOneOfEach() | a debug line"}},
    };
    for (const auto& c : cases) {
        handler.lines.clear();
        Logger::SetLogLevel(c.level);
        writeOneOfEach();
        std::vector<std::string> texts;
        for (const auto& l : handler.lines)
            texts.push_back(l.text);
        EXPECT_EQ(texts, c.expected) << "level " << static_cast<int>(c.level);
    }
}

TEST_F(LoggerTest, HandlerReceivesLevelAndLength)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    MSC_WARN("x");
    ASSERT_EQ(handler.lines.size(), 1u);
    EXPECT_EQ(handler.lines[0].level, Level::LOG_WARN);
    EXPECT_EQ(handler.lines[0].reportedLength, handler.lines[0].text.size());
}

TEST_F(LoggerTest, LongLinesAreCutBelowTheBufferSize)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    const std::string huge(120000, 'z');
    MSC_DEBUG("%s", huge.c_str());
    ASSERT_EQ(handler.lines.size(), 1u);
    EXPECT_EQ(handler.lines[0].text.size(), Logger::bufferSize - 1);
    EXPECT_EQ(handler.lines[0].text.rfind("[DEBUG] logger_test::", 0), 0u);
}

TEST_F(LoggerTest, NoHandlerMeansNoOutputAndNoCrash)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    Logger::SetHandler(nullptr);
    MSC_ERROR("dropped");
    EXPECT_TRUE(handler.lines.empty());
}

TEST_F(LoggerTest, LinesOfTwoThreadsNeverMix)
{
    Logger::SetLogLevel(Level::LOG_DEBUG);
    auto writer = [](char fill) {
        const std::string body(40000, fill);
        for (int i = 0; i < 200; ++i)
            MSC_DEBUG("%s", body.c_str());
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    ASSERT_EQ(handler.lines.size(), 400u);
    for (const auto& line : handler.lines) {
        const std::string body = line.text.substr(line.text.find("| ") + 2);
        ASSERT_EQ(body.size(), 40000u);
        EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "a line holds bytes of both threads";
    }
}

// A handler taken away while other threads log may be destroyed as soon as the change returns:
// no line reaches it afterwards (under the sanitizer a late line is a use after free; without it,
// the destroyed handler's flag says so).
TEST(LoggerHandlerChange, AReplacedHandlerIsNeverCalledOnceTheChangeReturns)
{
    struct ShortLivedHandler : Logger::LogHandlerInterface {
        void OnLog(Level, char* payload, size_t len) override
        {
            EXPECT_TRUE(alive.load()) << "a line reached a handler after it was replaced";
            std::lock_guard<std::mutex> lock(mutex);
            lines.emplace_back(payload, len);
        }
        std::atomic<bool> alive{true};
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    Logger::SetLogLevel(Level::LOG_DEBUG);
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&writing] {
            while (writing.load())
                MSC_DEBUG("a line of some length so that handling it takes a while %d", 42);
        });
    int handled = 0;
    for (int round = 0; round < 300; ++round) {
        auto handler = std::make_unique<ShortLivedHandler>();
        Logger::SetHandler(handler.get());
        while (true) {
            std::lock_guard<std::mutex> lock(handler->mutex);
            if (!handler->lines.empty())
                break;
        }
        Logger::SetHandler(round % 2 ? nullptr : &otherHandler());
        handler->alive.store(false);
        handled += static_cast<int>(handler->lines.size());
        handler.reset();
    }
    writing.store(false);
    for (std::thread& writer : writers)
        writer.join();
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Level::LOG_NONE);
    EXPECT_GE(handled, 300);
}

TEST(LoggerDefaultHandler, PrintsTheLineToStandardOutput)
{
    Logger::SetDefaultHandler();
    Logger::SetLogLevel(Level::LOG_ERROR);
    testing::internal::CaptureStdout();
    MSC_ERROR("visible %d", 7);
    MSC_DEBUG("hidden");
    const std::string out = testing::internal::GetCapturedStdout();
    Logger::SetHandler(nullptr);
    Logger::SetLogLevel(Level::LOG_NONE);
    EXPECT_EQ(out, "[ERROR] logger_test::TestBody() | visible 7\n");
}

} // namespace
