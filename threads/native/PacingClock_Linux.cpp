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
    // the thread still runs again a little after it fires: the time it takes
    // to be scheduled. The timer is armed that much before the deadline, as
    // learnt from the last wakes, and the rest is waited out awake: a short
    // stretch, capped, so the wait costs little processor time. What is
    // learnt is the usual lateness, the median: a wake held up by a busy
    // machine moves it no more than a prompt one, so the thread does not
    // spin longer for every wake because a few came late.
    constexpr std::chrono::nanoseconds firstLateness { 30000 }, mostLateness { 200000 }, learningStep { 2000 };

    itimerspec absolute (Clock::time_point when)
    {
        // steady_clock is CLOCK_MONOTONIC.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds> (when.time_since_epoch()).count();
        itimerspec spec {};
        spec.it_value.tv_sec = (time_t) (ns / 1000000000);
        spec.it_value.tv_nsec = (long) (ns % 1000000000);

        // Zero would disarm the timer.
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;

        return spec;
    }

    void drain (int fd)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto r = read (fd, &count, sizeof (count));
    }

    std::chrono::nanoseconds learn (std::chrono::nanoseconds lateness, std::chrono::nanoseconds late)
    {
        return std::clamp (late > lateness ? lateness + learningStep : lateness - learningStep, std::chrono::nanoseconds (0), mostLateness);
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

    const int timer, event;
    std::chrono::nanoseconds lateness = firstLateness;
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

    for (;;)
    {
        const auto armAt = deadline - n.lateness;

        if (Clock::now() >= armAt)
        {
            doEarlyWork();

            // Reading the clock costs no system call: the stretch left, no
            // longer than the learnt lateness, is waited out awake.
            while (Clock::now() < deadline)
            {
            }

            return true;
        }

        const auto spec = absolute (armAt);
        timerfd_settime (n.timer, TFD_TIMER_ABSTIME, &spec, nullptr);

        n.descriptors.clear();
        n.descriptors.push_back ({ n.timer, POLLIN, 0 });
        n.descriptors.push_back ({ n.event, POLLIN, 0 });

        for (const auto& h : handles)
            n.descriptors.push_back ({ (int) h.value, h.events, 0 });

        if (poll (n.descriptors.data(), (nfds_t) n.descriptors.size(), -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        if ((n.descriptors[1].revents & POLLIN) != 0)
        {
            drain (n.event);
            return false;
        }

        if (std::any_of (n.descriptors.begin() + 2, n.descriptors.end(), [] (const pollfd& d)
                         { return d.revents != 0; }))
            return false;

        // Arming the timer again clears its count: it is not read. What is
        // learnt is how late the thread is ready for the deadline, its early
        // work done.
        if ((n.descriptors[0].revents & POLLIN) != 0)
        {
            doEarlyWork();
            const auto ready = std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - armAt);
            n.lateness = learn (n.lateness, std::max (std::chrono::nanoseconds (0), ready));
        }
    }
}
} // namespace PacingClock
