/*
 * Appends timestamped lines about updates to one text file; lines flagged as failures also go to
 * standard error. updateStarted rotates an oversized file, notes the start time and lists each
 * image with its digest. updateEnded closes the update once, with its elapsed seconds, and the
 * other calls log single events in between. SHA-256 digests are cached per shared image buffer:
 * prepareDigests launches them as async tasks ahead of time, and digestOf collects them, computing
 * any that were never started on the calling thread.
 */
#include "UpdateLog.h"
#include "VersionQuery.h"

#include <cstdio>
#include <juce_cryptography/juce_cryptography.h>

namespace
{
// The file is rotated before an update once it holds this much, so that it
// never grows without bound and still holds the last update whole.
constexpr juce::int64 rotationSize = 1024 * 1024;

juce::String timeNow()
{
    // The milliseconds are padded to three digits, so 7 ms prints as "007" and lines sort by time.
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S.") + juce::String (juce::Time::getCurrentTime().getMilliseconds()).paddedLeft ('0', 3);
}
}

UpdateLog::UpdateLog (juce::File logFile)
    : file (std::move (logFile))
{
}

void UpdateLog::updateStarted (bool solvaneMode, const std::vector<const FirmwareItem*>& items)
{
    // Size is checked only when an update starts, so an update's lines land in one file. The old
    // file moves to the same name with the extension "log.1".
    if (file.getSize() > rotationSize)
        file.moveFileTo (file.withFileExtension ("log.1"));

    updateOpen = true;
    // Read from the high-resolution counter that updateEnded subtracts from; it is not wall-clock
    // time.
    startedMs = juce::Time::getMillisecondCounterHiRes();

    // The macros sit between adjacent string literals, so they must expand to string literals
    // themselves.
    append ("update started" + juce::String (solvaneMode ? " (Solvane Mode)" : "") + ", " ZARVIK_PRODUCT_NAME " " ZARVIK_VERSION, false);

    // One line per item: byte size, slice count and digest. digestOf waits until that image's
    // digest is ready.
    for (auto* item : items)
        append ("  " + item->getDisplayName() + " to \"" + item->getPortName() + "\": "
                    + juce::String (item->getImageData().getSize()) + " bytes in " + juce::String (item->numChunks)
                    + " slices, SHA-256 " + digestOf (*item),
                false);
}

void UpdateLog::imageSent (const FirmwareItem& item)
{
    append ("\"" + item.getPortName() + "\", " + item.getDisplayName() + ": all " + juce::String (item.numChunks) + " slices sent", false);
}

void UpdateLog::transferFailed (const FirmwareItem& item, int slice, const juce::String& reason)
{
    append ("\"" + item.getPortName() + "\", " + item.getDisplayName() + ", slice " + juce::String (slice)
                + " of " + juce::String (item.numChunks) + ": " + reason,
            true);
}

void UpdateLog::portMissing (const FirmwareItem& item)
{
    append ("\"" + item.getPortName() + "\", " + item.getDisplayName() + ", before the first slice: unplugged: the system does not list the port", true);
}

void UpdateLog::portNotOpened (const juce::MidiDeviceInfo& port, const juce::String& purpose, const PortFailure& failure)
{
    append ("cannot open \"" + port.name + "\" (" + port.identifier + ") " + purpose + ": " + failure.describe(), true);
}

void UpdateLog::waitingForUnit (const juce::String& ports)
{
    append ("waiting for the unit to come back in its update mode; listed now: " + ports, false);
}

void UpdateLog::unitBack (double seconds, const juce::String& ports)
{
    append ("the unit is back in its update mode after " + juce::String (seconds, 1) + " s: " + ports, false);
}

void UpdateLog::unitNotBack (const juce::StringArray& portsNotBack, const juce::String& ports)
{
    juce::StringArray quoted;

    for (const auto& name : portsNotBack)
        quoted.add ("\"" + name + "\"");

    append ("the unit did not come back in its update mode in time: no output of " + quoted.joinIntoString (", ")
                + " is listed; listed: " + ports,
            true);
}

