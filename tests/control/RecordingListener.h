/*
 * Turns each controller report into a line of text appended to `lines`, so a test can compare the
 * whole sequence or search it with `linesStartingWith` and `count`. Some reports are kept as
 * values instead of lines: the latest version check per processor, the latest update-mode flag,
 * every progress value, and a count of current-version reports made on the message thread. Every
 * text line goes through `record`, which drops a report made off the message thread and only
 * counts it, so a test can assert that count stays zero. `clear` resets everything between phases
 * of a test except that off-thread counter.
 */
#pragma once

#include "control/Controller.h"

#include <atomic>

/** Records every report of a controller as a line of text, in order, and
    counts reports that arrive off the message thread. */
class RecordingListener final : public Controller::Listener
{
public:
    void availableVersionChanged (int processor, const juce::String& version) override
    {
        record ("available " + juce::String (processor) + " " + version);
    }

    void currentVersionChanged (int processor, const juce::String& version) override
    {
        /* Counts only reports made on the message thread; a report from elsewhere still goes to
           record, which counts it as off-thread and adds no line. */
        versionReports += juce::MessageManager::getInstance()->isThisTheMessageThread() ? 1 : 0;
        record ("current " + juce::String (processor) + " " + version);
    }

    void hardwareDetectedChanged (bool detected) override
    {
        record (detected ? "detected" : "not detected");
    }

    void progressChanged (const double& progress) override
    {
        progressReports.add (progress);
        /* Six decimals keep small steps apart in the text, so a progress of 0.5 is recorded as
           "progress 0.500000". */
        record ("progress " + juce::String (progress, 6));
    }

    void updateInProgressChanged (bool inProgress) override
    {
        record (inProgress ? "update running" : "update stopped");
    }

    void firmwareItemStateChanged (int item, int state) override
    {
        record ("item " + juce::String (item) + " " + juce::String (state));
    }

    void severalUnitsDetectedChanged (bool severalUnits) override
    {
        /* Only the arrival of several units adds a line; the report that there is no longer more
           than one is ignored. */
        if (severalUnits)
            record ("several units");
    }

    void versionCheckChanged (int processor, int check) override
    {
        /* Stored rather than recorded, so repeated checks leave one value per processor instead of
           a growing list of lines. */
        checks[(size_t) processor] = check;
    }

    void updateRefused (int reason, const juce::String& portName, const PortFailure& failure) override
    {
        /* With an empty port name only the reason is recorded, for example "refused 3"; otherwise
           the port name and the failure's description follow after a space. */
        record ("refused " + juce::String (reason) + (portName.isEmpty() ? juce::String() : " " + portName + ": " + failure.describe()));
    }

    void portProblemChanged (const juce::String& portName, const PortFailure& failure) override
    {
        /* An empty port name is recorded as "port problem none"; otherwise the port name and the
           failure's description. */
        record ("port problem " + (portName.isEmpty() ? juce::String ("none") : portName + ": " + failure.describe()));
    }

    void waitingForUnitChanged (bool waiting, const juce::StringArray& portsNotBack) override
    {
        /* The ports still missing are joined with commas, for example "waiting for A, B"; the end
           of waiting ignores the list. */
        record (waiting ? "waiting for " + portsNotBack.joinIntoString (", ") : juce::String ("waiting ended"));
    }

    void updateModeChanged (bool mayBeInUpdateMode) override
    {
        inUpdateMode = mayBeInUpdateMode;
    }

    /** The recorded lines that start with `prefix`. */
    juce::StringArray linesStartingWith (const juce::String& prefix) const
    {
        /* Keeps the recorded order, so a test can compare the filtered reports as a sequence. */
        juce::StringArray found;

        for (const auto& line : lines)
            if (line.startsWith (prefix))
                found.add (line);

        return found;
    }

    /* Counts exact, whole-line matches only; a line with more text after the same start is not
       counted. */
    int count (const juce::String& line) const
    {
        int n = 0;

        for (const auto& l : lines)
            n += l == line ? 1 : 0;

        return n;
    }

    void clear()
    {
        lines.clear();
        progressReports.clear();
        /* Value-initialises all three checks back to zero. */
        checks = {};
        inUpdateMode = false;
        versionReports = 0;
    }

    juce::StringArray lines;
    juce::Array<double> progressReports;
    std::array<int, 3> checks {}; /**< The latest version check of each processor. */
    bool inUpdateMode = false;
    int versionReports = 0; /**< Kept apart from the lines so that a flood of them is cheap to count. */
    /* Atomic because record increments it on whatever thread a report arrives, while the test
       reads it on its own thread. */
    std::atomic<int> reportsOffMessageThread { 0 };

private:
    void record (const juce::String& line)
    {
        /* A report from another thread would touch `lines` while the test reads them, so it is
           counted and dropped. */
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            ++reportsOffMessageThread;
            return;
        }

        lines.add (line);
    }
};
