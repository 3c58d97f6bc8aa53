/*
 * Simulates MIDI devices inside the process. InProcessMidiPorts keeps a list of shared Device
 * objects under its own mutex. plugIn sets a device up before listing it, while unplug marks it
 * gone under the device's mutex, wakes waiting sends, and only then takes it off the list. Every
 * opened port holds a shared pointer to its device, so the device outlives its list entry. Host
 * outputs hand bytes to Device::send or to the resumable continueSend, and both pass the bytes to
 * the buffer handler outside the lock. Messages going back to the host pass through sendToHost
 * into each open InputPort's queue, which that port's own thread drains.
 */
#include "InProcessMidiPorts.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <stdexcept>
#include <thread>

//==============================================================================
/** A host input: a thread of its own takes queued messages and hands them to
    the callback while the port is started, as a system's MIDI input thread does. */
class InProcessMidiPorts::Device::InputPort final : public MidiInputPort
{
public:
    // The port begins stopped, so messages that arrive before start() are dropped.
    InputPort (std::shared_ptr<Device> deviceToUse, MidiInputPortCallback* callbackToUse)
        : device (std::move (deviceToUse))
        , callback (callbackToUse)
        , thread ([this]
                  { run(); })
    {
    }

    ~InputPort() override
    {
        {
            const std::lock_guard<std::mutex> l (device->mutex);
            // The port leaves the device's list first, so sendToHost can no longer enqueue to it.
            // The port is assumed to be in the list, because openInput adds it there.
            device->openInputs.erase (std::find (device->openInputs.begin(), device->openInputs.end(), this));
        }

        stop();

        {
            const std::lock_guard<std::mutex> l (queueMutex);
            // The flag is set under the queue lock so that the predicate wait in run() cannot miss
            // it.
            quitting = true;
        }

        queueChanged.notify_all();
        thread.join();
    }

    juce::String getName() const override { return device->name; }
    juce::String getIdentifier() const override { return device->identifier; }

    void start() override
    {
        // Taken under the callback lock, so the change never lands in the middle of a callback
        // that run() is delivering.
        const std::lock_guard<std::recursive_mutex> l (callbackMutex);
        started = true;
    }

    void stop() override
    {
        // Taking the callback lock waits for a callback that is running on the
        // input thread; the lock is recursive so a callback may stop its own port.
        const std::lock_guard<std::recursive_mutex> l (callbackMutex);
        started = false;

        // The order is callback lock, then queue lock. run() releases the queue lock before it
        // takes the callback lock, so the two never wait on each other. Clearing the queue keeps a
        // later start() from delivering old messages.
        const std::lock_guard<std::mutex> q (queueMutex);
        queue.clear();
    }

    /** Called by the device, with the device's mutex held. */
    bool enqueue (const juce::MidiMessage& message)
    {
        {
            const std::lock_guard<std::mutex> l (queueMutex);

            // A stopped input drops what arrives, as a closed subscription would.
            if (quitting || ! started)
                return false;

            // Stamped with the time of arrival, in seconds, as the system's inputs do.
            queue.push_back (message.withTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001));
        }

        queueChanged.notify_one();
        return true;
    }

private:
    void run()
    {
        for (;;)
        {
            juce::MidiMessage message;

            {
                std::unique_lock<std::mutex> l (queueMutex);
                // quitting is checked before the queue, so any messages still queued when the port
                // closes are discarded.
                queueChanged.wait (l, [this]
                                   { return quitting || ! queue.empty(); });

                if (quitting)
                    return;

                message = std::move (queue.front());
                queue.pop_front();
            }

            // The queue lock is released before this, so a slow callback does not hold up
            // enqueue(). started is checked again because stop() may have run after the pop; in
            // that case the message is dropped.
            const std::lock_guard<std::recursive_mutex> l (callbackMutex);

            if (started)
                callback->handleIncomingMidiMessage (this, message);
        }
    }

    const std::shared_ptr<Device> device;
    MidiInputPortCallback* const callback;

    std::recursive_mutex callbackMutex;
    // Atomic, because it is written under the callback lock but read in enqueue() under the queue
    // lock.
    std::atomic<bool> started { false };

    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<juce::MidiMessage> queue;
    // Guarded by queueMutex.
    bool quitting = false;

    // Last, so that everything it uses exists before it runs.
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputPort)
};

//==============================================================================
class InProcessMidiPorts::Device::OutputPort final : public MidiOutputPort
{
public:
    explicit OutputPort (std::shared_ptr<Device> deviceToUse)
        : device (std::move (deviceToUse))
    {
    }

