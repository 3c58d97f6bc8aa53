/*
 * Runs one update of the unit and passes everything it hears on to registered listeners. A timer
 * every 100 ms polls the unit object unless an update is sending or has aborted. startUpdate asks
 * the unit to check; the unit answers through startApproved or startRefused. beginUpdate creates
 * an UpdateSession, which reports item states, progress and its end back here. Phase,
 * versionQueryPending, updateRunning and waitReported are the shared state. After a finished or
 * aborted update, resetUpdate must run before startUpdate will act again.
 */
#include "Controller.h"
#include "VersionQuery.h"

namespace
{
constexpr int pollIntervalMs = 100;
}

//==============================================================================
Controller::Controller (MidiManager* midiManager_, juce::OwnedArray<FirmwareItem>* items_, FirmwarePackage::Kind firmwareKind_, juce::File logFile)
    : items (items_)
    , midiManager (midiManager_)
    , firmwareKind (firmwareKind_)
    , log (std::move (logFile))
    , unit (*midiManager, *this, *items, firmwareKind, *this, log)
{
    // The order is digests, then the unit search, then resetUpdate, which resets the unit object
    // and sets versionQueryPending so the first idle poll asks for versions.
    log.prepareDigests (*items);
    unit.lookForUnit();
    resetUpdate();
    startTimer (pollIntervalMs);
}

Controller::~Controller()
{
    // The timer stops first, so no poll runs while the input listener and session are torn down.
    stopTimer();

    // Once this returns no input thread is inside midiMessageReceived.
    midiManager->removeListener (this);

    session.reset();
    log.updateEnded ("cut short: the updater quit during the transfer");
}

//==============================================================================
void Controller::addListener (Listener* listener)
{
    if (listener == nullptr)
        return;

    // The carried versions, one per processor index, go through listeners.call, so every
    // registered listener receives them again, not only the new one.
    listeners.add (listener);
    const auto versions = VersionQuery::carriedVersions();

    for (int processor = 0; processor < (int) versions.size(); ++processor)
        listeners.call ([&] (Listener& l)
                        { l.availableVersionChanged (processor, versions[(size_t) processor]); });
}

void Controller::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

//==============================================================================
void Controller::timerCallback()
{
    // While images are sent, or after an abort until the reset, nothing is polled.
    if (phase == Phase::sending || phase == Phase::aborted)
        return;

    // A version query is requested only when idle and no version reply has come since the last
    // reset.
    unit.poll (phase == Phase::idle && versionQueryPending);
}

void Controller::presenceChecked (bool present, bool several)
{
    // Both flags are sent on every check, several first, whether or not they changed.
    listeners.call ([several] (Listener& l)
                    { l.severalUnitsDetectedChanged (several); });
    listeners.call ([present] (Listener& l)
                    { l.hardwareDetectedChanged (present); });
}

//==============================================================================
void Controller::midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message)
{
    // Runs on the thread that delivers the input, not from the timer.
    unit.readMessage (source, message);
}

void Controller::versionReplied (int processor, const juce::String& version)
{
    // Any version reply counts as the unit's answer, even one that names no
    // processor of ours.
    versionQueryPending = false;

    // A negative processor clears the pending query but notifies no listener.
    if (processor >= 0)
        listeners.call ([&] (Listener& l)
                        { l.currentVersionChanged (processor, version); });
}

void Controller::versionCheckChanged (int processor, int check)
{
    listeners.call ([processor, check] (Listener& l)
                    { l.versionCheckChanged (processor, check); });
}

void Controller::portProblemChanged (const juce::String& portName, const PortFailure& failure)
{
    listeners.call ([&] (Listener& l)
                    { l.portProblemChanged (portName, failure); });
}

void Controller::waitingForUnitChanged (bool waiting, const juce::StringArray& portsNotBack)
{
    listeners.call ([&] (Listener& l)
                    { l.waitingForUnitChanged (waiting, portsNotBack); });
}

void Controller::updateModeChanged (bool mayBeInUpdateMode)
{
    listeners.call ([mayBeInUpdateMode] (Listener& l)
                    { l.updateModeChanged (mayBeInUpdateMode); });
}

bool Controller::canUpdateConnectedUnit() const
{
    // The benches wait on this before each update. It is true only when the unit object gives no
    // refusal reason.
    return unit.refusalNow() == noRefusal;
}

int Controller::checkBeforeUpdate()
{
    return unit.updateRequested();
}

//==============================================================================
void Controller::startUpdate (bool solvaneMode)
{
    // A second set of senders would interleave with the first on every port.
    if (phase != Phase::idle)
        return;

    // Cleared so polls do not request versions while the start is checked.
    versionQueryPending = false;
    phase = Phase::starting;
    unit.startWhenReady (solvaneMode);

    // startWhenReady may call startApproved or startRefused before returning, and either changes
    // phase. "In progress" is announced only if phase is still starting, and waitReported makes
    // that announcement once. If the unit refused at once, phase is idle and nothing is sent here.
    if (phase == Phase::starting && ! std::exchange (waitReported, true))
        listeners.call ([] (Listener& l)
                        { l.updateInProgressChanged (true); });
}

