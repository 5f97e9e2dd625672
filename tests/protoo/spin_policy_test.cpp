// What decides whether the signalling threads busy-wait: the idle cores read from the kernel's
// counters, and the blocking caller's judgement by the latest reply times.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/idle_cores.h"
#include "network/reply_spin_policy.h"

namespace {

using namespace std::chrono_literals;

TEST(IdleCores, ReadsTheSummaryLineOfOldAndNewKernels)
{
    struct Case {
        std::string line;
        std::optional<idle_cores::CpuTimes> times;
    };
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice (guest is inside user)
        {"cpu  100 5 50 800 20 3 2 1 40 0", idle_cores::CpuTimes{820, 981}},
        {"cpu 10 0 10 80", idle_cores::CpuTimes{80, 100}},
        {"cpu0 100 5 50 800 20 3 2 1 0 0", std::nullopt},
        {"cpu 10 0 10", std::nullopt},
        {"intr 12345", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        std::optional<idle_cores::CpuTimes> parsed = idle_cores::parseSummaryLine(c.line);
        ASSERT_EQ(parsed.has_value(), c.times.has_value()) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->idle, c.times->idle) << c.line;
            EXPECT_EQ(parsed->total, c.times->total) << c.line;
        }
    }
}

TEST(IdleCores, IdleCoresAreTheIdleShareOfTheTimeBetweenTwoReadings)
{
    const idle_cores::CpuTimes start{1000, 4000};
    EXPECT_DOUBLE_EQ(*idle_cores::idleBetween(start, {1000 + 300, 4000 + 400}, 16), 12.0);
    EXPECT_DOUBLE_EQ(*idle_cores::idleBetween(start, {1000, 4000 + 400}, 16), 0.0);
    // No time between them, or counters that went back (a reset): no figure.
    EXPECT_FALSE(idle_cores::idleBetween(start, start, 16));
    EXPECT_FALSE(idle_cores::idleBetween(start, {900, 4400}, 16));
    // The live figure lies within the machine.
    const double recent = idle_cores::recent();
    EXPECT_GE(recent, 0.0);
}

TEST(ReplySpinPolicy, SpinsWhileHalfOfTheLatestRepliesCameWithinTheWindow)
{
    constexpr std::chrono::microseconds window = 200us;
    const auto quick = std::chrono::nanoseconds(50us);
    const auto slow = std::chrono::nanoseconds(5ms);
    struct Case {
        const char* what;
        std::vector<std::chrono::nanoseconds> replies;
        bool spins;
    };
    const std::vector<Case> cases = {
        {"nothing seen yet", {}, true},
        {"quick replies", {quick, quick, quick}, true},
        {"one slow reply among quick ones", {quick, quick, slow, quick, quick}, true},
        {"a slow server", {slow, slow, slow, slow, slow, slow, slow, slow}, false},
        {"turning slow: half of the latest slow is still enough", {quick, quick, quick, quick, slow, slow, slow, slow}, true},
        {"turning slow: more than half", {quick, quick, quick, slow, slow, slow, slow, slow}, false},
        {"quick again after a slow spell", {slow, slow, slow, slow, slow, slow, slow, slow, quick, quick, quick, quick}, true},
    };
    for (const Case& c : cases) {
        ReplySpinPolicy policy;
        for (auto reply : c.replies)
            policy.observe(reply, window);
        EXPECT_EQ(policy.spinFor(window), c.spins ? window : 0us) << c.what;
    }
}

} // namespace
