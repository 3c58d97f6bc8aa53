/*
 * Simulates a multi-processor unit receiving firmware as MIDI SysEx. receive() feeds each
 * processor's bytes through a per-port parser that assembles messages, validates finished firmware
 * images and answers identity requests, recording timing, pacing and fault statistics on the way.
 * Replies and disconnects go out through a Connection that is called outside the mutex and
 * counted, so setConnection can wait for calls in flight. A thread started on demand restarts the
 * unit once an update has settled, judging each port's images since the last marks, or walks it
 * into its update mode by unplugging and replugging ports. All state shares one mutex, and
 * unitStateChanged wakes the thread when a setting changes.
 */
#include "SimulatedZarvik.h"

#include "control/VersionQuery.h"
#include "firmware/FirmwareImageValidator.h"
#include "firmware/ZarvikUnit.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

namespace
{
constexpr uint8_t sysexStart = 0xf0;
constexpr uint8_t sysexEnd = 0xf7;

static_assert (SimulatedZarvik::numProcessors == ZarvikUnit::numProcessors);

const std::vector<uint8_t> identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

// CPU time of the calling thread, not wall time, so cpuSeconds measures the parsing work itself
// and not time spent blocked.
double threadCpuSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

// Universal SysEx (non-real-time 7E, real-time 7F) carries device
// inquiries, never firmware.
bool isUniversal (const std::vector<uint8_t>& message)
{
    // Needs only the first two bytes, so receive() can test a buffer's start by passing just
    // those.
    return message.size() > 1 && (message[1] == 0x7e || message[1] == 0x7f);
}

// A 7-bit byte near the middle changes: the framing stays, so the image
// still ends where it should, and its HEX checksum no longer holds.
void alterDataByte (std::vector<uint8_t>& bytes)
{
    // The search starts at the middle and wraps: with 10 bytes it tries indices 5 to 9, then 0 to
    // 4, and flips the lowest bit of the first byte below 0x80, so F0 and F7 are never touched.
    // With no such byte the buffer stays as it is.
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        auto& b = bytes[(bytes.size() / 2 + i) % bytes.size()];

        if (b < 0x80)
        {
            b ^= 0x01;
            return;
        }
    }
}
}

std::string SimulatedZarvik::getPortName (int processor)
{
    // Out-of-range processors give an empty name rather than throwing, unlike portFor.
    if (processor < 0 || processor >= numProcessors)
        return {};

    return ZarvikUnit::processors[(size_t) processor].portName;
}

int SimulatedZarvik::findProcessor (const std::string& portName)
{
    const auto processor = ZarvikUnit::processorOfPort (portName);
    // -1 for a name that belongs to no processor.
    return processor.has_value() ? (int) *processor : -1;
}

uint8_t SimulatedZarvik::getImageProcessorByte (int processor)
{
    // at() throws std::out_of_range for a bad index.
    return ZarvikUnit::processors.at ((size_t) processor).imageByte;
}

SimulatedZarvik::SimulatedZarvik()
{
    // The versions that the unit leaves the factory with, older than the updater's.
    const std::array<std::array<uint8_t, 4>, numProcessors> versions { { { 0, 0, 3, 1 }, { 0, 0, 2, 1 }, { 0, 0, 2, 1 } } };

    for (size_t i = 0; i < ports.size(); ++i)
    {
        ports[i].version = versions[i];
        ports[i].processorCode = ZarvikUnit::processors[i].replyCode;
    }
}

SimulatedZarvik::~SimulatedZarvik()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        // Set under the lock so that run() and every wait with a quitting predicate see it after
        // the notify; the thread is joined only if some call started it.
        quitting = true;
    }

    unitStateChanged.notify_all();

    if (unitThread.joinable())
        unitThread.join();
}

SimulatedZarvik::Port& SimulatedZarvik::portFor (int processor)
{
    if (processor < 0 || processor >= numProcessors)
        throw std::out_of_range ("no processor " + std::to_string (processor));

    return ports[(size_t) processor];
}

