/*
 * Builds the simulator's closing report. collect turns what the simulated unit recorded for each
 * processor into PortResult values, hashing every received image and comparing it byte for byte
 * with the package images for that processor. allIntact reduces those results to one verdict, and
 * format prints them as port lines, image lines, FAULT lines and a closing result. packageImages
 * returns the embedded package, and packageImagesIn reads the same file names from a folder.
 * formatRestarts merges restarts and update-mode switches into one time-ordered account.
 */
#include "SimReport.h"

#include <BinaryData.h>
#include <cstdio>
#include <cstring>
#include <juce_cryptography/juce_cryptography.h>
#include <limits>
#include <stdexcept>

namespace SimReport
{
namespace
{
    std::string withSeparators (uint64_t value)
    {
        // Commas go in from the right so that the positions still to be filled keep their meaning.
        // For 1234567 the loop inserts at 4 ("1234,567") and then at 1 ("1,234,567"). With three
        // digits or fewer, i starts at 0 or below and nothing is inserted.
        auto digits = std::to_string (value);

        for (auto i = (int) digits.size() - 3; i > 0; i -= 3)
            digits.insert ((size_t) i, ",");

        return digits;
    }

    std::string formatted (const char* format, double value)
    {
        // snprintf cuts longer output to 63 characters plus the terminator, so the result is
        // always a terminated string.
        char text[64];
        std::snprintf (text, sizeof (text), format, value);
        return text;
    }

