#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

/**
    The clock and the wait of a pacing thread.

    A pacing thread serves several ports: it waits until the next slice of
    any of them is due, or until a port it has written to can go on, in one
    wait. The platform file makes the wait as precise as the system allows
    (the system's default sleeps wake tens of microseconds late on Linux,
    whole milliseconds on Windows), and wakes it once for everything that is
    due together.
*/
namespace PacingClock
{
using Clock = std::chrono::steady_clock;

/** Something a pacing thread can wait on besides its timer: on Linux a file
    descriptor and the poll() events awaited on it, on Windows a HANDLE that
    becomes signalled. */
struct WaitHandle
{
    std::intptr_t value = -1;
    short events = 0;
};

/** The timed wait of one pacing thread. Created on any thread; wait() is
    called on the pacing thread only, wake() from anywhere. */
class Waiter final
{
public:
    Waiter();
    ~Waiter();

    /** Returns once `deadline` has come (never before it, and as little
        after it as the system allows), or earlier once one of `handles` is
        ready or wake() has been called since the last return. Returns true
        when the deadline has come.

        The thread wakes a little before the deadline and waits out the rest
        awake; `whileEarly`, if given, is called once then, so that work
        that must be done before the deadline takes that time instead. */
    bool wait (Clock::time_point deadline, const std::vector<WaitHandle>& handles, const std::function<void()>& whileEarly = {});

    /** Ends the wait under way, or the next one, at once. */
    void wake();

private:
    struct Native;
    std::unique_ptr<Native> native;

    Waiter (const Waiter&) = delete;
    Waiter& operator= (const Waiter&) = delete;
};
} // namespace PacingClock
