#pragma once

#include "UnitPorts.h"
#include "UpdateLog.h"
#include "firmware/FirmwareItem.h"
#include "firmware/FirmwarePackage.h"
#include "midi/MidiManager.h"

#include <juce_events/juce_events.h>
#include <map>
#include <mutex>

/**
    The unit check: which ports are listed under the unit's names, who answered
    the identity request on them and with which version, whether an update may
    start and on which ports, and, after an update, whether it took.

    The unit is the set of ports it was asked on: a reply belongs to the input
    it came in on (by its system identifier), and whatever answers on other
    ports, or on ports that appeared since, is another unit until it is asked.

    A unit that may be in its update mode is sent nothing but firmware. Its
    loader may not answer, and may take any other message for an error. That
    is from the moment its ports are seen to go while the user follows the
    instructions (or from the confirmation of the instructions) until its
    ports are seen to go again: it restarted, or was unplugged. The one
    exception is test firmware, which must not reach a real unit: at the start
    it asks the unit whether it is a rehearsal unit.

    Driven by the controller's 100 ms poll. Message thread only, but for
    readMessage, which a MIDI input thread calls; what it reads is handed over
    to the message thread.
*/
class UnitCheck final : private juce::AsyncUpdater
{
public:
    /** How a processor's reported version compares with the carried one. */
    enum VersionCheck
    {
        notChecked = 0,
        waitingForUnit = 1, // back after an update, not yet answered
        upToDate = 2,
        notUpToDate = 3, // after an update; before one a version that differs is not checked
        notAnswering = 4, // back after an update, and did not answer in time
        waitingForRestart = 5 // the update ended, the unit has not yet restarted
    };

    /** Why an update may not start. */
    enum Refusal
    {
        noRefusal = -1,
        testFirmwareOnly = 0, // test firmware, and no rehearsal unit identified itself
        moreThanOneUnit = 1, // more than one port under one of the unit's names
        portNotOpened = 2 // a port the update needs could not be opened
    };

    /** Called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** At every poll: whether every item's port lists an input, and
            whether any of the names lists more than one port. */
        virtual void presenceChecked (bool present, bool severalUnits) = 0;

        /** A version reply came in; processor is -1 when it names none of ours. */
        virtual void versionReplied (int processor, const juce::String& version) = 0;

        virtual void versionCheckChanged (int processor, int check) = 0;

        /** A port of the unit could not be opened to ask it for its version;
            an empty name once every port opens again. */
        virtual void portProblemChanged (const juce::String& portName, const PortFailure& failure) = 0;

        /** While a start waits for the unit to come back in its update mode:
            the names that do not list an output yet. `waiting` false once it
            waits no more. */
        virtual void waitingForUnitChanged (bool waiting, const juce::StringArray& portsNotBack) = 0;

        /** Whether the unit may be in its update mode, and is asked nothing. */
        virtual void updateModeChanged (bool mayBeInUpdateMode) = 0;

        /** The update may begin, on the outputs listed in `ports` (where a
            name lists none, the port is missing). */
        virtual void startApproved (bool solvaneMode, const UnitPorts& ports) = 0;

        /** The update may not begin; nothing was sent. */
        virtual void startRefused (int reason) = 0;
    };

    /** Nothing is owned; everything outlives the check. `replyListener`
        (the controller, which passes replies to readMessage) is registered
        with the manager when the unit is first asked. */
    UnitCheck (MidiManager& midiManager,
               MidiManager::Listener& replyListener,
               const juce::OwnedArray<FirmwareItem>& items,
               FirmwarePackage::Kind firmwareKind,
               Listener& listener,
               UpdateLog& log);
    ~UnitCheck() override;

    /** The ports listed under the unit's names now. */
    UnitPorts listPorts() const { return UnitPorts::list (midiManager); }

    /** The first look, before polling: the unit is asked at once if it is there. */
    void lookForUnit();

    /** One poll. `askForVersions`: the unit is to be asked for its versions,
        as long as it may not be in its update mode. */
    void poll (bool askForVersions);

    /** Why an update of the unit connected now would be refused, or noRefusal. */
    int refusalNow() const;

    /** The user asked for an update: why it would be refused, or noRefusal
        (and the instructions are shown: if the unit's ports go now, it is
        switched into its update mode). A unit that may be in its update mode
        already is asked at OK, if test firmware must know what it is. The
        check of the last update ends; a refusal is logged. */
    int updateRequested();

    /** The user confirmed the instructions: the unit is in its update mode.
        Approves or refuses the start at once, or once it is back and settled
        (at most 10 s), or, for test firmware, once it has said it is a
        rehearsal unit (at most 3 s more). */
    void startWhenReady (bool solvaneMode);

    /** Whether startWhenReady is still waiting. */
    bool isWaitingToStart() const noexcept { return start != Start::none; }

    /** The update began: the unit receives firmware. */
    void updateBegan();

    /** The update ended. After a complete one the unit is asked for its
        versions once it has restarted, each processor until it answers (at
        most 30 s), and they are judged against the carried ones. `unitLeft`:
        the update ended because a port went. */
    void updateEnded (bool complete, bool unitLeft);

    /** Back to searching: the unit says again who it is, a waiting start is dropped. */
    void reset();

    /** Closes the inputs and outputs of every item's port. */
    void closePorts();

    /** The versions the unit reported before the user asked for an update. */
    UpdateLog::Versions getVersionsBeforeUpdate() const { return versionsBefore; }

    /** Reads a version reply that came in on `source`. N.B. called on a MIDI input thread. */
    void readMessage (MidiInputPort* source, const juce::MidiMessage& message);

