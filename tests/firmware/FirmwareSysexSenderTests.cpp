/*
 * Drives the firmware SysEx sender against an in-process simulated unit and checks, from the
 * reports its listener gets and from what the unit received, that an item's slices arrive whole,
 * in order and paced apart, and that unplugging, port closing, stopping, restarting and deletion
 * end a transfer without stray writes. The fixture builds an item and a sender on the shared MIDI
 * manager and attaches a `StatusLog`; `runToTheEnd` starts sending and spins the message loop
 * until the log ends in "Complete" or "Error". `StatusLog::onReport` lets a test act at a chosen
 * report, such as unplugging the unit after the fifth chunk.
 */
#include "firmware/FirmwareSysexSender.h"
#include "tests/InProcessUnit.h"
#include "tests/TestImages.h"
#include "tests/TestUtilities.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
using Statuses = std::vector<juce::String>;

// Processor index of the audio port in the simulated unit's statistics and images; the control
// image is read at index 0 and graphics at 2 below.
constexpr int audio = 1;

// Tests that act on a report from the message thread give it this long
// before the next slice goes out on the pacing thread.
constexpr int slowIntervalMs = 250;

// Builds the expected run of per-slice reports: chunks (3) is three "Chunk" strings.
Statuses chunks (int count)
{
    return Statuses ((size_t) count, "Chunk");
}

// Takes `a` by value and appends `b`, so expected sequences read as Started + chunks (n) +
// Complete without changing either operand.
Statuses operator+ (Statuses a, const Statuses& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** Records every report in order, and runs an action after a chosen one. */
struct StatusLog final : public FirmwareSysexSender::Listener
{
    void sysexSenderStatusChanged (FirmwareSysexSender* sender, const juce::String& status) override
    {
        // Every status report must arrive on the message thread; one delivered from the pacing
        // thread fails the test here.
        EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
        statuses.push_back (status);
        lastSender = sender;

        // Passes the count including this report, so count 1 is "Started" and count 6 is the fifth
        // "Chunk".
        if (onReport != nullptr)
            onReport (status, statuses.size());
    }

    bool finished() const
    {
        // A transfer has ended once its latest report is terminal; an empty log is never finished.
        return ! statuses.empty() && (statuses.back() == "Complete" || statuses.back() == "Error");
    }

    Statuses statuses;
    FirmwareSysexSender* lastSender = nullptr;
    std::function<void (const juce::String&, size_t)> onReport;
};

class FirmwareSysexSenderTest : public ::testing::Test,
                                protected InProcessUnit
{
protected:
    // Slices are 256 bytes, paced `intervalMs` apart; each call replaces item and sender, while
    // the log keeps earlier statuses unless the test clears them.
    void makeItem (const std::vector<uint8_t>& image, const juce::String& port = "Zarvik Audio", int intervalMs = 3)
    {
        item = std::make_unique<FirmwareItem> (image.data(), (int) image.size(), 256, intervalMs, port, "Audio Application Firmware");
        sender = std::make_unique<FirmwareSysexSender> (item.get(), &manager);
        sender->addListener (&log);
    }

    void runToTheEnd()
    {
        sender->startSending();
        // Allows up to 20 s of message-loop time for a terminal report before the assertion fails.
        ASSERT_TRUE (TestUtilities::runUntil ([this]
                                              { return log.finished(); },
                                              20000));
        EXPECT_FALSE (sender->isSending());

        // Every run also checks that no processor saw two slices closer than one interval, so each
        // test covers pacing as well.
        for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
            EXPECT_EQ (unit().getStatistics (processor).pacingFaults, 0u) << "slices closer than one interval apart";
    }

    SimulatedZarvik& unit() { return zarvik.getUnit(); }

    std::unique_ptr<FirmwareItem> item;
    std::unique_ptr<FirmwareSysexSender> sender;
    StatusLog log;
};
}

