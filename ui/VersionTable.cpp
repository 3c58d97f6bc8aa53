/*
 * Lays out the two-column version table and the summary line beneath it, and keeps them current.
 * Each per-processor setter first checks the index with isProcessor, then stores what it gets. The
 * check, port-problem, waiting and update-mode setters all end in updateSummary. updateSummary
 * rebuilds the summary from the stored state alone, never from its earlier text. The panel must
 * have its final size before addTableTo runs, since the available column's x is half its width.
 * Lines and summary take their colours from checkColour, so the same check always gets the same
 * shade.
 */
#include "VersionTable.h"

namespace
{
// Indexed by processor number. Its size sets the range isProcessor accepts, so it must stay in
// step with the three-element arrays in the header.
const char* const processorNames[] = { "Zarvik Control", "Zarvik Audio", "Zarvik Graphics" };

constexpr juce::uint32 plainColour = 0xFF555555;

// The colour of a current version by how it compares with the carried one.
juce::Colour checkColour (int check)
{
    // The two waiting states and notAnswering share one grey. Any unlisted value falls back to the
    // plain colour the lines start with.
    switch (check)
    {
        case Controller::waitingForUnit:
        case Controller::waitingForRestart:
        case Controller::notAnswering:
            return juce::Colour (0xFF9A9A9A);
        case Controller::upToDate:
            return juce::Colour (0xFF1B7F2E);
        case Controller::notUpToDate:
            return juce::Colour (0xFFC0141E);
        default:
            return juce::Colour (plainColour);
    }
}

bool isProcessor (int processor)
{
    // Negatives and anything at or above the name count are rejected, so only 0, 1 and 2 pass; -1
    // and 3 both give false.
    return juce::isPositiveAndBelow (processor, (int) std::size (processorNames));
}

juce::String versionLine (int processor, const juce::String& version)
{
    // processorNames is indexed unchecked here, so callers must test isProcessor first.
    return juce::String (processorNames[processor]) + ": " + version;
}
}

VersionTable::VersionTable()
{
    // These are component names, not visible text. Only the current column's lines get them.
    current.lines[0].setName ("Control Firmware Version");
    current.lines[1].setName ("Audio Firmware Version");
    current.lines[2].setName ("Graphics Firmware Version");
}

void VersionTable::addTableTo (juce::Component& panel)
{
    // With the 500-wide main panel, the available column starts at x = 250 and the current one at
    // x = 10.
    layOut (available, "Available Firmware", panel.getWidth() / 2);
    layOut (current, "Current Firmware", 10);

    // The order decides what lies in front: each column's lines, then its heading.
    for (auto* column : { &available, &current })
    {
        for (auto& line : column->lines)
            panel.addAndMakeVisible (line);

        panel.addAndMakeVisible (column->heading);
    }
}

void VersionTable::layOut (Column& column, const juce::String& title, int x)
{
    column.heading.setText (title, juce::dontSendNotification);
    column.heading.setFont (juce::Font (18.0f));
    column.heading.setBounds (x, 195, 150, 18);
    column.heading.setColour (juce::Label::textColourId, juce::Colour (0xFF808080));

    // The heading spans y 195 to 213, so the first line starts at 215. Each 20-high line adds 22,
    // giving lines at 215, 237 and 259, with the last ending at 279, above the summary at 286.
    auto y = column.heading.getBottom() + 2;

    for (auto& line : column.lines)
    {
        // Lines keep this colour until setVersionCheck recolours them.
        line.setColour (juce::Label::textColourId, juce::Colour (plainColour));
        line.setFont (juce::Font (20.0f));
        line.setBounds (x, y, 200, 20);
        y = line.getBottom() + 2;
    }
}

void VersionTable::addSummaryTo (juce::Component& panel)
{
    // Between the version table and the progress bar's well, where the fixed layout leaves room.
    summary.setBounds (10, 286, 480, 22);
    summary.setFont (juce::Font (15.0f, juce::Font::bold));
    panel.addAndMakeVisible (summary);
}

void VersionTable::setAvailableVersion (int processor, const juce::String& version)
{
    if (isProcessor (processor))
        available.lines[(size_t) processor].setText (versionLine (processor, version), juce::dontSendNotification);
}

void VersionTable::setCurrentVersion (int processor, const juce::String& version)
{
    if (! isProcessor (processor))
        return;

    // Kept apart from the label, because setVersionCheck may overwrite the label with "no answer"
    // while updateSummary still quotes the raw version.
    reportedVersions[(size_t) processor] = version;
    auto& line = current.lines[(size_t) processor];

    // The control line is shown by its own report, also before the hardware check has.
    if (processor == 0)
        line.setVisible (false);

    line.setText (versionLine (processor, version), juce::dontSendNotification);

    // The control line thus shows even after showCurrentVersions (false), while the other two keep
    // their visibility.
    if (processor == 0)
        line.setVisible (true);
}

