/*
 * Exercises the MIDI layer against the ALSA kernel: port listing, sending firmware slices to other
 * sequencer programs, to a USB MIDI gadget and to a virmidi card, receiving input, and the MIDI
 * manager, firmware sender and controller on top of them, up to full updates of a separate
 * simulator process. Every test skips itself without a sequencer, and USB and virmidi tests also
 * skip without their kernel devices. Peers are other ALSA clients built by the helpers;
 * `waitForPort` spins the message loop until a named port is listed, and `sendSlices` times raw
 * sends so tests can print per-slice timing and check pacing gaps.
 */
#include "../MidiTestHelpers.h"
#include "../TestProcess.h"
#include "../TestUtilities.h"
#include "AlsaKernelHelpers.h"
#include "control/Controller.h"
#include "firmware/FirmwareItem.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareSysexSender.h"
#include "midi/MidiManager.h"
#include "midi/MidiPorts.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace AlsaKernelHelpers;

namespace
{
// Ends the test as skipped, not failed, on a machine without the ALSA sequencer; every test uses
// it as its first statement.
#define SKIP_WITHOUT_SEQUENCER() \
    if (! hasSequencer())        \
    GTEST_SKIP() << "no ALSA sequencer here; CTest runs these tests in a virtual machine (tests/vm/zarvik-vm)"

MidiPortSystem& systemPorts()
{
    return MidiPortSystem::getSystemPorts();
}

/** The identifier of the first listed port of that name, once it is listed. */
juce::String waitForPort (const juce::String& name, bool output, int timeoutMs = 5000)
{
    juce::String identifier;

    // Relists on each pass of the message loop; an empty result means no port of that name
    // appeared within the timeout, which callers use to fail or skip.
    TestUtilities::runUntil ([&]
                             {
                                     for (const auto& info : output ? systemPorts().getOutputs() : systemPorts().getInputs())
                                         if (info.name == name)
                                             identifier = info.identifier;

                                     return identifier.isNotEmpty(); },
                             timeoutMs);
    return identifier;
}

// Timing of one sendSlices run: allSent turns false at the first failed send, which also ends the
// loop, and starts holds one entry per attempted send.
struct Transfer
{
    bool allSent = true;
    double meanMs = 0, maxMs = 0;
    std::vector<std::chrono::steady_clock::time_point> starts; // when each send began
};

/** Sends the item's slices, timing each send: back to back, or paced as the
    sender paces them, each `interval` after the port handed the last one over. */
Transfer sendSlices (MidiOutputPort& port, const FirmwareItem& item, std::chrono::milliseconds interval = {})
{
    using Clock = std::chrono::steady_clock;
    Transfer transfer;
    double total = 0;
    // The first slice goes out at once, since next starts at the current time.
    auto next = Clock::now();

    for (int i = 0; i < item.numChunks && transfer.allSent; ++i)
    {
        // With a zero interval next is the last handover time, already past, so slices go back to
        // back.
        std::this_thread::sleep_until (next);
        const auto slice = item.getChunk (i);
        const auto start = Clock::now();
        auto handedOver = start;
        // The port reports through handedOver when it passed the slice on; the next send is timed
        // from that moment rather than from when send returned.
        transfer.allSent = ! port.send (slice.getData(), slice.getSize(), ZarvikUnit::stallLimit, &handedOver).failed();
        const auto elapsed = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        transfer.starts.push_back (start);
        next = handedOver + interval;
        total += elapsed;
        transfer.maxMs = juce::jmax (transfer.maxMs, elapsed);
    }

    // jmax keeps an item without slices from dividing by zero.
    transfer.meanMs = total / juce::jmax (1, item.numChunks);
    return transfer;
}

void printTiming (const char* path, const FirmwareItem& item, const Transfer& transfer)
{
    // Prints per-slice mean and maximum send times in milliseconds for the named path.
    std::cout << "[ timing   ] " << path << ": " << item.numChunks << " slices of " << item.chunkSize
              << " bytes, mean " << transfer.meanMs << " ms, max " << transfer.maxMs << " ms per slice\n";
}

/** Where two byte streams first differ, for a readable failure. */
juce::String firstDifference (const Bytes& actual, const Bytes& expected)
{
    // The four-argument mismatch stops at the shorter stream, so a truncated stream reports its
    // own length as the first difference.
    const auto mismatch = std::mismatch (actual.begin(), actual.end(), expected.begin(), expected.end());
    return "got " + juce::String ((int) actual.size()) + " of " + juce::String ((int) expected.size())
           + " bytes, first difference at byte " + juce::String ((int) (mismatch.first - actual.begin()));
}

Bytes bytesOf (const void* data, int size)
{
    const auto* begin = static_cast<const juce::uint8*> (data);
    return Bytes (begin, begin + size);
}

Bytes concatenated (const std::vector<Bytes>& buffers)
{
    Bytes all;

    for (const auto& b : buffers)
        all.insert (all.end(), b.begin(), b.end());

    return all;
}

// The embedded audio application image in 256-byte slices 3 ms apart, aimed at the audio port.
FirmwareItem audioApplication() { return FirmwareItem (BinaryData::RZ41_appap_syx, BinaryData::RZ41_appap_syxSize, 256, 3, "Zarvik Audio", "Audio Application Firmware"); }

/** A SysEx image whose last slice holds `lastSliceBytes` bytes. */
Bytes imageEndingIn (int lastSliceBytes)
{
    // Three full slices of 0x41 bytes plus lastSliceBytes more, framed by F0 and F7: with 1 the
    // last slice is the F7 alone, with 2 it is 41 F7.
    Bytes image (256 * 3 + (size_t) lastSliceBytes, 0x41);
    image.front() = 0xf0;
    image.back() = 0xf7;
    return image;
}
}

