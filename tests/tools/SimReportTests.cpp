/*
 * Exercises the simulator's report. Firmware images are fed to a SimulatedZarvik in timed 256-byte
 * slices, and SimReport::collect compares what each port received with the package images. format,
 * allIntact and formatRestarts then turn those results into text and a pass or fail. Each case
 * builds its own unit, so no state is shared between cases. The last test checks that
 * WineRewrapping::undo strips the SysEx framing added around each written slice and passes other
 * bytes through as they came.
 */
#include "tests/TestImages.h"
#include "tools/zarvik-sim/SimReport.h"
#include "tools/zarvik-sim/WineRewrapping.h"

#include <gtest/gtest.h>

namespace
{
// Hashes exactly the string's bytes, with no terminator, so the empty string hashes zero bytes.
std::string hashOf (const std::string& text)
{
    return SimReport::sha256Hex (reinterpret_cast<const uint8_t*> (text.data()), text.size());
}

// Hands an image to the unit in 256-byte buffers, as the updater sends it: one per period.
void sendInSlices (SimulatedZarvik& unit, int processor, const uint8_t* data, size_t size, std::chrono::microseconds period = std::chrono::milliseconds (3))
{
    // Arrival times are computed rather than slept, so the timing the report judges comes from
    // period alone and the test runs at full speed.
    auto arrival = std::chrono::steady_clock::now();

    // Offset and arrival advance together, so slice n arrives n periods after the first; the last
    // slice holds only the remainder.
    for (size_t offset = 0; offset < size; offset += 256, arrival += period)
        unit.receive (processor, data + offset, std::min<size_t> (256, size - offset), arrival);
}

// Throws rather than returning a default, so a missing file name fails the test instead of
// comparing against nothing.
const SimReport::PackageImage& packageImage (const std::vector<SimReport::PackageImage>& package, const std::string& file)
{
    for (const auto& image : package)
        if (image.fileName == file)
            return image;

    throw std::runtime_error ("no package image " + file);
}
}