//==============================================================================
TEST_F (FirmwareSysexSenderTest, AnImageOfNSlicesGivesStartedNChunksAndCompleteAndArrivesWhole)
{
    // Ten full slices of 256 bytes plus 40 more make 2600 bytes, hence 11 slices, the last one 40
    // bytes long.
    const auto image = TestImages::make (0x10, 10 * 256 + 40);
    makeItem (image);
    ASSERT_EQ (item->numChunks, 11);

    runToTheEnd();

    // One report per slice between "Started" and "Complete": 13 reports for this image.
    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (11) + Statuses { "Complete" });
    EXPECT_EQ (log.lastSender, sender.get());
    EXPECT_TRUE (item->complete);
    EXPECT_FALSE (item->inProgress);

    const auto images = unit().getImages (audio);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_TRUE (images[0].valid) << images[0].problem;
    EXPECT_EQ (images[0].bytes, image);
    EXPECT_EQ (unit().getStatistics (audio).buffersReceived, 11u) << "one buffer per slice";
}

TEST_F (FirmwareSysexSenderTest, TheEmbeddedControlFirmwareArrivesByteForByte)
{
    // The embedded control image, sent to the control port and read back at processor 0.
    const auto* data = reinterpret_cast<const uint8_t*> (BinaryData::RZ41_apptr_syx);
    const std::vector<uint8_t> image (data, data + BinaryData::RZ41_apptr_syxSize);
    makeItem (image, "Zarvik Control");

    runToTheEnd();

    // Started, one Chunk per slice, then Complete.
    EXPECT_EQ (log.statuses.size(), (size_t) item->numChunks + 2);
    EXPECT_EQ (log.statuses.back(), "Complete");

    const auto images = unit().getImages (0);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_TRUE (images[0].valid) << images[0].problem;
    EXPECT_EQ (images[0].bytes, image);
    // Only one transfer was ever in flight to that processor at a time.
    EXPECT_EQ (unit().getStatistics (0).maxTransfersAtOnce, 1);
}

TEST_F (FirmwareSysexSenderTest, ALastSliceOfOneToThreeBytesGoesOutVerbatim)
{
    // Images of 1025, 1026 and 1027 bytes leave a last slice of one, two and three bytes.
    for (size_t tail = 1; tail <= 3; ++tail)
    {
        const auto image = TestImages::make (0x10, 4 * 256 + tail);
        makeItem (image);
        // Each pass has a fresh item and sender and clears the log, but the unit keeps every image
        // it got, so after pass `tail` it holds `tail` images and only the newest is checked.
        log.statuses.clear();

        runToTheEnd();

        EXPECT_EQ (log.statuses.back(), "Complete");
        const auto images = unit().getImages (audio);
        ASSERT_EQ (images.size(), tail);
        EXPECT_TRUE (images.back().valid) << images.back().problem;
        EXPECT_EQ (images.back().bytes, image);
    }
}

TEST_F (FirmwareSysexSenderTest, AnItemWithoutSlicesStartsAndCompletesWithoutSending)
{
    // A null image of size 0 gives an item with no slices.
    item = std::make_unique<FirmwareItem> (nullptr, 0, 256, 3, "Zarvik Audio", "Audio Assets");
    sender = std::make_unique<FirmwareSysexSender> (item.get(), &manager);
    sender->addListener (&log);

    runToTheEnd();

    // No Chunk reports at all: the sender goes straight from Started to Complete and sends
    // nothing.
    EXPECT_EQ (log.statuses, (Statuses { "Started", "Complete" }));
    EXPECT_TRUE (item->complete);
    EXPECT_EQ (unit().getStatistics (audio).bytesReceived, 0u);
}