const SimulatedZarvik::Port& SimulatedZarvik::portFor (int processor) const
{
    // Shares the bounds check of the non-const overload.
    return const_cast<SimulatedZarvik*> (this)->portFor (processor);
}

//==============================================================================
void SimulatedZarvik::setConnection (Connection* newConnection)
{
    std::unique_lock<std::mutex> l (mutex);
    connection = newConnection;
    // Waits for calls already handed the old connection, so once setConnection(nullptr) returns,
    // no call into the old target is running and none can start.
    connectionIdle.wait (l, [this]
                         { return connectionCalls == 0; });
}

SimulatedZarvik::Connection* SimulatedZarvik::beginConnectionCall()
{
    // Must be called with the mutex held; the count it takes is released by endConnectionCall,
    // which takes the lock itself.
    if (connection != nullptr)
        ++connectionCalls;

    return connection;
}

void SimulatedZarvik::endConnectionCall()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        --connectionCalls;
    }

    connectionIdle.notify_all();
}

void SimulatedZarvik::callConnection (std::unique_lock<std::mutex>& l, const std::function<void (Connection&)>& call)
{
    // The lock is dropped around the call so the connection can call back into the unit, as
    // offersInputs or abandonTransfer do, without deadlocking; state read before the call may have
    // changed when it returns.
    if (auto* target = beginConnectionCall())
    {
        l.unlock();
        call (*target);
        endConnectionCall();
        l.lock();
    }
}

void SimulatedZarvik::setVersion (int processor, std::array<uint8_t, 4> version)
{
    // Each field is masked to 7 bits to fit a SysEx data byte: 0x85 becomes 0x05.
    for (auto& field : version)
        field &= 0x7f;

    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).version = version;
}

void SimulatedZarvik::setProcessorCode (int processor, uint8_t code)
{
    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).processorCode = code & 0x7f;
}

void SimulatedZarvik::setAnswersIdentityRequests (int processor, bool answers)
{
    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).answersIdentityRequests = answers;
}

void SimulatedZarvik::setRehearsalMarker (bool carried)
{
    const std::lock_guard<std::mutex> l (mutex);
    rehearsalMarker = carried;
}

// Counts from the next byte received; 0 means no cut.
void SimulatedZarvik::disconnectAfterBytes (int processor, uint64_t bytes)
{
    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).disconnectAfter = bytes;
}

void SimulatedZarvik::disconnectAfterImages (int processor, int images)
{
    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).disconnectAfterImages = images;
}

// nth counts buffers from the next receive: 1 damages the very next buffer, 0 damages none.
void SimulatedZarvik::damageBuffer (int processor, uint64_t nth, BufferDamage damage)
{
    const std::lock_guard<std::mutex> l (mutex);
    auto& port = portFor (processor);
    port.damageCountdown = nth;
    port.damage = damage;
}

void SimulatedZarvik::setRestartAfterUpdate (bool restarts)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        restartAfterUpdate = restarts;

        // The thread is started only when restarts are wanted; turning them off leaves a running
        // thread waiting in run().
        if (restarts)
            startThread();
    }

    unitStateChanged.notify_all();
}

void SimulatedZarvik::startThread()
{
    // Called with the mutex held; a started thread runs until destruction, so at most one is ever
    // started.
    if (! unitThread.joinable())
        unitThread = std::thread ([this]
                                  { run(); });
}

void SimulatedZarvik::setRestartTimes (std::chrono::milliseconds newSettleTime, std::chrono::milliseconds newAwayTime)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        settleTime = newSettleTime;
        awayTime = newAwayTime;
    }

    unitStateChanged.notify_all();
}

void SimulatedZarvik::setVersionAfterUpdate (int processor, std::array<uint8_t, 4> version)
{
    for (auto& field : version)
        field &= 0x7f;

    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).versionAfterUpdate = version;
}

void SimulatedZarvik::setExpectedImages (int processor, std::vector<std::vector<uint8_t>> images)
{
    const std::lock_guard<std::mutex> l (mutex);
    portFor (processor).expectedImages = std::move (images);
}

std::vector<SimulatedZarvik::Restart> SimulatedZarvik::getRestarts() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return restarts;
}