//==============================================================================
TEST (AlsaKernelListing, ListsWhatJuceListsInTheSameOrderAndSeesProgramsComeAndGo)
{
    SKIP_WITHOUT_SEQUENCER();

    // Before any peer exists, both listings match JUCE's entry for entry and in order.
    EXPECT_EQ (systemPorts().getInputs(), juce::MidiInput::getAvailableDevices());
    EXPECT_EQ (systemPorts().getOutputs(), juce::MidiOutput::getAvailableDevices());

    auto peer = std::make_unique<PeerClient> ("Zarvik Audio");
    const auto identifier = waitForPort ("Zarvik Audio", true);
    ASSERT_TRUE (identifier.isNotEmpty());
    // The peer's port also shows as an input, under the same identifier.
    EXPECT_TRUE (systemPorts().getInputs().contains ({ "Zarvik Audio", identifier }));
    EXPECT_EQ (systemPorts().getOutputs(), juce::MidiOutput::getAvailableDevices());

    // Opening outputs and inputs adds no port of ours to anyone's list.
    auto output = systemPorts().openOutput (identifier);
    ASSERT_NE (output, nullptr);
    EXPECT_EQ (output->getName(), "Zarvik Audio");
    // Opening an output adds nothing to the output listing.
    EXPECT_EQ (systemPorts().getOutputs(), juce::MidiOutput::getAvailableDevices());

    output.reset();
    peer.reset();
    // Once the peer exits its port leaves the list, and opening the old identifier yields null.
    EXPECT_FALSE (systemPorts().getOutputs().contains ({ "Zarvik Audio", identifier }));
    EXPECT_EQ (systemPorts().openOutput (identifier), nullptr);
}

//==============================================================================
TEST (AlsaKernelProgramPort, AFirmwareImageArrivesByteForByteOneSysExEventPerSlice)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Audio", true));
    ASSERT_NE (output, nullptr);

    const auto item = audioApplication();
    // Back to back with no interval, so the timing measures only the sequencer path.
    const auto transfer = sendSlices (*output, item);
    EXPECT_TRUE (transfer.allSent);
    printTiming ("sequencer path to a program", item, transfer);

    // Waits until there are as many events as slices; on timeout the message shows the count and
    // whether the peer's queue overran.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return peer.receivedCount() >= (size_t) item.numChunks; }))
        << peer.receivedCount() << " overran " << peer.overran();
    const auto events = peer.received();
    ASSERT_EQ (events.size(), (size_t) item.numChunks);

    // Each slice arrives as exactly one SysEx event with the same bytes.
    for (int i = 0; i < item.numChunks; ++i)
        ASSERT_EQ (events[(size_t) i], bytesOf (item.getChunk (i).getData(), (int) item.getChunk (i).getSize())) << "slice " << i;

    EXPECT_FALSE (peer.overran());
}

TEST (AlsaKernelProgramPort, ASlowReaderHoldsTheSenderBackAndLosesNothing)
{
    SKIP_WITHOUT_SEQUENCER();

    // Pauses 20 ms after every 20 events: its queue fills many times over.
    PeerClient peer ("Zarvik Graphics", 20, 20);
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Graphics", true));
    ASSERT_NE (output, nullptr);

    const FirmwareItem item (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize, 256, 3, "Zarvik Graphics", "Control Firmware");
    // Every send succeeds although the reader keeps falling behind.
    EXPECT_TRUE (sendSlices (*output, item).allSent);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return peer.receivedCount() >= (size_t) item.numChunks; },
                                          20000));
    // Compared as one concatenated stream, so only the bytes matter here, not how they were split.
    EXPECT_EQ (concatenated (peer.received()), bytesOf (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize));
    EXPECT_FALSE (peer.overran());
}

TEST (AlsaKernelProgramPort, ALastSliceOfOneToThreeBytesArrivesAsItIs)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Control");
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Control", true));
    ASSERT_NE (output, nullptr);

    std::vector<Bytes> sent;

    // Three images whose last slices hold one, two and three bytes, all sent on the same port.
    for (int last = 1; last <= 3; ++last)
    {
        const auto image = imageEndingIn (last);
        const FirmwareItem item (image.data(), (int) image.size(), 256, 3, "Zarvik Control", "Control Firmware");

        for (int i = 0; i < item.numChunks; ++i)
        {
            const auto slice = item.getChunk (i);
            sent.push_back (bytesOf (slice.getData(), (int) slice.getSize()));
            EXPECT_FALSE (output->send (slice.getData(), slice.getSize(), ZarvikUnit::stallLimit).failed());
        }
    }

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return peer.receivedCount() >= sent.size(); }));
    // Every slice, the short ones included, arrives as its own event.
    EXPECT_EQ (peer.received(), sent);
}

TEST (AlsaKernelProgramPort, EachBufferShowsAsASystemExclusiveEventInAseqdump)
{
    SKIP_WITHOUT_SEQUENCER();

    // aseqdump prints to a file: the guest's /tmp is a fresh tmpfs.
    const auto log = juce::File::createTempFile ("aseqdump.txt");
    juce::ChildProcess dump;
    // stdbuf -oL line-buffers aseqdump's output so each event reaches the file as printed, and
    // exec makes kill end aseqdump itself rather than the shell.
    ASSERT_TRUE (dump.start (juce::StringArray { "sh", "-c", "exec stdbuf -oL aseqdump > " + log.getFullPathName() }));
    auto output = systemPorts().openOutput (waitForPort ("aseqdump", true));
    ASSERT_NE (output, nullptr);

    // Three buffers that split one SysEx message: only the first holds F0, only the last F7.
    const std::vector<Bytes> buffers { { 0xf0, 0x00, 0x20, 0x33, 0x10 }, { 0x3a, 0x31, 0x30 }, { 0x0d, 0x0a, 0xf7 } };

    for (const auto& buffer : buffers)
        EXPECT_FALSE (output->send (buffer.data(), buffer.size(), ZarvikUnit::stallLimit).failed());

    // Waits until the last buffer's bytes show up in the dump.
    EXPECT_TRUE (TestUtilities::runUntil ([&]
                                          { return log.loadFileAsString().contains ("0D 0A F7"); }));
    dump.kill();
    const auto text = log.loadFileAsString();
    log.deleteFile();

    const auto lines = juce::StringArray::fromLines (text);
    juce::StringArray sysex;

    // Keeps the bytes printed after the label of each SysEx line.
    for (const auto& line : lines)
        if (line.contains ("System exclusive"))
            sysex.add (line.fromFirstOccurrenceOf ("System exclusive", false, false).trim());

    // Each buffer shows as its own System exclusive event rather than merged into one message.
    EXPECT_EQ (sysex, juce::StringArray ({ "F0 00 20 33 10", "3A 31 30", "0D 0A F7" })) << text;
}

