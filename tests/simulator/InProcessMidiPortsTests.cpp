/*
 * Tests InProcessMidiPorts, an in-memory set of MIDI devices that tests plug in and unplug by
 * name. The tests cover how devices are listed and opened, how a device can be told to fail when
 * opened, how an output send is held for as long as the device's byte rate takes, and how inputs
 * deliver on a thread of their own while started. The concurrency tests check three things:
 * unplugging ends a blocked send, stop waits for a running callback, and plugging on one thread
 * while another lists, opens and sends does not race. CountingCallback records what arrives under
 * a mutex, and waitFor polls for up to five seconds.
 */
#include "firmware/ZarvikUnit.h"
#include "tests/MidiTestHelpers.h"

#include <gtest/gtest.h>

using namespace MidiTestHelpers;

namespace
{
// Records each delivered message's bytes, the calling thread and the source port. The mutex keeps
// these writes from the input thread apart from count() calls on the test thread.
struct CountingCallback final : public MidiInputPortCallback
{
    void handleIncomingMidiMessage (MidiInputPort* source, const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        received.push_back (bytesOf (message));
        // Only the last delivery's thread and source are kept. The tests compare them with the
        // test's own thread and with the port they opened.
        thread = std::this_thread::get_id();
        lastSource = source;
    }

    size_t count() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return received.size();
    }

    mutable std::mutex mutex;
    std::vector<Bytes> received;
    std::thread::id thread;
    MidiInputPort* lastSource = nullptr;
};

// Yields in a loop until condition holds. Returns false once the millisecond counter passes a
// deadline five seconds after the call, so a broken delivery fails the test instead of hanging it.
bool waitFor (const std::function<bool()>& condition)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        std::this_thread::yield();
    }

    return true;
}

juce::StringArray namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
{
    juce::StringArray names;

    for (auto& d : devices)
        names.add (d.name);

    return names;
}
}

// Device b shares a's name but has no input, so the outputs list three entries and the inputs two.
// The identifiers still differ, and findDevices finds both by name. Once a is unplugged, b heads
// the output list and a's identifier no longer opens.
TEST (InProcessMidiPorts, ListsDevicesInPlugOrderUntilTheyAreUnplugged)
{
    InProcessMidiPorts ports;
    auto a = ports.plugIn ("Zarvik Audio");
    InProcessMidiPorts::DeviceOptions outputOnly;
    outputOnly.hasInput = false;
    auto b = ports.plugIn ("Zarvik Audio", outputOnly);
    auto c = ports.plugIn ("Zarvik Control");

    EXPECT_EQ (namesOf (ports.getOutputs()), juce::StringArray ({ "Zarvik Audio", "Zarvik Audio", "Zarvik Control" }));
    EXPECT_EQ (namesOf (ports.getInputs()), juce::StringArray ({ "Zarvik Audio", "Zarvik Control" }));
    EXPECT_NE (a->getIdentifier(), b->getIdentifier());
    EXPECT_EQ (ports.findDevices ("Zarvik Audio").size(), 2u);

    a->unplug();
    EXPECT_FALSE (a->isPlugged());
    EXPECT_EQ (namesOf (ports.getOutputs()), juce::StringArray ({ "Zarvik Audio", "Zarvik Control" }));
    EXPECT_EQ (ports.getOutputs()[0].identifier, b->getIdentifier());
    EXPECT_EQ (ports.openOutput (a->getIdentifier()), nullptr);

    ports.unplugAll();
    EXPECT_TRUE (ports.getOutputs().isEmpty());
    EXPECT_FALSE (c->isPlugged());
}

