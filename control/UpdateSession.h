#pragma once

#include "UpdateLog.h"
#include "firmware/FirmwareSysexSender.h"
#include "midi/MidiManager.h"

#include <functional>
#include <optional>

/**
    One update: a sender for each item that takes part, the order in which
    they start (the application and control images together, each asset
    image once an application image has left its port free), the slices
    counted for the progress, and each item's state.

    One pacing thread serves every sender of the update: it starts with the
    session and is joined once the update has finished or been aborted, or
    when the session is deleted, whichever comes first.

    Created when an update begins and deleted at the reset; the senders are
    deleted with it. Message thread only. The items and the manager are not
    owned and outlive it.
*/
class UpdateSession final
{
public:
    /** The states an item goes through. */
    enum class ItemState
    {
        waiting,
        started,
        completed,
        aborted
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void itemStateChanged (ZarvikUnit::Image image, ItemState state) = 0;
        virtual void progressChanged (double progress) = 0;

        /** Every image was sent, and its port was still there after its last slice. */
        virtual void sessionFinished() = 0;

        /** A port was missing at the start, or a transfer failed: every
            sender is stopped. `portGone`: because a port of the unit went. */
        virtual void sessionAborted (bool portGone) = 0;
    };

    /** The output that an item's port name is to be sent to, if one is listed. */
    using OutputFinder = std::function<std::optional<juce::MidiDeviceInfo> (const juce::String& portName)>;

    /** An output that could not be opened, and why. */
    struct OpenFailure
    {
        juce::MidiDeviceInfo port;
        PortFailure failure;
    };

    /** `senderListener` (the controller) hears the senders' reports and passes
        them to senderReported. */
    UpdateSession (MidiManager& midiManager,
                   juce::OwnedArray<FirmwareItem>& items,
                   FirmwareSysexSender::Listener& senderListener,
                   Listener& listener,
                   UpdateLog& log);
    ~UpdateSession();

    /** Opens every output that the update will use, then creates the
        senders, reports the items as waiting, checks that every port is there
        and starts the senders that begin the update. The log gets the
        versions the unit reported before.

        All or nothing: when a listed output cannot be opened, nothing is sent
        to any port and nothing is reported; that output and why are returned. */
    std::optional<OpenFailure> start (bool solvaneMode, const OutputFinder& outputOf, const UpdateLog::Versions& versionsBefore);

    /** A sender's report. */
    void senderReported (FirmwareSysexSender* sender, FirmwareSysexSender::Status status);

private:
    void addSender (FirmwareItem* item, const OutputFinder& outputOf);
    void abort (bool portGone);
    void endPacing();
    void reportItemState (const FirmwareItem* item, ItemState state);
    bool portCarriesTransfer (const juce::String& portName) const;
    bool allSendersComplete() const;
    void startNextWaitingSender (const FirmwareSysexSender& finished);

    MidiManager& midiManager;
    juce::OwnedArray<FirmwareItem>& items;
    FirmwareSysexSender::Listener& senderListener;
    Listener& listener;
    UpdateLog& log;

    // Before the senders, which use it: it is joined once they are gone.
    std::unique_ptr<SlicePacer> pacer;
    juce::OwnedArray<FirmwareSysexSender> senders;

    // Held from the start to the end, so that no output can be taken by
    // another program between one image and the next.
    std::vector<std::shared_ptr<MidiManager::Output>> outputs;
    int totalChunks = 0;
    int chunksSent = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateSession)
};
