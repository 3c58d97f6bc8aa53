/*
 * Tests SimulatedZarvik, a model of a unit with three processors. The unit takes bytes per
 * processor, answers identity requests, reassembles and checks images, and restarts or enters an
 * update mode on its own thread. It also tests InProcessZarvik, which puts that unit on
 * InProcessMidiPorts devices. Tests drive the unit through receive(), then watch it through a
 * RecordingConnection that logs replies, port losses, reconnects and returning ports, and through
 * the unit's statistics, images, restarts and update-mode switches. Updates are prepared with
 * restart times, versions and expected images, then fed as 256-byte slices with restarting held
 * off until every image has arrived.
 */
#include "tests/InProcessUnit.h"
#include "tests/MidiTestHelpers.h"
#include "tests/TestImages.h"
#include "tests/TestUtilities.h"
#include "tools/simulator/InProcessZarvik.h"

#include <gtest/gtest.h>
#include <random>

using namespace MidiTestHelpers;

namespace
{
// Sent to the ports in these tests; replies are compared with getIdentityReply.
const Bytes identityRequest { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };

// Cuts bytes into pieces of 1 to 300 bytes drawn from a generator seeded with seed, so a run
// repeats exactly. The last piece is trimmed to what is left: with 40 bytes left and a draw of
// 200, it is 40 bytes.
void feedInPieces (SimulatedZarvik& unit, int processor, const std::vector<uint8_t>& bytes, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_int_distribution<size_t> pieceSize (1, 300);

    for (size_t offset = 0; offset < bytes.size();)
    {
        const auto size = std::min (pieceSize (random), bytes.size() - offset);
        unit.receive (processor, bytes.data() + offset, size);
        offset += size;
    }
}

// Hands an image to the unit in 256-byte buffers, as the updater sends it.
void feedInSlices (SimulatedZarvik& unit, int processor, const std::vector<uint8_t>& bytes)
{
    // The last slice holds the remainder: 3000 bytes give eleven full slices and one of 3000 -
    // 2816 = 184 bytes.
    for (size_t offset = 0; offset < bytes.size(); offset += 256)
        unit.receive (processor, bytes.data() + offset, std::min<size_t> (256, bytes.size() - offset));
}

// Body offsets 10 to 13 of the identity reply hold the version.
std::array<uint8_t, 4> reportedVersion (const SimulatedZarvik& unit, int processor)
{
    const auto reply = unit.getIdentityReply (processor);
    // Index 0 of the reply is the leading 0xf0, so body offsets 10 to 13 are reply indices 11 to
    // 14.
    return { reply[11], reply[12], reply[13], reply[14] };
}

// A unit's restart and its switch into the update mode call it from the
// unit's own thread. With a unit to watch, it notes whether that unit said it
// was in its update mode at each port's coming and going.
struct RecordingConnection final : public SimulatedZarvik::Connection
{
    // One reconnectPort call: which processor, whether its input came back, whether the watched
    // unit already reported its update mode, and when.
    struct PortBack
    {
        int processor;
        bool withInput;
        bool unitInUpdateMode;
        std::chrono::steady_clock::time_point when;
    };

    void sendToHost (int processor, const std::vector<uint8_t>& message) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        sent.push_back ({ processor, message });
    }

    void disconnect (int processor) override
    {
        // The watched unit is asked before mutex is locked, so no call into the unit is made while
        // this mutex is held.
        const auto inUpdateMode = watched != nullptr && watched->isInUpdateMode();
        const std::lock_guard<std::mutex> l (mutex);
        disconnected.push_back (processor);
        // Once any port went while the unit reported its update mode, the flag stays true.
        inUpdateModeWhileGoing = inUpdateModeWhileGoing || inUpdateMode;
        lastDisconnect = std::chrono::steady_clock::now();
    }

    void reconnect() override
    {
        const std::lock_guard<std::mutex> l (mutex);
        ++reconnects;
    }

    void reconnectPort (int processor, bool withInput) override
    {
        const auto inUpdateMode = watched != nullptr && watched->isInUpdateMode();
        const std::lock_guard<std::mutex> l (mutex);
        portsBack.push_back ({ processor, withInput, inUpdateMode, std::chrono::steady_clock::now() });
    }

    // connected is atomic because the unit reads it from its own thread. Tests clear it for a unit
    // without a connection to bring back.
    bool isConnected() override { return connected; }

    int getReconnects() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return reconnects;
    }

    std::vector<PortBack> getPortsBack() const
    {
        const std::lock_guard<std::mutex> l (mutex);
        return portsBack;
    }

    // Guards the recorded fields against the unit's thread. getReconnects and getPortsBack read
    // under it so tests can poll them.
    mutable std::mutex mutex;
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
    std::vector<int> disconnected;
    int reconnects = 0;
    std::vector<PortBack> portsBack;
    bool inUpdateModeWhileGoing = false;
    std::chrono::steady_clock::time_point lastDisconnect;
    std::atomic<bool> connected { true };
    // Optional. While null, every PortBack and disconnect records the unit as out of its update
    // mode.
    const SimulatedZarvik* watched = nullptr;
};

// Per-processor versions as identity replies report them. versionsBefore is what a unit reports
// when no version has been set, since tests expect it wherever an update did not take.
const std::array<std::array<uint8_t, 4>, 3> versionsBefore { { { 0, 0, 3, 1 }, { 0, 0, 2, 1 }, { 0, 0, 2, 1 } } };
const std::array<std::array<uint8_t, 4>, 3> versionsAfter { { { 0, 0, 3, 6 }, { 0, 0, 2, 5 }, { 0, 0, 2, 5 } } };

