/*
 * Keeps the MIDI inputs and outputs open on a MidiPortSystem, by name or by system identifier, and
 * hands outputs out as shared Output objects that a transfer holds while it writes. Each Output
 * funnels its writes through its own mutex, and refuses to write once closed or while a begun send
 * is unfinished. Closing an output marks it and drops it from the open list; one a transfer still
 * holds is tracked weakly until that transfer lets go. Why the last open of a name or identifier
 * found no device is kept for whoever then looks the output up.
 */
#include "MidiManager.h"

#include <algorithm>

namespace
{
// Identity requests are six bytes sent from the message thread while no update
// runs; a port that cannot take them this quickly is asked again at the next poll.
constexpr std::chrono::milliseconds queryTimeLimit { 250 };

// Names are compared whole with juce::String equality, which is case-sensitive.
bool lists (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& portName)
{
    return std::any_of (devices.begin(), devices.end(), [&] (const auto& d)
                        { return d.name == portName; });
}

// A PortError keeps the failure it carries; any other exception becomes a refusal with its what()
// text, which findOutputs later turns into a not-open failure with that text as detail.
PortFailure failureOf (const std::exception& e)
{
    if (const auto* error = dynamic_cast<const PortError*> (&e))
        return error->failure;

    return { PortFailure::Kind::refused, juce::String::fromUTF8 (e.what()) };
}
}

MidiManager::Listener::~Listener() = default;

//==============================================================================
MidiManager::Output::Output (juce::MidiDeviceInfo deviceInfo, std::unique_ptr<MidiOutputPort> openDevice)
    : info (std::move (deviceInfo)), device (std::move (openDevice))
{
}

// The mutex is held across the blocking device send, so a second writer waits for it; a send begun
// with beginSend and not yet finished makes this one fail instead of mixing its bytes in.
PortFailure MidiManager::Output::send (const void* data, size_t size, std::chrono::milliseconds timeLimit, std::chrono::steady_clock::time_point* handedOver)
{
    const std::lock_guard<std::mutex> l (writing);

    if (closed)
        return { PortFailure::Kind::notOpen, "the updater closed the port" };

    if (sendUnderWay)
        return { PortFailure::Kind::writeFailed, "another transfer is writing to the port" };

    return device->send (data, size, timeLimit, handedOver);
}

MidiOutputPort::SendProgress MidiManager::Output::beginSend (const void* data, size_t size, std::chrono::milliseconds timeLimit)
{
    const std::lock_guard<std::mutex> l (writing);
    MidiOutputPort::SendProgress progress;

    if (closed)
        progress.failure = { PortFailure::Kind::notOpen, "the updater closed the port" };
    else if (sendUnderWay)
        progress.failure = { PortFailure::Kind::writeFailed, "another transfer is writing to the port" };
    else
        progress = device->beginSend (data, size, timeLimit);

    // The device's progress decides: a send that finished inside beginSend, as MidiOutputPort's
    // default one does, leaves nothing for continueSend to carry on.
    sendUnderWay = ! progress.finished;
    return progress;
}

MidiOutputPort::SendProgress MidiManager::Output::continueSend()
{
    const std::lock_guard<std::mutex> l (writing);

    // With nothing under way this returns a default progress: finished, with no failure and no
    // handed-over moment.
    if (! sendUnderWay)
        return {};

    auto progress = device->continueSend();
    sendUnderWay = ! progress.finished;
    return progress;
}

void MidiManager::Output::abandonSend()
{
    const std::lock_guard<std::mutex> l (writing);

    // The device is told only when its send is under way; the flag is cleared either way so that
    // the next beginSend may start.
    if (sendUnderWay)
        device->abandonSend();

    sendUnderWay = false;
}

//==============================================================================
MidiManager::MidiManager (MidiPortSystem& portsToUse)
    : ports (portsToUse)
{
}

MidiManager::~MidiManager()
{
    // Every open output is marked closed first, so a held Output's sends would fail as not open;
    // weak references to these and to those closed earlier while held let the debug check below
    // confirm that none is held.
    std::vector<std::weak_ptr<Output>> held;

    {
        const juce::ScopedLock sl (lock);

        for (auto& output : openOutputs)
        {
            output->closed = true;
            held.push_back (output);
        }

        openOutputs.clear();
        held.insert (held.end(), closedButHeld.begin(), closedButHeld.end());
    }

    // A device must not outlive the port system it came from; every
    // transfer's pacing thread has ended, so nothing holds one any more.
    jassert (std::all_of (held.begin(), held.end(), [] (const auto& o)
                          { return o.expired(); }));

    // From here on a message that still arrives reaches no listener.
    listeners.clear();

    // Inputs are destroyed from the back; once each destructor returns its callback is not called
    // again, and it already reaches no listener.
    while (! openInputs.empty())
        openInputs.pop_back();
}

