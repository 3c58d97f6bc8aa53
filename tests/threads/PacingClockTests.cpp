#include "threads/PacingClock.h"

#include <future>
#include <gtest/gtest.h>
#include <thread>

using PacingClock::Clock;
using namespace std::chrono_literals;

TEST (PacingClock, AWaitEndsAtItsDeadlineOrAtAWakeEvenAfterATimerFiredWithNobodyWaiting)
{
    // Shared with the waiting thread, which a failing test cannot join.
    struct State
    {
        PacingClock::Waiter waiter;
        std::atomic<bool> woken { false };
    };
    const auto state = std::make_shared<State>();
    auto& waiter = state->waiter;

    const auto deadline = Clock::now() + 5ms;
    EXPECT_TRUE (waiter.wait (deadline, {}));
    EXPECT_GE (Clock::now(), deadline);

    // Woken before it begins, this wait ends at once, leaving its timer armed
    // to fire while nobody waits.
    waiter.wake();
    EXPECT_FALSE (waiter.wait (Clock::now() + 10ms, {}));
    std::this_thread::sleep_for (40ms);

    // A wait without a deadline ends at the next wake, and only then.
    auto forever = std::async (std::launch::async, [state]
                               { return state->waiter.wait (Clock::time_point::max(), {}) || ! state->woken; });
    std::this_thread::sleep_for (50ms);
    state->woken = true;
    waiter.wake();

    if (forever.wait_for (5s) != std::future_status::ready)
    {
        ADD_FAILURE() << "a wait without a deadline did not end at a wake";
        new auto(std::move (forever)); // left running: its future would join it
        return;
    }

    EXPECT_FALSE (forever.get()) << "the wait ended before the wake, or said its deadline had come";
}
