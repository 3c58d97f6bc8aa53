#pragma once

#include "control/Controller.h"

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/** The two forms of the instruction shown before an update, lines joined by CR LF. */
extern const juce::String standardInstructionText;
extern const juce::String solvaneInstructionText;

/**
    Every message box of the updater, with its texts: the framework's own
    alert windows, each with the warning icon.

    The two questions (the instructions before an update, and whether to quit
    while one runs) block until they are answered. The completion, abort and
    refusal messages return at once; dismissing any of them, however it is
    closed, resets the controller, clears the abort guard and then calls
    `onDismissed`, unless this object is gone by then. At most one abort
    message shows at a time.

    The controller is not owned and must outlive this object. Everything runs
    on the message thread.
*/
class UpdateDialogs final
{
public:
    UpdateDialogs (Controller& controller, std::function<void()> onDismissed);

    /** The instructions for putting the unit into its update mode, in their
        "(Solvane Mode)" form when asked, and with a warning in a build with
        test firmware. True when the user presses OK. */
    bool confirmInstructions (bool solvaneMode, bool testFirmware) const;

    void showCompletion();

    /** Does nothing while an abort message is still open. */
    void showAbort();

    /** Says why nothing was sent: a Controller::Refusal, with the port that
        could not be opened and why for portNotOpened. Unknown reasons show nothing. */
    void showRefusal (int reason, const juce::String& portName, const PortFailure& failure);

    /** Asks whether to quit while an update runs; true when the user confirms. */
    static bool confirmQuitDuringUpdate();

private:
    class AlertWindowCallback;

    void showMessage (const juce::String& title, const juce::String& message);

    Controller& controller;
    const std::function<void()> onDismissed;
    bool abortAlertShowing = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (UpdateDialogs)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateDialogs)
};