void UpdateLog::updateRefused (const juce::String& reason, const juce::String& ports)
{
    append ("update refused, nothing sent: " + reason + "; listed: " + ports, true);
}

void UpdateLog::updateEnded (const juce::String& outcome)
{
    // Only the first call after updateStarted writes. A later call, such as an abort after a
    // finish, or a call with no update open, logs nothing.
    if (! updateOpen)
        return;

    updateOpen = false;
    // For example, a start at 1000 ms and an end at 13500 ms logs "after 12.5 s".
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - startedMs) / 1000.0;
    append ("update " + outcome + " after " + juce::String (seconds, 1) + " s", false);
}

void UpdateLog::versionsRead (const juce::String& when, const Versions& versions)
{
    juce::StringArray parts;

    for (size_t processor = 0; processor < versions.size(); ++processor)
        parts.add ("\"" + VersionQuery::portNameForProcessor ((int) processor) + "\" "
                   + (versions[processor].isNotEmpty() ? versions[processor] : juce::String ("no answer")));

    append ("versions " + when + ": " + parts.joinIntoString (", "), false);
}

void UpdateLog::updateChecked (const Versions& reported, const Versions& carried)
{
    versionsRead ("after the update", reported);

    juce::StringArray differing, silent;

    for (size_t processor = 0; processor < reported.size(); ++processor)
    {
        const auto port = "\"" + VersionQuery::portNameForProcessor ((int) processor) + "\"";

        // A processor that did not answer is reported as unchecked, never as differing. Against
        // carried versions all "2.1", reports {"2.1", "", "2.0"} log processor 2 as differing and
        // processor 1 as silent, and no "took" line.
        if (reported[processor].isEmpty())
            silent.add (port + " did not answer");
        else if (reported[processor] != carried[processor])
            differing.add (port + " reports " + reported[processor] + " instead of " + carried[processor]);
    }

    // A firmware that did not take leaves the unit as it was: the user must know.
    if (! differing.isEmpty())
        append ("the update did not take: " + differing.joinIntoString (", "), true);

    if (! silent.isEmpty())
        append ("the update could not be checked: " + silent.joinIntoString (", "), true);

    // Written only when every processor answered with exactly its carried version.
    if (differing.isEmpty() && silent.isEmpty())
        append ("the update took: up to date", false);
}

void UpdateLog::couldNotStart (const juce::String& reason)
{
    append (ZARVIK_PRODUCT_NAME " " ZARVIK_VERSION " could not start: " + reason, false);
}

void UpdateLog::append (const juce::String& text, bool alsoToStandardError)
{
    const auto line = timeNow() + " " + text;

    if (alsoToStandardError)
        std::fprintf (stderr, "%s: %s\n", ZARVIK_PRODUCT_NAME, line.toRawUTF8());

    // If the folder cannot be made, the line is dropped; the result of appendText is ignored as
    // well, so logging never interrupts an update.
    if (file.getParentDirectory().createDirectory())
        file.appendText (line + "\n", false, false, "\n");
}

void UpdateLog::prepareDigests (const juce::OwnedArray<FirmwareItem>& items)
{
    // Only the first item with a given image starts a task; later items sharing it find the cached
    // future.
    for (auto* item : items)
        digestFor (*item, std::launch::async);
}

juce::String UpdateLog::digestOf (const FirmwareItem& item)
{
    // With the deferred policy, an image that prepareDigests never saw is hashed here, inside
    // get(). An image it already launched just waits for that task.
    return digestFor (item, std::launch::deferred).get();
}

// Items that share an image share its digest.
std::shared_future<juce::String> UpdateLog::digestFor (const FirmwareItem& item, std::launch policy)
{
    // The cache is keyed by buffer identity, not by content, so two equal images in separate
    // blocks are hashed twice. The lambda holds the shared pointer, so the buffer stays alive
    // while the task runs.
    const auto image = item.getSharedImageData();

    for (auto& [known, digest] : digests)
        if (known == image)
            return digest;

    auto digest = std::async (policy, [image]
                              { return juce::SHA256 (image->getData(), image->getSize()).toHexString(); })
                      .share();
    digests.emplace_back (image, digest);
    return digest;
}