bool SimulatedZarvik::isAway() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return away;
}

//==============================================================================
void SimulatedZarvik::switchOffIntoUpdateMode()
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        switchRequest = SwitchRequest::switchOff;
        startThread();
    }

    unitStateChanged.notify_all();
}

void SimulatedZarvik::startInUpdateMode()
{
    bool connected = false;

    {
        std::unique_lock<std::mutex> l (mutex);
        // Asked through callConnection, outside the lock, since the connection's isConnected takes
        // its own lock.
        callConnection (l, [&connected] (Connection& c)
                        { connected = c.isConnected(); });

        // A switch under way or asked for has its ports coming and going:
        // they come back now.
        if (connected || switching || switchRequest != SwitchRequest::none)
        {
            switchRequest = SwitchRequest::portsBack;
        }
        else
        {
            // Nothing was unplugged, so the record has no away time: leftAt equals backAt.
            UpdateModeSwitch entry;
            entry.switchedOff = false;
            entry.leftAt = entry.backAt = secondsSinceCreated();
            entry.back = true;
            updateModeSwitches.push_back (entry);
            enterUpdateMode();
        }

        // Started in both branches: the thread carries out a portsBack request, and in update mode
        // it waits for the update to settle and restarts.
        startThread();
    }

    unitStateChanged.notify_all();
}

void SimulatedZarvik::setUpdateModeTimes (std::chrono::milliseconds newOffTime, std::chrono::milliseconds newPortGap)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        offTime = newOffTime;
        portGap = newPortGap;
    }

    unitStateChanged.notify_all();
}

void SimulatedZarvik::setUpdateModeReplies (UpdateModeReplies replies)
{
    const std::lock_guard<std::mutex> l (mutex);
    updateModeReplies = replies;
}

bool SimulatedZarvik::isInUpdateMode() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return inUpdateMode;
}

bool SimulatedZarvik::offersInputs() const
{
    const std::lock_guard<std::mutex> l (mutex);
    // Outside update mode inputs are always offered; inside it, only if the replies setting was
    // other than noInputs when the mode was entered.
    return ! inUpdateMode || updateModeInputs;
}

std::vector<SimulatedZarvik::UpdateModeSwitch> SimulatedZarvik::getUpdateModeSwitches() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return updateModeSwitches;
}

std::vector<SimulatedZarvik::UpdateModeFault> SimulatedZarvik::getUpdateModeFaults() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return updateModeFaults;
}

std::vector<uint8_t> SimulatedZarvik::getIdentityReply (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return makeIdentityReply (portFor (processor));
}

std::vector<uint8_t> SimulatedZarvik::makeIdentityReply (const Port& port) const
{
    std::vector<uint8_t> reply {
        0xf0,
        0x7e,
        0x00, // device ID
        0x06,
        0x02, // general information, identity reply
        0x00,
        0x01,
        0x3f, // manufacturer
        0x33,
        0x00, // family
        0x01 // model
    };

    // The four version bytes and the processor code follow the fixed header; their setters mask
    // them to 7 bits.
    reply.insert (reply.end(), port.version.begin(), port.version.end());
    reply.push_back (port.processorCode);

    // Twenty bytes of unit details: a serial number in ASCII, then the
    // rehearsal marker, or padding where a real unit has nothing to say.
    const std::string serial = "SIM-01";
    // The marker's length sets the padding, so the reply is the same length whether or not the
    // marker is carried.
    const std::string marker = VersionQuery::rehearsalMarker;
    reply.insert (reply.end(), serial.begin(), serial.end());

    if (rehearsalMarker)
        reply.insert (reply.end(), marker.begin(), marker.end());
    else
        reply.resize (reply.size() + marker.size(), 0x00);

    reply.push_back (0xf7);
    return reply;
}

//==============================================================================
void SimulatedZarvik::receive (int processor, const uint8_t* data, size_t size)
{
    // Without a timestamp the buffer is taken to arrive now.
    receive (processor, data, size, std::chrono::steady_clock::now());
}

void SimulatedZarvik::receive (int processor, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point arrival)
{
    // One time point serves as both the earliest and the latest arrival.
    receive (processor, data, size, arrival, arrival);
}