// The three images of an update, one per processor.
std::array<std::vector<uint8_t>, 3> updateImages()
{
    // Each image is 3000 bytes made with its own first argument per processor. The bytes are
    // rebuilt on each call, and tests rely on equal arguments giving equal bytes: prepareForUpdate
    // and sendUpdate each call this separately, and clean updates succeed.
    return { TestImages::make (0x00, 3000), TestImages::make (0x10, 3000), TestImages::make (0x20, 3000) };
}

// Returns the bytes followed by a copy of themselves, so 3000 bytes become 6000.
std::vector<uint8_t> twice (std::vector<uint8_t> bytes)
{
    bytes.insert (bytes.end(), bytes.begin(), bytes.end());
    return bytes;
}

// A unit that knows what its update brings and restarts quickly once told to.
void prepareForUpdate (SimulatedZarvik& unit)
{
    const auto images = updateImages();
    // Both restart times are 10 ms, so a restart comes soon after it is allowed. Each processor
    // then learns its version after the update, and that its one expected image is its own update
    // image.
    unit.setRestartTimes (std::chrono::milliseconds (10), std::chrono::milliseconds (10));

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        unit.setVersionAfterUpdate (p, versionsAfter[(size_t) p]);
        unit.setExpectedImages (p, { images[(size_t) p] });
    }
}

// Processors 0 and 2 always get their update images, and only the audio image varies, so a case
// can change that processor alone.
void sendUpdate (SimulatedZarvik& unit, const std::vector<uint8_t>& audioImage)
{
    const auto images = updateImages();
    feedInSlices (unit, 0, images[0]);
    feedInSlices (unit, 1, audioImage);
    feedInSlices (unit, 2, images[2]);
}

// The whole update arrives before a restart is allowed, so that no pause of
// a loaded machine between two images passes for the end of the update.
void updateThenRestart (SimulatedZarvik& unit, const std::vector<uint8_t>& audioImage)
{
    // Restarting is off while the images arrive and turned on only after the last slice.
    unit.setRestartAfterUpdate (false);
    sendUpdate (unit, audioImage);
    unit.setRestartAfterUpdate (true);
}
}

// One request per port gives three replies in port order. Each reply is 37 bytes framed by 0xf0
// and 0xf7, with a fixed eight-byte head and only 7-bit bytes between. Processor 1's set version
// appears at indices 11 to 14. Index 15 holds the processor code: 0x00 and 0x10 for processors 0
// and 1, which were not set, and the 0x30 set for 2.
TEST (SimulatedZarvik, AnswersTheIdentityRequestOnEachPortWithItsOwnReply)
{
    SimulatedZarvik unit;
    RecordingConnection connection;
    unit.setConnection (&connection);
    unit.setVersion (1, { 0, 0, 2, 5 });
    unit.setProcessorCode (2, 0x30);

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        unit.receive (p, identityRequest.data(), identityRequest.size());

    ASSERT_EQ (connection.sent.size(), 3u);

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto& [processor, reply] = connection.sent[(size_t) p];
        EXPECT_EQ (processor, p);
        ASSERT_EQ (reply.size(), 37u);
        EXPECT_EQ (reply.front(), 0xf0);
        EXPECT_EQ (reply.back(), 0xf7);

        const std::vector<uint8_t> fixedPart (reply.begin() + 1, reply.begin() + 9);
        EXPECT_EQ (fixedPart, (std::vector<uint8_t> { 0x7e, 0x00, 0x06, 0x02, 0x00, 0x01, 0x3f, 0x33 }));
        EXPECT_TRUE (std::all_of (reply.begin() + 1, reply.end() - 1, [] (uint8_t b)
                                  { return b < 0x80; }));
        EXPECT_EQ (unit.getStatistics (p).identityRequests, 1);
    }

    // Body offsets 10 to 13 hold the version, 14 the processor code.
    EXPECT_EQ (std::vector<uint8_t> (connection.sent[1].second.begin() + 11, connection.sent[1].second.begin() + 15), (std::vector<uint8_t> { 0, 0, 2, 5 }));
    EXPECT_EQ (connection.sent[0].second[15], 0x00);
    EXPECT_EQ (connection.sent[1].second[15], 0x10);
    EXPECT_EQ (connection.sent[2].second[15], 0x30);
    EXPECT_EQ (unit.getImageCount (0), 0) << "a device inquiry is not an image";
}

// The same 5000-byte image is fed twice, cut differently with seeds 7 and 8. Both copies must come
// out complete, valid and byte-equal, with never two transfers at once and no stray bytes. Each
// buffer gets one arrival time, and processor 1 sees nothing.
TEST (SimulatedZarvik, ReassemblesAnImageFromBuffersCutAnywhere)
{
    SimulatedZarvik unit;
    const auto image = TestImages::make (0x20, 5000);

    feedInPieces (unit, 2, image, 7);
    feedInPieces (unit, 2, image, 8);

    const auto images = unit.getImages (2);
    ASSERT_EQ (images.size(), 2u);

    for (auto& received : images)
    {
        EXPECT_TRUE (received.complete);
        EXPECT_TRUE (received.valid) << received.problem;
        EXPECT_EQ (received.bytes, image);
    }

    const auto statistics = unit.getStatistics (2);
    // Both copies count: 2 × 5000 = 10000 bytes.
    EXPECT_EQ (statistics.bytesReceived, 2 * image.size());
    EXPECT_EQ (statistics.maxTransfersAtOnce, 1);
    EXPECT_EQ (statistics.strayBytes, 0u);
    EXPECT_EQ (unit.getBufferArrivalTimes (2).size(), statistics.buffersReceived);
    EXPECT_EQ (unit.getImageCount (1), 0);
}