TEST (AlsaKernelProgramPort, SendFailsOnceTheProgramHasExited)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Audio", true));
    ASSERT_NE (output, nullptr);

    const Bytes slice (256, 0x30);
    EXPECT_FALSE (output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed());

    peer.close();
    // The same send fails once the receiving program has closed.
    EXPECT_TRUE (output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed());
}

TEST (AlsaKernelProgramPort, AProgramThatStopsReadingFailsTheSendOnceTheStallLimitHasPassed)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Audio", true));
    ASSERT_NE (output, nullptr);

    const Bytes slice (256, 0x30);
    ASSERT_FALSE (output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed());
    // From here the peer no longer reads, so its input queue fills.
    peer.stall();

    // The program's input queue takes some slices before it is full.
    PortFailure sent;
    int slices = 0;
    auto lastSendTook = std::chrono::steady_clock::duration();

    // Sends until one fails, giving up after 10000 attempts; slices counts them.
    while (! sent.failed() && ++slices < 10000)
    {
        const auto start = std::chrono::steady_clock::now();
        sent = output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit);
        lastSendTook = std::chrono::steady_clock::now() - start;
    }

    ASSERT_TRUE (sent.failed()) << "the program took " << slices << " slices without reading";
    // The failure must be a timeout, not a vanished port.
    EXPECT_EQ (sent.kind, PortFailure::Kind::timedOut) << sent.describe();
    // The failing send blocked for at least the stall limit before giving up.
    EXPECT_GE (lastSendTook, ZarvikUnit::stallLimit);
    // Nothing was dropped while the queue was full.
    EXPECT_FALSE (peer.overran()) << "nothing is lost while the queue is full";
}

//==============================================================================
TEST (AlsaKernelUsbPort, AFirmwareImageArrivesByteForByteThroughASlowUsbLink)
{
    SKIP_WITHOUT_SEQUENCER();

    // A USB MIDI gadget on the virtual USB bus; port "MIDI 1" pairs with gadgetInput (0), "MIDI 2"
    // with gadgetInput (1), and so on.
    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    const auto identifier = waitForPort ("Zarvik MIDI 2", true);
    ASSERT_TRUE (identifier.isNotEmpty());

    // Reads, on the gadget side, what arrives through the host's second cable.
    RawMidiReader device (UsbMidiGadget::gadgetInput (1));
    ASSERT_TRUE (device.isOpen());

    auto output = systemPorts().openOutput (identifier);
    ASSERT_NE (output, nullptr);

    // Paced as the sender paces them, from the moment the port says a slice
    // was handed over.
    const auto item = audioApplication();
    const auto interval = std::chrono::milliseconds (item.intervalMs);
    // Paced like the sender: each send starts one interval after the previous slice was handed
    // over.
    const auto transfer = sendSlices (*output, item, interval);
    EXPECT_TRUE (transfer.allSent);
    printTiming ("raw MIDI path to a USB MIDI device", item, transfer);

    const auto image = bytesOf (BinaryData::RZ41_appap_syx, BinaryData::RZ41_appap_syxSize);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return device.receivedCount() >= image.size(); },
                                          20000))
        << device.receivedCount();
    const auto received = device.received();
    // Compared with == so a mismatch prints the first differing byte rather than both streams.
    EXPECT_TRUE (received == image) << firstDifference (received, image);

    // The unit gets its interval between the end of one slice and the start
    // of the next: each send begins at least one interval after the device
    // had the slice before. USB MIDI carries SysEx bytes three to a packet,
    // counted from the F0, so a slice's last one or two bytes leave with the
    // next slice's.
    int early = 0, firstEarly = -1;

    for (int i = 1; i < (int) transfer.starts.size(); ++i)
    {
        // Bytes of the first i slices that must have arrived, rounded down to whole packets of
        // three: slice 1 needs 255 bytes, slice 2 needs 510.
        const auto bytesSent = (size_t) (i * item.chunkSize / 3 * 3);

        // A send counts as early if it began less than one interval after the time the reader
        // gives for that many bytes.
        if (transfer.starts[(size_t) i] - device.notAllArrivedBefore (bytesSent) < interval)
        {
            // Keeps the index of the first early slice for the failure message.
            firstEarly = firstEarly < 0 ? i : firstEarly;
            ++early;
        }
    }

    EXPECT_EQ (early, 0) << "the first at slice " << firstEarly;
}

TEST (AlsaKernelUsbPort, ShortLastSlicesArriveAsTheyAreAndSendFailsOnceUnplugged)
{
    SKIP_WITHOUT_SEQUENCER();

    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    const auto identifier = waitForPort ("Zarvik MIDI 1", true);
    ASSERT_TRUE (identifier.isNotEmpty());

    RawMidiReader device (UsbMidiGadget::gadgetInput (0));
    auto output = systemPorts().openOutput (identifier);
    ASSERT_NE (output, nullptr);

    Bytes expected;

    for (int last = 1; last <= 3; ++last)
    {
        const auto image = imageEndingIn (last);
        const FirmwareItem item (image.data(), (int) image.size(), 256, 3, "Zarvik Control", "Control Firmware");

        for (int i = 0; i < item.numChunks; ++i)
            EXPECT_FALSE (output->send (item.getChunk (i).getData(), item.getChunk (i).getSize(), ZarvikUnit::stallLimit).failed());

        expected.insert (expected.end(), image.begin(), image.end());
    }

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return device.receivedCount() >= expected.size(); }));
    // The three images reach the device back to back as one stream, byte for byte.
    EXPECT_EQ (device.received(), expected);

    gadget.unplug();
    // Waits until the unplugged cable's port has left the listing.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return waitForPort ("Zarvik MIDI 1", true, 0).isEmpty(); }));

    const Bytes slice (256, 0x30);
    // A send on the output opened before the unplug now fails.
    EXPECT_TRUE (output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed());
}

