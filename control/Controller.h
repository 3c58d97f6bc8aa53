#pragma once

#include "UnitCheck.h"
#include "UpdateLog.h"
#include "UpdateSession.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareSysexSender.h"
#include "midi/MidiManager.h"

#include <juce_events/juce_events.h>

/**
    Runs a firmware update: polls for the unit every 100 ms, reads its versions,
    streams the firmware items through one sender each, counts progress,
    aborts and resets, and reports everything to its listeners.

    Who is plugged in, whether an update may start and on which ports, and
    whether it took, is the unit check's (UnitCheck): while more than one port
    is listed under any of the unit's names nothing is sent, and a unit that
    may be in its update mode is sent nothing but firmware. An update is an
    UpdateSession. After an update the unit's versions are read again once it
    has restarted, to tell whether the update took.

    Lives on the message thread: every listener callback is made there.
    Neither the MIDI manager nor the items are owned; both outlive it.
*/
class Controller final : public FirmwareSysexSender::Listener,
                         private juce::Timer,
                         public MidiManager::Listener,
                         private UnitCheck::Listener,
                         private UpdateSession::Listener
{
public:
    class Listener
    {
    public:
        virtual void availableVersionChanged (int /*processor*/, const juce::String& /*version*/) {}
        virtual void currentVersionChanged (int /*processor*/, const juce::String& /*version*/) {}
        virtual void hardwareDetectedChanged (bool /*detected*/) {}
        virtual void progressChanged (const double& /*progress*/) {}
        virtual void updateInProgressChanged (bool /*inProgress*/) {}
        virtual void firmwareItemStateChanged (int /*item*/, int /*state*/) {}

        /** More than one port is listed under one of the unit's names (or no
            longer is); reported at every presence check, before hardwareDetectedChanged. */
        virtual void severalUnitsDetectedChanged (bool /*severalUnits*/) {}

        /** How a processor's reported version compares with the carried one (VersionCheck). */
        virtual void versionCheckChanged (int /*processor*/, int /*check*/) {}

        /** startUpdate sent nothing, for this reason (Refusal); for
            portNotOpened, the port that could not be opened and why. */
        virtual void updateRefused (int /*reason*/, const juce::String& /*portName*/, const PortFailure& /*failure*/) {}

        /** A port of the unit could not be opened to ask it for its version;
            an empty name once every port opens again. */
        virtual void portProblemChanged (const juce::String& /*portName*/, const PortFailure& /*failure*/) {}

        /** After OK, while the update waits for the unit to come back in its
            update mode: the names that list no output yet. `waiting` false
            once it waits no more. */
        virtual void waitingForUnitChanged (bool /*waiting*/, const juce::StringArray& /*portsNotBack*/) {}

        /** Whether the unit may be in its update mode, in which it is asked nothing. */
        virtual void updateModeChanged (bool /*mayBeInUpdateMode*/) {}

        virtual ~Listener() = default;
    };

    /** Item codes of firmwareItemStateChanged (ZarvikUnit::ImageFacts::itemCode). */
    enum ItemCode
    {
        controlFirmware = 0,
        audioApplicationFirmware = 1,
        audioAssets = 2,
        graphicsApplicationFirmware = 3,
        graphicsAssets = 4
    };

    /** Item states of firmwareItemStateChanged; "Sending" is never reported. */
    enum ItemState
    {
        waiting = 0,
        started = 1,
        completed = 2,
        sending = 3,
        aborted = 4
    };

    /** Codes of versionCheckChanged. A version that differs is "not up to
        date" only after an update; before one it is simply not checked. */
    enum VersionCheck
    {
        notChecked = UnitCheck::notChecked,
        waitingForUnit = UnitCheck::waitingForUnit, // back after an update, until it has answered
        upToDate = UnitCheck::upToDate,
        notUpToDate = UnitCheck::notUpToDate,
        notAnswering = UnitCheck::notAnswering, // back after an update, and did not answer in time
        waitingForRestart = UnitCheck::waitingForRestart // the update ended, the unit has not restarted yet
    };

    /** Codes of updateRefused, and of checkBeforeUpdate. */
    enum Refusal
    {
        noRefusal = UnitCheck::noRefusal,
        testFirmwareOnly = UnitCheck::testFirmwareOnly, // test firmware, and no rehearsal unit identified itself
        moreThanOneUnit = UnitCheck::moreThanOneUnit, // more than one port under one of the unit's names
        portNotOpened = UnitCheck::portNotOpened // a port the update needs could not be opened
    };

    /** Test firmware (`firmwareKind`) is sent only to a rehearsal unit; a
        release goes to any unit. The record of updates goes to `logFile`, by
        default this user's (UpdateLog::getDefaultFile). */
    Controller (MidiManager* midiManager, juce::OwnedArray<FirmwareItem>* items, FirmwarePackage::Kind firmwareKind, juce::File logFile = UpdateLog::getDefaultFile());
    ~Controller() override;

    FirmwarePackage::Kind getFirmwareKind() const noexcept { return firmwareKind; }

    /** Whether startUpdate may send to the unit connected now: only one unit
        is connected, and for test firmware the identity replies of all three
        of its processors, since it was last found, marked it a rehearsal unit. */
    bool canUpdateConnectedUnit() const;

    /** Called when the user asks for an update, before the instructions:
        why startUpdate would refuse the unit connected now, or noRefusal;
        a refusal is logged. Ends the reading of the unit's versions after the
        last update. */
    int checkBeforeUpdate();

    /** Registers a listener and reports the available versions to every listener. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Starts an update; in Solvane mode only the application and control
        images are sent, to the ports listed under the unit's names now. A unit
        still coming back in its update mode is waited for, for at most 10 s
        (updateInProgressChanged (true) meanwhile), and is sent nothing until
        its first slice but, for test firmware, the identity request. What is
        refused sends nothing and is reported through updateRefused. */
    void startUpdate (bool solvaneMode);

    /** Deletes the senders and returns to searching for the unit. */
    void resetUpdate();

    /** Called by the senders on the message thread. */
    void sysexSenderStatusChanged (FirmwareSysexSender* sender, const juce::String& status) override;

    /** Called on a MIDI input thread: a version reply is copied and handled
        on the message thread, where currentVersionChanged is reported. */
    void midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message) override;

    /** Set from startUpdate until resetUpdate, also after completion or an abort. */
    bool updateRunning = false;

    /** Set while the controller still connects and asks the unit for its versions. */
    bool versionQueryPending = true;