// Three 600-byte images reach processor 1: one with byte 200 flipped between '0' and '1', one made
// with 0x20, and one with 0x81, a byte with its top bit set. Each is still complete, but invalid
// with a problem text.
TEST (SimulatedZarvik, FlagsImagesThatAreDamagedOrForAnotherProcessor)
{
    SimulatedZarvik unit;
    auto damaged = TestImages::make (0x10, 600);
    damaged[200] = damaged[200] == '0' ? '1' : '0'; // breaks a checksum or the syntax
    const auto forGraphics = TestImages::make (0x20, 600);
    auto eightBit = TestImages::make (0x10, 600);
    eightBit[300] = 0x81;

    unit.receive (1, damaged.data(), damaged.size());
    unit.receive (1, forGraphics.data(), forGraphics.size());
    unit.receive (1, eightBit.data(), eightBit.size());

    const auto images = unit.getImages (1);
    ASSERT_EQ (images.size(), 3u);

    for (auto& received : images)
    {
        EXPECT_TRUE (received.complete);
        EXPECT_FALSE (received.valid);
        EXPECT_FALSE (received.problem.empty());
    }
}

// Slices of a and b alternate, so b starts while a is still arriving. The unit counts two
// transfers at once and one interleaved start, and discards some bytes as stray. It ends with no
// transfer open, and none of its kept images is valid.
TEST (SimulatedZarvik, TwoTransfersInterleavedOnOnePortCountAsCorruption)
{
    SimulatedZarvik unit;
    const auto a = TestImages::make (0x10, 1000);
    const auto b = TestImages::make (0x10, 1000);

    // Buffers of two senders alternating on the port, as two timers would send them.
    for (size_t offset = 0; offset < a.size(); offset += 256)
    {
        const auto size = std::min<size_t> (256, a.size() - offset);
        unit.receive (1, a.data() + offset, size);
        unit.receive (1, b.data() + offset, size);
    }

    const auto statistics = unit.getStatistics (1);
    EXPECT_EQ (statistics.maxTransfersAtOnce, 2);
    EXPECT_EQ (statistics.interleavedStarts, 1);
    EXPECT_GT (statistics.strayBytes, 0u);
    EXPECT_FALSE (unit.isReceivingImage (1));

    for (auto& received : unit.getImages (1))
        EXPECT_FALSE (received.valid);
}

// The 700-byte limit falls inside the third 256-byte buffer, bytes 512 to 767. Port 0 is reported
// gone once, and the kept image holds exactly the first 700 bytes, incomplete. The fourth buffer
// adds nothing to it.
TEST (SimulatedZarvik, DisconnectsAfterTheGivenNumberOfBytesAndKeepsTheImageIncomplete)
{
    SimulatedZarvik unit;
    RecordingConnection connection;
    unit.setConnection (&connection);
    const auto image = TestImages::make (0x00, 2000);

    unit.disconnectAfterBytes (0, 700);

    for (size_t offset = 0; offset < 1024; offset += 256)
        unit.receive (0, image.data() + offset, 256);

    EXPECT_EQ (connection.disconnected, std::vector<int> { 0 });
    EXPECT_FALSE (unit.isReceivingImage (0));

    const auto images = unit.getImages (0);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_FALSE (images[0].complete);
    EXPECT_FALSE (images[0].valid);
    EXPECT_EQ (images[0].bytes, std::vector<uint8_t> (image.begin(), image.begin() + 700));
}

// Both copies arrive in one receive. Port 0 goes right after the first whole image, and the second
// copy is not kept, leaving one valid image.
TEST (SimulatedZarvik, DisconnectsAsSoonAsTheGivenImageHasArrivedWholeAndKeepsNothingAfterIt)
{
    SimulatedZarvik unit;
    RecordingConnection connection;
    unit.setConnection (&connection);
    auto bytes = TestImages::make (0x00, 600);
    const auto image = bytes;
    bytes.insert (bytes.end(), image.begin(), image.end());

    unit.disconnectAfterImages (0, 1);
    unit.receive (0, bytes.data(), bytes.size());

    EXPECT_EQ (connection.disconnected, std::vector<int> { 0 });
    EXPECT_FALSE (unit.isReceivingImage (0));

    const auto images = unit.getImages (0);
    ASSERT_EQ (images.size(), 1u);
    EXPECT_TRUE (images[0].valid) << images[0].problem;
    EXPECT_EQ (images[0].bytes, image);
}

// damage runs before the update is sent, audioImage is what processor 1 receives, and audioUpdated
// says whether processor 1 should report the new version.
struct RestartCase
{
    const char* name;
    std::function<void (SimulatedZarvik&)> damage; // before the audio image arrives
    std::vector<uint8_t> audioImage;
    bool audioUpdated;
};

// Lets gtest print a case by its name.
void PrintTo (const RestartCase& restartCase, std::ostream* os)
{
    *os << restartCase.name;
}

class SimulatedZarvikRestart : public testing::TestWithParam<RestartCase>
{
};