TEST (AlsaKernelUsbPort, AnOutputThatAnotherProgramHoldsIsNotOpenedRatherThanSentToThroughTheLossyBridge)
{
    SKIP_WITHOUT_SEQUENCER();

    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    const auto identifier = waitForPort ("Zarvik MIDI 1", true);
    ASSERT_TRUE (identifier.isNotEmpty());

    // Opens the host side of the gadget's first cable directly, as another program would, so that
    // it is held.
    snd_rawmidi_t* otherProgram = nullptr;
    const auto device = UsbMidiGadget::hostDevice (0);
    ASSERT_EQ (snd_rawmidi_open (nullptr, &otherProgram, device.toRawUTF8(), 0), 0) << device;

    // openOutput must throw; returning normally fails the test.
    try
    {
        systemPorts().openOutput (identifier);
        ADD_FAILURE() << "opened an output that another program holds";
    }
    catch (const std::exception& e)
    {
        // The exception's message names the cause.
        EXPECT_STREQ (e.what(), "held by another program");
    }

    snd_rawmidi_close (otherProgram);
    // Once the other program lets go, the same identifier opens.
    EXPECT_NE (systemPorts().openOutput (identifier), nullptr);
}

//==============================================================================
TEST (AlsaKernelVirmidiPort, WhatIsSentToTheVirmidiPortArrivesAtItsRawMidiInput)
{
    SKIP_WITHOUT_SEQUENCER();

    // A single look: without the virmidi port the test is skipped.
    const auto identifier = waitForPort ("VirMIDI 0-0", true, 0);

    if (identifier.isEmpty())
        GTEST_SKIP() << "no snd-virmidi card here";

    // Reads the raw MIDI device of card 0, device 0 in ALSA's hardware naming.
    RawMidiReader device ("hw:0,0");
    ASSERT_TRUE (device.isOpen());
    auto output = systemPorts().openOutput (identifier);
    ASSERT_NE (output, nullptr);

    const auto item = audioApplication();
    const auto image = bytesOf (BinaryData::RZ41_appap_syx, BinaryData::RZ41_appap_syxSize);
    // Back to back, timing only the sequencer path into the card.
    const auto transfer = sendSlices (*output, item);
    EXPECT_TRUE (transfer.allSent);
    printTiming ("sequencer path to a virmidi device", item, transfer);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return device.receivedCount() >= image.size(); }))
        << device.describe();
    EXPECT_EQ (device.received(), image);
}

//==============================================================================
using MidiTestHelpers::RecordingCallback;

TEST (AlsaKernelInput, CompleteMessagesArriveOnTheInputThreadOnlyWhileStarted)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Control");
    RecordingCallback callback;
    // Opening the input does not start delivery.
    auto input = systemPorts().openInput (waitForPort ("Zarvik Control", false), &callback);
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (input->getName(), "Zarvik Control");

    // Nothing is delivered before start (JUCE keeps what arrives until then).
    peer.sendNoteOn (0, 59, 100);
    // Spins the message loop for 100 ms to give any early delivery time to show.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_TRUE (callback.get().empty());

    input->start();
    // A 35-byte reply: F0 and four header bytes, padding up to 34 bytes, then F7.
    Bytes reply { 0xf0, 0x7e, 0x00, 0x06, 0x02 };
    reply.resize (34, 0x01);
    reply.push_back (0xf7);
    peer.sendSysex (reply);
    peer.sendNoteOn (0, 60, 100);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return callback.get().size() >= 3; }));
    // The note sent before start comes first, then the whole SysEx as one message, then the later
    // note.
    EXPECT_EQ (callback.get(), (std::vector<Bytes> { { 0x90, 59, 100 }, reply, { 0x90, 60, 100 } }));
    // Callbacks run on the input thread, not the message thread.
    EXPECT_FALSE (callback.onMessageThread);

    input->stop();
    peer.sendNoteOn (0, 61, 100);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    // The note sent after stop is never delivered.
    EXPECT_EQ (callback.get().size(), 3u);
}

TEST (AlsaKernelInput, AnEndlessSysExGrowsNoMemoryAndAReplyAfterItArrives)
{
    SKIP_WITHOUT_SEQUENCER();

    // Resident set size in kB, read as the number after VmRSS: in /proc/self/status.
    const auto residentKb = []
    {
        return juce::File ("/proc/self/status").loadFileAsString().fromFirstOccurrenceOf ("VmRSS:", false, false).trim().getLargeIntValue();
    };

    // A program with a port of the unit's name that sends a SysEx message
    // without end: 100 MB of data bytes after its F0, never an F7.
    PeerClient peer ("Zarvik Audio");
    RecordingCallback callback;
    auto input = systemPorts().openInput (waitForPort ("Zarvik Audio", false), &callback);
    ASSERT_NE (input, nullptr);
    input->start();

    // 100 MiB in 2048-byte events makes 51200 events.
    constexpr size_t streamBytes = 100 * 1024 * 1024;
    // Only the first event starts with F0; the loop then overwrites it with a data byte, so every
    // later event continues the same message.
    Bytes event (2048, 0x41);
    event.front() = 0xf0;
    const auto residentBefore = residentKb();
    const auto start = juce::Time::getMillisecondCounterHiRes();

    for (size_t sent = 0; sent < streamBytes; sent += event.size())
    {
        // Waits for room in the queue rather than failing when the reader falls behind.
        ASSERT_TRUE (peer.sendSysexWhenRoom (event));
        event.front() = 0x41;
    }

    Bytes reply { 0xf0, 0x7e, 0x00, 0x06, 0x02 };
    // A 37-byte reply: F0 and four header bytes, padding up to 36 bytes, then F7.
    reply.resize (36, 0x01);
    reply.push_back (0xf7);
    ASSERT_TRUE (peer.sendSysexWhenRoom (reply));
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return ! callback.get().empty(); }));

    const auto residentAfter = residentKb();
    std::cout << "[ memory   ] " << streamBytes / (1024 * 1024) << " MB streamed in "
              << (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0 << " s; resident "
              << residentBefore << " kB before, " << residentAfter << " kB after\n";

    // Only the reply is delivered; the unterminated message yields nothing.
    EXPECT_EQ (callback.get(), std::vector<Bytes> { reply });
    // Resident memory grows by less than 4 MB while 100 MB went through.
    EXPECT_LT (residentAfter - residentBefore, 4 * 1024);
}

TEST (AlsaKernelInput, ASysExEventThatPointsIntoItsSendersMemoryIsIgnoredAndAReplyAfterItArrives)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Control");
    RecordingCallback callback;
    auto input = systemPorts().openInput (waitForPort ("Zarvik Control", false), &callback);
    ASSERT_NE (input, nullptr);
    input->start();

    // Any local program can find the reader's port, which takes events
    // without a subscription, and send it a SysEx event with a user-space
    // length: the kernel hands on its pointer, here one to nowhere.
    const auto reader = peer.findPort (ZARVIK_PRODUCT_NAME, SND_SEQ_PORT_CAP_WRITE);
    ASSERT_TRUE (reader.has_value());
    peer.sendSysexByPointer (*reader, reinterpret_cast<const void*> (std::uintptr_t { 16 }), 256);

    const Bytes reply { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x06, 0xf7 };
    peer.sendSysex (reply);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return ! callback.get().empty(); }));
    // The reader drops the pointer event without delivering anything and still takes the reply
    // after it.
    EXPECT_EQ (callback.get(), std::vector<Bytes> { reply });
}