//==============================================================================
void MidiManager::openOutputPort (const juce::String& portName)
{
    // An output already open under this name ends the call with nothing opened and the recorded
    // failure left as it was.
    for (auto& output : openOutputs)
        if (output->info.name == portName)
            return;

    PortFailure whyNot { PortFailure::Kind::notOpen, "no device of that name is listed" };

    // Every listed device of the name is opened; each failure overwrites whyNot, so the last one
    // is kept. The record is read only when findOutputs finds no open output of the name.
    for (auto& info : ports.getOutputs())
        if (info.name == portName)
            openOutput (info, whyNot);

    const juce::ScopedLock sl (lock);
    outputOpenFailures[portName] = whyNot;
}

PortFailure MidiManager::openOutputDevice (const juce::MidiDeviceInfo& device)
{
    for (auto& output : openOutputs)
        if (output->info.identifier == device.identifier)
            return {};

    PortFailure whyNot { PortFailure::Kind::notOpen, "no device of that identifier is listed" };

    // The whole listed MidiDeviceInfo must equal the one given, not just its identifier; a match
    // clears whyNot, so an open that works is recorded as no failure.
    for (auto& info : ports.getOutputs())
        if (info == device)
        {
            whyNot = {};
            openOutput (info, whyNot);
        }

    const juce::ScopedLock sl (lock);
    outputOpenFailures[device.identifier] = whyNot;
    return whyNot;
}

void MidiManager::openOutput (const juce::MidiDeviceInfo& info, PortFailure& whyNotOpen)
{
    // A failed open only leaves the port closed; it must never escape into
    // the caller's timer or button handler. Why it failed is kept for the
    // transfer that then finds the port closed.
    try
    {
        if (auto device = ports.openOutput (info.identifier))
        {
            const juce::ScopedLock sl (lock);
            openOutputs.push_back (std::make_shared<Output> (info, std::move (device)));
        }
        else
        {
            whyNotOpen = { PortFailure::Kind::notOpen, "the system could not open it" };
        }
    }
    catch (const std::exception& e)
    {
        whyNotOpen = failureOf (e);
    }
}

void MidiManager::closeOutputPort (const juce::String& portName)
{
    const juce::ScopedLock sl (lock);

    for (auto i = openOutputs.begin(); i != openOutputs.end();)
    {
        if ((*i)->info.name != portName)
        {
            ++i;
            continue;
        }

        // A transfer that still holds it finds it closed at its next write,
        // and the device goes once that transfer lets go of it.
        (*i)->closed = true;

        // A count above 1 means something besides this list holds the Output, such as a transfer;
        // it is then watched weakly instead of being dropped from sight.
        if (i->use_count() > 1)
            closedButHeld.push_back (*i);

        i = openOutputs.erase (i);
    }

    // Entries whose holders have let go are pruned at each close, so the list keeps only outputs
    // that are still held.
    closedButHeld.erase (std::remove_if (closedButHeld.begin(), closedButHeld.end(), [] (const auto& o)
                                         { return o.expired(); }),
                         closedButHeld.end());
}

void MidiManager::openInputPort (const juce::String& portName)
{
    for (auto& input : openInputs)
        if (input->getName() == portName)
            return;

    // Why an input failed to open is not kept, unlike for outputs.
    PortFailure unused;

    for (auto& info : ports.getInputs())
        if (info.name == portName)
            openInput (info, unused);
}

PortFailure MidiManager::openInputDevice (const juce::MidiDeviceInfo& device)
{
    for (auto& input : openInputs)
        if (input->getIdentifier() == device.identifier)
            return {};

    PortFailure whyNot { PortFailure::Kind::notOpen, "no device of that identifier is listed" };

    // As for outputs, the whole MidiDeviceInfo must match; the failure is only returned, never
    // recorded.
    for (auto& info : ports.getInputs())
        if (info == device)
        {
            whyNot = {};
            openInput (info, whyNot);
        }

    return whyNot;
}

void MidiManager::openInput (const juce::MidiDeviceInfo& info, PortFailure& whyNotOpen)
{
    // As for outputs: a failed open leaves the input closed and says why.
    try
    {
        // This manager is the callback, so messages arrive at handleIncomingMidiMessage; the port
        // starts stopped and is started only once it is in the list.
        if (auto device = ports.openInput (info.identifier, this))
        {
            const juce::ScopedLock sl (lock);
            openInputs.push_back (std::move (device));
            openInputs.back()->start();
        }
        else
        {
            whyNotOpen = { PortFailure::Kind::notOpen, "the system could not open it" };
        }
    }
    catch (const std::exception& e)
    {
        whyNotOpen = failureOf (e);
    }
}

