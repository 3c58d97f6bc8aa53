#include "UnitCheck.h"
#include "VersionQuery.h"

namespace
{
// How long a confirmed start waits for the unit to come back in its update
// mode: a USB device enumerated anew takes a second or two, a port at a time.
constexpr double unitBackLimitMs = 10000.0;

// How long test firmware waits, once the unit is back, for all three
// processors to say they belong to a rehearsal unit.
constexpr double identityLimitMs = 3000.0;

// How long the unit, back after an update, is asked for its versions.
constexpr double answerLimitMs = 30000.0;

double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}

juce::String refusalText (UnitCheck::Refusal reason)
{
    switch (reason)
    {
        case UnitCheck::testFirmwareOnly:
            return "test firmware, and no rehearsal unit identified itself";
        case UnitCheck::moreThanOneUnit:
            return "more than one port is listed under one of the unit's names";
        case UnitCheck::portNotOpened:
            return "a port of the unit could not be opened";
        case UnitCheck::noRefusal:
            break;
    }

    return {};
}
}

UnitCheck::UnitCheck (MidiManager& manager,
                      MidiManager::Listener& replies_,
                      const juce::OwnedArray<FirmwareItem>& items_,
                      FirmwarePackage::Kind firmwareKind,
                      Listener& listener_,
                      UpdateLog& log_)
    : midiManager (manager)
    , replyListener (replies_)
    , items (items_)
    , testFirmware (firmwareKind == FirmwarePackage::Kind::testFirmware)
    , listener (listener_)
    , log (log_)
{
}

UnitCheck::~UnitCheck()
{
    // A hand-over still queued is dropped with the check.
    cancelPendingUpdate();
}

//==============================================================================
bool UnitCheck::allItemPortsListed (const UnitPorts& ports) const
{
    for (auto* item : items)
        if (! ports.listsInput (item->getPortName()))
            return false;

    return true;
}

bool UnitCheck::allItemOutputsListed (const UnitPorts& ports) const
{
    for (auto* item : items)
        if (! ports.listsOutput (item->getPortName()))
            return false;

    return true;
}

bool UnitCheck::takesFirmware (const UnitPorts& ports) const
{
    for (auto* item : items)
        if (const auto processor = UnitPorts::processorOf (item->getPortName()); processor < 0 || ! ports.takesFirmware (processor))
            return false;

    return true;
}

juce::StringArray UnitCheck::portsNotBack (const UnitPorts& ports) const
{
    juce::StringArray missing;

    for (auto* item : items)
        if (! ports.listsOutput (item->getPortName()))
            missing.addIfNotAlreadyThere (item->getPortName());

    return missing;
}

//==============================================================================
void UnitCheck::lookForUnit()
{
    const auto ports = listPorts();
    lastListed = ports;

    const auto present = allItemPortsListed (ports);
    listener.presenceChecked (present, ports.listsSeveralUnits());

    if (present && ! ports.listsSeveralUnits())
        connect (ports, { true, true, true });
}

void UnitCheck::poll (bool askForVersions)
{
    const auto ports = listPorts();
    const auto settled = ports == std::exchange (lastListed, ports);
    const auto present = allItemPortsListed (ports);

    followUpdateMode (ports);
    listener.presenceChecked (present, ports.listsSeveralUnits());

    if (! present)
    {
        closePorts();

        // Whatever is plugged in next may be another unit; replies still on
        // their way to the message thread came from this one.
        forget();

        if (stage == Stage::asking)
        {
            stage = Stage::away;
        }
        else if (stage == Stage::done)
        {
            // The checked unit has gone: whatever comes back is asked afresh,
            // and judged against nothing.
            stage = Stage::none;
            setAllChecks (notChecked);
            askAgain = true;
        }
    }

    if (start != Start::none)
    {
        continueStart (ports, settled);
        return;
    }

    // Nobody is asked while more than one unit answers to the names, nor
    // before the ports have settled: they are asked once the system has
    // listed them alike at two polls in a row.
    if (! present || ! settled || ports.listsSeveralUnits())
        return;

    if (stage == Stage::away)
    {
        stage = Stage::asking;
        answersDeadline = nowMs() + answerLimitMs;

        for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
            if (checks[(size_t) processor] == waitingForRestart)
                setCheck (processor, waitingForUnit);
    }

    if (stage == Stage::asking)
    {
        askForCheck (ports);
    }
    else if (! mayBeInUpdateMode && (askForVersions || askAgain || problemPort.isNotEmpty()))
    {
        // A port that could not be opened is tried again at every poll, and
        // its processor asked once it opens, until then the window says why.
        const auto all = askForVersions || askAgain;
        const auto problem = UnitPorts::processorOf (problemPort);
        connect (ports, { all || problem == 0, all || problem == 1, all || problem == 2 });
    }
}

