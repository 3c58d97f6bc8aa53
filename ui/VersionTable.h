#pragma once

#include "control/Controller.h"

#include <array>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The main window's version table: the "Current Firmware" and "Available
    Firmware" headings with a line per processor under each, the unit's
    versions coloured by how they compare with the carried ones, and the line
    under the table, which sums them up or says what the user must act on.

    It owns its labels but is no component: it adds them to the panel as the
    panel's own children, so that they keep their place in the panel's fixed
    order of children, which also decides what lies in front.

    Processors are 0 (control), 1 (audio) and 2 (graphics); other numbers
    change nothing. Everything runs on the message thread.
*/
class VersionTable final
{
public:
    VersionTable();

    /** Lays the two columns out in the panel and adds them to it: the
        available column at its middle, the current one at its left. */
    void addTableTo (juce::Component& panel);

    /** Adds the line under the table, between it and the progress bar's well. */
    void addSummaryTo (juce::Component& panel);

    void setAvailableVersion (int processor, const juce::String& version);

    /** The control line shows with its own report; the others only with showCurrentVersions. */
    void setCurrentVersion (int processor, const juce::String& version);

    /** The unit's versions show only while it is detected; their texts are kept while hidden. */
    void showCurrentVersions (bool shown);

    /** Colours the processor's current version by its Controller::VersionCheck
        and sums the three up in the line under the table. */
    void setVersionCheck (int processor, int check);

    /** A port that could not be opened, and why; an empty name clears it. */
    void setPortProblem (const juce::String& portName, const PortFailure& failure);

    void setWaitingForUnit (bool waiting, const juce::StringArray& portsNotBack);
    void setMayBeInUpdateMode (bool mayBeInUpdateMode);

private:
    struct Column
    {
        juce::Label heading;
        std::array<juce::Label, 3> lines;
    };

    static void layOut (Column& column, const juce::String& title, int x);
    void updateSummary();

    Column current, available;
    juce::Label summary;

    std::array<int, 3> checks {};
    std::array<juce::String, 3> reportedVersions;
    bool waitingForUnit = false;
    bool inUpdateMode = false;
    juce::StringArray portsNotBack;
    juce::String problemPort;
    PortFailure portProblem;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VersionTable)
};