    ~OutputPort() override
    {
        const std::lock_guard<std::mutex> l (device->mutex);
        --device->openOutputs;
    }

    juce::String getName() const override { return device->name; }

    PortFailure send (const void* data, size_t size, std::chrono::milliseconds timeLimit, std::chrono::steady_clock::time_point* handedOver) override
    {
        return device->send (static_cast<const juce::uint8*> (data), size, timeLimit, handedOver);
    }

    // Only the pointer is kept, not the bytes, so the caller's buffer must stay valid until the
    // send finishes. A new beginSend replaces any pending send of this port.
    SendProgress beginSend (const void* data, size_t size, std::chrono::milliseconds timeLimit) override
    {
        const auto now = std::chrono::steady_clock::now();
        pending = { static_cast<const juce::uint8*> (data), size, now, now + timeLimit, {}, false };
        return device->continueSend (pending);
    }

    SendProgress continueSend() override { return device->continueSend (pending); }

    bool isPresent() const override { return device->isPlugged(); }

private:
    const std::shared_ptr<Device> device;
    Device::PendingSend pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OutputPort)
};

//==============================================================================
InProcessMidiPorts::Device::Device (InProcessMidiPorts& ownerToUse, juce::String deviceName, juce::String deviceIdentifier, bool withInput, bool withOutput)
    : owner (ownerToUse)
    , name (std::move (deviceName))
    , identifier (std::move (deviceIdentifier))
    , hasInput (withInput)
    , hasOutput (withOutput)
{
}

InProcessMidiPorts::Device::~Device()
{
    // Every open port holds a reference to its device.
    jassert (openInputs.empty() && openOutputs == 0);
}

void InProcessMidiPorts::Device::setBufferHandler (BufferHandler handler)
{
    const std::lock_guard<std::mutex> l (mutex);
    bufferHandler = std::move (handler);
}

void InProcessMidiPorts::Device::setByteRate (double bytesPerSecond)
{
    const std::lock_guard<std::mutex> l (mutex);
    // A negative rate is stored as 0, which means the bytes are taken at once.
    byteRate = juce::jmax (0.0, bytesPerSecond);
}

void InProcessMidiPorts::Device::setReading (bool shouldRead)
{
    {
        const std::lock_guard<std::mutex> l (mutex);
        reading = shouldRead;
    }

    // Wakes sends that are blocked in send() so they look at the reading flag again.
    stateChanged.notify_all();
}

void InProcessMidiPorts::Device::setOpenBehaviour (OpenBehaviour forInputs, OpenBehaviour forOutputs)
{
    const std::lock_guard<std::mutex> l (mutex);
    inputBehaviour = forInputs;
    outputBehaviour = forOutputs;
}

int InProcessMidiPorts::Device::sendToHost (const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> l (mutex);

    // An unplugged device queues nothing and returns 0.
    if (! plugged)
        return 0;

    int queued = 0;

    // Only inputs that are started and not closing accept the message and count toward the result.
    for (auto* input : openInputs)
        if (input->enqueue (message))
            ++queued;

    return queued;
}

void InProcessMidiPorts::Device::unplug()
{
    {
        const std::lock_guard<std::mutex> l (mutex);

        // A second unplug returns here, without touching the owner's list again.
        if (! plugged)
            return;

        plugged = false;
    }

    // The device mutex is released before removeDevice takes the owner's mutex. plugIn takes these
    // locks in the opposite order (owner, then device), so holding both here could deadlock.
    stateChanged.notify_all();
    owner.removeDevice (this);
}

bool InProcessMidiPorts::Device::isPlugged() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return plugged;
}

int InProcessMidiPorts::Device::getInputOpenCount() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return inputOpens;
}

int InProcessMidiPorts::Device::getOutputOpenCount() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return outputOpens;
}

int InProcessMidiPorts::Device::getOpenInputCount() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return (int) openInputs.size();
}

int InProcessMidiPorts::Device::getOpenOutputCount() const
{
    const std::lock_guard<std::mutex> l (mutex);
    return openOutputs;
}