    std::string describe (const ImageResult& image)
    {
        std::string line = withSeparators (image.size) + " bytes";

        if (image.bytesPerSecond > 0.0)
            line += " at " + formatted ("%.0f", image.bytesPerSecond) + " bytes/s";

        line += ", SHA-256 " + image.sha256 + ", ";

        // An interrupted image returns here, so its line never reports validity or a package
        // match.
        if (! image.complete)
            return line + "INTERRUPTED: " + image.problem;

        line += image.valid ? "HEX records and checksums valid" : "INVALID: " + image.problem;
        // matches holds the name of the last package candidate that compared equal; an empty value
        // means no candidate did.
        line += image.matches.empty() ? ", equals no image of the updater's package" : ", equals " + image.matches;
        return line;
    }
}

std::string sha256Hex (const uint8_t* data, size_t size)
{
    return juce::SHA256 (data, size).toHexString().toStdString();
}

std::vector<PackageImage> packageImages()
{
    auto bytes = [] (const char* data)
    { return reinterpret_cast<const uint8_t*> (data); };

    return {
        { "Audio Application Firmware", "RZ41_appap.syx", 1, bytes (BinaryData::RZ41_appap_syx), (size_t) BinaryData::RZ41_appap_syxSize },
        { "Graphics Application Firmware", "RZ41_appga.syx", 2, bytes (BinaryData::RZ41_appga_syx), (size_t) BinaryData::RZ41_appga_syxSize },
        { "Graphics Assets", "RZ41_assetsga.syx", 2, bytes (BinaryData::RZ41_assetsga_syx), (size_t) BinaryData::RZ41_assetsga_syxSize },
        { "Audio Assets", "RZ41_assetsap.syx", 1, bytes (BinaryData::RZ41_assetsap_syx), (size_t) BinaryData::RZ41_assetsap_syxSize },
        { "Control Firmware", "RZ41_apptr.syx", 0, bytes (BinaryData::RZ41_apptr_syx), (size_t) BinaryData::RZ41_apptr_syxSize },
    };
}

std::vector<PackageImage> packageImagesIn (const std::string& folder)
{
    // The embedded list supplies the names, file names and processors, and only the bytes are
    // replaced.
    auto images = packageImages();

    for (auto& image : images)
    {
        const auto file = juce::File (folder).getChildFile (image.fileName);
        juce::MemoryBlock read;

        // An empty file counts as unreadable, so a package image can never have size zero.
        if (! file.loadFileAsData (read) || read.isEmpty())
            throw std::runtime_error ("cannot read the image " + file.getFullPathName().toStdString());

        const auto* begin = static_cast<const uint8_t*> (read.getData());
        // The shared vector keeps the bytes alive while PackageImage values are copied around, and
        // data and size are then pointed at it.
        image.bytes = std::make_shared<const std::vector<uint8_t>> (begin, begin + read.getSize());
        image.data = image.bytes->data();
        image.size = image.bytes->size();
    }

    return images;
}

std::vector<PortResult> collect (const SimulatedZarvik& unit, const std::vector<PackageImage>& package)
{
    std::vector<PortResult> ports;

    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
    {
        PortResult port;
        port.processor = processor;
        port.statistics = unit.getStatistics (processor);

        // Pace is summed over a port's images and divided once, so the port rate is weighted by
        // bytes. For example, 9000 bytes over 3 s and 1000 bytes over 2 s give 10000 / 5 = 2000
        // bytes/s, not the average of the two rates (1750).
        double paced = 0.0, seconds = 0.0;

        for (const auto& received : unit.getImages (processor))
        {
            ImageResult image;
            image.processor = processor;
            image.size = received.bytes.size();
            image.sha256 = sha256Hex (received.bytes.data(), received.bytes.size());
            image.complete = received.complete;
            image.valid = received.valid;
            image.problem = received.problem;
            image.bytesPerSecond = received.bytesPerSecond();

            // Only images with a measurable rate contribute. The first buffer is left out because
            // it arrives at time zero of the transfer and has no gap before it.
            if (image.bytesPerSecond > 0.0)
            {
                paced += (double) (received.bytes.size() - received.firstBufferBytes);
                seconds += received.endTime - received.startTime;
            }

            // Same kind: an image of the package meant for this port.
            for (const auto& candidate : package)
                if (candidate.processor == processor && candidate.size == image.size
                    && std::memcmp (candidate.data, received.bytes.data(), image.size) == 0)
                    image.matches = candidate.displayName + " (" + candidate.fileName + ")";

            // Images keep the order in which the unit recorded them, and format numbers them from
            // 1 in that order.
            port.images.push_back (std::move (image));
        }

        port.bytesPerSecond = seconds > 0.0 ? paced / seconds : 0.0;
        ports.push_back (std::move (port));
    }

    // fault.processor is used directly as an index, so it has to lie within 0 to numProcessors -
    // 1, which are the ports created above.
    for (auto& fault : unit.getUpdateModeFaults())
        ports[(size_t) fault.processor].updateModeFaults.push_back (std::move (fault));

    return ports;
}

bool allIntact (const std::vector<PortResult>& ports)
{
    for (const auto& port : ports)
    {
        // Any one port with interleaved starts, pacing faults or an update-mode fault fails the
        // whole result. An empty list, or ports without images, passes.
        if (port.statistics.interleavedStarts > 0 || port.statistics.pacingFaults > 0 || ! port.updateModeFaults.empty())
            return false;

        for (const auto& image : port.images)
            if (! image.complete || ! image.valid || image.matches.empty())
                return false;
    }

    return true;
}

std::string format (const std::vector<PortResult>& ports)
{
    std::string text;
    int images = 0, faulty = 0, updateModeFaults = 0;
    size_t pacingFaults = 0, interleaved = 0;
    // FAULT lines are gathered separately and appended after every port and image line.
    std::string faultLines;

    for (const auto& port : ports)
    {
        const auto& s = port.statistics;
        pacingFaults += (size_t) s.pacingFaults;
        interleaved += (size_t) s.interleavedStarts;
        text += SimulatedZarvik::getPortName (port.processor) + ": " + withSeparators (s.bytesReceived) + " bytes in "
                + withSeparators (s.buffersReceived) + " buffers, " + std::to_string (s.identityRequests) + " identity requests";

        if (s.rehearsalAnswersInUpdateMode > 0)
            text += " (" + std::to_string (s.rehearsalAnswersInUpdateMode) + " in update mode, answered as a rehearsal unit)";

        if (port.bytesPerSecond > 0.0)
            text += ", " + formatted ("%.0f", port.bytesPerSecond) + " bytes/s ("
                    + formatted ("%.1f", 100.0 * port.bytesPerSecond / pacingBytesPerSecond) + "% of one slice per 3 ms)";

        if (s.firmwareGaps > 0)
            text += ", shortest gap " + formatted ("%.3f", s.shortestGapSeconds * 1000.0) + " ms";

        if (s.pacingFaults > 0)
            text += ", " + withSeparators (s.pacingFaults) + " PACING FAULTS (buffers under "
                    + formatted ("%.1f", SimulatedZarvik::minimumGapSeconds * 1000.0) + " ms apart)";

        if (s.interleavedStarts > 0)
            text += ", " + std::to_string (s.interleavedStarts) + " transfers interleaved";

        if (s.buffersDamaged > 0)
            text += ", " + std::to_string (s.buffersDamaged) + " buffer(s) damaged in transit on purpose";

        text += "\n";

        for (size_t i = 0; i < port.images.size(); ++i)
        {
            const auto& image = port.images[i];
            text += "  image " + std::to_string (i + 1) + ": " + describe (image) + "\n";
            ++images;
            // Uses the same per-image test as allIntact. faulty can still be 0 on a failed run
            // when only pacing, interleaving or update-mode faults caused the failure.
            faulty += (image.complete && image.valid && ! image.matches.empty()) ? 0 : 1;
        }

        for (const auto& fault : port.updateModeFaults)
        {
            faultLines += "FAULT: " + fault.what + " (" + SimulatedZarvik::getPortName (port.processor) + ", "
                          + (fault.count == 1 ? std::string ("once") : std::to_string (fault.count) + " times") + ")\n";
            updateModeFaults += fault.count;
        }
    }

    text += faultLines;

    // The verdict comes from allIntact, not from the counters above, so the two always agree on
    // which runs pass.
    if (allIntact (ports))
        text += "Result: " + std::to_string (images) + " image(s) received, all intact and complete\n";
    else
    {
        text += "Result: FAILED: " + std::to_string (faulty) + " of " + std::to_string (images)
                + " image(s) interrupted, corrupt or unlike the package";

        if (pacingFaults > 0)
            text += "; " + std::to_string (pacingFaults) + " buffer(s) sent faster than the unit's pace";

        if (interleaved > 0)
            text += "; " + std::to_string (interleaved) + " transfer(s) interleaved";

        if (updateModeFaults > 0)
            text += "; " + std::to_string (updateModeFaults) + " message(s) other than firmware reached the unit in its update mode";

        text += "\n";
    }

    return text;
}

std::string versionText (const std::array<uint8_t, 4>& version)
{
    return std::to_string (version[0]) + "." + std::to_string (version[1]) + "." + std::to_string (version[2]) + "." + std::to_string (version[3]);
}

std::string formatRestarts (const std::vector<SimulatedZarvik::Restart>& restarts, const std::vector<SimulatedZarvik::UpdateModeSwitch>& switches)
{
    std::string text;
    // next is shared by every call of tellSwitchesBefore, so each switch is told exactly once.
    // This depends on switches being sorted by leftAt.
    size_t next = 0; // the next switch to tell

    auto seconds = [] (double value)
    { return formatted ("%.1f s", value); };

    auto tellSwitchesBefore = [&] (double time)
    {
        // Switches that left at or before a restart's leftAt are printed ahead of that restart's
        // line.
        for (; next < switches.size() && switches[next].leftAt <= time; ++next)
        {
            const auto& entry = switches[next];
            text += "Update mode " + std::to_string (next + 1) + ": ";

            // A switch that was not switched off and has backAt no later than leftAt is read as
            // the unit already being in update mode at leftAt.
            if (! entry.switchedOff && entry.backAt <= entry.leftAt)
                text += "started in update mode at " + seconds (entry.leftAt) + "\n";
            else
                text += (entry.switchedOff ? "switched off at " : "ports went at ") + seconds (entry.leftAt)
                        + (entry.back ? ", back in update mode port by port at " + seconds (entry.backAt) + "\n"
                                      : ", not back in update mode (switched off again, or the end came first)\n");
        }
    };

    for (size_t i = 0; i < restarts.size(); ++i)
    {
        const auto& restart = restarts[i];
        tellSwitchesBefore (restart.leftAt);
        text += "Restart " + std::to_string (i + 1) + (restart.leftUpdateMode ? " (out of update mode)" : "")
                + (restart.back ? ": back with " : ": still away at the end, to come back with ");

        for (size_t p = 0; p < restart.processors.size(); ++p)
        {
            const auto& processor = restart.processors[p];
            // The position in restart.processors is taken as the processor number for the port
            // name.
            text += (p > 0 ? ", " : "") + SimulatedZarvik::getPortName ((int) p) + " " + versionText (processor.version)
                    + (processor.updated ? " (updated)" : " (old version kept: " + processor.reason + ")");
        }

        text += "\n";
    }

    // Infinity flushes every switch still untold, including those after the last restart or when
    // there were no restarts.
    tellSwitchesBefore (std::numeric_limits<double>::infinity());

    if (restarts.empty())
        text += "Restarts: none (no image arrived, or the ports never stayed quiet for the settle time)\n";

    return text;
}
}