TEST_F (FirmwareSysexSenderTest, StartingClosesThePortsInputAndOpensItsOutputOnce)
{
    // Both directions of the audio port are open first, so the test can see what starting changes.
    manager.openInputPort ("Zarvik Audio");
    manager.openOutputPort ("Zarvik Audio");
    const auto device = zarvik.getDevice (audio);
    ASSERT_EQ (device->getOpenInputCount(), 1);

    makeItem (TestImages::make (0x10, 600));
    runToTheEnd();

    // The input was closed by the sender, and the output count stays at the one opening made
    // above: the sender used it rather than opening it again.
    EXPECT_EQ (device->getOpenInputCount(), 0);
    EXPECT_EQ (device->getOutputOpenCount(), 1);
    EXPECT_EQ (log.statuses.back(), "Complete");
}

//==============================================================================
TEST_F (FirmwareSysexSenderTest, UnpluggingMidTransferGivesErrorAtTheNextTickAndLeavesTheImageIncomplete)
{
    // Twenty slices 250 ms apart leave time for the unplug, made on the message thread, to land
    // before the sixth slice goes out.
    const auto image = TestImages::make (0x10, 20 * 256);
    makeItem (image, "Zarvik Audio", slowIntervalMs);
    log.onReport = [this] (const juce::String&, size_t count)
    {
        if (count == 6) // Started and five chunks
            zarvik.unplug (audio);
    };

    runToTheEnd();

    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (5) + Statuses { "Error" });
    EXPECT_TRUE (sender->getErrorReason().startsWith ("unplugged")) << sender->getErrorReason();
    EXPECT_EQ (sender->getChunksSent(), 5);
    // On error the sender leaves `inProgress` set; only `complete` stays false.
    EXPECT_TRUE (item->inProgress) << "the owner clears it when it aborts";
    EXPECT_FALSE (item->complete);

    const auto images = unit().getImages (audio);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_FALSE (images[0].complete);
    // Exactly the first five slices, 1280 bytes, reached the unit, and its image stays incomplete.
    EXPECT_EQ (images[0].bytes, std::vector<uint8_t> (image.begin(), image.begin() + 5 * 256));
}

TEST_F (FirmwareSysexSenderTest, APortGoneAfterTheLastSliceGivesErrorNotComplete)
{
    // Three slices; count 4 is the third Chunk, so the unplug comes after the last slice went out
    // but before completion is reported.
    makeItem (TestImages::make (0x10, 3 * 256), "Zarvik Audio", slowIntervalMs);
    log.onReport = [this] (const juce::String&, size_t count)
    {
        if (count == 4)
            zarvik.unplug (audio);
    };

    runToTheEnd();

    // Every slice was reported, yet a port gone at the end gives Error rather than Complete.
    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (3) + Statuses { "Error" });
    EXPECT_FALSE (item->complete);
}

TEST_F (FirmwareSysexSenderTest, ASliceThatReachesNoDeviceEndsTheTransferWithError)
{
    // The port is listed but its output cannot be opened.
    zarvik.setOpenBehaviour (audio, InProcessZarvik::OpenBehaviour::opens, InProcessZarvik::OpenBehaviour::returnsNull);
    makeItem (TestImages::make (0x10, 4 * 256));

    runToTheEnd();

    // The failure comes before any slice, so no Chunk is reported and the unit receives nothing.
    EXPECT_EQ (log.statuses, (Statuses { "Started", "Error" }));
    EXPECT_EQ (sender->getErrorReason(), "not open: the system could not open it");
    EXPECT_FALSE (item->complete);
    EXPECT_TRUE (item->inProgress);
    EXPECT_EQ (unit().getStatistics (audio).bytesReceived, 0u);
}

TEST_F (FirmwareSysexSenderTest, APortClosedUnderARunningTransferEndsItWithError)
{
    makeItem (TestImages::make (0x10, 10 * 256), "Zarvik Audio", slowIntervalMs);
    // Count 3 is the second Chunk; closing the output there stops the transfer before a third
    // slice is reported.
    log.onReport = [this] (const juce::String&, size_t count)
    {
        if (count == 3)
            manager.closeOutputPort ("Zarvik Audio");
    };

    runToTheEnd();

    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (2) + Statuses { "Error" });
}