// All three ports go in order and the unit comes back once. Processors 0 and 2 report the new
// version, and processor 1 does only if every image since the last restart was intact. A reason is
// recorded exactly when processor 1 was not updated. A second, clean update must then update
// processor 1, so earlier damage does not carry past a restart.
TEST_P (SimulatedZarvikRestart, ComesBackWithTheNewVersionWhereEveryImageSinceTheLastRestartWasIntact)
{
    RecordingConnection connection;
    SimulatedZarvik unit;
    unit.setConnection (&connection);
    prepareForUpdate (unit);

    // Damage is set up before updateThenRestart sends anything.
    GetParam().damage (unit);
    updateThenRestart (unit, GetParam().audioImage);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return connection.getReconnects() == 1; }));

    EXPECT_EQ (connection.disconnected, (std::vector<int> { 0, 1, 2 }));
    auto restarts = unit.getRestarts();
    ASSERT_EQ (restarts.size(), 1u);
    EXPECT_TRUE (restarts[0].back);
    EXPECT_EQ (restarts[0].processors[1].updated, GetParam().audioUpdated);
    EXPECT_EQ (restarts[0].processors[1].reason.empty(), GetParam().audioUpdated);

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto updated = p != 1 || GetParam().audioUpdated;
        EXPECT_EQ (reportedVersion (unit, p), (updated ? versionsAfter : versionsBefore)[(size_t) p]) << "processor " << p;
        // The version recorded with the restart must match what the identity reply now reports.
        EXPECT_EQ (restarts[0].processors[(size_t) p].version, reportedVersion (unit, p));
    }

    // A later update that arrives whole is judged on its own images.
    updateThenRestart (unit, updateImages()[1]);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return connection.getReconnects() == 2; }));

    restarts = unit.getRestarts();
    ASSERT_EQ (restarts.size(), 2u);
    EXPECT_TRUE (restarts[1].processors[1].updated) << restarts[1].processors[1].reason;
    EXPECT_EQ (reportedVersion (unit, 1), versionsAfter[1]);
}

// Every case but the first leaves processor 1 on its old version. In the last one, even the intact
// second copy does not save it, since every image since the restart must be intact.
INSTANTIATE_TEST_SUITE_P (SimulatedZarvik,
                          SimulatedZarvikRestart,
                          testing::Values (
                              RestartCase { "CleanImages", [] (SimulatedZarvik&) {}, updateImages()[1], true },
                              RestartCase { "ADroppedBuffer", [] (SimulatedZarvik& unit)
                                            { unit.damageBuffer (1, 5, SimulatedZarvik::BufferDamage::dropped); },
                                            updateImages()[1],
                                            false },
                              RestartCase { "AnAlteredByte", [] (SimulatedZarvik& unit)
                                            { unit.damageBuffer (1, 5, SimulatedZarvik::BufferDamage::altered); },
                                            updateImages()[1],
                                            false },
                              RestartCase { "AWellFormedImageThatIsNotTheUpdates", [] (SimulatedZarvik&) {}, TestImages::make (0x10, 2000), false },
                              // The rest of the first image is stray bytes; the second arrives whole.
                              RestartCase { "AnImageWhoseF0WasLostBeforeAnIntactOne", [] (SimulatedZarvik& unit)
                                            { unit.damageBuffer (1, 1, SimulatedZarvik::BufferDamage::dropped); },
                                            twice (updateImages()[1]),
                                            false }),
                          [] (const testing::TestParamInfo<RestartCase>& info)
                          { return std::string (info.param.name); });

TEST (SimulatedZarvik, StaysAfterAnUpdateUnlessToldToRestart)
{
    // Two units get the same update, the one that may not restart first, and
    // its settle time has passed when the other restarts.
    std::array<RecordingConnection, 2> connections;
    // Unit 1 receives the whole update but is never given setRestartAfterUpdate(true). Unit 0 goes
    // through updateThenRestart afterwards. When unit 0 reconnects, unit 1 has no restart, no lost
    // port and its old version.
    std::array<SimulatedZarvik, 2> units;

    for (size_t i : { 1, 0 })
    {
        units[i].setConnection (&connections[i]);
        prepareForUpdate (units[i]);
    }

    sendUpdate (units[1], updateImages()[1]);
    updateThenRestart (units[0], updateImages()[1]);

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return connections[0].getReconnects() == 1; }));

    EXPECT_TRUE (connections[1].disconnected.empty());
    EXPECT_TRUE (units[1].getRestarts().empty());
    EXPECT_EQ (reportedVersion (units[1], 0), versionsBefore[0]);
}

//==============================================================================
struct UpdateModeEntry
{
    const char* name;
    bool switchedOff; // by switchOffIntoUpdateMode, else startInUpdateMode while connected
    // The least time from the last port going to the first coming back; checked only when
    // switchedOff.
    std::chrono::milliseconds offTime;
};

void PrintTo (const UpdateModeEntry& entry, std::ostream* os)
{
    *os << entry.name;
}

class SimulatedZarvikUpdateModeEntry : public testing::TestWithParam<UpdateModeEntry>
{
};

// With a 40 ms gap, the three ports go in order and come back in order at least 40 ms apart, each
// with its input. The unit reports its update mode from the first port back, never while the ports
// go. After a switch off, the first port also returns at least offTime after the last disconnect.
TEST_P (SimulatedZarvikUpdateModeEntry, ItsPortsGoAndComeBackInTheUpdateModeOneByOneInOrderThePortGapApart)
{
    const std::chrono::milliseconds portGap (40);
    SimulatedZarvik unit;
    RecordingConnection connection;
    // Lets the connection read isInUpdateMode at each disconnect and each returning port.
    connection.watched = &unit;
    unit.setConnection (&connection);
    unit.setUpdateModeTimes (GetParam().offTime, portGap);

    if (GetParam().switchedOff)
        unit.switchOffIntoUpdateMode();
    else
        unit.startInUpdateMode();

    // The switch counts as done once its record says the ports are back.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              const auto switches = unit.getUpdateModeSwitches();
                                              return switches.size() == 1 && switches[0].back; }));

    EXPECT_EQ (connection.disconnected, (std::vector<int> { 0, 1, 2 }));
    EXPECT_FALSE (connection.inUpdateModeWhileGoing);

    const auto back = connection.getPortsBack();
    ASSERT_EQ (back.size(), 3u);

    for (size_t p = 0; p < back.size(); ++p)
    {
        EXPECT_EQ (back[p].processor, (int) p);
        EXPECT_TRUE (back[p].withInput);
        EXPECT_TRUE (back[p].unitInUpdateMode) << "in the update mode from its first port back";

        if (p > 0)
        {
            EXPECT_GE (back[p].when - back[p - 1].when, portGap);
        }
    }

    if (GetParam().switchedOff)
    {
        EXPECT_GE (back[0].when - connection.lastDisconnect, GetParam().offTime);
    }

    EXPECT_TRUE (unit.isInUpdateMode());
    EXPECT_EQ (unit.getUpdateModeSwitches()[0].switchedOff, GetParam().switchedOff);
    // No image arrived, so no restart and hence no reconnect follows.
    EXPECT_EQ (connection.getReconnects(), 0) << "nothing arrived to restart after";
}