TEST (AlsaKernelConcurrency, StopWaitsForACallbackThatIsRunning)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    RecordingCallback callback;
    std::atomic<bool> inCallback { false }, callbackDone { false };
    juce::WaitableEvent release;

    // The callback flags that it started, then blocks up to 2 s on release before flagging that it
    // finished.
    callback.onMessage = [&]
    {
        inCallback = true;
        release.wait (2000);
        callbackDone = true;
    };

    auto input = systemPorts().openInput (waitForPort ("Zarvik Audio", false), &callback);
    ASSERT_NE (input, nullptr);
    input->start();
    peer.sendNoteOn (0, 60, 100);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return inCallback.load(); }));

    // Releases the callback 100 ms later from another thread, so stop is called while the callback
    // is still blocked.
    std::thread releaser ([&]
                          {
                              std::this_thread::sleep_for (std::chrono::milliseconds (100));
                              release.signal(); });
    input->stop();
    // stop returned only after the callback had finished.
    EXPECT_TRUE (callbackDone);
    releaser.join();
}

//==============================================================================
namespace
{
/** Runs one item's transfer with the real sender and timer to its end. */
struct SenderRun final : public FirmwareSysexSender::Listener
{
    SenderRun (FirmwareItem& item, MidiManager& manager)
        : sender (&item, &manager)
    {
        sender.addListener (this);
    }

    // Chunks are only counted; every other status is kept in order in reports.
    void sysexSenderStatusChanged (FirmwareSysexSender*, const juce::String& status) override
    {
        if (status == "Chunk")
            ++chunks;
        else
            reports.add (status);

        // Passes the running chunk count, so onChunk (50) fires after the fiftieth slice was
        // reported.
        if (onChunk && status == "Chunk")
            onChunk (chunks);
    }

    // Starts the transfer and spins the message loop until a terminal report, returning false on
    // timeout.
    bool runToEnd (int timeoutMs)
    {
        sender.startSending();
        return TestUtilities::runUntil ([this]
                                        { return reports.contains ("Complete") || reports.contains ("Error"); },
                                        timeoutMs);
    }

    FirmwareSysexSender sender;
    juce::StringArray reports;
    int chunks = 0;
    std::function<void (int)> onChunk;
};

class ReplyListener final : public MidiManager::Listener
{
public:
    // Runs on the input thread, so the list is guarded by the same mutex get takes.
    void midiMessageReceived (MidiInputPort* source, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        received.push_back ({ source->getName(), bytesOf (message.getRawData(), message.getRawDataSize()) });
    }

    // Returns a copy, so the caller reads it without holding the lock.
    std::vector<std::pair<juce::String, Bytes>> get() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return received;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::pair<juce::String, Bytes>> received;
};
}

TEST (AlsaKernelManager, TheSenderStreamsAnImageToAProgramFoundByNameByteForByte)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    ASSERT_TRUE (waitForPort ("Zarvik Audio", true).isNotEmpty());
    MidiManager manager;
    auto item = audioApplication();
    SenderRun run (item, manager);

    ASSERT_TRUE (run.runToEnd (60000));
    // Only non-chunk reports are listed: Started and Complete, once each.
    EXPECT_EQ (run.reports, juce::StringArray ({ "Started", "Complete" }));
    EXPECT_EQ (run.chunks, item.numChunks);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return peer.receivedCount() >= (size_t) item.numChunks; }));
    // Exactly one event per slice, not merely at least that many.
    EXPECT_EQ (peer.receivedCount(), (size_t) item.numChunks);
    const auto received = concatenated (peer.received());
    const auto image = bytesOf (BinaryData::RZ41_appap_syx, BinaryData::RZ41_appap_syxSize);
    EXPECT_TRUE (received == image) << firstDifference (received, image);
}

TEST (AlsaKernelManager, TheSenderStreamsAnImageToAUsbDeviceByteForByteAndStopsWithErrorWhenItIsUnplugged)
{
    SKIP_WITHOUT_SEQUENCER();

    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    ASSERT_TRUE (waitForPort ("Zarvik MIDI 3", true).isNotEmpty());
    RawMidiReader device (UsbMidiGadget::gadgetInput (2));
    MidiManager manager;

    // The control image goes to the third cable first and must arrive whole.
    FirmwareItem control (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize, 256, 3, "Zarvik MIDI 3", "Control Firmware");
    SenderRun first (control, manager);
    ASSERT_TRUE (first.runToEnd (30000));
    EXPECT_EQ (first.reports, juce::StringArray ({ "Started", "Complete" }));

    const auto image = bytesOf (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return device.receivedCount() >= image.size(); }));
    const auto received = device.received();
    EXPECT_TRUE (received == image) << firstDifference (received, image);

    // Pulled out halfway through the next transfer.
    auto audio = audioApplication();
    // A copy of the audio image's data aimed at the third cable instead of the audio port.
    FirmwareItem onThirdPort (audio.getImageData().getData(), (int) audio.getImageData().getSize(), 256, 3, "Zarvik MIDI 3", "Audio Application Firmware");
    SenderRun second (onThirdPort, manager);
    // Unplugs at the hundredth chunk report; the chunk count must then stay below the item's slice
    // count.
    second.onChunk = [&] (int chunks)
    {
        if (chunks == 100)
            gadget.unplug();
    };

    ASSERT_TRUE (second.runToEnd (30000));
    EXPECT_EQ (second.reports, juce::StringArray ({ "Started", "Error" }));
    EXPECT_LT (second.chunks, onThirdPort.numChunks);
}