TEST_F (FirmwareSysexSenderTest, APortThatDropsOutInsideASliceEndsTheTransferAtThatTick)
{
    // The unit drops off after 600 bytes, inside the third slice, which spans bytes 512 to 767.
    unit().disconnectAfterBytes (audio, 600);
    makeItem (TestImages::make (0x10, 10 * 256));

    runToTheEnd();

    // Two full slices are reported; the cut-off third gives Error instead of a Chunk.
    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (2) + Statuses { "Error" });
    EXPECT_EQ (unit().getStatistics (audio).bytesReceived, 600u);
}

TEST_F (FirmwareSysexSenderTest, StartingAgainRestartsFromTheFirstSlice)
{
    const auto image = TestImages::make (0x10, 8 * 256);
    makeItem (image);
    // Disconnects after three slices' worth of bytes, so the first run ends in Error.
    unit().disconnectAfterBytes (audio, 3 * 256);

    runToTheEnd();
    ASSERT_EQ (log.statuses.back(), "Error");

    // Plugs the unit back and closes the output, so the second start has to open it again.
    zarvik.plugIn (audio);
    manager.closeOutputPort ("Zarvik Audio");
    log.onReport = nullptr;
    log.statuses.clear();

    runToTheEnd();

    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (8) + Statuses { "Complete" });
    const auto images = unit().getImages (audio);
    // The unit keeps the cut-off first image and a second, whole one equal to the source, showing
    // the restart began at the first slice rather than at slice 4.
    ASSERT_EQ (images.size(), 2u);
    EXPECT_FALSE (images[0].complete);
    EXPECT_TRUE (images[1].valid) << images[1].problem;
    EXPECT_EQ (images[1].bytes, image);
}

//==============================================================================
TEST_F (FirmwareSysexSenderTest, AStalledMessageThreadNeverBringsTwoSlicesCloserThanOneInterval)
{
    // Forty slices 3 ms apart, with the message thread held for 40 ms at every tenth report.
    const auto image = TestImages::make (0x10, 40 * 256);
    makeItem (image);
    log.onReport = [] (const juce::String&, size_t count)
    {
        // Each stall lets reports queue up behind the message thread; the pacing thread must still
        // keep every gap.
        if (count % 10 == 0)
            juce::Thread::sleep (40);
    };

    runToTheEnd();

    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (40) + Statuses { "Complete" });
    const auto images = unit().getImages (audio);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_EQ (images[0].bytes, image);
    // The shortest gap the unit measured stays at or above its minimum.
    EXPECT_GE (unit().getStatistics (audio).shortestGapSeconds, SimulatedZarvik::minimumGapSeconds);
}

TEST_F (FirmwareSysexSenderTest, AReceiverThatStopsReadingEndsTheTransferAfterTheStallLimitWhileTheWindowKeepsRunning)
{
    makeItem (TestImages::make (0x10, 10 * 256));
    // The device stops taking bytes, so the first slice's write blocks on the pacing thread.
    zarvik.getDevice (audio)->setReading (false);

    struct Probe final : public juce::Timer
    {
        // Counts timer callbacks, which run only while the message thread is free.
        void timerCallback() override { ++runs; }
        int runs = 0;
    } probe;

    probe.startTimer (1);
    const auto started = std::chrono::steady_clock::now();
    runToTheEnd();
    const auto waited = std::chrono::steady_clock::now() - started;

    EXPECT_EQ (log.statuses, (Statuses { "Started", "Error" }));
    EXPECT_TRUE (sender->getErrorReason().startsWith ("write timed out")) << sender->getErrorReason();
    // The error cannot come before the stall limit has passed.
    EXPECT_GE (waited, ZarvikUnit::stallLimit);
    // A 1 ms timer fires far more than 100 times over the stall limit if the message thread kept
    // running.
    EXPECT_GT (probe.runs, 100) << "the message thread was held up by the stalled write";
    EXPECT_EQ (unit().getStatistics (audio).bytesReceived, 0u);
}