// earliest and latest bound an arrival known only within a span: a gap runs from the previous
// buffer's earliest time to this one's latest, the largest gap the span allows.
void SimulatedZarvik::receive (int processor, const uint8_t* data, size_t size, std::chrono::steady_clock::time_point earliest, std::chrono::steady_clock::time_point latest)
{
    const auto cpuAtStart = threadCpuSeconds();
    std::vector<std::vector<uint8_t>> replies;
    std::vector<uint8_t> altered;
    Connection* target = nullptr;
    bool disconnecting = false;

    {
        const std::lock_guard<std::mutex> l (mutex);
        auto& port = portFor (processor);
        lastArrival = std::chrono::steady_clock::now();

        // The countdown reaches zero once, on the nth buffer; a dropped buffer returns with only
        // the damage count changed, as if it never arrived.
        if (port.damageCountdown > 0 && --port.damageCountdown == 0)
        {
            ++port.statistics.buffersDamaged;

            if (port.damage == BufferDamage::dropped)
                return;

            // A damaged copy replaces data for the rest of the call; the caller's buffer is left
            // as it is.
            altered.assign (data, data + size);
            alterDataByte (altered);
            data = altered.data();
        }

        const auto elapsed = std::chrono::duration<double> (latest - created).count();
        const auto elapsedAtEarliest = std::chrono::duration<double> (earliest - created).count();

        // The pace matters between the buffers of firmware, not for device inquiries.
        const auto inquiry = size > 1 && data[0] == sysexStart && isUniversal ({ data[0], data[1] });

        // Only a firmware buffer after a firmware buffer makes a gap: buffers at 0.010 s and 0.012
        // s give 0.002 s, which becomes shortestGapSeconds if it is the first or smallest gap, and
        // a pacing fault if below minimumGapSeconds.
        if (! inquiry && port.lastWasFirmware)
        {
            const auto gap = elapsed - port.lastEarliestArrival;
            auto& statistics = port.statistics;
            // The first gap sets the minimum instead of being compared with whatever the field
            // held.
            statistics.shortestGapSeconds = statistics.firmwareGaps++ > 0 ? std::min (statistics.shortestGapSeconds, gap) : gap;

            if (gap < minimumGapSeconds)
                ++statistics.pacingFaults;
        }

        port.lastWasFirmware = ! inquiry;
        port.arrivalTimes.push_back (elapsed);
        port.lastEarliestArrival = elapsedAtEarliest;
        ++port.statistics.buffersReceived;

        // A cut that falls inside this buffer truncates it: with 100 bytes left and a 250-byte
        // buffer, only the first 100 are counted and parsed, then the port disconnects; a 40-byte
        // buffer leaves 60.
        if (port.disconnectAfter > 0 && size >= port.disconnectAfter)
        {
            size = (size_t) port.disconnectAfter;
            port.disconnectAfter = 0;
            disconnecting = true;
        }
        else if (port.disconnectAfter > 0)
        {
            port.disconnectAfter -= size;
        }

        port.statistics.bytesReceived += size;
        const auto strayBefore = port.statistics.strayBytes;
        parse (processor, port, data, size, replies);

        // Logged once per distinct message text with a count; stray bytes are also judged again at
        // restart.
        if (inUpdateMode && port.statistics.strayBytes > strayBefore)
            addUpdateModeFault (processor, port, "bytes outside any SysEx message reached the unit in its update mode");

        if (port.disconnectNow)
        {
            port.disconnectNow = false;
            disconnecting = true;
        }

        if (disconnecting)
        {
            // The open message is kept as abandoned, and pulled keeps the thread from restarting
            // the unit until the next switch into update mode clears it.
            abandonAll (port);
            pulled = true;
        }

        // Claimed under the lock so that setConnection waits for the replies and the disconnect
        // below, which run without it.
        if (disconnecting || ! replies.empty())
            target = beginConnectionCall();

        cpuSeconds += threadCpuSeconds() - cpuAtStart;
    }

    if (target == nullptr)
        return;

    for (auto& reply : replies)
        target->sendToHost (processor, reply);

    // Replies go out before the disconnect, so a reply parsed from this buffer still reaches the
    // host.
    if (disconnecting)
        target->disconnect (processor);

    endConnectionCall();
}