void UnitCheck::closePorts()
{
    for (auto* item : items)
    {
        midiManager.closeInputPort (item->getPortName());
        midiManager.closeOutputPort (item->getPortName());
    }
}

void UnitCheck::forget()
{
    replies.clear();
    connectedPorts = {};

    const std::lock_guard<std::mutex> l (pendingLock);
    pending.clear();
}

//==============================================================================
void UnitCheck::connect (const UnitPorts& ports, Processors toAsk)
{
    // Only the one port of each name is opened and asked: what answers on it
    // is the unit that later gets the firmware.
    connectedPorts = ports;
    juce::MidiDeviceInfo problem;
    PortFailure failure;

    const auto open = [&] (const juce::MidiDeviceInfo& port, PortFailure opened)
    {
        if (opened.failed() && ! failure.failed())
        {
            problem = port;
            failure = opened;
        }
    };

    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (ports.isSingle (processor))
            open (ports.output (processor), midiManager.openOutputDevice (ports.output (processor)));

    // Asked once before the inputs are open and once after: a unit that
    // answers at once is heard the second time at the latest.
    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (toAsk[(size_t) processor])
            requestVersion (processor);

    midiManager.addListener (&replyListener);

    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (ports.isSingle (processor))
            open (ports.input (processor), midiManager.openInputDevice (ports.input (processor)));

    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (toAsk[(size_t) processor])
            requestVersion (processor);

    setPortProblem (problem, failure);
}

void UnitCheck::requestVersion (int processor)
{
    // Nothing but firmware reaches a unit that may be in its update mode,
    // unless test firmware must learn that it is a rehearsal unit.
    if (mayBeInUpdateMode && start != Start::identifying)
        return;

    if (juce::isPositiveAndBelow (processor, UnitPorts::numProcessors) && connectedPorts.isSingle (processor))
        midiManager.sendMessageToDevice (connectedPorts.output (processor).identifier, VersionQuery::createIdentityRequest());
}

void UnitCheck::setPortProblem (const juce::MidiDeviceInfo& port, const PortFailure& failure)
{
    const auto changed = port.name != std::exchange (problemPort, port.name);

    if (changed && failure.failed())
        log.portNotOpened (port, "to ask for its version", failure);

    // Told at every try, as the presence is, so that a listener added later learns it too.
    if (changed || failure.failed())
        listener.portProblemChanged (port.name, failure);
}

//==============================================================================
bool UnitCheck::isIdentified (const UnitPorts& ports, int processor) const
{
    if (! juce::isPositiveAndBelow (processor, UnitPorts::numProcessors))
        return false;

    // The reply must have come from the only input now listed under the
    // processor's name, asked beside the only output listed there now, and
    // name that processor.
    if (! ports.isSingle (processor) || ! connectedPorts.isSingle (processor)
        || ports.input (processor) != connectedPorts.input (processor)
        || ports.output (processor) != connectedPorts.output (processor))
        return false;

    const auto reply = replies.find (ports.input (processor).identifier);
    return reply != replies.end() && reply->second.processor == processor;
}

bool UnitCheck::isIdentified (const UnitPorts& ports) const
{
    for (auto* item : items)
        if (! isIdentified (ports, UnitPorts::processorOf (item->getPortName())))
            return false;

    return true;
}

bool UnitCheck::isRehearsalUnit (const UnitPorts& ports) const
{
    // All three processors, whatever the items: the unit as a whole says what it is.
    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (! isIdentified (ports, processor) || ! replies.at (ports.input (processor).identifier).fromRehearsalUnit)
            return false;

    return true;
}

UpdateLog::Versions UnitCheck::identifiedVersions() const
{
    UpdateLog::Versions versions;

    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
    {
        if (! connectedPorts.isSingle (processor))
            continue;

        const auto reply = replies.find (connectedPorts.input (processor).identifier);

        if (reply != replies.end() && reply->second.processor == processor)
            versions[(size_t) processor] = reply->second.version;
    }

    return versions;
}

int UnitCheck::refusalNow() const
{
    const auto ports = listPorts();

    if (ports.listsSeveralUnits())
        return moreThanOneUnit;

    // Test firmware written into a real unit's processors would disable it.
    if (testFirmware && ! isRehearsalUnit (ports))
        return testFirmwareOnly;

    return noRefusal;
}

//==============================================================================
int UnitCheck::updateRequested()
{
    portsAtRequest = listPorts();
    versionsBefore = identifiedVersions();
    endCheck();

    auto refusal = refusalNow();

    if (refusal == testFirmwareOnly && mayBeInUpdateMode && ! portsAtRequest.listsSeveralUnits())
        refusal = noRefusal;

    requested = refusal == noRefusal;

    if (! requested)
        log.updateRefused (refusalText ((Refusal) refusal), portsAtRequest.describe());

    return refusal;
}