private:
    enum class Phase
    {
        idle,
        starting, // the unit check decides whether, and when, the update begins
        sending,
        finished,
        aborted
    };

    void timerCallback() override;
    void beginUpdate (bool solvaneMode, const UnitPorts& ports);
    void refuse (int reason, const juce::String& portName, const PortFailure& failure);

    // UnitCheck::Listener
    void presenceChecked (bool present, bool severalUnits) override;
    void versionReplied (int processor, const juce::String& version) override;
    void versionCheckChanged (int processor, int check) override;
    void portProblemChanged (const juce::String& portName, const PortFailure& failure) override;
    void waitingForUnitChanged (bool waiting, const juce::StringArray& portsNotBack) override;
    void updateModeChanged (bool mayBeInUpdateMode) override;
    void startApproved (bool solvaneMode, const UnitPorts& ports) override;
    void startRefused (int reason) override;

    // UpdateSession::Listener
    void itemStateChanged (ZarvikUnit::Image image, UpdateSession::ItemState state) override;
    void progressChanged (double progress) override;
    void sessionFinished() override;
    void sessionAborted (bool portGone) override;

    juce::OwnedArray<FirmwareItem>* const items;
    MidiManager* const midiManager;
    const FirmwarePackage::Kind firmwareKind;
    juce::ListenerList<Listener> listeners;
    juce::CriticalSection lock;
    UpdateLog log;
    UnitCheck unit;
    std::unique_ptr<UpdateSession> session;

    Phase phase = Phase::idle;
    bool waitReported = false; // updateInProgressChanged (true) told while the start waits

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Controller)
};