TEST (AlsaKernelManager, AnUpdateOfAUsbDeviceWhoseCardCannotBeAskedFailsSayingWhyRatherThanGoThroughTheLossyBridge)
{
    SKIP_WITHOUT_SEQUENCER();

    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    ASSERT_TRUE (waitForPort ("Zarvik MIDI 2", true).isNotEmpty());
    RawMidiReader device (UsbMidiGadget::gadgetInput (1));

    // As in a sandbox that lets the program reach the sequencer but not the
    // card: which raw MIDI device the port writes to cannot be told.
    const HiddenFile control (UsbMidiGadget::hostControlDevice());

    // Without moving the control device aside the case cannot be set up, so the test skips.
    if (! control.isHidden())
        GTEST_SKIP() << "cannot move " << UsbMidiGadget::hostControlDevice().getFullPathName() << " aside";

    MidiManager manager;
    FirmwareItem item (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize, 256, 3, "Zarvik MIDI 2", "Control Firmware");
    SenderRun run (item, manager);

    ASSERT_TRUE (run.runToEnd (30000));
    EXPECT_EQ (run.reports, juce::StringArray ({ "Started", "Error" }));
    // The sender fails while opening the port, before any slice.
    EXPECT_EQ (run.chunks, 0);
    // The reason says which step failed and why.
    EXPECT_TRUE (run.sender.getErrorReason().startsWith ("not open: cannot open the unit's raw MIDI device: ")) << run.sender.getErrorReason();
    // Nothing reached the device by any other path.
    EXPECT_EQ (device.receivedCount(), 0u);
}

TEST (AlsaKernelManager, TheSenderStopsWithErrorWhenTheProgramExitsMidTransfer)
{
    SKIP_WITHOUT_SEQUENCER();

    auto peer = std::make_unique<PeerClient> ("Zarvik Graphics");
    ASSERT_TRUE (waitForPort ("Zarvik Graphics", true).isNotEmpty());
    MidiManager manager;
    FirmwareItem item (BinaryData::RZ41_appga_syx, BinaryData::RZ41_appga_syxSize, 256, 3, "Zarvik Graphics", "Graphics Application Firmware");
    SenderRun run (item, manager);
    // The peer exits at the fiftieth chunk report.
    run.onChunk = [&] (int chunks)
    {
        if (chunks == 50)
            peer->close();
    };

    ASSERT_TRUE (run.runToEnd (30000));
    EXPECT_EQ (run.reports, juce::StringArray ({ "Started", "Error" }));

    // The pacing thread goes on while the report of the 50th slice is on its
    // way to the message thread, so how many more went out depends on the
    // load; it must stop long before the end, saying why.
    EXPECT_GE (run.chunks, 50);
    // An upper bound of half the slices leaves room for those sent while the report crossed
    // threads.
    EXPECT_LT (run.chunks, item.numChunks / 2);
    EXPECT_TRUE (run.sender.getErrorReason().isNotEmpty());
}

TEST (AlsaKernelManager, RepliesFromAProgramReachTheManagersListener)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Control");
    ASSERT_TRUE (waitForPort ("Zarvik Control", false).isNotEmpty());
    MidiManager manager;
    ReplyListener listener;
    manager.addListener (&listener);
    // Opened by name; a reply reaches the listener paired with the port's name.
    manager.openInputPort ("Zarvik Control");

    const Bytes reply { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x06, 0xf7 };
    peer.sendSysex (reply);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return ! listener.get().empty(); }));
    EXPECT_EQ (listener.get().front(), std::make_pair (juce::String ("Zarvik Control"), reply));

    // Closes the port and removes the listener before it goes out of scope.
    manager.closeInputPort ("Zarvik Control");
    manager.removeListener (&listener);
}

TEST (AlsaKernelManager, AnIdentityRequestAndItsReplyCrossAUsbDeviceWhoseInputAndOutputAreBothOpen)
{
    SKIP_WITHOUT_SEQUENCER();

    UsbMidiGadget gadget;

    if (! gadget.isPlugged())
        GTEST_SKIP() << "no virtual USB bus (dummy_hcd) here";

    ASSERT_TRUE (waitForPort ("Zarvik MIDI 1", false).isNotEmpty());
    RawMidiReader device (UsbMidiGadget::gadgetInput (0));
    MidiManager manager;
    ReplyListener listener;
    manager.addListener (&listener);
    // Both directions of the same cable are open at once.
    manager.openOutputPort ("Zarvik MIDI 1");
    manager.openInputPort ("Zarvik MIDI 1");

    // A universal identity request, F0 7E 7F 06 01 F7.
    const Bytes request { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    // Sent through the manager by port name, which must return 1 here.
    EXPECT_EQ (manager.sendMessageToPort ("Zarvik MIDI 1", juce::MidiMessage (request.data(), (int) request.size())), 1);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return device.receivedCount() >= request.size(); }));
    EXPECT_EQ (device.received(), request);

    // The device answers on the same cable.
    const Bytes reply { 0xf0, 0x7e, 0x00, 0x06, 0x02, 0x00, 0x20, 0x33, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x06, 0xf7 };
    snd_rawmidi_t* deviceOutput = nullptr;
    // Writes the reply on the gadget side of the first cable, the direction that reaches the host
    // as input.
    ASSERT_EQ (snd_rawmidi_open (nullptr, &deviceOutput, UsbMidiGadget::gadgetInput (0).toRawUTF8(), 0), 0);
    EXPECT_EQ (snd_rawmidi_write (deviceOutput, reply.data(), reply.size()), (ssize_t) reply.size());
    // Drains so the whole reply is sent before the handle closes.
    snd_rawmidi_drain (deviceOutput);
    snd_rawmidi_close (deviceOutput);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return ! listener.get().empty(); }));
    EXPECT_EQ (listener.get().front(), std::make_pair (juce::String ("Zarvik MIDI 1"), reply));

    manager.closeInputPort ("Zarvik MIDI 1");
    manager.closeOutputPort ("Zarvik MIDI 1");
    manager.removeListener (&listener);
}