PortFailure InProcessMidiPorts::Device::send (const juce::uint8* data, size_t size, std::chrono::milliseconds timeLimit, std::chrono::steady_clock::time_point* handedOver)
{
    // The hand-over time is stamped before any wait, so a slow device does not move it.
    const auto sent = std::chrono::steady_clock::now();

    if (handedOver != nullptr)
        *handedOver = sent;

    const PortFailure gone { PortFailure::Kind::unplugged, "the device has gone" };
    BufferHandler handler;

    {
        std::unique_lock<std::mutex> l (mutex);

        // Returns false only when the deadline passes while the device is still plugged and not
        // reading. For example, a 200 ms limit yields the message "took no bytes for 200 ms".
        if (! stateChanged.wait_until (l, sent + timeLimit, [this]
                                       { return reading || ! plugged; }))
            return { PortFailure::Kind::timedOut, "the device took no bytes for " + juce::String (timeLimit.count()) + " ms" };

        if (! plugged)
            return gone;

        // The wire is busy for as long as the bytes take; an unplug ends the wait,
        // and the bytes with it.
        if (byteRate > 0.0)
        {
            // For example, 3 bytes at 3125 bytes/s keep the wire busy for 0.96 ms.
            const auto duration = std::chrono::duration<double> ((double) size / byteRate);

            if (stateChanged.wait_for (l, duration, [this]
                                       { return ! plugged; }))
                return gone;
        }

        // The handler is copied under the lock and called outside it, so it may call unplug(),
        // which takes this mutex, without deadlocking.
        handler = bufferHandler;
    }

    if (handler != nullptr)
        handler (data, size, sent);

    // The handler may have unplugged the device, and then the send reports that it has gone.
    return isPlugged() ? PortFailure::none() : gone;
}

MidiOutputPort::SendProgress InProcessMidiPorts::Device::continueSend (PendingSend& p)
{
    // How often a send to a device that does not read looks again.
    constexpr std::chrono::milliseconds stalledCheck { 1 };

    const auto now = std::chrono::steady_clock::now();
    MidiOutputPort::SendProgress progress;
    progress.handedOver = p.sent; // as send() stamps it, at its start
    BufferHandler handler;

    {
        const std::lock_guard<std::mutex> l (mutex);

        // A device that is gone fails the send on every call, including one made while bytes are
        // on the wire.
        if (! plugged)
        {
            progress.failure = { PortFailure::Kind::unplugged, "the device has gone" };
            return progress;
        }

        if (! p.onTheWire)
        {
            if (! reading)
            {
                if (now >= p.giveUpAt)
                {
                    // giveUpAt minus sent is the caller's time limit, so the message quotes that
                    // limit in milliseconds.
                    progress.failure = { PortFailure::Kind::timedOut, "the device took no bytes for " + juce::String (std::chrono::duration_cast<std::chrono::milliseconds> (p.giveUpAt - p.sent).count()) + " ms" };
                    return progress;
                }

                progress.finished = false;
                // For example, with a 200 ms limit at 5 ms in, the caller is told to look again at
                // 6 ms.
                progress.checkBy = std::min (p.giveUpAt, now + stalledCheck);
                return progress;
            }

            // Once the device has read, the bytes stay on the wire even if reading stops later,
            // because onTheWire is never reset.
            p.onTheWire = true;
            p.offTheWire = now;

            // For example, 3 bytes at 31250 bytes/s come off the wire 96 µs after they went on.
            if (byteRate > 0.0)
                p.offTheWire += std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> ((double) p.size / byteRate));
        }

        // The wire is busy for as long as the bytes take; an unplug meanwhile
        // loses them.
        if (now < p.offTheWire)
        {
            progress.finished = false;
            progress.checkBy = p.offTheWire;
            return progress;
        }

        // As in send(), the handler runs outside the lock so that it may unplug the device.
        handler = bufferHandler;
    }

    if (handler != nullptr)
        handler (p.data, p.size, p.sent);

    if (! isPlugged())
        progress.failure = { PortFailure::Kind::unplugged, "the device has gone" };

    return progress;
}

void InProcessMidiPorts::Device::applyOpenBehaviour (OpenBehaviour behaviour, const juce::String& what)
{
    // The exception leaves the caller's lock_guard, which releases the device mutex. The open
    // counts are not raised when an open fails.
    if (behaviour == OpenBehaviour::throwsException)
        throw PortError ({ PortFailure::Kind::refused, "cannot open " + what });

    if (behaviour == OpenBehaviour::heldByAnotherProgram)
        throw PortError ({ PortFailure::Kind::heldByAnotherProgram, "Device or resource busy" });
}

std::unique_ptr<MidiInputPort> InProcessMidiPorts::Device::openInput (const std::shared_ptr<Device>& self, MidiInputPortCallback* callback)
{
    const std::lock_guard<std::mutex> l (mutex);

    // A null callback is refused just like a missing direction.
    if (! plugged || ! hasInput || callback == nullptr)
        return nullptr;

    applyOpenBehaviour (inputBehaviour, "input " + name);

    if (inputBehaviour == OpenBehaviour::returnsNull)
        return nullptr;

    // The port's thread starts here, while the device mutex is held. run() never takes that mutex,
    // so this cannot deadlock.
    auto port = std::make_unique<InputPort> (self, callback);
    openInputs.push_back (port.get());
    ++inputOpens;
    return port;
}

