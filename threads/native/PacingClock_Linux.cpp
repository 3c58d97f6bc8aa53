#include "threads/PacingClock.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace PacingClock
{
namespace
{
    // An absolute timerfd is not stretched by the thread's timer slack, but
    // the thread still runs again a while after it fires: the time it takes
    // to be scheduled, which on an idle machine (or a virtual one) is long and
    // varies much. A thread that has just run is scheduled again much sooner
    // and more evenly. So the thread sleeps twice: first until a while before
    // the deadline, then, having done its early work, for a short stretch up
    // to a little before it, and waits out the rest awake. Each timer is armed
    // by as much as nine wakes in ten of its kind were late, so that slices
    // seldom leave late, while the stretch waited out awake, which costs
    // processor time, stays short; a wake held up by a busy machine raises
    // that by one step only.
    constexpr std::chrono::nanoseconds firstLead { 100000 }, firstShortLead { 30000 }, mostLead { 300000 };
    constexpr std::chrono::nanoseconds stepDown { 1000 }, stepUp { 9 * stepDown };
    constexpr std::chrono::nanoseconds shortestSecondSleep { 20000 };

    itimerspec absolute (Clock::time_point when)
    {
        // steady_clock is CLOCK_MONOTONIC.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (when.time_since_epoch()).count();
        itimerspec setting {};
        setting.it_value.tv_sec = (time_t) (ns / 1000000000);
        setting.it_value.tv_nsec = (long) (ns % 1000000000);

        // Zero would disarm the timer.
        if (setting.it_value.tv_sec == 0 && setting.it_value.tv_nsec == 0)
            setting.it_value.tv_nsec = 1;

        return setting;
    }

    void drain (int fd)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto r = read (fd, &count, sizeof (count));
    }

    std::chrono::nanoseconds learn (std::chrono::nanoseconds lead, std::chrono::nanoseconds late)
    {
        return std::clamp (late > lead ? lead + stepUp : lead - stepDown, std::chrono::nanoseconds (0), mostLead);
    }
}

struct Waiter::Native
{
    Native()
        : timer (timerfd_create (CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
        , event (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }

    ~Native()
    {
        close (timer);
        close (event);
    }

    /** How a sleep ended. */
    enum class Woken
    {
        timer,
        other // the event, a handle, or an error
    };

    Woken sleepUntil (Clock::time_point when, const std::vector<WaitHandle>& handles)
    {
        const auto setting = absolute (when);
        timerfd_settime (timer, TFD_TIMER_ABSTIME, &setting, nullptr);

        descriptors.clear();
        descriptors.push_back ({ timer, POLLIN, 0 });
        descriptors.push_back ({ event, POLLIN, 0 });

        for (const auto& h : handles)
            descriptors.push_back ({ (int) h.value, h.events, 0 });

        while (poll (descriptors.data(), (nfds_t) descriptors.size(), -1) < 0)
            if (errno != EINTR)
                return Woken::other;

        if ((descriptors[1].revents & POLLIN) != 0)
        {
            drain (event);
            return Woken::other;
        }

        if (std::any_of (descriptors.begin() + 2, descriptors.end(), [] (const pollfd& d)
                         { return d.revents != 0; }))
            return Woken::other;

        // Arming the timer again clears its count: it is not read.
        return (descriptors[0].revents & POLLIN) != 0 ? Woken::timer : Woken::other;
    }

    const int timer, event;
    std::chrono::nanoseconds lead = firstLead, shortLead = firstShortLead;
    std::vector<pollfd> descriptors;
};

Waiter::Waiter()
    : native (std::make_unique<Native>())
{
}

Waiter::~Waiter() = default;

void Waiter::wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] const auto r = write (native->event, &one, sizeof (one));
}

bool Waiter::wait (Clock::time_point deadline, const std::vector<WaitHandle>& handles, const std::function<void()>& whileEarly)
{
    auto& n = *native;
    auto earlyWorkDone = whileEarly == nullptr;
    const auto doEarlyWork = [&]
    {
        if (! earlyWorkDone)
            whileEarly();

        earlyWorkDone = true;
    };
    const auto late = [] (Clock::time_point since)
    {
        return std::max (std::chrono::nanoseconds (0), std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - since));
    };

    for (;;)
    {
        const auto shortSleepUntil = deadline - n.shortLead;
        const auto firstSleepUntil = shortSleepUntil - n.lead;

        if (Clock::now() < firstSleepUntil)
        {
            if (n.sleepUntil (firstSleepUntil, handles) != Native::Woken::timer)
                return false;

            n.lead = learn (n.lead, late (firstSleepUntil));
            continue;
        }

        doEarlyWork();

        if (Clock::now() < shortSleepUntil - shortestSecondSleep)
        {
            if (n.sleepUntil (shortSleepUntil, handles) != Native::Woken::timer)
                return false;

            n.shortLead = learn (n.shortLead, late (shortSleepUntil));
        }

        // Reading the clock costs no system call: the stretch left is waited
        // out awake.
        while (Clock::now() < deadline)
        {
        }

        return true;
    }
}
} // namespace PacingClock