void UnitCheck::endCheck()
{
    if (std::exchange (stage, Stage::none) == Stage::none)
        return;

    // What was not judged when the user moved on stays unjudged.
    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        if (checks[(size_t) processor] != upToDate && checks[(size_t) processor] != notUpToDate)
            setCheck (processor, notChecked);
}

void UnitCheck::followUpdateMode (const UnitPorts& ports)
{
    const auto back = allItemOutputsListed (ports);

    // Switched off while the instructions are open, as they say: what comes
    // back is the unit's update mode.
    if (requested && ! mayBeInUpdateMode && ports != portsAtRequest)
        enterUpdateMode (back);

    if (! mayBeInUpdateMode)
        return;

    if (backInUpdateMode && ! back)
        leaveUpdateMode();
    else if (back)
        backInUpdateMode = true;
}

void UnitCheck::enterUpdateMode (bool back)
{
    backInUpdateMode = back;

    if (! std::exchange (mayBeInUpdateMode, true))
        listener.updateModeChanged (true);
}

void UnitCheck::leaveUpdateMode()
{
    // It restarted, or was unplugged: what comes back is asked again.
    mayBeInUpdateMode = false;
    backInUpdateMode = false;

    if (stage == Stage::waitingForRestart)
        stage = Stage::away;

    listener.updateModeChanged (false);
}

//==============================================================================
void UnitCheck::startWhenReady (bool solvaneMode)
{
    solvaneModeToStart = solvaneMode;

    if (! std::exchange (requested, false))
    {
        portsAtRequest = listPorts();
        versionsBefore = identifiedVersions();
        endCheck();
    }

    const auto ports = listPorts();
    const auto settled = ports == lastListed;
    const auto comingBack = mayBeInUpdateMode && ! backInUpdateMode;

    if (settled && ports.listsSeveralUnits())
        refuse (moreThanOneUnit, ports);
    else if (settled && takesFirmware (ports))
        startWhenBack (ports);
    else if (settled && ! comingBack)
        // Not coming back: a release starts, and finds a port missing.
        testFirmware ? refuse (testFirmwareOnly, ports) : approve (ports);
    else
        setWaiting (true, ports);
}

void UnitCheck::startWhenBack (const UnitPorts& ports)
{
    if (! testFirmware)
    {
        approve (ports);
        return;
    }

    if (isIdentified (ports))
    {
        isRehearsalUnit (ports) ? approve (ports) : refuse (testFirmwareOnly, ports);
        return;
    }

    // Other ports than the ones that answered, as after the unit was switched
    // off and on: test firmware asks who they are before anything is sent.
    start = Start::identifying;
    startDeadline = nowMs() + identityLimitMs;
    connect (ports, { true, true, true });
}

void UnitCheck::continueStart (const UnitPorts& ports, bool settled)
{
    if (start == Start::identifying)
    {
        if (ports.listsSeveralUnits() || ! takesFirmware (ports) || nowMs() >= startDeadline)
        {
            refuse (ports.listsSeveralUnits() ? moreThanOneUnit : testFirmwareOnly, ports);
            return;
        }

        continueIdentifying (ports);

        if (start == Start::identifying && settled)
        {
            Processors toAsk;

            for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
                toAsk[(size_t) processor] = ! isIdentified (ports, processor);

            connect (ports, toAsk);
        }

        return;
    }

    if (settled && ports.listsSeveralUnits())
    {
        refuse (moreThanOneUnit, ports);
    }
    else if (settled && takesFirmware (ports))
    {
        log.unitBack ((nowMs() - startAsked) / 1000.0, ports.describe());
        setWaiting (false, ports);
        startWhenBack (ports);
    }
    else if (nowMs() >= startDeadline)
    {
        log.unitNotBack (portsNotBack (ports), ports.describe());
        setWaiting (false, ports);
        testFirmware ? refuse (testFirmwareOnly, ports) : approve (ports);
    }
    else
    {
        setWaiting (true, ports);
    }
}

void UnitCheck::continueIdentifying (const UnitPorts& ports)
{
    if (isIdentified (ports))
        isRehearsalUnit (ports) ? approve (ports) : refuse (testFirmwareOnly, ports);
}

void UnitCheck::setWaiting (bool waiting, const UnitPorts& ports)
{
    if (waiting && start != Start::waitingForUnit)
    {
        start = Start::waitingForUnit;
        startAsked = nowMs();
        startDeadline = startAsked + unitBackLimitMs;
        log.waitingForUnit (ports.describe());
    }

    const auto notBack = waiting ? portsNotBack (ports) : juce::StringArray();

    if (waiting != reportedWaiting || notBack != reportedNotBack)
    {
        reportedWaiting = waiting;
        reportedNotBack = notBack;
        listener.waitingForUnitChanged (waiting, notBack);
    }
}