TEST_F (FirmwareSysexSenderTest, StoppingReturnsAtOnceAndNoSliceBeginsAfterIt)
{
    makeItem (TestImages::make (0x10, 10 * 256));
    // Each slice is on the wire for 200 ms, so stopping comes while one is on its way.
    zarvik.getDevice (audio)->setByteRate (256 / 0.2);
    sender->startSending();
    // Spins the message loop for 50 ms, so the first slice is still on the wire when stopping
    // comes.
    TestUtilities::runUntil ([]
                             { return false; },
                             50);

    // The slice on its way has not arrived when stopping returns: the
    // message thread did not wait for it.
    sender->stopSending();
    // Stopping returned before that first slice, 200 ms on the wire, had arrived.
    EXPECT_EQ (unit().getStatistics (audio).buffersReceived, 0u);

    // It arrives whole, and nothing after it.
    TestUtilities::runUntil ([]
                             { return false; },
                             600);
    // The slice already on its way still arrives whole, 256 bytes, and no second one follows.
    EXPECT_EQ (unit().getStatistics (audio).buffersReceived, 1u);
    EXPECT_EQ (unit().getStatistics (audio).bytesReceived, 256u);
    EXPECT_EQ (log.statuses, Statuses { "Started" }) << "a stopped transfer reports nothing more";
}

//==============================================================================
TEST_F (FirmwareSysexSenderTest, OnePacerKeepsEveryGapOnAFastPortWhileAnotherPortIsSlow)
{
    // Processor index of the graphics port.
    constexpr int graphics = 2;
    constexpr int slices = 30;
    const auto audioImage = TestImages::make (0x10, slices * 256);
    const auto graphicsImage = TestImages::make (0x20, slices * 256);
    // Both items are paced 3 ms apart.
    FirmwareItem audioItem (audioImage.data(), (int) audioImage.size(), 256, 3, "Zarvik Audio", "Audio Application Firmware");
    FirmwareItem graphicsItem (graphicsImage.data(), (int) graphicsImage.size(), 256, 3, "Zarvik Graphics", "Graphics Application Firmware");

    // Each audio slice is on the wire for 10 ms, over three intervals.
    zarvik.getDevice (audio)->setByteRate (256 / 0.010);

    // One pacer shared by both senders, passed as the third constructor argument.
    SlicePacer pacer;
    FirmwareSysexSender audioSender (&audioItem, &manager, &pacer), graphicsSender (&graphicsItem, &manager, &pacer);
    StatusLog audioLog, graphicsLog;
    audioSender.addListener (&audioLog);
    graphicsSender.addListener (&graphicsLog);

    auto audioDoneWhenGraphicsCompleted = true;
    // Records, at the moment graphics completes, whether the audio transfer had already ended.
    graphicsLog.onReport = [&] (const juce::String& status, size_t)
    {
        if (status == "Complete")
            audioDoneWhenGraphicsCompleted = audioLog.finished();
    };

    audioSender.startSending();
    graphicsSender.startSending();
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return audioLog.finished() && graphicsLog.finished(); },
                                          20000));

    EXPECT_EQ (audioLog.statuses, Statuses { "Started" } + chunks (slices) + Statuses { "Complete" });
    EXPECT_EQ (graphicsLog.statuses, Statuses { "Started" } + chunks (slices) + Statuses { "Complete" });
    // The slow audio port must still be running when graphics completes: the shared pacer did not
    // make the graphics port wait for audio.
    EXPECT_FALSE (audioDoneWhenGraphicsCompleted) << "the fast port waited for the slow one";

    for (auto [processor, image] : { std::pair { audio, &audioImage }, std::pair { graphics, &graphicsImage } })
    {
        const auto statistics = unit().getStatistics (processor);
        const auto images = unit().getImages (processor);
        ASSERT_EQ (images.size(), 1u);
        EXPECT_EQ (images[0].bytes, *image);
        // Thirty slices leave 29 gaps on each processor.
        EXPECT_EQ (statistics.firmwareGaps, (uint64_t) slices - 1);
        // Every gap is at least the 3 ms interval, less one microsecond for rounding.
        EXPECT_GE (statistics.shortestGapSeconds, 0.003 - 1.0e-6) << "processor " << processor;
    }

    // On audio each slice stays 10 ms on the wire, so its gaps must also cover that time.
    EXPECT_GE (unit().getStatistics (audio).shortestGapSeconds, 0.010 - 1.0e-6) << "a slice began before the one before had left the wire";
}