void Controller::startApproved (bool solvaneMode, const UnitPorts& ports)
{
    beginUpdate (solvaneMode, ports);
}

void Controller::startRefused (int reason)
{
    refuse (reason, {}, {});
}

void Controller::refuse (int reason, const juce::String& portName, const PortFailure& failure)
{
    phase = Phase::idle;

    // false is sent only when an earlier true was reported for this wait.
    if (std::exchange (waitReported, false))
        listeners.call ([] (Listener& l)
                        { l.updateInProgressChanged (false); });

    listeners.call ([&] (Listener& l)
                    { l.updateRefused (reason, portName, failure); });
}

void Controller::beginUpdate (bool solvaneMode, const UnitPorts& ports)
{
    // Setting phase to sending first stops timer polls for the whole transfer.
    phase = Phase::sending;
    versionQueryPending = false;
    updateRunning = true;
    unit.updateBegan();

    // Firmware goes to the one output listed under each name, whatever
    // answers there, or does not.
    const auto outputOf = [ports] (const juce::String& portName) -> std::optional<juce::MidiDeviceInfo>
    {
        // Names that map to no processor, or to one that takes no firmware, get no output.
        const auto processor = UnitPorts::processorOf (portName);

        if (processor >= 0 && ports.takesFirmware (processor))
            return ports.output (processor);

        return std::nullopt;
    };

    // The cast picks the UpdateSession::Listener base of this Controller for the session's
    // listener parameter.
    session = std::make_unique<UpdateSession> (*midiManager, *items, *this, static_cast<UpdateSession::Listener&> (*this), log);

    // start returns the port that could not be opened, or nothing on success. On failure the
    // session is dropped, the refusal is logged, and refuse returns the phase to idle.
    if (const auto notOpened = session->start (solvaneMode, outputOf, unit.getVersionsBeforeUpdate()))
    {
        session.reset();
        updateRunning = false;
        log.updateRefused ("\"" + notOpened->port.name + "\" could not be opened", ports.describe());
        refuse (portNotOpened, notOpened->port.name, notOpened->failure);
        return;
    }

    // The true sent next is unconditional, so waitReported no longer tracks it.
    waitReported = false;

    listeners.call ([] (Listener& l)
                    { l.updateInProgressChanged (true); });
}

void Controller::resetUpdate()
{
    // Any session is destroyed before the unit object is reset. versionQueryPending set below
    // makes the next idle poll ask for versions again.
    session.reset();
    phase = Phase::idle;
    updateRunning = false;
    versionQueryPending = true;
    waitReported = false;
    unit.reset();

    listeners.call ([] (Listener& l)
                    { l.updateInProgressChanged (false); });
    listeners.call ([] (Listener& l)
                    { l.progressChanged (0.0); });
}

//==============================================================================
void Controller::sysexSenderStatusChanged (FirmwareSysexSender* sender, const juce::String& status)
{
    // Reports that arrive while no session exists are dropped.
    const juce::ScopedLock sl (lock);

    // The word is the senders' interface; inside, a status is an enum. An
    // unknown word is no report.
    if (const auto known = FirmwareSysexSender::statusNamed (status); known.has_value() && session != nullptr)
        session->senderReported (sender, *known);
}

void Controller::itemStateChanged (ZarvikUnit::Image image, UpdateSession::ItemState state)
{
    // The listeners' interface speaks in item codes and state numbers.
    const auto item = ZarvikUnit::facts (image).itemCode;
    // Each of the four session states maps to a listener code. Any value outside the enum falls
    // through to aborted.
    const auto code = [state]
    {
        switch (state)
        {
            case UpdateSession::ItemState::waiting:
                return waiting;
            case UpdateSession::ItemState::started:
                return started;
            case UpdateSession::ItemState::completed:
                return completed;
            case UpdateSession::ItemState::aborted:
                return aborted;
        }

        return aborted;
    }();

    listeners.call ([item, code] (Listener& l)
                    { l.firmwareItemStateChanged (item, code); });
}

void Controller::progressChanged (double progress)
{
    listeners.call ([progress] (Listener& l)
                    { l.progressChanged (progress); });
}

void Controller::sessionFinished()
{
    // Once the phase is finished, timer polls resume. Ports close before the unit is told the
    // update ended, and listeners then get progress 1.0.
    phase = Phase::finished;
    unit.closePorts();
    unit.updateEnded (true, false);

    listeners.call ([] (Listener& l)
                    { l.progressChanged (1.0); });
}

void Controller::sessionAborted (bool portGone)
{
    // The aborted phase stops polling until resetUpdate. No progress is sent here.
    phase = Phase::aborted;
    unit.updateEnded (false, portGone);
}