// Started in the update mode, its ports come back without the off time, here an hour.
INSTANTIATE_TEST_SUITE_P (SimulatedZarvik,
                          SimulatedZarvikUpdateModeEntry,
                          testing::Values (UpdateModeEntry { "SwitchedOff", true, std::chrono::milliseconds (60) },
                                           UpdateModeEntry { "StartedInItWhileConnected", false, std::chrono::hours (1) }),
                          [] (const testing::TestParamInfo<UpdateModeEntry>& info)
                          { return std::string (info.param.name); });

struct UpdateModeAnswer
{
    const char* name;
    // How the unit behaves toward requests in its update mode.
    SimulatedZarvik::UpdateModeReplies replies;
    bool rehearsalMarker;
    // Whether identity requests get replies in the update mode. Only asRehearsalUnit with the
    // marker set does this.
    bool answered;
};

void PrintTo (const UpdateModeAnswer& answer, std::ostream* os)
{
    *os << answer.name;
}

class SimulatedZarvikUpdateModeAnswers : public testing::TestWithParam<UpdateModeAnswer>
{
};

// Outside the update mode, the first request is answered whatever the settings. In the update mode
// each port gets one request: answered cases add three replies and no faults, and the others add
// one fault per port. A valid image counts as no fault in any case.
TEST_P (SimulatedZarvikUpdateModeAnswers, AnswersOnlyAsARehearsalUnitAndCountsAnythingElseButFirmwareAsAFault)
{
    SimulatedZarvik unit;
    RecordingConnection connection;
    connection.connected = false;
    unit.setConnection (&connection);
    unit.setRehearsalMarker (GetParam().rehearsalMarker);
    unit.setUpdateModeReplies (GetParam().replies);

    unit.receive (0, identityRequest.data(), identityRequest.size());
    ASSERT_EQ (connection.sent.size(), 1u) << "outside the update mode every unit answers";

    // Not connected: in the update mode at once, with nothing to bring back.
    unit.startInUpdateMode();
    EXPECT_TRUE (unit.isInUpdateMode());
    // Only noInputs makes the unit stop offering inputs in its update mode.
    EXPECT_EQ (unit.offersInputs(), GetParam().replies != SimulatedZarvik::UpdateModeReplies::noInputs);
    EXPECT_TRUE (unit.getUpdateModeFaults().empty());

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        unit.receive (p, identityRequest.data(), identityRequest.size());

    // Images are what the update mode waits for: no fault.
    const auto image = TestImages::make (0x10, 600);
    feedInSlices (unit, 1, image);
    ASSERT_EQ (unit.getImageCount (1), 1);
    EXPECT_TRUE (unit.getImages (1)[0].valid);

    // Answered: 1 reply before the update mode plus 3 in it gives 4.
    ASSERT_EQ (connection.sent.size(), GetParam().answered ? 4u : 1u);

    if (GetParam().answered)
    {
        EXPECT_EQ (connection.sent.back(), std::make_pair (2, unit.getIdentityReply (2)));
    }

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto statistics = unit.getStatistics (p);
        // Port 0 also saw the request before the update mode, so its total is 2.
        EXPECT_EQ (statistics.identityRequests, p == 0 ? 2 : 1);
        EXPECT_EQ (statistics.identityRequestsInUpdateMode, 1);
        EXPECT_EQ (statistics.rehearsalAnswersInUpdateMode, GetParam().answered ? 1 : 0);
        EXPECT_EQ (statistics.updateModeFaults, GetParam().answered ? 0 : 1);
    }

    auto faults = unit.getUpdateModeFaults();
    ASSERT_EQ (faults.size(), GetParam().answered ? 0u : 3u);

    for (size_t p = 0; p < faults.size(); ++p)
    {
        EXPECT_EQ (faults[p].processor, (int) p);
        EXPECT_EQ (faults[p].what, "an identity request reached the unit in its update mode");
        EXPECT_EQ (faults[p].count, 1);
    }

    // Another universal message and bytes outside SysEx (a note on, twice).
    const Bytes otherUniversal { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 };
    const Bytes noteOn { 0x90, 0x40, 0x7f };
    unit.receive (2, otherUniversal.data(), otherUniversal.size());
    unit.receive (2, noteOn.data(), noteOn.size());
    unit.receive (2, noteOn.data(), noteOn.size());

    faults = unit.getUpdateModeFaults();
    // The two newest faults are the universal message and the note-ons. The two note-ons share one
    // fault record with count 2.
    ASSERT_GE (faults.size(), 2u);
    EXPECT_EQ (faults[faults.size() - 2].what, "a universal SysEx message other than the identity request reached the unit in its update mode");
    EXPECT_EQ (faults[faults.size() - 2].count, 1);
    EXPECT_EQ (faults.back().what, "bytes outside any SysEx message reached the unit in its update mode");
    EXPECT_EQ (faults.back().processor, 2);
    EXPECT_EQ (faults.back().count, 2);
    // Port 2 counts 1 universal plus 2 note-ons = 3, plus 1 more when its identity request went
    // unanswered.
    EXPECT_EQ (unit.getStatistics (2).updateModeFaults, GetParam().answered ? 3 : 4);
}