void MidiManager::closeInputPort (const juce::String& portName)
{
    std::vector<std::unique_ptr<MidiInputPort>> closing;

    {
        const juce::ScopedLock sl (lock);

        for (auto i = openInputs.begin(); i != openInputs.end();)
        {
            if ((*i)->getName() == portName)
            {
                closing.push_back (std::move (*i));
                i = openInputs.erase (i);
            }
            else
            {
                ++i;
            }
        }
    }

    // Stopping waits for a callback under way on the input's thread, so it
    // happens outside the lock: that callback may be waiting for the lock.
    for (auto& input : closing)
    {
        input->stop();
        input.reset();
    }
}

//==============================================================================
std::vector<std::shared_ptr<MidiManager::Output>> MidiManager::findOutputs (const juce::String& nameOrIdentifier, bool byIdentifier, PortFailure& whyNotOpen) const
{
    const juce::ScopedLock sl (lock);
    std::vector<std::shared_ptr<Output>> found;

    for (auto& output : openOutputs)
        if ((byIdentifier ? output->info.identifier : output->info.name) == nameOrIdentifier)
            found.push_back (output);

    if (found.empty())
    {
        const auto failure = outputOpenFailures.find (nameOrIdentifier);
        // A name or identifier that has no record, such as one never opened, gives a not-open
        // failure with an empty detail.
        whyNotOpen = failure != outputOpenFailures.end() ? failure->second : PortFailure { PortFailure::Kind::notOpen, {} };

        // Whatever made the open find nothing, the port is not open; a refusal
        // says so in its own words.
        if (whyNotOpen.kind == PortFailure::Kind::refused)
            whyNotOpen = { PortFailure::Kind::notOpen, whyNotOpen.detail };
        else if (whyNotOpen.kind != PortFailure::Kind::notOpen)
            whyNotOpen = { PortFailure::Kind::notOpen, whyNotOpen.describe() };
    }

    return found;
}

std::vector<std::shared_ptr<MidiManager::Output>> MidiManager::acquireOutputs (const juce::String& portName, PortFailure& whyNot)
{
    // Opening first means the first acquire of a name opens it; the returned shared_ptrs keep each
    // Output and its device alive even after closeOutputPort drops it from the list.
    openOutputPort (portName);
    return findOutputs (portName, false, whyNot);
}

std::shared_ptr<MidiManager::Output> MidiManager::acquireOutput (const juce::MidiDeviceInfo& device, PortFailure& whyNot)
{
    // Only the first open output found for the identifier is returned.
    openOutputDevice (device);
    const auto found = findOutputs (device.identifier, true, whyNot);
    return found.empty() ? nullptr : found.front();
}

int MidiManager::sendMessageToPort (const juce::String& portName, const juce::MidiMessage& message)
{
    // Nothing is opened here: only outputs already open receive the message, and why none was
    // found is ignored.
    PortFailure unused;
    return sendMessage (findOutputs (portName, false, unused), message);
}

int MidiManager::sendMessageToDevice (const juce::String& identifier, const juce::MidiMessage& message)
{
    PortFailure unused;
    return sendMessage (findOutputs (identifier, true, unused), message);
}

int MidiManager::sendMessage (const std::vector<std::shared_ptr<Output>>& outputs, const juce::MidiMessage& message)
{
    int delivered = 0;

    // Outputs are written one after another, each given up to queryTimeLimit, so two stalled
    // outputs of one name hold the caller for about half a second; an output counts only if its
    // send reported no failure.
    for (auto& output : outputs)
        if (! output->send (message.getRawData(), (size_t) message.getRawDataSize(), queryTimeLimit).failed())
            ++delivered;

    return delivered;
}

bool MidiManager::isOutputPortAvailable (const juce::String& portName) const
{
    // This asks the system's list, so a port open here but no longer listed gives false, and one
    // listed but never opened gives true.
    return lists (ports.getOutputs(), portName);
}

bool MidiManager::isOutputDeviceAvailable (const juce::String& identifier) const
{
    // Only the identifier is compared, whereas openOutputDevice needs the whole MidiDeviceInfo to
    // match.
    const auto outputs = ports.getOutputs();
    return std::any_of (outputs.begin(), outputs.end(), [&] (const auto& d)
                        { return d.identifier == identifier; });
}

bool MidiManager::isInputPortAvailable (const juce::String& portName) const
{
    return lists (ports.getInputs(), portName);
}

juce::Array<juce::MidiDeviceInfo> MidiManager::getInputDevices() const
{
    return ports.getInputs();
}

juce::Array<juce::MidiDeviceInfo> MidiManager::getOutputDevices() const
{
    return ports.getOutputs();
}

//==============================================================================
void MidiManager::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void MidiManager::removeListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.remove (listener);
}

void MidiManager::handleIncomingMidiMessage (MidiInputPort* source, const juce::MidiMessage& message)
{
    // Newest listener first, on this input's thread, under the list's lock.
    listeners.call (&Listener::midiMessageReceived, source, message);
}