std::unique_ptr<MidiOutputPort> InProcessMidiPorts::Device::openOutput (const std::shared_ptr<Device>& self)
{
    const std::lock_guard<std::mutex> l (mutex);

    if (! plugged || ! hasOutput)
        return nullptr;

    applyOpenBehaviour (outputBehaviour, "output " + name);

    if (outputBehaviour == OpenBehaviour::returnsNull)
        return nullptr;

    // openOutputs goes down again in the port's destructor, while outputOpens only ever counts up.
    ++openOutputs;
    ++outputOpens;
    return std::make_unique<OutputPort> (self);
}

//==============================================================================
InProcessMidiPorts::~InProcessMidiPorts()
{
    unplugAll();
}

std::shared_ptr<InProcessMidiPorts::Device> InProcessMidiPorts::plugIn (const juce::String& name, DeviceOptions options)
{
    const std::lock_guard<std::mutex> l (mutex);

    // The serial starts at 1 and only grows, so identifiers stay unique even when names repeat.
    // Setting the device up here takes the owner's lock and then the device's.
    auto device = std::make_shared<Device> (*this, name, "in-process:" + juce::String (nextSerial++), options.hasInput, options.hasOutput);
    device->setByteRate (options.bytesPerSecond);
    device->setOpenBehaviour (options.inputOpens, options.outputOpens);
    device->setBufferHandler (std::move (options.bufferHandler));
    devices.push_back (device);
    return device;
}

void InProcessMidiPorts::unplugAll()
{
    // The list is copied and then unplugged outside the lock, because unplug() calls removeDevice,
    // which takes this non-recursive mutex.
    std::vector<std::shared_ptr<Device>> plugged;

    {
        const std::lock_guard<std::mutex> l (mutex);
        plugged = devices;
    }

    for (auto& device : plugged)
        device->unplug();
}

std::vector<std::shared_ptr<InProcessMidiPorts::Device>> InProcessMidiPorts::findDevices (const juce::String& name) const
{
    const std::lock_guard<std::mutex> l (mutex);
    std::vector<std::shared_ptr<Device>> found;

    for (auto& device : devices)
        if (device->name == name)
            found.push_back (device);

    return found;
}

juce::Array<juce::MidiDeviceInfo> InProcessMidiPorts::getInputs()
{
    const std::lock_guard<std::mutex> l (mutex);
    juce::Array<juce::MidiDeviceInfo> result;

    // Unplugged devices have already left the list, so only plugged ones are reported.
    for (auto& device : devices)
        if (device->hasInput)
            result.add ({ device->name, device->identifier });

    return result;
}

juce::Array<juce::MidiDeviceInfo> InProcessMidiPorts::getOutputs()
{
    const std::lock_guard<std::mutex> l (mutex);
    juce::Array<juce::MidiDeviceInfo> result;

    for (auto& device : devices)
        if (device->hasOutput)
            result.add ({ device->name, device->identifier });

    return result;
}

std::unique_ptr<MidiInputPort> InProcessMidiPorts::openInput (const juce::String& identifier, MidiInputPortCallback* callback)
{
    // The device's shared pointer is passed as self, so the new port keeps the device alive.
    // Identifiers of unplugged devices are not found and give nullptr.
    if (auto device = findByIdentifier (identifier))
        return device->openInput (device, callback);

    return nullptr;
}

std::unique_ptr<MidiOutputPort> InProcessMidiPorts::openOutput (const juce::String& identifier)
{
    if (auto device = findByIdentifier (identifier))
        return device->openOutput (device);

    return nullptr;
}

void InProcessMidiPorts::removeDevice (const Device* device)
{
    const std::lock_guard<std::mutex> l (mutex);
    // A device that is no longer in the list leaves the list unchanged.
    devices.erase (std::remove_if (devices.begin(), devices.end(), [device] (auto& d)
                                   { return d.get() == device; }),
                   devices.end());
}

std::shared_ptr<InProcessMidiPorts::Device> InProcessMidiPorts::findByIdentifier (const juce::String& identifier) const
{
    const std::lock_guard<std::mutex> l (mutex);

    for (auto& device : devices)
        if (device->identifier == identifier)
            return device;

    return nullptr;
}