private:
    struct Reply
    {
        int processor = -1; // named by the reply's processor code
        juce::String version;
        bool fromRehearsalUnit = false;
    };

    enum class Start
    {
        none,
        waitingForUnit, // until the unit's outputs are listed alike at two polls
        identifying // test firmware: until the unit says it is a rehearsal unit
    };

    enum class Stage
    {
        none, // no update to check
        waitingForRestart,
        away, // gone to restart
        asking, // back: each processor is asked until it answers
        done
    };

    using Processors = std::array<bool, UnitPorts::numProcessors>;

    bool allItemPortsListed (const UnitPorts& ports) const;
    bool allItemOutputsListed (const UnitPorts& ports) const;
    bool takesFirmware (const UnitPorts& ports) const;
    juce::StringArray portsNotBack (const UnitPorts& ports) const;
    bool isIdentified (const UnitPorts& ports, int processor) const;
    bool isIdentified (const UnitPorts& ports) const;
    bool isRehearsalUnit (const UnitPorts& ports) const;
    UpdateLog::Versions identifiedVersions() const;

    void connect (const UnitPorts& ports, Processors toAsk);
    void requestVersion (int processor);
    void setPortProblem (const juce::MidiDeviceInfo& port, const PortFailure& failure);
    void forget();

    void followUpdateMode (const UnitPorts& ports);
    void enterUpdateMode (bool back);
    void leaveUpdateMode();

    void startWhenBack (const UnitPorts& ports);
    void continueStart (const UnitPorts& ports, bool settled);
    void continueIdentifying (const UnitPorts& ports);
    void approve (const UnitPorts& ports);
    void refuse (Refusal reason, const UnitPorts& ports);
    void setWaiting (bool waiting, const UnitPorts& ports);

    void askForCheck (const UnitPorts& ports);
    void endCheck();
    void judge (int processor, const juce::String& input, const juce::String& version);
    void finishCheck();
    void setCheck (int processor, int check);
    void setAllChecks (int check);

    void handleAsyncUpdate() override;

    MidiManager& midiManager;
    MidiManager::Listener& replyListener;
    const juce::OwnedArray<FirmwareItem>& items;
    const bool testFirmware;
    Listener& listener;
    UpdateLog& log;

    // What the last poll listed.
    UnitPorts lastListed;

    // The ports the unit was last asked on, and the latest version reply of
    // each input, by the input's identifier.
    UnitPorts connectedPorts;
    std::map<juce::String, Reply> replies;
    juce::String problemPort;

    // The update mode: from the request, its ports are watched; once they
    // change, the unit may be in its update mode, and once it has been seen
    // back there and gone again, it no longer is.
    bool requested = false;
    UnitPorts portsAtRequest;
    bool mayBeInUpdateMode = false;
    bool backInUpdateMode = false;
    UpdateLog::Versions versionsBefore;

    Start start = Start::none;
    bool solvaneModeToStart = false;
    double startDeadline = 0.0;
    double startAsked = 0.0;
    juce::StringArray reportedNotBack;
    bool reportedWaiting = false;

    Stage stage = Stage::none;
    bool askAgain = false; // the checked unit went: what comes back is asked until it answers
    double answersDeadline = 0.0;
    std::array<int, UnitPorts::numProcessors> checks {};
    UpdateLog::Versions checkedVersions;

    // Replies read on the input threads and not yet handled on the message
    // thread: the latest of each input. A flood of replies is one hand-over.
    std::mutex pendingLock;
    std::map<juce::String, Reply> pending;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UnitCheck)
};
