#include "SlicePacer.h"
#include "FirmwareItem.h"

#include <algorithm>

using PacingClock::Clock;

namespace
{
// How close after the first deadline of a wake another must be to be served in it.
constexpr std::chrono::microseconds inStep { 200 };
}

/** The pacing thread's own state of one transfer. */
struct SlicePacer::Running
{
    std::shared_ptr<Transfer> transfer;
    size_t next = 0; // the next slice
    Clock::time_point due; // when the next slice, or the last check, may go
    bool sending = false; // a slice is on its way
    bool blocked = false; // its port is still busy with a slice of a stopped transfer
    bool ended = false;
    std::vector<MidiOutputPort::SendProgress> progress; // of the slice on its way, per output
    Clock::time_point lookAt; // when the slice on its way is looked at again

    void post (Event event, const PortFailure& failure = {})
    {
        ended = ended || event != Event::slice;

        if (! transfer->stopped && transfer->report != nullptr)
            transfer->report (event, failure);
    }

    bool allFinished() const
    {
        return std::all_of (progress.begin(), progress.end(), [] (const auto& p)
                            { return p.finished; });
    }

    /** When the thread has next to look at this transfer, if at a moment. */
    Clock::time_point nextLook() const
    {
        if (sending)
            return lookAt;

        return blocked ? Clock::time_point::max() : due;
    }

    void planLook()
    {
        lookAt = Clock::time_point::max();

        for (const auto& p : progress)
            if (! p.finished)
                lookAt = std::min (lookAt, p.checkBy);

        // A port that knows when it took the slice from its start (an
        // in-process one) has nothing to tell before the next slice is due:
        // the slice is settled then, in the same wake.
        if (! transfer->stopped && ! progress.empty() && progress[0].handedOver.has_value())
            lookAt = std::max (lookAt, *progress[0].handedOver + transfer->interval);
    }
};

//==============================================================================
SlicePacer::SlicePacer()
    : thread ([this]
              { run(); })
{
}

SlicePacer::~SlicePacer()
{
    {
        const std::lock_guard<std::mutex> l (lock);
        quitting = true;
    }

    waiter.wake();
    thread.join();
}

void SlicePacer::add (std::shared_ptr<Transfer> transfer)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        added.push_back (std::move (transfer));
    }

    waiter.wake();
}

//==============================================================================
void SlicePacer::run()
{
    std::vector<Running> running;
    std::vector<PacingClock::WaitHandle> handles;

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> l (lock);

            if (quitting)
                break;

            for (auto& transfer : added)
            {
                Running r;
                r.due = firstDue (running, Clock::now(), transfer->interval);
                r.transfer = std::move (transfer);
                running.push_back (std::move (r));
            }

            added.clear();
        }

        const auto now = Clock::now();

        for (auto& r : running)
            if (r.sending)
                carryOn (r, now);

        for (auto& r : running)
            if (! r.sending && ! r.ended)
                step (r, running, now);

        running.erase (std::remove_if (running.begin(), running.end(), [] (const Running& r)
                                       { return r.ended; }),
                       running.end());

        auto wakeAt = Clock::time_point::max();
        handles.clear();

        for (const auto& r : running)
        {
            wakeAt = std::min (wakeAt, r.nextLook());

            for (const auto& p : r.progress)
                if (r.sending && ! p.finished && p.readyWhen.has_value())
                    handles.push_back (*p.readyWhen);
        }

        // Transfers due a moment after the first are served in the same wake,
        // at the last of their deadlines: none goes early, the first goes late
        // once by that moment, and from then on their schedules keep in step.
        // Left apart, each would take a wake of its own, and drift further
        // apart with every slice by the time it takes to serve the one before.
        if (wakeAt != Clock::time_point::max())
        {
            const auto served = wakeAt + inStep;

            for (const auto& r : running)
                if (const auto next = r.nextLook(); next > wakeAt && next <= served)
                    wakeAt = next;
        }

        // A slice that is settled only when its port's next one is due is
        // settled while the thread waits out the last stretch before that,
        // so that the next slices go at the deadline itself.
        waiter.wait (wakeAt, handles, [&]
                     {
                         for (auto& r : running)
                             if (r.sending && r.lookAt <= wakeAt)
                                 carryOn (r, wakeAt); });
    }

    // Given up: what a port has taken of a slice may still go out, nothing more.
    for (auto& r : running)
        if (r.sending)
            for (size_t i = 0; i < r.progress.size(); ++i)
                if (! r.progress[i].finished)
                    r.transfer->outputs[i]->abandonSend();
}