//==============================================================================
using FirmwareSysexSenderConcurrency = FirmwareSysexSenderTest;

TEST_F (FirmwareSysexSenderConcurrency, StoppingRestartingClosingThePortAndDeletingRaceNoWrite)
{
    // Two hundred slices, so no round gets near the end of the transfer.
    makeItem (TestImages::make (0x10, 200 * 256));
    // A fixed seed gives the same waits on every run.
    juce::Random random (42);

    // Each round starts the sender, waits 0 to 7 ms, then by round modulo 3 stops it, closes its
    // output port, or starts it again while it runs.
    for (int round = 0; round < 20; ++round)
    {
        sender->startSending();
        TestUtilities::runUntil ([]
                                 { return false; },
                                 random.nextInt (8));

        switch (round % 3)
        {
            case 0:
                sender->stopSending();
                break;
            case 1:
                manager.closeOutputPort ("Zarvik Audio");
                break;
            default:
                sender->startSending();
                break;
        }

        TestUtilities::runUntil ([]
                                 { return false; },
                                 random.nextInt (8));
    }

    // Whatever was left running, the next transfer goes out whole.
    sender->stopSending();
    TestUtilities::runUntil ([]
                             { return false; },
                             10);
    // Forgets what the rounds delivered, so the last image below comes from this run alone.
    unit().clearReceived();
    log.statuses.clear();
    runToTheEnd();
    EXPECT_EQ (log.statuses.back(), "Complete");
    // Compares only the size of the last image with the item's data.
    EXPECT_EQ (unit().getImages (audio).back().bytes.size(), item->getImageData().getSize());

    // A program that quits mid-transfer deletes its items before its senders.
    sender->startSending();
    TestUtilities::runUntil ([]
                             { return false; },
                             10);
    // The item is destroyed first while the sender may still be sending; the test then only needs
    // both deletions to return.
    item.reset();
    sender.reset();
}

//==============================================================================
TEST_F (FirmwareSysexSenderTest, AListenerThatStopsTheSenderOnStartedIsOverridden)
{
    makeItem (TestImages::make (0x10, 3 * 256));
    // Stopping from inside the Started report does not keep the transfer from completing.
    log.onReport = [this] (const juce::String& status, size_t)
    {
        if (status == "Started")
            sender->stopSending();
    };

    runToTheEnd();

    EXPECT_EQ (log.statuses.back(), "Complete");
}

TEST_F (FirmwareSysexSenderTest, AListenerAddedTwiceHearsEachReportOnce)
{
    makeItem (TestImages::make (0x10, 2 * 256));
    // A second add of the same listener and an add of null are both ignored, as the single
    // expected sequence shows.
    sender->addListener (&log);
    sender->addListener (nullptr);

    runToTheEnd();

    EXPECT_EQ (log.statuses, Statuses { "Started" } + chunks (2) + Statuses { "Complete" });
}

TEST (FirmwareSysexSender, WithoutAnItemItHasNoNameAndFailsToStart)
{
    // No fixture here: a manager on in-process ports and a sender built with a null item.
    InProcessMidiPorts ports;
    MidiManager manager (ports);
    FirmwareSysexSender sender (nullptr, &manager);
    StatusLog log;
    sender.addListener (&log);

    EXPECT_EQ (sender.getItemName(), juce::String());

    sender.startSending();
    // Without an item starting reports only Error, with no Started before it.
    EXPECT_EQ (log.statuses, Statuses { "Error" });
    EXPECT_FALSE (sender.isSending());
}