void SimulatedZarvik::parse (int processor, Port& port, const uint8_t* data, size_t size, std::vector<std::vector<uint8_t>>& replies)
{
    const auto* end = data + size;

    // Stops as soon as an image-count cut sets disconnectNow, leaving the rest of the buffer
    // unparsed.
    while (data < end && ! port.disconnectNow)
    {
        switch (port.state)
        {
            case ParserState::idle:
            {
                // Everything before F0 is stray; a buffer with no F0 at all is stray throughout.
                const auto* start = std::find (data, end, sysexStart);
                port.statistics.strayBytes += (uint64_t) (start - data);

                // An F7 out of place is what is left of a message that another one interrupted.
                for (const auto* b = data; b < start; ++b)
                    if (*b == sysexEnd && port.openTransfers > 0)
                        --port.openTransfers;

                data = start;

                if (data < end)
                {
                    beginMessage (port);
                    // Counts the bytes from F0 to the buffer's end, later capped at the image
                    // length: an F0 at offset 20 of a 256-byte buffer gives 236.
                    port.currentFirstBufferBytes = (size_t) (end - data);
                    ++data;
                }

                break;
            }

            case ParserState::inSysex:
            {
                // Data bytes go in as they are; the validator judges them once the message is whole.
                const auto* next = std::find_if (data, end, [] (uint8_t b)
                                                 { return b == sysexStart || b == sysexEnd; });
                // Bytes up to the next F0 or F7 are appended; a message spanning many buffers
                // grows across calls, since port.state carries the parser over.
                port.current.insert (port.current.end(), data, next);
                data = next;

                if (data == end)
                    break;

                // An F0 inside a message keeps the old one as abandoned and starts a new one at
                // this F0, marked interleaved so it is kept with a problem rather than validated
                // when it completes.
                if (*data == sysexStart)
                {
                    ++port.statistics.interleavedStarts;
                    abandon (port, "a new F0 arrived before this message's F7 (two transfers interleaved)");
                    beginMessage (port);
                    port.currentFirstBufferBytes = (size_t) (end - data);
                    port.currentInterleaved = true;
                }
                else
                {
                    // F7 is appended so the message handed on runs from F0 to F7, as the
                    // identityRequest comparison needs.
                    port.current.push_back (sysexEnd);
                    finishMessage (processor, port, replies);
                }

                // Steps past the F0 or F7 just handled; the new message's F0 is already in
                // current.
                ++data;
                break;
            }
        }
    }
}

void SimulatedZarvik::beginMessage (Port& port)
{
    port.state = ParserState::inSysex;
    port.current.assign (1, sysexStart);
    // Start time is the latest buffer arrival, or 0 before any.
    port.currentStartTime = port.arrivalTimes.empty() ? 0.0 : port.arrivalTimes.back();
    port.currentInterleaved = false;
    // openTransfers counts messages begun and not ended, and interleaving raises it because
    // abandon leaves it alone; its highest value is kept.
    port.statistics.maxTransfersAtOnce = std::max (port.statistics.maxTransfersAtOnce, ++port.openTransfers);
}

void SimulatedZarvik::finishMessage (int processor, Port& port, std::vector<std::vector<uint8_t>>& replies)
{
    port.state = ParserState::idle;
    // Clamped at zero, since stray F7 bytes seen while idle may already have lowered the count.
    port.openTransfers = std::max (0, port.openTransfers - 1);

    // Universal messages are answered or logged, never kept as images.
    if (isUniversal (port.current))
    {
        finishUniversalMessage (processor, port, replies);
        port.current.clear();
        return;
    }

    ReceivedImage image;
    image.complete = true;

    if (port.currentInterleaved)
    {
        image.problem = "interleaved with another transfer";
    }
    else
    {
        // Only non-interleaved firmware is validated; a failure's offset and problem text go into
        // the image.
        const auto result = FirmwareImageValidator::validate (port.current.data(), port.current.size(), getImageProcessorByte (processor));
        image.valid = result.ok;

        if (! result.ok)
            image.problem = "at offset " + std::to_string (result.offset) + ": " + result.problem;
    }

    keepImage (port, std::move (image));

    // Counts every completed firmware image, invalid ones included; at zero, parsing stops and
    // receive() disconnects after sending this buffer's replies.
    if (port.disconnectAfterImages > 0 && --port.disconnectAfterImages == 0)
        port.disconnectNow = true;
}

