/*
 * Binds a SimulatedZarvik to an in-process port set: each processor index maps to at most one
 * plugged device, whose buffer handler feeds host bytes into the unit, and the unit's Connection
 * callbacks (replies, disconnects, reconnects) are answered by sending through, unplugging or
 * plugging devices. Devices and per-port fault settings share one mutex, and settings are copied
 * into each new device, so they survive replugging. A shared DeliveryGate sits between every
 * handler and the unit. Destruction detaches the unit's connection, unplugs every port, then
 * closes the gate, in that order.
 */
#include "InProcessZarvik.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>

/** Lets host sends into the unit until the adapter closes it. Buffer handlers
    hold it, so a send that took a handler just before the port was unplugged
    finds it closed instead of reaching a unit that is gone. */
struct InProcessZarvik::DeliveryGate
{
    explicit DeliveryGate (SimulatedZarvik& u)
        : unit (u) {}

    // The delivery is counted under the lock before the unit is called, and the lock is released
    // during the call. Several sends can then run at once while close() can still tell when the
    // last one has returned. A send that finds the gate closed drops its buffer.
    void deliver (int processor, const juce::uint8* data, size_t size, std::chrono::steady_clock::time_point sent)
    {
        {
            const std::lock_guard<std::mutex> l (mutex);

            if (closed)
                return;

            ++running;
        }

        unit.receive (processor, data, size, sent);

        {
            const std::lock_guard<std::mutex> l (mutex);
            --running;
        }

        // Notified outside the lock; close() rechecks running under the mutex, so a wake-up that
        // comes before it waits is not lost.
        done.notify_all();
    }

    /** Waits for deliveries under way; none starts afterwards. */
    void close()
    {
        std::unique_lock<std::mutex> l (mutex);
        closed = true;
        // closed is set before waiting, so a deliver() that has not yet counted itself returns
        // early, and once running reaches zero it stays zero.
        done.wait (l, [this]
                   { return running == 0; });
    }

    SimulatedZarvik& unit;
    std::mutex mutex;
    std::condition_variable done;
    int running = 0;
    bool closed = false;
};

// The gate refers to unit, which is declared before it and so is already constructed when the gate
// is made.
InProcessZarvik::InProcessZarvik (InProcessMidiPorts& portsToUse, bool plugInNow)
    : ports (portsToUse)
    , gate (std::make_shared<DeliveryGate> (unit))
{
    unit.setConnection (this);

    if (plugInNow)
        plugIn();
}

InProcessZarvik::~InProcessZarvik()
{
    // First, as a restart under way on the unit's thread may plug the devices in again.
    unit.setConnection (nullptr);
    unplug();
    // Closed last: unplugging clears the buffer handlers, but a handler already inside deliver()
    // may still be calling the unit, and closing waits for it before unit is destroyed.
    gate->close();
}

size_t InProcessZarvik::indexOf (int processor)
{
    // Throws for indices outside 0 to numProcessors-1, so every member taking a processor throws
    // std::out_of_range rather than indexing the arrays out of bounds.
    if (processor < 0 || processor >= SimulatedZarvik::numProcessors)
        throw std::out_of_range ("no processor " + std::to_string (processor));

    return (size_t) processor;
}

void InProcessZarvik::plugIn()
{
    for (int i = 0; i < SimulatedZarvik::numProcessors; ++i)
        plugIn (i);
}

void InProcessZarvik::unplug()
{
    for (int i = 0; i < SimulatedZarvik::numProcessors; ++i)
        unplug (i);
}

void InProcessZarvik::plugIn (int processor)
{
    // Asks the unit at call time, so a port plugged in while the unit is in an update mode without
    // inputs comes up output-only.
    plugIn (processor, unit.offersInputs());
}

void InProcessZarvik::plugIn (int processor, bool withInput)
{
    const std::lock_guard<std::mutex> l (mutex);
    auto& device = devices[indexOf (processor)];

    // An existing device is kept, so plugIn() after a partial plug only adds the missing ports.
    if (device != nullptr)
        return;

    const auto& s = settings[(size_t) processor];
    InProcessMidiPorts::DeviceOptions options;
    options.hasInput = withInput;
    options.bytesPerSecond = s.bytesPerSecond;
    options.inputOpens = s.input;
    options.outputOpens = s.output;
    // The unit sees each buffer arrive when the host began to send it, as a
    // receiver timestamping the wire would, whatever the byte rate.
    options.bufferHandler = [g = gate, processor] (const juce::uint8* data, size_t size, std::chrono::steady_clock::time_point sent)
    { g->deliver (processor, data, size, sent); };

    // Called with the mutex held, so a concurrent plugIn of the same processor sees the stored
    // device and returns.
    device = ports.plugIn (SimulatedZarvik::getPortName (processor), std::move (options));
}

void InProcessZarvik::unplug (int processor)
{
    std::shared_ptr<InProcessMidiPorts::Device> device;

    {
        const std::lock_guard<std::mutex> l (mutex);
        // Moving the device out under the lock leaves the slot null, so a concurrent unplug of the
        // same processor finds nothing and returns; the slower steps below run without the lock.
        device = std::move (devices[indexOf (processor)]);
    }

    if (device == nullptr)
        return;

    device->unplug();
    device->setBufferHandler (nullptr);
    unit.abandonTransfer (processor);
}

bool InProcessZarvik::isPlugged (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return devices[indexOf (processor)] != nullptr;
}

void InProcessZarvik::setByteRate (int processor, double bytesPerSecond)
{
    const std::lock_guard<std::mutex> l (mutex);
    const auto i = indexOf (processor);
    // Stored even while unplugged, so the next device plugged for this processor starts at this
    // rate.
    settings[i].bytesPerSecond = bytesPerSecond;

    if (devices[i] != nullptr)
        devices[i]->setByteRate (bytesPerSecond);
}

void InProcessZarvik::setOpenBehaviour (int processor, OpenBehaviour input, OpenBehaviour output)
{
    const std::lock_guard<std::mutex> l (mutex);
    const auto i = indexOf (processor);
    settings[i].input = input;
    settings[i].output = output;

    if (devices[i] != nullptr)
        devices[i]->setOpenBehaviour (input, output);
}

std::shared_ptr<InProcessMidiPorts::Device> InProcessZarvik::getDevice (int processor) const
{
    const std::lock_guard<std::mutex> l (mutex);
    return devices[indexOf (processor)];
}

void InProcessZarvik::sendToHost (int processor, const std::vector<uint8_t>& message)
{
    if (message.empty())
        return;

    // Looked up under the lock, while the send runs without it, holding the device by shared
    // pointer through a concurrent unplug.
    if (auto device = getDevice (processor))
        device->sendToHost (juce::MidiMessage (message.data(), (int) message.size()));
}

// The unit's disconnect is a full unplug, so the next reconnect or reconnectPort plugs in a new
// device.
void InProcessZarvik::disconnect (int processor)
{
    unplug (processor);
}

void InProcessZarvik::reconnect()
{
    plugIn();
}

// withInput comes from the unit's switch into update mode and is used as given, not taken from
// offersInputs().
void InProcessZarvik::reconnectPort (int processor, bool withInput)
{
    plugIn (processor, withInput);
}

// True while any one port is plugged, not only when all of them are.
bool InProcessZarvik::isConnected()
{
    const std::lock_guard<std::mutex> l (mutex);
    return std::any_of (devices.begin(), devices.end(), [] (const auto& device)
                        { return device != nullptr; });
}