INSTANTIATE_TEST_SUITE_P (SimulatedZarvik,
                          SimulatedZarvikUpdateModeAnswers,
                          testing::Values (
                              UpdateModeAnswer { "RehearsalUnit", SimulatedZarvik::UpdateModeReplies::asRehearsalUnit, true, true },
                              UpdateModeAnswer { "RealUnitsLoader", SimulatedZarvik::UpdateModeReplies::asRehearsalUnit, false, false },
                              UpdateModeAnswer { "Silent", SimulatedZarvik::UpdateModeReplies::silent, true, false },
                              UpdateModeAnswer { "NoInputs", SimulatedZarvik::UpdateModeReplies::noInputs, true, false }),
                          [] (const testing::TestParamInfo<UpdateModeAnswer>& info)
                          { return std::string (info.param.name); });

// All three units are unconnected in their update mode, with a first restart time of an hour, so
// nothing restarts while images arrive. Unit 1's disconnect after one image hits processor 0's
// image, the first that sendUpdate sends. Once the times drop to 10 ms, only unit 0 restarts and
// leaves its update mode.
TEST (SimulatedZarvik, StaysInItsUpdateModeWithoutAnImageAndOffTheBusAfterPullingItsCable)
{
    // Three units in the update mode: one is only asked who it is, one pulls
    // its cable after its first image, and one gets the whole update last,
    // so that when it restarts the others' settle time has passed too.
    std::array<RecordingConnection, 3> connections;
    std::array<SimulatedZarvik, 3> units;

    for (size_t i = 0; i < units.size(); ++i)
    {
        connections[i].connected = false;
        units[i].setConnection (&connections[i]);
        prepareForUpdate (units[i]);
        units[i].setRestartTimes (std::chrono::hours (1), std::chrono::milliseconds (10));
        units[i].startInUpdateMode();
    }

    units[2].receive (0, identityRequest.data(), identityRequest.size());
    units[1].disconnectAfterImages (0, 1);
    sendUpdate (units[1], updateImages()[1]);
    sendUpdate (units[0], updateImages()[1]);

    // Unit 0's time is lowered last, so the other two have waited at least as long when it
    // restarts.
    for (size_t i : { 2, 1, 0 })
        units[i].setRestartTimes (std::chrono::milliseconds (10), std::chrono::milliseconds (10));

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return connections[0].getReconnects() == 1; }));

    const auto restarts = units[0].getRestarts();
    ASSERT_EQ (restarts.size(), 1u);
    EXPECT_TRUE (restarts[0].leftUpdateMode);
    EXPECT_FALSE (units[0].isInUpdateMode());

    for (size_t i : { 1, 2 })
    {
        EXPECT_TRUE (units[i].getRestarts().empty()) << "unit " << i;
        EXPECT_TRUE (units[i].isInUpdateMode()) << "unit " << i;
        EXPECT_EQ (connections[i].getReconnects(), 0) << "unit " << i;
    }

    // Unit 1 lost only port 0; the later images of its update did not bring anything back.
    EXPECT_EQ (connections[1].disconnected, std::vector<int> { 0 });
}

//==============================================================================
using InProcessZarvikOnPorts = InProcessUnitTest;

// Each named port lists both directions, opens and reaches one port with its request. The
// listener's calls are matched to processors by port name, since replies may arrive in any order.
TEST_F (InProcessZarvikOnPorts, ShowsThreePortsThatAnswerTheHostsIdentityRequests)
{
    zarvik.getUnit().setVersion (0, { 0, 0, 3, 6 });
    RecordingListener listener;
    manager.addListener (&listener);

    for (auto name : { "Zarvik Control", "Zarvik Audio", "Zarvik Graphics" })
    {
        EXPECT_TRUE (manager.isOutputPortAvailable (name));
        EXPECT_TRUE (manager.isInputPortAvailable (name));
        manager.openOutputPort (name);
        manager.openInputPort (name);
        EXPECT_EQ (manager.sendMessageToPort (name, messageOf (identityRequest)), 1);
    }

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return listener.count() == 3; }));

    for (auto& call : listener.get())
    {
        const auto processor = SimulatedZarvik::findProcessor (call.port.toStdString());
        ASSERT_GE (processor, 0);
        EXPECT_EQ (call.bytes, zarvik.getUnit().getIdentityReply (processor));
    }

    manager.removeListener (&listener);
}

// An open behaviour set while unplugged survives plugIn. After unplugging and replugging only
// processor 1, its output still returns null, so the message reaches 0 ports. Unplugging one
// processor leaves the others listed.
TEST_F (InProcessZarvikOnPorts, UnpluggedPortsVanishAndComeBackWithTheirSettings)
{
    zarvik.unplug();
    EXPECT_FALSE (manager.isOutputPortAvailable ("Zarvik Audio"));
    zarvik.setOpenBehaviour (1, InProcessZarvik::OpenBehaviour::opens, InProcessZarvik::OpenBehaviour::returnsNull);
    zarvik.plugIn();
    EXPECT_TRUE (manager.isOutputPortAvailable ("Zarvik Audio"));

    zarvik.unplug (1);
    EXPECT_FALSE (manager.isOutputPortAvailable ("Zarvik Audio"));
    EXPECT_TRUE (manager.isOutputPortAvailable ("Zarvik Graphics"));

    zarvik.plugIn (1);
    manager.openOutputPort ("Zarvik Audio");
    EXPECT_EQ (manager.sendMessageToPort ("Zarvik Audio", messageOf (identityRequest)), 0) << "the port still refuses to open";
}