TEST (AlsaKernelConcurrency, ListingFromOtherThreadsWhileATransferRunsLosesNothingAndAlwaysSeesThePort)
{
    SKIP_WITHOUT_SEQUENCER();

    PeerClient peer ("Zarvik Audio");
    const auto identifier = waitForPort ("Zarvik Audio", true);
    ASSERT_TRUE (identifier.isNotEmpty());
    auto output = systemPorts().openOutput (identifier);
    ASSERT_NE (output, nullptr);

    std::atomic<bool> sending { true };
    std::atomic<int> listings { 0 }, portMissing { 0 };
    std::vector<std::thread> listers;

    // Two threads list outputs and inputs without pause while the main thread sends.
    for (int i = 0; i < 2; ++i)
        listers.emplace_back ([&]
                              {
                                  while (sending)
                                  {
                                      // Counts any listing that missed the peer's port while it
                                      // was certainly there.
                                      if (! systemPorts().getOutputs().contains ({ "Zarvik Audio", identifier }))
                                          ++portMissing;

                                      systemPorts().getInputs();
                                      ++listings;
                                  } });

    const FirmwareItem item (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize, 256, 3, "Zarvik Audio", "Control Firmware");
    EXPECT_TRUE (sendSlices (*output, item).allSent);
    // The listers stop only after every slice has been sent.
    sending = false;

    for (auto& t : listers)
        t.join();

    // At least one listing ran during the transfer.
    EXPECT_GT (listings.load(), 0);
    EXPECT_EQ (portMissing.load(), 0);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return peer.receivedCount() >= (size_t) item.numChunks; }));
    EXPECT_EQ (concatenated (peer.received()), bytesOf (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize));
}

//==============================================================================
#ifdef ZARVIK_SIM_PATH
TEST (AlsaKernelUpdate, AnUpdateOfTheSimulatedUnitOnTheSequencerArrivesIntactAndASecondUnitStartedAfterItGetsNothing)
{
    SKIP_WITHOUT_SEQUENCER();

    // zarvik-sim is another program with the unit's three ports; it checks
    // every image it receives, and once told to stop it reports and exits
    // with 0 only if all arrived intact. It stays until then: a unit that
    // vanished just after the last slice would fail the transfer.
    TestUtilities::Process unit ({ ZARVIK_SIM_PATH, "--quiet" });

    // Another program first sends each port a SysEx event with a user-space
    // length, whose pointer is an address in that program's memory.
    PeerClient other ("Another program");

    // Sends each of the simulator's three ports the pointer event before the update; the simulator
    // must still report every image intact at the end.
    for (auto* name : { "Zarvik Control", "Zarvik Audio", "Zarvik Graphics" })
    {
        const auto identifier = waitForPort (name, true, 60000); // a busy emulated machine starts it slowly
        ASSERT_TRUE (identifier.isNotEmpty()) << name;
        other.sendSysexByPointer (*AlsaMidi::fromIdentifier (identifier), reinterpret_cast<const void*> (std::uintptr_t { 16 }), 256);
    }

    // Watches for the end of the transfer: progress reaching 1.0 or any item aborted, and collects
    // every refusal reason.
    struct Progress final : public Controller::Listener
    {
        void progressChanged (const double& progress) override { finished = finished || progress >= 1.0; }

        void firmwareItemStateChanged (int, int state) override { aborted = aborted || state == Controller::aborted; }

        void updateRefused (int reason, const juce::String&, const PortFailure&) override { refusals.add (reason); }

        std::atomic<bool> finished { false }, aborted { false };
        juce::Array<int> refusals;
    } progress;

    MidiManager manager;
    juce::OwnedArray<FirmwareItem> items;
    FirmwarePackage::createFirmwareItems (items);
    auto controller = std::make_unique<Controller> (&manager, &items, FirmwarePackage::getKind());
    controller->addListener (&progress);

    // Test firmware goes only to a unit whose processors all said they are a rehearsal unit.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return controller->canUpdateConnectedUnit(); }));

    // A second unit, one that would take the test firmware for real, comes
    // after the first has answered: while both are there nothing is sent.
    {
        // This simulator lacks the rehearsal marker; once it answers, the controller must stop
        // allowing updates.
        TestUtilities::Process second ({ ZARVIK_SIM_PATH, "--quiet", "--no-rehearsal-marker" });
        ASSERT_TRUE (TestUtilities::runUntil ([&]
                                              { return ! controller->canUpdateConnectedUnit(); },
                                              60000));
        controller->versionQueryPending = false;
        controller->startUpdate (true);
        // Spins the message loop for a second so a refusal has time to arrive.
        TestUtilities::runUntil ([]
                                 { return false; },
                                 1000);
        // Exactly one refusal, for more than one unit, and no update running.
        EXPECT_EQ (progress.refusals, juce::Array<int> (Controller::moreThanOneUnit));
        EXPECT_FALSE (controller->updateRunning);

        ::kill (second.pid, SIGTERM);
        ASSERT_TRUE (TestUtilities::runUntil ([&]
                                              { return second.hasEnded(); }))
            << second.getOutput();

        const auto report = juce::StringArray::fromLines (second.getOutput());
        // The second unit received no image.
        EXPECT_TRUE (second.getOutput().contains ("Result: 0 image(s) received")) << second.getOutput();

        for (const auto& line : report)
        {
            if (! line.contains (" identity requests"))
                continue;

            // For each summary line, the count after the colon must be six times the buffer count;
            // six is the byte length of an identity request, so it got nothing else.
            EXPECT_EQ (line.fromFirstOccurrenceOf (": ", false, false).getIntValue(), 6 * line.fromLastOccurrenceOf ("buffers, ", false, false).getIntValue())
                << "nothing but identity requests: " << line;
        }
    }

    // Clears the refused update so the controller can accept the remaining unit again.
    controller->resetUpdate();
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return controller->canUpdateConnectedUnit(); },
                                          60000));

    // The unit's own images (the application and control firmware) only.
    controller->versionQueryPending = false;
    controller->startUpdate (true);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return progress.finished || progress.aborted; },
                                          120000));
    // The transfer ended by finishing, not by an abort.
    EXPECT_FALSE (progress.aborted);

    controller->removeListener (&progress);
    controller.reset();

    ::kill (unit.pid, SIGTERM);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.hasEnded(); }))
        << unit.getOutput();
    // The simulator exits with 0 only if every image it got was intact.
    EXPECT_TRUE (unit.exitedWith (0)) << unit.getOutput();
    EXPECT_TRUE (unit.getOutput().contains ("3 image(s) received, all intact")) << unit.getOutput();
}

