/*
 * Builds the updater's message texts and shows them in JUCE alert windows. The two questions run
 * modally and return the user's answer. The completion, abort and refusal messages all pass
 * through showMessage, which returns at once and attaches an AlertWindowCallback. That callback
 * reaches its UpdateDialogs only through a weak reference. When the box closes, it resets the
 * controller, clears abortAlertShowing and calls onDismissed, in that order. The abort guard is
 * set only in showAbort and cleared only by that callback.
 */
#include "UpdateDialogs.h"

namespace
{
// Puts CR LF between the given strings and none after the last one, so {"a", "b"} gives "a\r\nb"
// and an empty list gives an empty string.
juce::String joinLines (std::initializer_list<const char*> lines)
{
    juce::StringArray pieces;

    for (auto* line : lines)
        pieces.add (line);

    return pieces.joinIntoString ("\r\n");
}

juce::String completionMessage()
{
    // The three sentences are separated by CR LF, the same line break joinLines gives the
    // instruction texts.
    return juce::String ("Firmware has been sent to the device. ") + "\r\n"
           + "Reset the unit when both screens tells you to do so and the right play button is blinking." + "\r\n"
           + "Press the OK button after the unit has been reset";
}
}

// confirmInstructions copies this text before appending anything, so the test-firmware notice
// never alters this shared constant.
const juce::String standardInstructionText = joinLines ({ "This process will erase your current firmware and update with new firmware.",
                                                          "Read these instructions carefully before following them",
                                                          "1. Power Your device off. ",
                                                          "2. While holding the left Play and Cue buttons, power the device on",
                                                          "3. Press the blinking 'Play' button",
                                                          "4. Wait while both screens indicate they are erasing the firmware.",
                                                          "5. After both screens indicate they are ready for an update, press the OK Button" });

// This form differs from the standard one only in steps 2 and 3, which name the buttons that put
// the unit into update mode. It is chosen when confirmInstructions gets solvaneMode true.
const juce::String solvaneInstructionText = joinLines ({ "This process will erase your current firmware and update with new firmware.",
                                                         "Read these instructions carefully before following them",
                                                         "1. Power Your device off. ",
                                                         "2. While holding Play and Cue Buttons, power the device on",
                                                         "3. Press the FX B on CH 4 button",
                                                         "4. Wait while both screens indicate they are erasing the firmware.",
                                                         "5. After both screens indicate they are ready for an update, press the OK Button" });

//==============================================================================
/** Resets the controller when a completion, abort or refusal message is dismissed, however it is closed. */
class UpdateDialogs::AlertWindowCallback final : public juce::ModalComponentManager::Callback
{
public:
    explicit AlertWindowCallback (UpdateDialogs& ownerToUse)
        : owner (&ownerToUse) {}

    // The result code is ignored. OK, Escape and closing the window all lead to the same reset.
    void modalStateFinished (int) override
    {
        // The window may be gone while its message is still on screen.
        if (owner == nullptr)
            return;

        // The reset comes first, so onDismissed always runs after the controller has been reset.
        owner->controller.resetUpdate();
        // This is cleared whichever kind of message was closed, because the callback does not know
        // which kind it serves. Once it is false, showAbort can show a box again.
        owner->abortAlertShowing = false;

        // onDismissed is called only when it was given a target.
        if (owner->onDismissed)
            owner->onDismissed();
    }

private:
    // This reads null once the UpdateDialogs is destroyed, which JUCE_DECLARE_WEAK_REFERENCEABLE
    // in the class makes possible.
    juce::WeakReference<UpdateDialogs> owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AlertWindowCallback)
};

//==============================================================================
UpdateDialogs::UpdateDialogs (Controller& controllerToUse, std::function<void()> onDismissedToUse)
    : controller (controllerToUse)
    , onDismissed (std::move (onDismissedToUse))
{
}

bool UpdateDialogs::confirmInstructions (bool solvaneMode, bool testFirmware) const
{
    // A copy, not a reference, so the appended notice stays local to this call.
    auto message = solvaneMode ? solvaneInstructionText : standardInstructionText;

    // In a test build one more line follows the steps: the package's notice, then a fixed sentence
    // about the unit.
    if (testFirmware)
        message << "\r\n"
                << FirmwarePackage::testFirmwareNotice << ". This build cannot update a real Zarvik.";

    // With no associated component and no callback, the box runs modally and returns true only for
    // OK. Cancel or closing the window gives false.
    return juce::AlertWindow::showOkCancelBox (juce::AlertWindow::WarningIcon,
                                               solvaneMode ? "Important Firmware Update Information (Solvane Mode)"
                                                           : "Important Firmware Update Information",
                                               message,
                                               "OK",
                                               "Cancel",
                                               nullptr,
                                               nullptr);
}

void UpdateDialogs::showCompletion()
{
    showMessage ("Firmware Update Complete", completionMessage());
}

void UpdateDialogs::showAbort()
{
    // Repeated abort reports, such as several MIDI errors in a row, show a single box. The guard
    // is set before the box appears and is cleared only on dismissal.
    if (abortAlertShowing)
        return;

    abortAlertShowing = true;
    showMessage ("Firmware Update Aborted", "Firmware update has been aborted due to Midi Error");
}

void UpdateDialogs::showRefusal (int reason, const juce::String& portName, const PortFailure& failure)
{
    // portName and failure matter only for portNotOpened. A port held by another program gets
    // advice to close that program; any other failure kind shows failure.describe() and advice
    // about the cable.
    switch (reason)
    {
        case Controller::testFirmwareOnly:
            showMessage ("Test Firmware Only",
                         juce::String ("This build carries test firmware, for rehearsing an update with zarvik-sim, and cannot update a real unit.") + "\r\n"
                             + "No rehearsal unit has identified itself, so nothing was sent.");
            break;

        case Controller::moreThanOneUnit:
            showMessage ("More Than One Zarvik Connected",
                         juce::String ("More than one Zarvik (or something else using its port names) is connected, so nothing was sent.") + "\r\n"
                             + "Only the unit to update may stay plugged in: unplug the others, then press Update again.");
            break;

        case Controller::portNotOpened:
            if (failure.kind == PortFailure::Kind::heldByAnotherProgram)
                showMessage ("Zarvik Port In Use",
                             "Another program holds \"" + portName + "\", so nothing was sent to the unit.\r\n"
                                 + "Close that program (a DJ program that uses the Zarvik, say), then press Update again.");
            else
                showMessage ("Zarvik Port Not Opened",
                             "\"" + portName + "\" could not be opened (" + failure.describe() + "), so nothing was sent to the unit.\r\n"
                                 + "Check its USB cable, then press Update again.");
            break;

        // Any other reason returns without a box, so no callback fires and the controller is not
        // reset.
        default:
            break;
    }
}

bool UpdateDialogs::confirmQuitDuringUpdate()
{
    // This one is static and modal: it does not reset the controller or touch the guard, and it
    // returns true only for "Yes".
    return juce::AlertWindow::showOkCancelBox (juce::AlertWindow::WarningIcon,
                                               "Update In Progress",
                                               "Do you really want to quit ? Pressing OK will leave the device in an unusable state until a firmware update is sucessfully performed.",
                                               "Yes",
                                               "Cancel",
                                               nullptr,
                                               nullptr);
}

void UpdateDialogs::showMessage (const juce::String& title, const juce::String& message)
{
    // Dismissing it resets the controller, which asks the unit who it is again.
    juce::AlertWindow::showMessageBoxAsync (juce::AlertWindow::WarningIcon, title, message, "OK", nullptr, new AlertWindowCallback (*this));
}
