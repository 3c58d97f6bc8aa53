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
    const auto wakeAt = deadline - awakeStretch;
    const auto now = Clock::now();

    n.objects.clear();
    n.objects.push_back (n.event);

    for (const auto& h : handles)
        n.objects.push_back ((HANDLE) h.value);

    if (wakeAt > now)
    {
        // Relative due times are negative, in units of 100 ns.
        LARGE_INTEGER due;
        due.QuadPart = -std::chrono::duration_cast<std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>> (wakeAt - now).count();

        if (n.timer != nullptr && SetWaitableTimer (n.timer, &due, 0, nullptr, nullptr, FALSE))
            n.objects.push_back (n.timer);

        const auto timeoutMs = n.objects.back() == n.timer || deadline == Clock::time_point::max()
                                   ? INFINITE
                                   : (DWORD) std::chrono::duration_cast<std::chrono::milliseconds> (wakeAt - now).count();
        const auto result = WaitForMultipleObjects ((DWORD) n.objects.size(), n.objects.data(), FALSE, timeoutMs);

        if (result >= WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + (DWORD) n.objects.size() && n.objects[result - WAIT_OBJECT_0] != n.timer)
            return false;
    }
    else if (WaitForMultipleObjects ((DWORD) n.objects.size(), n.objects.data(), FALSE, 0) < WAIT_OBJECT_0 + (DWORD) n.objects.size())
    {
        return false;
    }

    if (whileEarly != nullptr)
        whileEarly();

    while (Clock::now() < deadline)
        std::this_thread::yield();

    return true;
}
} // namespace PacingClock
