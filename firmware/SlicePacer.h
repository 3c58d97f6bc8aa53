#pragma once

#include "midi/MidiManager.h"
#include "threads/PacingClock.h"

#include <functional>
#include <mutex>
#include <thread>

/**
    One thread that paces the slices of every transfer given to it: those of
    an update, one per port, side by side.

    Each transfer has a schedule of its own: a slice begins at least one
    interval after the one before it was handed over to the port, and a late
    slice moves that transfer's schedule on; it is never made up with a
    burst. The thread waits for all of them in one wait: until the next slice
    of any transfer is due, or until a port it has written to can go on, and
    writes the slices that are due together back to back. A transfer that
    begins while others run takes the step of theirs, so that one wake serves
    them all.

    Before each slice the thread asks the system whether each port of the
    transfer is still there, and once more after the last one before the
    transfer counts as complete. A send that its port does not take within
    the transfer's stall limit fails the transfer.

    Created and destroyed on one thread (the message thread); the thread
    starts with the pacer and is joined by its destructor, which gives up the
    sends under way instead of waiting for them.
*/
class SlicePacer final
{
public:
    /** What a transfer reports: a slice handed over, or its end. */
    enum class Event
    {
        slice,
        complete,
        failed
    };

    /** One transfer. Set up before it is added, and read afterwards by the
        pacing thread alone, but for `stopped`. */
    struct Transfer
    {
        std::shared_ptr<const juce::MemoryBlock> image;
        std::vector<std::shared_ptr<MidiManager::Output>> outputs;
        PortFailure notOpen; // why there are no outputs
        int sliceBytes = 0;
        size_t numSlices = 0;
        std::chrono::microseconds interval {};
        std::chrono::milliseconds stallLimit {};

        /** Called on the pacing thread, after each slice and once at the end;
            the failure when the transfer failed. Not called once stopped. */
        std::function<void (Event, const PortFailure&)> report;

        /** Set from any thread to stop the transfer: no slice begins after
            it, a slice on its way is finished, and nothing more is reported. */
        std::atomic<bool> stopped { false };
    };

    /** Starts the thread. */
    SlicePacer();

    /** Joins the thread; sends under way are given up. */
    ~SlicePacer();

    /** Begins pacing a transfer: its first slice goes one interval from now,
        or a little later in step with the transfers already running. */
    void add (std::shared_ptr<Transfer> transfer);

private:
    struct Running;

    void run();
    PacingClock::Clock::time_point firstDue (const std::vector<Running>& running, PacingClock::Clock::time_point now, std::chrono::microseconds interval) const;
    static void carryOn (Running& r, PacingClock::Clock::time_point now);
    static void finishSlice (Running& r);
    void step (Running& r, const std::vector<Running>& running, PacingClock::Clock::time_point now) const;

    std::mutex lock;
    std::vector<std::shared_ptr<Transfer>> added; // guarded by `lock`
    bool quitting = false; // guarded by `lock`
    PacingClock::Waiter waiter;

    // Last, so that everything it uses exists before it runs.
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlicePacer)
};
