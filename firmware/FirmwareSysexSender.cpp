#include "FirmwareSysexSender.h"

/** What one transfer reports, on its way from the pacing thread to the
    sender: the pacing thread keeps it until the transfer ends. */
struct FirmwareSysexSender::Transfer
{
    void post (Report report)
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto now = std::chrono::steady_clock::now();

        // Slices are reported to the message thread together, a few at a
        // time, instead of waking it at every one; the end of a transfer at once.
        const auto handOver = report.status != Status::chunk || now - lastHandOver >= chunkReportInterval;
        reports.push_back (std::move (report));

        if (handOver && owner != nullptr)
        {
            lastHandOver = now;
            owner->triggerAsyncUpdate();
        }
    }

    std::vector<Report> takeReports()
    {
        const std::lock_guard<std::mutex> l (lock);
        return std::exchange (reports, {});
    }

    // About a frame: what the window shows of the progress moves as often.
    static constexpr std::chrono::milliseconds chunkReportInterval { 15 };

    std::mutex lock;
    std::vector<Report> reports;
    std::chrono::steady_clock::time_point lastHandOver;
    FirmwareSysexSender* owner = nullptr; // null once the sender has let go
};

//==============================================================================
juce::String FirmwareSysexSender::wordFor (Status status)
{
    switch (status)
    {
        case Status::started:
            return "Started";
        case Status::chunk:
            return "Chunk";
        case Status::complete:
            return "Complete";
        case Status::error:
            return "Error";
    }

    return {};
}

std::optional<FirmwareSysexSender::Status> FirmwareSysexSender::statusNamed (const juce::String& word)
{
    for (auto status : { Status::started, Status::chunk, Status::complete, Status::error })
        if (word == wordFor (status))
            return status;

    return std::nullopt;
}

FirmwareSysexSender::FirmwareSysexSender (FirmwareItem* itemToSend, MidiManager* manager, SlicePacer* pacerToUse)
    : item (itemToSend)
    , midiManager (manager)
    , pacer (pacerToUse)
{
}

FirmwareSysexSender::~FirmwareSysexSender()
{
    letGo();
    cancelPendingUpdate();
}

void FirmwareSysexSender::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void FirmwareSysexSender::setTargetDevice (const juce::MidiDeviceInfo& output)
{
    targetDevice = output;
}

juce::String FirmwareSysexSender::getItemName() const
{
    return item != nullptr ? item->getDisplayName() : juce::String();
}

//==============================================================================
void FirmwareSysexSender::startSending()
{
    if (item == nullptr)
    {
        failure = { PortFailure::Kind::notOpen, "no firmware item to send" };
        report (Status::error);
        return;
    }

    letGo();

    const auto portName = item->getPortName();
    midiManager->closeInputPort (portName);

    // The transfer holds its outputs from here to its end.
    auto next = std::make_shared<SlicePacer::Transfer>();

    if (targetDevice.has_value())
    {
        if (auto output = midiManager->acquireOutput (*targetDevice, next->notOpen))
            next->outputs.push_back (std::move (output));
    }
    else
    {
        next->outputs = midiManager->acquireOutputs (portName, next->notOpen);
    }

    // The pacing thread gets its own reference to the image: a program that
    // quits mid-transfer deletes the items before it stops the senders.
    next->image = item->getSharedImageData();
    next->sliceBytes = item->chunkSize;
    next->numSlices = (size_t) item->numChunks;
    next->interval = std::chrono::milliseconds (item->intervalMs);
    next->stallLimit = ZarvikUnit::stallLimit;

    auto reports = std::make_shared<Transfer>();
    next->report = [reports] (SlicePacer::Event event, const PortFailure& why)
    {
        switch (event)
        {
            case SlicePacer::Event::slice:
                reports->post ({ Status::chunk, {} });
                break;
            case SlicePacer::Event::complete:
                reports->post ({ Status::complete, {} });
                break;
            case SlicePacer::Event::failed:
                reports->post ({ Status::error, why });
                break;
        }
    };

    chunksSent = 0;
    failure = {};
    item->inProgress = true;

    report (Status::started);

    // Begun after the report, so a listener that stopped the sender from
    // within "Started" is overridden.
    if (pacer == nullptr)
    {
        ownPacer = std::make_unique<SlicePacer>();
        pacer = ownPacer.get();
    }

    reports->owner = this;
    transfer = reports;
    paced = next;
    sending = true;
    pacer->add (std::move (next));
}

void FirmwareSysexSender::stopSending()
{
    letGo();
    sending = false;
}

void FirmwareSysexSender::letGo()
{
    if (transfer == nullptr)
        return;

    // The pacing thread sees this before its next slice; a slice it is
    // writing meanwhile is finished there, without keeping anyone waiting.
    paced->stopped = true;

    {
        const std::lock_guard<std::mutex> l (transfer->lock);
        transfer->owner = nullptr;
    }

    paced.reset();
    transfer.reset();
}

//==============================================================================
void FirmwareSysexSender::handleAsyncUpdate()
{
    if (transfer == nullptr)
        return;

    // A listener may stop, restart or even delete this sender from within a report.
    const auto current = transfer;
    const juce::WeakReference<FirmwareSysexSender> self (this);

    for (const auto& r : current->takeReports())
    {
        if (self == nullptr || transfer != current)
            return;

        deliver (r);
    }
}

void FirmwareSysexSender::deliver (const Report& r)
{
    switch (r.status)
    {
        case Status::started:
            break;

        case Status::chunk:
            ++chunksSent;
            report (Status::chunk);
            break;

        case Status::complete:
            sending = false;
            letGo();
            item->inProgress = false;
            item->complete = true;
            report (Status::complete);
            break;

        case Status::error:
            sending = false;
            letGo();
            failure = r.failure;
            report (Status::error);
            break;
    }
}

void FirmwareSysexSender::report (Status status)
{
    // Newest listener first; a listener may remove itself or others during the call.
    listeners.call (&Listener::sysexSenderStatusChanged, this, wordFor (status));
}