TEST (AlsaKernelUpdate, AReleaseSendsTheSimulatorInItsUpdateModeNothingButFirmwareAndReadsItOnceItHasRestarted)
{
    SKIP_WITHOUT_SEQUENCER();

    // A stand-in for a real unit: no rehearsal marker, and in its update mode
    // a loader without inputs whose ports come back slowly.
    TestUtilities::Process unit ({ ZARVIK_SIM_PATH, "--no-rehearsal-marker", "--update-mode-no-inputs", "--update-mode-gap", "1500" });

    for (auto* name : { "Zarvik Control", "Zarvik Audio", "Zarvik Graphics" })
        ASSERT_TRUE (waitForPort (name, false, 60000).isNotEmpty()) << name;

    struct Reports final : public Controller::Listener
    {
        // Counted so the test waits for three current-version reports before starting.
        void currentVersionChanged (int, const juce::String&) override { ++versions; }
        void progressChanged (const double& progress) override { finished = finished || progress >= 1.0; }
        void firmwareItemStateChanged (int, int state) override { aborted = aborted || state == Controller::aborted; }
        void waitingForUnitChanged (bool waiting, const juce::StringArray&) override { waited = waited || waiting; }
        void versionCheckChanged (int processor, int check) override { checks[(size_t) processor] = check; }

        int versions = 0;
        bool finished = false, aborted = false, waited = false;
        std::array<int, 3> checks {};
    } reports;

    MidiManager manager;
    juce::OwnedArray<FirmwareItem> items;
    FirmwarePackage::createFirmwareItems (items);
    // A release package, logging to a temporary file.
    auto controller = std::make_unique<Controller> (&manager, &items, FirmwarePackage::Kind::release, juce::File::createTempFile (".log"));
    controller->addListener (&reports);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return reports.versions >= 3; },
                                          60000));

    // "Update", then the unit switched off and on into its update mode; OK
    // while its ports are still coming back.
    controller->checkBeforeUpdate();
    controller->versionQueryPending = false;
    ::kill (unit.pid, SIGUSR1);
    // SIGUSR1 switches the simulator off; it comes back in its update mode.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.getOutput().contains ("switched off"); },
                                          60000));
    // Waits until graphics is gone while control is back, partway through the return, before
    // starting.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return ! manager.isOutputPortAvailable ("Zarvik Graphics") && manager.isOutputPortAvailable ("Zarvik Control"); },
                                          60000));
    controller->startUpdate (true);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return reports.finished || reports.aborted; },
                                          180000));
    EXPECT_FALSE (reports.aborted);
    // The controller had to wait for ports that were not back yet.
    EXPECT_TRUE (reports.waited);

    // It restarts once the images are in, and then says it runs what it was sent.
    controller->resetUpdate();
    const auto upToDate = std::array<int, 3> { Controller::upToDate, Controller::upToDate, Controller::upToDate };
    // All three processors must report up to date once the unit runs the images it was sent.
    EXPECT_TRUE (TestUtilities::runUntil ([&]
                                          { return reports.checks == upToDate; },
                                          60000));

    controller->removeListener (&reports);
    controller.reset();
    ::kill (unit.pid, SIGTERM);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.hasEnded(); }))
        << unit.getOutput();
    EXPECT_TRUE (unit.exitedWith (0)) << unit.getOutput();
    // No fault was logged by the simulator during the update.
    EXPECT_FALSE (unit.getOutput().contains ("FAULT")) << unit.getOutput();
    EXPECT_TRUE (unit.getOutput().contains ("3 image(s) received, all intact")) << unit.getOutput();
}

TEST (AlsaKernelUpdate, TheSimulatorSwitchedIntoItsUpdateModeComesBackPortByPortAsANewClientThatOnlyTakesBytes)
{
    SKIP_WITHOUT_SEQUENCER();

    TestUtilities::Process unit ({ ZARVIK_SIM_PATH, "--update-mode-no-inputs", "--update-mode-off", "200", "--update-mode-gap", "100" });
    const juce::StringArray names { "Zarvik Control", "Zarvik Audio", "Zarvik Graphics" };
    // Client number of the simulator in its normal mode, to compare with after the switch.
    int client = -1;

    for (const auto& name : names)
    {
        const auto identifier = waitForPort (name, true, 60000);
        ASSERT_TRUE (identifier.isNotEmpty()) << name;
        EXPECT_TRUE (waitForPort (name, false).isNotEmpty()) << name;
        client = AlsaMidi::fromIdentifier (identifier)->client;
    }

    ::kill (unit.pid, SIGUSR1);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.getOutput().contains ("in update mode: ALSA client"); },
                                          60000))
        << unit.getOutput();

    // A new client whose ports were made control first: the kernel numbers
    // each new port with the lowest number free.
    for (int p = 0; p < names.size(); ++p)
    {
        const auto identifier = waitForPort (names[p], true);
        ASSERT_TRUE (identifier.isNotEmpty()) << names[p];
        const auto address = *AlsaMidi::fromIdentifier (identifier);
        EXPECT_NE (address.client, client);
        // Port numbers 0, 1 and 2 in the order control, audio, graphics.
        EXPECT_EQ (address.port, p) << names[p];
        EXPECT_TRUE (unit.getOutput().contains ("in update mode: ALSA client " + juce::String (address.client) + ", waiting for the firmware"));

        // No port of that name is listed as an input in the update mode.
        for (const auto& info : systemPorts().getInputs())
            EXPECT_NE (info.name, names[p]) << "no input in the update mode";
    }

    // The updater of a real unit must not ask its loader who it is.
    auto output = systemPorts().openOutput (waitForPort ("Zarvik Audio", true));
    ASSERT_NE (output, nullptr);
    // An identity request, which must not reach a unit in its update mode.
    const Bytes request { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    // The send itself succeeds; it is the simulator that records the fault.
    ASSERT_FALSE (output->send (request.data(), request.size(), ZarvikUnit::stallLimit).failed());
    output.reset();
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.getOutput().contains ("update-mode fault on Zarvik Audio: an identity request"); },
                                          60000))
        << unit.getOutput();

    ::kill (unit.pid, SIGTERM);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return unit.hasEnded(); }))
        << unit.getOutput();
    // The simulator exits with 1 because it recorded the fault.
    EXPECT_TRUE (unit.exitedWith (1)) << unit.getOutput();
    EXPECT_TRUE (unit.getOutput().contains ("switched off: coming back in update mode")) << unit.getOutput();
    EXPECT_TRUE (unit.getOutput().contains ("FAULT: an identity request reached the unit in its update mode (Zarvik Audio, once)")) << unit.getOutput();
}
#endif