// Opening fails either by returning nullptr or by throwing. Neither kind of failure counts as an
// open, so both open counts stay zero until the behaviour is set back to opens.
TEST (InProcessMidiPorts, OpeningFailsTheWayTheDeviceIsToldTo)
{
    InProcessMidiPorts ports;
    CountingCallback callback;
    auto device = ports.plugIn ("Zarvik Audio");
    using Open = InProcessMidiPorts::OpenBehaviour;

    // The first argument governs opening the input and the second the output, as the swapped call
    // below shows.
    device->setOpenBehaviour (Open::returnsNull, Open::throwsException);
    EXPECT_EQ (ports.openInput (device->getIdentifier(), &callback), nullptr);
    EXPECT_THROW (ports.openOutput (device->getIdentifier()), std::exception);

    device->setOpenBehaviour (Open::throwsException, Open::returnsNull);
    EXPECT_THROW (ports.openInput (device->getIdentifier(), &callback), std::exception);
    EXPECT_EQ (ports.openOutput (device->getIdentifier()), nullptr);

    EXPECT_EQ (device->getInputOpenCount() + device->getOutputOpenCount(), 0);
    // An identifier no device has gives nullptr rather than a throw.
    EXPECT_EQ (ports.openOutput ("no such device"), nullptr);

    device->setOpenBehaviour (Open::opens, Open::opens);
    EXPECT_NE (ports.openOutput (device->getIdentifier()), nullptr);
    EXPECT_EQ (device->getOutputOpenCount(), 1);
}

// At 3125 bytes a second, a 256-byte slice takes 256 / 3125 = 81.92 ms. A send that returns before
// 80 ms was therefore not held. The log must then show one buffer equal to the whole slice, not
// pieces of it.
TEST (InProcessMidiPorts, ASendIsHeldForAsLongAsItsBytesTakeAndDeliveredWhole)
{
    InProcessMidiPorts ports;
    InProcessMidiPorts::DeviceOptions options;
    options.bytesPerSecond = 3125.0; // a DIN MIDI cable
    auto device = ports.plugIn ("Zarvik Audio", options);
    BufferLog log;
    log.attach (*device);
    auto output = ports.openOutput (device->getIdentifier());

    const Bytes slice (256, 0x41);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed());
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 80.0);

    const auto buffers = log.get();
    ASSERT_EQ (buffers.size(), 1u);
    EXPECT_EQ (buffers[0].bytes, slice);
}

// sendToHost returns how many inputs took the message: 0 before start, 1 while started and 0 again
// after stop.
TEST (InProcessMidiPorts, InputsDeliverOnTheirOwnThreadOnlyWhileStarted)
{
    InProcessMidiPorts ports;
    auto device = ports.plugIn ("Zarvik Control");
    CountingCallback callback;
    auto input = ports.openInput (device->getIdentifier(), &callback);
    ASSERT_NE (input, nullptr);
    EXPECT_EQ (input->getName(), "Zarvik Control");

    EXPECT_EQ (device->sendToHost (messageOf ({ 0x90, 0x3c, 0x40 })), 0) << "not started yet";

    input->start();
    EXPECT_EQ (device->sendToHost (messageOf ({ 0x90, 0x3d, 0x40 })), 1);
    ASSERT_TRUE (waitFor ([&]
                          { return callback.count() == 1; }));
    EXPECT_EQ (callback.received[0], (Bytes { 0x90, 0x3d, 0x40 }));
    // Delivery happened on a thread other than the test's, and the source passed in is the port
    // this test opened.
    EXPECT_NE (callback.thread, std::this_thread::get_id());
    EXPECT_EQ (callback.lastSource, input.get());

    input->stop();
    EXPECT_EQ (device->sendToHost (messageOf ({ 0x90, 0x3e, 0x40 })), 0);

    // Destroying the port object closes it, which drops the device's open input count to zero.
    input.reset();
    EXPECT_EQ (device->getOpenInputCount(), 0);
}