// The audio image is damaged, and all three images are sent through real device outputs before the
// restart is allowed. Afterwards each old device is unplugged and replaced by one of the same name
// with a new identifier. Fresh identity requests show only processor 1 on its old version.
TEST_F (InProcessZarvikOnPorts, RestartsAfterAnUpdateAsNewDevicesThatReportWhatTheUpdateInstalled)
{
    auto& unit = zarvik.getUnit();
    prepareForUpdate (unit);
    unit.damageBuffer (1, 3, SimulatedZarvik::BufferDamage::altered);

    const auto images = updateImages();
    std::array<std::shared_ptr<InProcessMidiPorts::Device>, 3> before;

    for (size_t p = 0; p < images.size(); ++p)
    {
        before[p] = zarvik.getDevice ((int) p);
        auto output = ports.openOutput (before[p]->getIdentifier());
        ASSERT_NE (output, nullptr);

        for (size_t offset = 0; offset < images[p].size(); offset += 256)
            ASSERT_FALSE (output->send (images[p].data() + offset, std::min<size_t> (256, images[p].size() - offset), ZarvikUnit::stallLimit).failed());
    }

    unit.setRestartAfterUpdate (true);
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              const auto restarts = unit.getRestarts();
                                              return ! restarts.empty() && restarts[0].back
                                                     && zarvik.isPlugged (0) && zarvik.isPlugged (1) && zarvik.isPlugged (2); }));

    for (size_t p = 0; p < before.size(); ++p)
    {
        EXPECT_FALSE (before[p]->isPlugged());
        EXPECT_EQ (zarvik.getDevice ((int) p)->getName(), before[p]->getName());
        EXPECT_NE (zarvik.getDevice ((int) p)->getIdentifier(), before[p]->getIdentifier());
    }

    RecordingListener listener;
    manager.addListener (&listener);

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto name = SimulatedZarvik::getPortName (p);
        manager.openOutputPort (name);
        manager.openInputPort (name);
        EXPECT_EQ (manager.sendMessageToPort (name, messageOf (identityRequest)), 1);
    }

    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          { return listener.count() == 3; }));

    // The audio image arrived damaged: that processor alone keeps its version.
    for (auto& call : listener.get())
    {
        const auto p = (size_t) SimulatedZarvik::findProcessor (call.port.toStdString());
        ASSERT_LT (p, versionsAfter.size());
        // Indices 11 to 14 hold the version, as in reportedVersion.
        EXPECT_EQ ((std::array<uint8_t, 4> { call.bytes[11], call.bytes[12], call.bytes[13], call.bytes[14] }), (p == 1 ? versionsBefore : versionsAfter)[p]) << call.port;
    }

    manager.removeListener (&listener);
}

// Switching off with 10 ms times and noInputs brings the ports back as new output-only devices.
// Images sent to those devices wait under a one-hour restart time. Lowering it to 10 ms then
// restarts the unit out of its update mode, with every processor updated, no faults and inputs
// listed again.
TEST_F (InProcessZarvikOnPorts, ComesIntoItsUpdateModeAsNewOutputOnlyDevicesAndLeavesItByTheRestartAfterTheImages)
{
    auto& unit = zarvik.getUnit();
    prepareForUpdate (unit);
    unit.setUpdateModeTimes (std::chrono::milliseconds (10), std::chrono::milliseconds (10));
    unit.setUpdateModeReplies (SimulatedZarvik::UpdateModeReplies::noInputs);

    // No restart before every image has arrived, however the sends are spaced.
    unit.setRestartTimes (std::chrono::hours (1), std::chrono::milliseconds (10));

    std::array<juce::String, 3> before;

    for (size_t p = 0; p < before.size(); ++p)
        before[p] = zarvik.getDevice ((int) p)->getIdentifier();

    unit.switchOffIntoUpdateMode();
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              const auto switches = unit.getUpdateModeSwitches();
                                              return ! switches.empty() && switches[0].back; }));

    // New devices, control first: identifiers count up as devices are plugged in.
    auto serialOf = [] (const juce::String& identifier)
    { return identifier.fromLastOccurrenceOf (":", false, false).getIntValue(); };
    // serialOf takes the number after an identifier's last colon. Counting starts from processor
    // 2's old serial, the last of the devices from before the switch.
    auto previous = serialOf (before.back());

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto device = zarvik.getDevice (p);
        ASSERT_NE (device, nullptr);
        EXPECT_GT (serialOf (device->getIdentifier()), previous) << device->getName();
        previous = serialOf (device->getIdentifier());

        const auto name = SimulatedZarvik::getPortName (p);
        EXPECT_TRUE (manager.isOutputPortAvailable (name));
        EXPECT_FALSE (manager.isInputPortAvailable (name)) << "only a port that takes bytes";
    }

    const auto images = updateImages();

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        auto output = ports.openOutput (zarvik.getDevice (p)->getIdentifier());
        ASSERT_NE (output, nullptr);
        const auto& image = images[(size_t) p];

        for (size_t offset = 0; offset < image.size(); offset += 256)
            ASSERT_FALSE (output->send (image.data() + offset, std::min<size_t> (256, image.size() - offset), ZarvikUnit::stallLimit).failed());
    }

    unit.setRestartTimes (std::chrono::milliseconds (10), std::chrono::milliseconds (10));
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              const auto restarts = unit.getRestarts();
                                              return ! restarts.empty() && restarts[0].back
                                                     && zarvik.isPlugged (0) && zarvik.isPlugged (1) && zarvik.isPlugged (2); }));

    // Back in its normal mode with inputs, reporting what the update installed.
    const auto restart = unit.getRestarts()[0];
    EXPECT_TRUE (restart.leftUpdateMode);
    EXPECT_FALSE (unit.isInUpdateMode());
    EXPECT_TRUE (unit.getUpdateModeFaults().empty());

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        EXPECT_TRUE (restart.processors[(size_t) p].updated) << restart.processors[(size_t) p].reason;
        EXPECT_EQ (reportedVersion (unit, p), versionsAfter[(size_t) p]);
        EXPECT_TRUE (manager.isInputPortAvailable (SimulatedZarvik::getPortName (p)));
    }
}

