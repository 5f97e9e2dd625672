// LoopBusyPoll: the loop stays awake for its window after each keepAwake and then sleeps again.

#include <chrono>
#include <functional>

#include <gtest/gtest.h>
#include <uv.h>

#include "common/loop_busy_poll.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a loop whose only handle is the poller runs before it has nothing left to do (the
// poller active keeps it running; stopped, the loop ends).
struct PollRun {
    bool awakeBefore;
    Clock::duration ran;
};

PollRun keepAwakeAndRun(std::chrono::microseconds window, int calls, std::function<bool()> pays = nullptr)
{
    uv_loop_t loop;
    uv_loop_init(&loop);
    PollRun run{};
    {
        LoopBusyPoll poll(&loop, window, std::move(pays));
        for (int i = 0; i < calls; ++i) {
            poll.keepAwake();
        }
        run.awakeBefore = poll.isAwake();
        const auto start = Clock::now();
        uv_run(&loop, UV_RUN_DEFAULT);
        run.ran = Clock::now() - start;
        EXPECT_FALSE(poll.isAwake());
    }
    // The handle's close completes.
    uv_run(&loop, UV_RUN_DEFAULT);
    EXPECT_EQ(uv_loop_close(&loop), 0);
    return run;
}

TEST(LoopBusyPoll, TheLoopStaysAwakeForTheWindowThenStops)
{
    const PollRun awake = keepAwakeAndRun(20ms, 3);
    EXPECT_TRUE(awake.awakeBefore);
    EXPECT_GE(awake.ran, 20ms);
    // Stopped by itself, not by anything else: a loop that spins on is what this guards against.
    EXPECT_LT(awake.ran, 5s);

    const PollRun off = keepAwakeAndRun(0us, 1);
    EXPECT_FALSE(off.awakeBefore);
    EXPECT_LT(off.ran, 20ms);
}

TEST(LoopBusyPoll, StaysAsleepWhilePollingDoesNotPay)
{
    int asked = 0;
    const PollRun busyMachine = keepAwakeAndRun(20s, 3, [&] {
        ++asked;
        return false;
    });
    EXPECT_FALSE(busyMachine.awakeBefore);
    EXPECT_EQ(asked, 3);
    // A window of 20 s would have kept the loop running that long.
    EXPECT_LT(busyMachine.ran, 5s);

    const PollRun idleMachine = keepAwakeAndRun(20ms, 1, [] { return true; });
    EXPECT_TRUE(idleMachine.awakeBefore);
    EXPECT_GE(idleMachine.ran, 20ms);
}

} // namespace