void SimulatedZarvik::finishUniversalMessage (int processor, Port& port, std::vector<std::vector<uint8_t>>& replies)
{
    // Only the exact request bytes count; any other universal message is no request.
    const auto request = port.current == identityRequest;

    if (request)
        ++port.statistics.identityRequests;

    // Outside update mode, other universal messages are ignored, and a request is answered only if
    // the port answers them.
    if (! inUpdateMode)
    {
        if (request && port.answersIdentityRequests)
            replies.push_back (makeIdentityReply (port));

        return;
    }

    if (! request)
    {
        addUpdateModeFault (processor, port, "a universal SysEx message other than the identity request reached the unit in its update mode");
        return;
    }

    ++port.statistics.identityRequestsInUpdateMode;

    // Only an updater with test firmware asks the loader, to make sure it is a
    // rehearsal unit: a real unit's loader is taken to answer nothing.
    if (updateModeReplies == UpdateModeReplies::asRehearsalUnit && updateModeInputs && rehearsalMarker && port.answersIdentityRequests)
    {
        ++port.statistics.rehearsalAnswersInUpdateMode;
        replies.push_back (makeIdentityReply (port));
        return;
    }

    // Any other identity request in update mode is a fault, including when the port or the replies
    // setting gives no rehearsal answer.
    addUpdateModeFault (processor, port, "an identity request reached the unit in its update mode");
}

void SimulatedZarvik::addUpdateModeFault (int processor, Port& port, const std::string& what)
{
    ++port.statistics.updateModeFaults;

    // Faults are grouped by processor and text, so a thousand stray buffers make one entry with
    // count 1000, while the port's counter counts each one.
    for (auto& fault : updateModeFaults)
    {
        if (fault.processor == processor && fault.what == what)
        {
            ++fault.count;
            return;
        }
    }

    updateModeFaults.push_back ({ processor, what, 1 });
}

void SimulatedZarvik::keepImage (Port& port, ReceivedImage image)
{
    // Takes the message bytes; current is cleared afterwards so the moved-from vector starts
    // empty.
    image.bytes = std::move (port.current);
    image.startTime = port.currentStartTime;
    image.endTime = port.arrivalTimes.empty() ? 0.0 : port.arrivalTimes.back();
    // Capped at the image length: with F0 at offset 0 of a 256-byte buffer and F7 at index 99,
    // firstBufferBytes is 100.
    image.firstBufferBytes = std::min (port.currentFirstBufferBytes, image.bytes.size());
    port.images.push_back (std::move (image));
    port.current.clear();
}

void SimulatedZarvik::abandon (Port& port, const std::string& problem)
{
    // With no message open nothing is kept, so abandoning an idle port records nothing.
    if (port.state != ParserState::inSysex)
        return;

    ReceivedImage image;
    image.problem = problem;
    keepImage (port, std::move (image));

    port.currentInterleaved = false;
    port.state = ParserState::idle;
}

void SimulatedZarvik::abandonTransfer (int processor)
{
    const std::lock_guard<std::mutex> l (mutex);
    abandonAll (portFor (processor));
}

void SimulatedZarvik::abandonAll (Port& port)
{
    abandon (port, "the port disconnected before F7");
    // Unlike abandon, this also forgets transfers still counted as open after interleaving.
    port.openTransfers = 0;
}