TEST (SimulatorReport, ItsSha256DigestsMatchTheStandardTestVectors)
{
    EXPECT_EQ (hashOf (""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ (hashOf ("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ (hashOf ("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
               "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes spans many 64-byte blocks, so this checks that the digest carries its state
    // across block boundaries.
    EXPECT_EQ (hashOf (std::string (1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST (SimulatorReport, NamesThePackageImageThatEachReceivedImageEquals)
{
    SimulatedZarvik unit;
    const auto package = SimReport::packageImages();
    const auto& control = packageImage (package, "RZ41_apptr.syx");
    const auto& audio = packageImage (package, "RZ41_appap.syx");

    sendInSlices (unit, 0, control.data, control.size);
    sendInSlices (unit, 1, audio.data, audio.size);

    // Three ports come back, one per processor 0 to 2, even though processor 2 received nothing
    // here.
    const auto ports = SimReport::collect (unit, package);
    ASSERT_EQ (ports.size(), 3u);
    ASSERT_EQ (ports[0].images.size(), 1u);
    EXPECT_EQ (ports[0].images[0].matches, "Control Firmware (RZ41_apptr.syx)");
    EXPECT_EQ (ports[0].images[0].sha256, SimReport::sha256Hex (control.data, control.size));
    EXPECT_EQ (ports[1].images[0].matches, "Audio Application Firmware (RZ41_appap.syx)");
    EXPECT_TRUE (SimReport::allIntact (ports));

    const auto text = SimReport::format (ports);
    // 65,077 bytes in 256-byte slices is 254 full slices (65,024 bytes) plus one of 53 bytes,
    // hence 255 buffers.
    EXPECT_NE (text.find ("Zarvik Control: 65,077 bytes in 255 buffers"), std::string::npos) << text;
    EXPECT_NE (text.find ("2 image(s) received, all intact and complete"), std::string::npos) << text;
}

TEST (SimulatorReport, FailsOnAnInterruptedCorruptOrForeignImage)
{
    const auto package = SimReport::packageImages();
    const auto& graphics = packageImage (package, "RZ41_appga.syx");

    {
        SimulatedZarvik unit;
        // Only the first 4096 bytes, 16 slices, arrive before the transfer is abandoned, so the
        // image is incomplete.
        sendInSlices (unit, 2, graphics.data, 4096);
        unit.abandonTransfer (2);

        const auto ports = SimReport::collect (unit, package);
        EXPECT_FALSE (ports[2].images[0].complete);
        EXPECT_FALSE (SimReport::allIntact (ports));
        EXPECT_NE (SimReport::format (ports).find ("INTERRUPTED"), std::string::npos);
    }

    {
        // A graphics image on the audio port is well formed but not the audio port's.
        SimulatedZarvik unit;
        std::vector<uint8_t> copy (graphics.data, graphics.data + graphics.size);
        // The one changed byte keeps the image well formed, so valid stays true while no package
        // image equals it.
        copy[2] = 0x10;
        sendInSlices (unit, 1, copy.data(), copy.size());

        const auto ports = SimReport::collect (unit, package);
        EXPECT_TRUE (ports[1].images[0].valid);
        EXPECT_TRUE (ports[1].images[0].matches.empty());
        EXPECT_FALSE (SimReport::allIntact (ports));
        EXPECT_NE (SimReport::format (ports).find ("equals no image"), std::string::npos);
    }

    {
        SimulatedZarvik unit;
        std::vector<uint8_t> copy (graphics.data, graphics.data + graphics.size);
        // Flipping one bit inside the data makes the image invalid, not merely unmatched.
        copy[1000] ^= 0x01;
        sendInSlices (unit, 2, copy.data(), copy.size());

        const auto ports = SimReport::collect (unit, package);
        EXPECT_FALSE (ports[2].images[0].valid);
        EXPECT_NE (SimReport::format (ports).find ("Result: FAILED: 1 of 1"), std::string::npos);
    }

    {
        // A slice lost in transit, as zarvik-sim's --drop-buffer asks.
        SimulatedZarvik unit;
        // Damage is set up before the slices are sent, so it applies to one of them as it arrives.
        unit.damageBuffer (2, 10, SimulatedZarvik::BufferDamage::dropped);
        sendInSlices (unit, 2, graphics.data, graphics.size);

        const auto ports = SimReport::collect (unit, package);
        // The dropped buffer is a full 256-byte slice, so exactly 256 bytes are missing from the
        // received image.
        EXPECT_EQ (ports[2].images[0].size, graphics.size - 256);
        EXPECT_FALSE (SimReport::allIntact (ports));
        EXPECT_NE (SimReport::format (ports).find ("1 buffer(s) damaged in transit on purpose"), std::string::npos);
    }

    {
        // Whole and equal, but in a burst the unit may not keep up with.
        SimulatedZarvik unit;
        // 2800 µs between slices, against the default 3 ms, is a burst that the report flags as
        // pacing faults even though the bytes are whole and equal.
        sendInSlices (unit, 2, graphics.data, graphics.size, std::chrono::microseconds (2800));

        const auto ports = SimReport::collect (unit, package);
        EXPECT_TRUE (ports[2].images[0].valid);
        EXPECT_FALSE (SimReport::allIntact (ports));
        EXPECT_NE (SimReport::format (ports).find ("PACING FAULTS"), std::string::npos);
    }
}

TEST (SimulatorReport, SaysWithWhichVersionsTheUnitCameBackAfterEachRestart)
{
    SimulatedZarvik::Restart restart;
    restart.back = true;
    // Each processor entry holds a four-part version, whether the update took, and the reason when
    // it did not.
    restart.processors[0] = { { 0, 0, 3, 6 }, true, "" };
    restart.processors[1] = { { 0, 0, 2, 1 }, false, "image 1 damaged: at offset 700: bad checksum" };
    restart.processors[2] = { { 0, 0, 2, 5 }, true, "" };
    // The copy differs only in back, so the two expected lines differ only in "back with" versus
    // "still away at the end".
    auto away = restart;
    away.back = false;

    EXPECT_EQ (SimReport::formatRestarts ({ restart, away }),
               "Restart 1: back with Zarvik Control 0.0.3.6 (updated), Zarvik Audio 0.0.2.1 (old version kept: image 1 damaged: "
               "at offset 700: bad checksum), Zarvik Graphics 0.0.2.5 (updated)\n"
               "Restart 2: still away at the end, to come back with Zarvik Control 0.0.3.6 (updated), Zarvik Audio 0.0.2.1 "
               "(old version kept: image 1 damaged: at offset 700: bad checksum), Zarvik Graphics 0.0.2.5 (updated)\n");
    // rfind at position 0 checks that the text begins with that phrase.
    EXPECT_EQ (SimReport::formatRestarts ({}).rfind ("Restarts: none", 0), 0u);
}

TEST (SimulatorReport, ListsWhatReachedTheUnitInItsUpdateModeOtherThanFirmwareAsFaultsAndFails)
{
    const std::vector<uint8_t> request { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    const std::vector<uint8_t> noteOn { 0x90, 0x40, 0x7f };
    const auto package = SimReport::packageImages();

    {
        // An updater with test firmware asks a rehearsal unit, which answers.
        SimulatedZarvik unit;
        unit.startInUpdateMode();
        // With the marker left as constructed, this request in update mode is answered as a
        // rehearsal unit and counts as no fault.
        unit.receive (1, request.data(), request.size());

        const auto ports = SimReport::collect (unit, package);
        const auto text = SimReport::format (ports);
        EXPECT_TRUE (SimReport::allIntact (ports)) << text;
        EXPECT_NE (text.find ("Zarvik Audio: 6 bytes in 1 buffers, 1 identity requests (1 in update mode, answered as a rehearsal unit)\n"), std::string::npos) << text;
        EXPECT_EQ (text.find ("FAULT"), std::string::npos) << text;
    }

    {
        // A unit without the marker answers nothing there: each request is a fault.
        SimulatedZarvik unit;
        unit.setRehearsalMarker (false);
        // Sent before update mode starts, this request is not a fault: the total below is 13, the
        // 12 later requests plus the note-on.
        unit.receive (1, request.data(), request.size());
        unit.startInUpdateMode();

        for (int i = 0; i < 12; ++i)
            unit.receive (1, request.data(), request.size());

        // A note-on is no SysEx message, so it is reported as stray bytes outside any SysEx
        // message on the control port.
        unit.receive (0, noteOn.data(), noteOn.size());

        const auto ports = SimReport::collect (unit, package);
        const auto text = SimReport::format (ports);
        EXPECT_FALSE (SimReport::allIntact (ports));
        EXPECT_NE (text.find ("FAULT: bytes outside any SysEx message reached the unit in its update mode (Zarvik Control, once)\n"
                              "FAULT: an identity request reached the unit in its update mode (Zarvik Audio, 12 times)\n"
                              "Result: FAILED: "),
                   std::string::npos)
            << text;
        EXPECT_NE (text.find ("; 13 message(s) other than firmware reached the unit in its update mode\n"), std::string::npos) << text;
    }
}

TEST (SimulatorReport, SaysWhenTheUnitWentIntoItsUpdateModeAmongItsRestarts)
{
    SimulatedZarvik::Restart restart;
    restart.back = true;
    restart.leftUpdateMode = true;
    restart.leftAt = 40.0;

    for (auto& processor : restart.processors)
        processor = { { 0, 0, 2, 5 }, true, "" };

    const SimulatedZarvik::UpdateModeSwitch started { false, 0.0, 0.0, true };
    // As the expected text shows, the last field chooses between "back in update mode" and "not
    // back", and 3.64 prints with one decimal as 3.6.
    const SimulatedZarvik::UpdateModeSwitch switchedOff { true, 2.0, 3.64, true };
    const SimulatedZarvik::UpdateModeSwitch notBack { true, 50.0, 0.0, false };

    // The restart, left at 40.0 s, is written between the switches at 2.0 s and 50.0 s.
    EXPECT_EQ (SimReport::formatRestarts ({ restart }, { switchedOff, notBack }),
               "Update mode 1: switched off at 2.0 s, back in update mode port by port at 3.6 s\n"
               "Restart 1 (out of update mode): back with Zarvik Control 0.0.2.5 (updated), Zarvik Audio 0.0.2.5 (updated), "
               "Zarvik Graphics 0.0.2.5 (updated)\n"
               "Update mode 2: switched off at 50.0 s, not back in update mode (switched off again, or the end came first)\n");
    EXPECT_EQ (SimReport::formatRestarts ({}, { started }),
               "Update mode 1: started in update mode at 0.0 s\n"
               "Restarts: none (no image arrived, or the ports never stayed quiet for the settle time)\n");
}

TEST (WineRewrappingUndone, GivesBackEverySliceAsSentAndPassesAnythingElseUnchanged)
{
    using Bytes = std::vector<uint8_t>;
    const Bytes request { 0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7 };
    // A 1000-byte image in 499-byte slices gives slices of 499, 499 and 2 bytes.
    const auto image = TestImages::make (0x10, 1000);

    // What the updater writes: requests around an image in slices, the last one 2 bytes long.
    std::vector<Bytes> written { request };

    for (size_t offset = 0; offset < image.size(); offset += 499)
        written.emplace_back (image.begin() + (std::ptrdiff_t) offset, image.begin() + (std::ptrdiff_t) std::min (image.size(), offset + 499));

    written.push_back (request);

    WineRewrapping wine;

    for (const auto& buffer : written)
    {
        // Frames each buffer as Wine would send it, adding 0xf0 and 0xf7 only where missing, so
        // the already framed requests pass through unchanged.
        auto event = buffer;

        if (event.front() != 0xf0)
            event.insert (event.begin(), 0xf0);

        if (event.back() != 0xf7)
            event.push_back (0xf7);

        // undo must give back exactly what was written, for the framed requests and the bare
        // slices alike.
        EXPECT_EQ (wine.undo (1, event.data(), event.size()), buffer);
    }

    // Bytes that Wine would not have sent as they are reach the unit as they came.
    const Bytes stray { 0x41, 0x42, 0xf7 };
    // These bytes do not start with 0xf0, so they cannot have been wrapped, and undo must return
    // them as they are.
    EXPECT_EQ (wine.undo (1, stray.data(), stray.size()), stray);
}