// A thread keeps sending 256-byte slices of a 4096-byte image to processor 1. After at least ten
// good sends, the test destroys the whole InProcessZarvik, and this repeats for twenty rounds. The
// output object outlives the unit, and a send through it afterwards must fail.
TEST (InProcessZarvikConcurrency, TheUnitCanGoWhileTheHostIsSendingToIt)
{
    InProcessMidiPorts ports;

    for (int round = 0; round < 20; ++round)
    {
        auto zarvik = std::make_unique<InProcessZarvik> (ports);
        auto output = ports.openOutput (zarvik->getDevice (1)->getIdentifier());
        ASSERT_NE (output, nullptr);

        std::atomic<int> sent { 0 };
        std::atomic<bool> stop { false };
        std::thread sending ([&]
                             {
                                 const auto image = TestImages::make (0x10, 4096);

                                 while (! stop)
                                     for (size_t offset = 0; offset < image.size(); offset += 256)
                                         if (! output->send (image.data() + offset, std::min<size_t> (256, image.size() - offset), ZarvikUnit::stallLimit).failed())
                                             ++sent; });

        while (sent < 10)
            std::this_thread::yield();

        zarvik.reset();
        // stop is set only after reset, so sends are in flight while the unit is torn down.
        stop = true;
        sending.join();

        EXPECT_TRUE (output->send (identityRequest.data(), identityRequest.size(), ZarvikUnit::stallLimit).failed());
    }
}

// With 1 ms update-mode times, a host thread asks every listed port while the unit is switched off
// into its update mode twenty times. Odd rounds switch again before the ports are back, and even
// rounds wait until they are. Afterwards the unit must have answered in its update mode with no
// faults and all ports plugged. Destroying it mid-switch must leave no outputs listed.
TEST (InProcessZarvikConcurrency, SwitchingIntoTheUpdateModeAgainAndAgainWhileTheHostAsksAndGoingMidwayDoNotRace)
{
    InProcessMidiPorts ports;
    auto zarvik = std::make_unique<InProcessZarvik> (ports);
    auto& unit = zarvik->getUnit();
    unit.setUpdateModeTimes (std::chrono::milliseconds (1), std::chrono::milliseconds (1));

    // The host asks every port there is, whichever device it is now.
    std::atomic<bool> asking { true };
    std::thread host ([&]
                      {
                          while (asking)
                              for (const auto& info : ports.getOutputs())
                                  if (auto output = ports.openOutput (info.identifier))
                                      output->send (identityRequest.data(), identityRequest.size(), ZarvikUnit::stallLimit); });

    auto backInUpdateMode = [&unit] (size_t switches)
    {
        const auto all = unit.getUpdateModeSwitches();
        return all.size() == switches && all.back().back;
    };

    // Switched off again on the way back, or once back; each time it starts over.
    for (size_t round = 1; round <= 20; ++round)
    {
        unit.switchOffIntoUpdateMode();
        // Waits only until the switch is recorded, so on odd rounds the next switch can land while
        // ports are still coming back.
        ASSERT_TRUE (TestUtilities::runUntil ([&]
                                              { return unit.getUpdateModeSwitches().size() >= round; }));

        if (round % 2 == 0)
        {
            ASSERT_TRUE (TestUtilities::runUntil ([&]
                                                  { return backInUpdateMode (round); }));
        }

        // Results are ignored; the calls race with the switch running on the unit's thread.
        unit.isInUpdateMode();
        unit.offersInputs();
    }

    int askedInUpdateMode = 0;
    // Polls until at least one request reached the unit in its update mode, summed over the three
    // processors.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              askedInUpdateMode = 0;

                                              for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
                                                  askedInUpdateMode += unit.getStatistics (p).identityRequestsInUpdateMode;

                                              return askedInUpdateMode > 0; }));

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        EXPECT_TRUE (zarvik->isPlugged (p));

    EXPECT_TRUE (unit.isInUpdateMode());
    EXPECT_TRUE (unit.getUpdateModeFaults().empty()) << "a rehearsal unit answers every identity request";

    // The unit goes in the middle of a switch.
    unit.switchOffIntoUpdateMode();
    zarvik.reset();
    asking = false;
    host.join();

    EXPECT_TRUE (ports.getOutputs().isEmpty());
}

// Three threads each feed 20000 bytes of their own processor's image in 256-byte slices, while
// this thread polls statistics and isReceivingImage. Polling ends once the ports together have
// received 3 × 20000 = 60000 bytes. Each port must then hold exactly one valid image.
TEST (SimulatedZarvikConcurrency, BuffersFromSeveralThreadsAndQueriesDoNotRace)
{
    SimulatedZarvik unit;
    const auto image = TestImages::make (0x20, 20000);
    std::vector<std::thread> senders;

    // One thread per port, as the host's three outputs would be driven.
    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        senders.emplace_back ([&unit, p]
                              {
                                  const auto own = TestImages::make (SimulatedZarvik::getImageProcessorByte (p), 20000);

                                  for (size_t offset = 0; offset < own.size(); offset += 256)
                                      unit.receive (p, own.data() + offset, std::min<size_t> (256, own.size() - offset)); });

    uint64_t seen = 0;

    while (seen < 3 * image.size())
    {
        seen = 0;

        for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        {
            seen += unit.getStatistics (p).bytesReceived;
            unit.isReceivingImage (p);
        }
    }

    for (auto& t : senders)
        t.join();

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto images = unit.getImages (p);
        ASSERT_EQ (images.size(), 1u);
        EXPECT_TRUE (images[0].valid) << images[0].problem;
    }
}