//==============================================================================
void SimulatedZarvik::run()
{
    std::unique_lock<std::mutex> l (mutex);

    // Each pass checks in order: a pending switch, then whether a restart can apply, then whether
    // the update has settled.
    while (! quitting)
    {
        const auto now = std::chrono::steady_clock::now();

        if (switchRequest != SwitchRequest::none)
        {
            switchIntoUpdateMode (l);
            continue;
        }

        // Without restarts or update mode, or once a port was pulled, the thread sleeps until a
        // setting changes or a switch is asked for.
        if (! (restartAfterUpdate || inUpdateMode) || pulled)
        {
            unitStateChanged.wait (l);
            continue;
        }

        if (! isSettled (now))
        {
            // Looked at again when the ports will have been quiet for the
            // settle time, or after that long if a message is still open.
            const auto settled = lastArrival + settleTime;
            unitStateChanged.wait_until (l, settled > now ? settled : now + settleTime);
            continue;
        }

        restart (l);
    }
}

void SimulatedZarvik::restart (std::unique_lock<std::mutex>& l)
{
    // judgeUpdate also advances each port's marks, so the next restart judges only what arrives
    // after this one.
    auto result = judgeUpdate();
    result.leftUpdateMode = inUpdateMode;
    result.leftAt = secondsSinceCreated();
    restarts.push_back (result);
    inUpdateMode = false;
    away = true;

    callConnection (l, [] (Connection& c)
                    {
                        for (int p = 0; p < numProcessors; ++p)
                            c.disconnect (p); });

    const auto back = std::chrono::steady_clock::now() + awayTime;

    // Waits awayTime but returns early on quitting, leaving back false in the record.
    if (unitStateChanged.wait_until (l, back, [this]
                                     { return quitting; }))
        return;

    away = false;
    restarts.back().back = true;
    callConnection (l, [] (Connection& c)
                    { c.reconnect(); });
}

void SimulatedZarvik::switchIntoUpdateMode (std::unique_lock<std::mutex>& l)
{
    // switching lets startInUpdateMode see a switch in progress and turn its call into a portsBack
    // request.
    switching = true;

    // Switched off again on its way back, it starts over.
    while (switchRequest != SwitchRequest::none && ! quitting)
    {
        UpdateModeSwitch entry;
        // A portsBack request skips the off time and brings the ports straight back.
        entry.switchedOff = switchRequest == SwitchRequest::switchOff;
        entry.leftAt = secondsSinceCreated();
        updateModeSwitches.push_back (entry);
        switchRequest = SwitchRequest::none;
        inUpdateMode = false;
        // Cleared so the unit can restart again after this switch.
        pulled = false;

        callConnection (l, [] (Connection& c)
                        {
                            for (int p = 0; p < numProcessors; ++p)
                                c.disconnect (p); });

        // A new request during the off time ends this round; the loop starts over with that
        // request.
        if (entry.switchedOff && interruptedBefore (l, std::chrono::steady_clock::now() + offTime))
            continue;

        enterUpdateMode();
        // Read once, so every port of this round gets the same input choice.
        const auto withInput = updateModeInputs;
        bool interrupted = false;

        for (int p = 0; p < numProcessors && ! interrupted; ++p)
        {
            // The first port comes back at once and later ones portGap apart: with three
            // processors and 500 ms, at 0, 500 and 1000 ms after entering.
            interrupted = p > 0 && interruptedBefore (l, std::chrono::steady_clock::now() + portGap);

            if (! interrupted)
                callConnection (l, [p, withInput] (Connection& c)
                                { c.reconnectPort (p, withInput); });
        }

        // An interrupted round leaves back false in its record; the next round adds its own.
        if (! interrupted)
        {
            updateModeSwitches.back().back = true;
            updateModeSwitches.back().backAt = secondsSinceCreated();
        }
    }

    switching = false;
}

bool SimulatedZarvik::interruptedBefore (std::unique_lock<std::mutex>& l, std::chrono::steady_clock::time_point deadline)
{
    // True when woken by quitting or a new request before the deadline, false on timeout.
    return unitStateChanged.wait_until (l, deadline, [this]
                                        { return quitting || switchRequest != SwitchRequest::none; });
}