void VersionTable::showCurrentVersions (bool shown)
{
    // Only visibility changes; texts and colours stay, so the lines reappear unchanged.
    for (auto& line : current.lines)
        line.setVisible (shown);
}

void VersionTable::setVersionCheck (int processor, int check)
{
    if (! isProcessor (processor))
        return;

    auto& line = current.lines[(size_t) processor];
    // Stored before updateSummary runs below, so the summary sees the new value.
    checks[(size_t) processor] = check;
    line.setColour (juce::Label::textColourId, checkColour (check));

    // A processor that never answered after the update runs an unknown version.
    if (check == Controller::notAnswering)
        line.setText (versionLine (processor, "no answer"), juce::dontSendNotification);

    updateSummary();
}

void VersionTable::setPortProblem (const juce::String& portName, const PortFailure& failure)
{
    // An empty name clears the problem, since updateSummary tests problemPort.isNotEmpty().
    problemPort = portName;
    portProblem = failure;
    updateSummary();
}

void VersionTable::setWaitingForUnit (bool waiting, const juce::StringArray& notBack)
{
    waitingForUnit = waiting;
    portsNotBack = notBack;
    updateSummary();
}

void VersionTable::setMayBeInUpdateMode (bool mayBeInUpdateMode)
{
    inUpdateMode = mayBeInUpdateMode;
    updateSummary();
}

void VersionTable::updateSummary()
{
    juce::StringArray notUpToDate, notAnswering;
    auto waitingForAnswers = false, waitingForRestart = false, allUpToDate = true;

    // As an example, checks {upToDate, notUpToDate, waitingForUnit} give one notUpToDate entry,
    // waitingForAnswers true and allUpToDate false.
    for (size_t processor = 0; processor < checks.size(); ++processor)
    {
        if (checks[processor] == Controller::notUpToDate)
            notUpToDate.add (juce::String (processorNames[processor]) + " (" + reportedVersions[processor] + ")");

        if (checks[processor] == Controller::notAnswering)
            notAnswering.add (processorNames[processor]);

        waitingForAnswers = waitingForAnswers || checks[processor] == Controller::waitingForUnit;
        waitingForRestart = waitingForRestart || checks[processor] == Controller::waitingForRestart;
        // This stays true only if all three processors are upToDate.
        allUpToDate = allUpToDate && checks[processor] == Controller::upToDate;
    }

    juce::String text;
    // If no branch below matches, the summary is emptied and drawn in the plain colour.
    auto colour = juce::Colour (plainColour);

    // What the user must act on first comes first.
    if (waitingForUnit)
    {
        // With portsNotBack {"A", "B"}, the text ends ": A, B not back yet". With none, it stops
        // after "update mode".
        text = "Waiting for the unit in its update mode"
               + (portsNotBack.isEmpty() ? juce::String() : ": " + portsNotBack.joinIntoString (", ") + " not back yet");
    }
    else if (problemPort.isNotEmpty())
    {
        text = portProblem.kind == PortFailure::Kind::heldByAnotherProgram
                   ? problemPort + " is held by another program: close that program first"
                   : problemPort + " cannot be opened: " + portProblem.describe();
        colour = checkColour (Controller::notUpToDate);
    }
    else if (! notUpToDate.isEmpty())
    {
        text = "The update did not take on " + notUpToDate.joinIntoString (", ") + ": run the update again";
        colour = checkColour (Controller::notUpToDate);
    }
    else if (! notAnswering.isEmpty())
    {
        text = "No answer from " + notAnswering.joinIntoString (", ") + ": the update could not be checked there";
    }
    else if (waitingForRestart)
    {
        text = "Checking the update: waiting for the unit to restart";
    }
    else if (waitingForAnswers)
    {
        text = "Checking the update: waiting for the unit to answer";
    }
    else if (allUpToDate)
    {
        text = "Up to date: the unit runs the firmware this updater carries";
        colour = checkColour (Controller::upToDate);
    }
    else if (inUpdateMode)
    {
        // Checked last, so this shows only when no wait, port problem or check result has anything
        // to say.
        text = "The unit may be in its update mode: it is asked nothing until it restarts";
    }

    summary.setText (text, juce::dontSendNotification);
    summary.setColour (juce::Label::textColourId, colour);
}
