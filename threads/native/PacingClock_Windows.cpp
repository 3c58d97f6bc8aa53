#include "threads/PacingClock.h"

#include <thread>

// <windows.h> first: the others build on it.
#include <windows.h>

#include <mmsystem.h>

namespace PacingClock
{
namespace
{
    // Not in every SDK's headers; Windows 10 1803 and later know it.
    constexpr DWORD highResolutionTimer = 0x00000002;

    // A waitable timer may still wake a little late, and the scheduler adds
    // its own delay: the last stretch is waited out awake, so that the mean
    // period stays close to the interval.
    constexpr std::chrono::microseconds awakeStretch { 500 };
}

struct Waiter::Native
{
    // Windows wakes sleeping threads on its timer interrupt, every 15.6 ms by
    // default; a 1 ms period, asked for as long as the waiter exists, makes
    // the timer's fallback that fine.
    Native()
        : periodSet (timeBeginPeriod (1) == TIMERR_NOERROR)
        , timer (CreateWaitableTimerExW (nullptr, nullptr, highResolutionTimer, TIMER_ALL_ACCESS))
        , event (CreateEventW (nullptr, FALSE, FALSE, nullptr))
    {
        if (timer == nullptr)
            timer = CreateWaitableTimerExW (nullptr, nullptr, 0, TIMER_ALL_ACCESS);
    }

    ~Native()
    {
        if (timer != nullptr)
            CloseHandle (timer);

        if (event != nullptr)
            CloseHandle (event);

        if (periodSet)
            timeEndPeriod (1);
    }

    const bool periodSet;
    HANDLE timer;
    const HANDLE event;
    std::vector<HANDLE> objects;
};

Waiter::Waiter()
    : native (std::make_unique<Native>())
{
}

Waiter::~Waiter() = default;

void Waiter::wake()
{
    SetEvent (native->event);
}

bool Waiter::wait (Clock::time_point deadline, const std::vector<WaitHandle>& handles, const std::function<void()>& whileEarly)
{
    auto& n = *native;
    const auto forever = deadline == Clock::time_point::max();
    const auto wakeAt = forever ? deadline : deadline - awakeStretch;

    n.objects.clear();
    n.objects.push_back (n.event);

    for (const auto& h : handles)
        n.objects.push_back ((HANDLE) h.value);

    auto waitedOn = n.objects.size();

    for (;;)
    {
        const auto now = Clock::now();

        if (now >= wakeAt)
        {
            if (WaitForMultipleObjects ((DWORD) waitedOn, n.objects.data(), FALSE, 0) < WAIT_OBJECT_0 + (DWORD) waitedOn)
                return false;

            break;
        }

        n.objects.resize (waitedOn);
        auto timeoutMs = INFINITE;

        if (! forever)
        {
            // Relative due times are negative, in units of 100 ns.
            LARGE_INTEGER due;
            due.QuadPart = -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>> (wakeAt - now).count();

            if (n.timer != nullptr && SetWaitableTimer (n.timer, &due, 0, nullptr, nullptr, FALSE))
                n.objects.push_back (n.timer);
            else
                timeoutMs = (DWORD) std::chrono::duration_cast<std::chrono::milliseconds> (wakeAt - now).count();
        }

        const auto result = WaitForMultipleObjects ((DWORD) n.objects.size(), n.objects.data(), FALSE, timeoutMs);

        if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + (DWORD) waitedOn)
            return false;

        // A handle that is no longer valid fails every wait: the sends are
        // looked at on time anyway, so the wait goes on without them.
        if (result == WAIT_FAILED && waitedOn > 1)
            waitedOn = 1;

        // Otherwise the timer fired or the time ran out. A timer that fired
        // after an earlier wait had ended may still be signalled (Wine keeps
        // it so even once armed again): its wake counts once the clock agrees.
    }

    if (whileEarly != nullptr)
        whileEarly();

    while (Clock::now() < deadline)
        std::this_thread::yield();

    return true;
}
} // namespace PacingClock