void SimulatedZarvik::enterUpdateMode()
{
    inUpdateMode = true;
    updateModeInputs = updateModeReplies != UpdateModeReplies::noInputs;
    // Resets the quiet period, so settling counts from entry, not from bytes received before it.
    lastArrival = std::chrono::steady_clock::now();

    // What the unit installs is what its loader receives: anything that came
    // before belongs to no update.
    for (auto& port : ports)
    {
        port.imagesBeforeUpdate = port.images.size();
        port.strayBytesBeforeUpdate = port.statistics.strayBytes;
    }
}

bool SimulatedZarvik::isSettled (std::chrono::steady_clock::time_point now) const
{
    bool updated = false;

    for (const auto& port : ports)
    {
        if (port.state == ParserState::inSysex)
            return false;

        // Some port must have a new image since its mark; an update without images never restarts
        // the unit.
        updated = updated || port.images.size() > port.imagesBeforeUpdate;
    }

    // A message still open on any port holds off the restart.
    return updated && now - lastArrival >= settleTime;
}

SimulatedZarvik::Restart SimulatedZarvik::judgeUpdate()
{
    Restart restart;

    for (size_t p = 0; p < ports.size(); ++p)
    {
        auto& port = ports[p];
        auto& result = restart.processors[p];

        // Bytes outside any message are what is left of an image whose F0 was lost.
        if (const auto stray = port.statistics.strayBytes - port.strayBytesBeforeUpdate; stray > 0)
            result.reason = std::to_string (stray) + " bytes arrived outside any image";
        else if (port.images.size() == port.imagesBeforeUpdate)
            result.reason = "no image arrived";

        // Stops at the first damaged or unexpected image; an empty expected list accepts any valid
        // image. Image names count from 1 over all the port's images, not from the start of this
        // update.
        for (auto i = port.imagesBeforeUpdate; i < port.images.size() && result.reason.empty(); ++i)
        {
            const auto& image = port.images[i];
            const auto& expected = port.expectedImages;
            const auto name = "image " + std::to_string (i + 1);

            if (! image.valid)
                result.reason = name + " damaged: " + image.problem;
            else if (! expected.empty() && std::find (expected.begin(), expected.end(), image.bytes) == expected.end())
                result.reason = name + " equals no image of the update";
        }

        result.updated = result.reason.empty();

        // The new version is applied only on success, so a failed update reports the version the
        // port already had.
        if (result.updated && port.versionAfterUpdate.has_value())
            port.version = *port.versionAfterUpdate;

        result.version = port.version;
        // Marks advance whether or not the port updated.
        port.imagesBeforeUpdate = port.images.size();
        port.strayBytesBeforeUpdate = port.statistics.strayBytes;
    }

    return restart;
}

//==============================================================================
std::vector<SimulatedZarvik::ReceivedImage> SimulatedZarvik::getImages (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return portFor (processor).images;
}

int SimulatedZarvik::getImageCount (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return (int) portFor (processor).images.size();
}

bool SimulatedZarvik::isReceivingImage (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return portFor (processor).state == ParserState::inSysex;
}

SimulatedZarvik::PortStatistics SimulatedZarvik::getStatistics (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return portFor (processor).statistics;
}

std::vector<double> SimulatedZarvik::getBufferArrivalTimes (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return portFor (processor).arrivalTimes;
}

double SimulatedZarvik::getSecondsSinceCreated() const
{
    return secondsSinceCreated();
}

double SimulatedZarvik::secondsSinceCreated() const
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - created).count();
}

double SimulatedZarvik::getCpuSeconds() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return cpuSeconds;
}

void SimulatedZarvik::clearReceived()
{
    const std::lock_guard<std::mutex> l (mutex);
    // Clears received data and statistics but keeps settings, versions and the restart and switch
    // records.
    cpuSeconds = 0.0;
    updateModeFaults.clear();

    for (auto& port : ports)
    {
        // Back to idle, so a half-received message is dropped without an abandoned image.
        port.state = ParserState::idle;
        port.current.clear();
        port.currentInterleaved = false;
        port.openTransfers = 0;
        port.images.clear();
        port.imagesBeforeUpdate = 0;
        port.strayBytesBeforeUpdate = 0;
        port.statistics = {};
        port.arrivalTimes.clear();
    }
}