Clock::time_point SlicePacer::firstDue (const std::vector<Running>& running, Clock::time_point now, std::chrono::microseconds interval) const
{
    const auto first = now + interval;

    for (const auto& r : running)
    {
        if (r.ended || r.transfer->stopped)
            continue;

        std::optional<Clock::time_point> next;

        if (! r.sending)
            next = r.due;
        else if (! r.progress.empty() && r.progress[0].handedOver.has_value())
            next = *r.progress[0].handedOver + r.transfer->interval;

        if (next.has_value())
        {
            // The first of that transfer's coming steps that leaves a whole
            // interval from now.
            if (*next < first)
                *next += ((first - *next) + interval - Clock::duration (1)) / interval * interval;

            return *next;
        }
    }

    return first;
}

void SlicePacer::carryOn (Running& r, Clock::time_point now)
{
    for (size_t i = 0; i < r.progress.size(); ++i)
    {
        auto& p = r.progress[i];

        if (! p.finished && (now >= r.lookAt || p.readyWhen.has_value()))
            p = r.transfer->outputs[i]->continueSend();
    }

    if (r.allFinished())
        finishSlice (r);
    else
        r.planLook();
}

void SlicePacer::finishSlice (Running& r)
{
    r.sending = false;

    if (r.transfer->stopped)
    {
        r.ended = true;
        return;
    }

    for (const auto& p : r.progress)
    {
        if (p.failure.failed())
        {
            r.post (Event::failed, p.failure);
            return;
        }
    }

    // The next slice may go one interval after this one was handed to the
    // port, and no earlier: a late slice moves the schedule on.
    ++r.next;
    r.due = r.progress[0].handedOver.value_or (Clock::now()) + r.transfer->interval;
    r.post (Event::slice);
}

void SlicePacer::step (Running& r, const std::vector<Running>& running, Clock::time_point now) const
{
    auto& t = *r.transfer;

    if (t.stopped)
    {
        r.ended = true;
        return;
    }

    if (now < r.due)
        return;

    if (t.outputs.empty())
    {
        r.post (Event::failed, t.notOpen);
        return;
    }

    for (auto& output : t.outputs)
    {
        if (! output->isPresent())
        {
            r.post (Event::failed, { PortFailure::Kind::unplugged, "the system no longer lists the port" });
            return;
        }
    }

    if (r.next >= t.numSlices)
    {
        r.post (Event::complete);
        return;
    }

    // One send at a time on a port: a transfer started again while a slice
    // of the one before is on its way waits for that slice.
    r.blocked = std::any_of (running.begin(), running.end(), [&] (const Running& other)
                             { return &other != &r && other.sending
                                      && std::any_of (other.transfer->outputs.begin(), other.transfer->outputs.end(), [&] (const auto& o)
                                                      { return std::find (t.outputs.begin(), t.outputs.end(), o) != t.outputs.end(); }); });

    if (r.blocked)
        return;

    const auto slice = FirmwareItem::sliceOf (*t.image, t.sliceBytes, (int) r.next);
    r.progress.assign (t.outputs.size(), {});

    // Every output of the transfer gets the slice, even after one has
    // failed, so that one failing unit does not cut another's image short.
    for (size_t i = 0; i < t.outputs.size() && ! t.stopped; ++i)
        r.progress[i] = t.outputs[i]->beginSend (slice.data, slice.size, t.stallLimit);

    r.sending = true;

    if (r.allFinished())
        finishSlice (r);
    else
        r.planLook();
}