//==============================================================================
TEST (InProcessMidiPortsConcurrency, UnpluggingEndsASendThatIsBlockedOnTheWire)
{
    // At 100 bytes a second, the 1000-byte slice would hold the send for ten seconds. Unplugging
    // after 20 ms must end it as failed well under five seconds and deliver nothing. Any send
    // through the same output afterwards must fail at once.
    InProcessMidiPorts ports;
    InProcessMidiPorts::DeviceOptions options;
    options.bytesPerSecond = 100.0;
    auto device = ports.plugIn ("Zarvik Graphics", options);
    BufferLog log;
    log.attach (*device);
    auto output = ports.openOutput (device->getIdentifier());

    std::atomic<bool> result { true };
    const Bytes slice (1000, 0x30); // ten seconds on this wire
    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::thread sending ([&]
                         { result = ! output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit).failed(); });

    // The sleep gives the sending thread time to be waiting on the wire before the unplug.
    juce::Thread::sleep (20);
    device->unplug();
    sending.join();

    EXPECT_FALSE (result);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 5000.0);
    EXPECT_TRUE (output->send (slice.data(), 1, ZarvikUnit::stallLimit).failed());
    EXPECT_TRUE (log.get().empty());
}

// The callback signals entered and then blocks until release, so stop() is called while a delivery
// is in progress. The test passes only if stop() returned after the callback set finished.
TEST (InProcessMidiPortsConcurrency, StopWaitsForACallbackThatIsRunning)
{
    struct BlockingCallback final : public MidiInputPortCallback
    {
        void handleIncomingMidiMessage (MidiInputPort*, const juce::MidiMessage&) override
        {
            entered.signal();
            release.wait();
            finished = true;
        }

        juce::WaitableEvent entered, release;
        std::atomic<bool> finished { false };
    };

    InProcessMidiPorts ports;
    auto device = ports.plugIn ("Zarvik Audio");
    BlockingCallback callback;
    auto input = ports.openInput (device->getIdentifier(), &callback);
    input->start();

    device->sendToHost (messageOf ({ 0x90, 0x3c, 0x40 }));
    ASSERT_TRUE (callback.entered.wait (5000));

    std::atomic<bool> finishedWhenStopReturned { false };
    std::thread stopping ([&]
                          {
                              input->stop();
                              finishedWhenStopReturned = callback.finished.load(); });

    // Give stop() every chance to return early if it does not wait.
    juce::Thread::sleep (50);
    callback.release.signal();
    stopping.join();

    EXPECT_TRUE (finishedWhenStopReturned);
}

// A plugging thread plugs in, sends to the host and unplugs up to 300 devices, while this thread
// lists outputs and opens whatever it finds. A device may vanish between listing and use, so opens
// can give null and sends can fail. Only the absence of crashes or deadlocks is checked, and the
// send count is merely reported.
TEST (InProcessMidiPortsConcurrency, DevicesComeAndGoWhileTheHostUsesThem)
{
    InProcessMidiPorts ports;
    std::atomic<bool> stop { false };

    std::thread plugging ([&]
                          {
                              for (int i = 0; i < 300 && ! stop; ++i)
                              {
                                  auto device = ports.plugIn ("Zarvik Audio");
                                  std::this_thread::yield();
                                  device->sendToHost (messageOf ({ 0x90, 0x3c, 0x40 }));
                                  device->unplug();
                              } });

    CountingCallback callback;
    const Bytes slice (256, 0x31);
    int sends = 0;

    for (int i = 0; i < 300; ++i)
    {
        for (auto& info : ports.getOutputs())
        {
            if (auto output = ports.openOutput (info.identifier))
            {
                output->send (slice.data(), slice.size(), ZarvikUnit::stallLimit);
                ++sends;
            }

            // A started input is dropped at the end of the if, so both its start and its close
            // race with the unplug.
            if (auto input = ports.openInput (info.identifier, &callback))
                input->start();
        }
    }

    // The plugging loop checks stop, so it can end before its 300 rounds.
    stop = true;
    plugging.join();
    SUCCEED() << sends << " sends";
}