void UnitCheck::approve (const UnitPorts& ports)
{
    start = Start::none;
    listener.startApproved (solvaneModeToStart, ports);
}

void UnitCheck::refuse (Refusal reason, const UnitPorts& ports)
{
    if (start == Start::waitingForUnit)
        setWaiting (false, ports);

    start = Start::none;
    log.updateRefused (refusalText (reason), ports.describe());
    listener.startRefused (reason);
}

void UnitCheck::updateBegan()
{
    stage = Stage::none;
    setAllChecks (notChecked);
    enterUpdateMode (true);
}

void UnitCheck::updateEnded (bool complete, bool unitLeft)
{
    if (unitLeft && mayBeInUpdateMode)
        leaveUpdateMode();

    if (! complete)
        return;

    // What the unit said before it was updated says nothing of what it runs now.
    replies.clear();
    checkedVersions = {};
    stage = mayBeInUpdateMode ? Stage::waitingForRestart : Stage::away;
    setAllChecks (waitingForRestart);
}

void UnitCheck::reset()
{
    requested = false;

    if (start == Start::waitingForUnit)
        setWaiting (false, listPorts());

    start = Start::none;

    // The unit says again what it is before the next update. Replies on their
    // way still count: they come from the unit plugged in now.
    replies.clear();
}

//==============================================================================
void UnitCheck::askForCheck (const UnitPorts& ports)
{
    if (nowMs() >= answersDeadline)
    {
        for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
            if (checks[(size_t) processor] == waitingForUnit)
                setCheck (processor, notAnswering);

        finishCheck();
        return;
    }

    Processors toAsk;

    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        toAsk[(size_t) processor] = checks[(size_t) processor] == waitingForUnit;

    connect (ports, toAsk);
}

void UnitCheck::judge (int processor, const juce::String& input, const juce::String& version)
{
    const auto carried = VersionQuery::carriedVersions()[(size_t) processor];

    switch (stage)
    {
        case Stage::none:
            // Before an update only a unit that runs the carried version is told so.
            setCheck (processor, version == carried ? upToDate : notChecked);
            break;

        case Stage::done:
            setCheck (processor, version == carried ? upToDate : notUpToDate);
            break;

        case Stage::asking:
            // Only what the unit says on the ports it came back on tells what it runs now.
            if (! connectedPorts.isSingle (processor) || connectedPorts.input (processor).identifier != input)
                break;

            checkedVersions[(size_t) processor] = version;
            setCheck (processor, version == carried ? upToDate : notUpToDate);

            if (std::find (checks.begin(), checks.end(), waitingForUnit) == checks.end())
                finishCheck();

            break;

        case Stage::waitingForRestart:
        case Stage::away:
            break;
    }
}

void UnitCheck::finishCheck()
{
    stage = Stage::done;
    log.updateChecked (checkedVersions, VersionQuery::carriedVersions());
}

void UnitCheck::setCheck (int processor, int check)
{
    if (std::exchange (checks[(size_t) processor], check) != check)
        listener.versionCheckChanged (processor, check);
}

void UnitCheck::setAllChecks (int check)
{
    for (int processor = 0; processor < UnitPorts::numProcessors; ++processor)
        setCheck (processor, check);
}

//==============================================================================
void UnitCheck::readMessage (MidiInputPort* source, const juce::MidiMessage& message)
{
    // On an input thread. Taking the message-manager lock here could hang the
    // program: the port layer holds its own lock while it calls us, and the
    // message thread takes that lock when it closes an input. So the reply is
    // read here and handled on the message thread instead.
    if (! message.isSysEx() || message.getSysExDataSize() != 35)
        return;

    const juce::Array<juce::uint8> body (message.getSysExData(), message.getSysExDataSize());

    if (! VersionQuery::isVersionReply (body))
        return;

    {
        const std::lock_guard<std::mutex> l (pendingLock);
        pending[source != nullptr ? source->getIdentifier() : juce::String()] = { VersionQuery::processorOfReply (body),
                                                                                  VersionQuery::versionFromReply (body),
                                                                                  VersionQuery::isRehearsalReply (body) };
    }

    triggerAsyncUpdate();
}

void UnitCheck::handleAsyncUpdate()
{
    std::map<juce::String, Reply> arrived;

    {
        const std::lock_guard<std::mutex> l (pendingLock);
        std::swap (arrived, pending);
    }

    for (const auto& [input, reply] : arrived)
    {
        replies[input] = reply;
        askAgain = false;

        if (reply.processor >= 0)
            judge (reply.processor, input, reply.version);

        listener.versionReplied (reply.processor, reply.version);
    }

    if (start == Start::identifying && ! arrived.empty())
        continueIdentifying (listPorts());
}
