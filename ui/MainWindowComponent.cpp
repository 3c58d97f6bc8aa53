#include "MainWindowComponent.h"
#include "threads/MessageThreadLock.h"

#include <BinaryData.h>

namespace
{
juce::Image loadPicture (const char* data, int size)
{
    // The cache decodes each picture once; the LED is reloaded at every hardware poll.
    return juce::ImageCache::getFromMemory (data, size);
}

void setPictures (juce::ImageButton& button, const juce::Image& normal, const juce::Image& over, const juce::Image& down)
{
    const auto none = juce::Colour (0x00000000);
    button.setImages (true, false, true, normal, 1.0f, none, over, 1.0f, none, down, 1.0f, none, 0.0f);
}

juce::String stateWord (int state)
{
    switch (state)
    {
        case Controller::waiting:
            return "Waiting";
        case Controller::started:
            return "Started";
        case Controller::completed:
            return "Completed";
        case Controller::sending:
            return "Sending";
        case Controller::aborted:
            return "Aborted";
        default:
            return {};
    }
}

bool carriesTestFirmware (const Controller& controller)
{
    return controller.getFirmwareKind() == FirmwarePackage::Kind::testFirmware;
}

constexpr int controlRow = 0;
constexpr int audioRow = 1;
constexpr int graphicsRow = 2;
}

//==============================================================================
MainWindowComponent::MainWindowComponent (Controller* controllerToUse)
    : controller (controllerToUse)
    , dialogs (*controllerToUse, [this]
               { takeBackKeyboardFocus(); })
{
    setLookAndFeel (&look);

    addBackground();
    addUpdateButton();
    addHardwareIndicator();
    addProductLine();
    versionTable.addTableTo (*this);
    hardwareDetectedChanged (false); // the LED red, the unit's versions hidden
    addProgressBar();
    addSoftwareVersion();
    addStatusRows();
    versionTable.addSummaryTo (*this);
    addTestFirmwareBadge();
    listenToKeysAndClicks();
}

MainWindowComponent::~MainWindowComponent()
{
    // The look is destroyed before the children; nothing may still use it by then.
    setLookAndFeel (nullptr);
}

void MainWindowComponent::addBackground()
{
    const auto picture = loadPicture (BinaryData::Zarvik_DriverUpdateUtility_Background_png, BinaryData::Zarvik_DriverUpdateUtility_Background_pngSize);
    background.setImage (picture);
    background.setBounds (0, 0, picture.getWidth(), picture.getHeight());
    addAndMakeVisible (background);
    setSize (background.getWidth(), background.getHeight());
}

void MainWindowComponent::addUpdateButton()
{
    setPictures (updateButton,
                 loadPicture (BinaryData::Zarvik_DriverUpdateUtility_Button_Normal_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Normal_pngSize),
                 loadPicture (BinaryData::Zarvik_DriverUpdateUtility_Button_Hover_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Hover_pngSize),
                 loadPicture (BinaryData::Zarvik_DriverUpdateUtility_Button_Press_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Press_pngSize));
    updateButton.setTopLeftPosition (330, getHeight() - updateButton.getHeight() - 20);
    addAndMakeVisible (updateButton);
}

void MainWindowComponent::addHardwareIndicator()
{
    // The LED has no picture yet, so it is still 0 x 0 here and the label starts 7 pixels right of its left edge.
    hardwareLed.setTopLeftPosition (10, updateButton.getY() + updateButton.getHeight() / 2);
    addAndMakeVisible (hardwareLed);

    hardwareStatusLabel.setBounds (hardwareLed.getX() + hardwareLed.getWidth() + 7, hardwareLed.getY(), 200, 14);
    addAndMakeVisible (hardwareStatusLabel);
}

void MainWindowComponent::addProductLine()
{
    // In the font of the version lines under it.
    productLabel.setText ("Product: Brelmar Zarvik", juce::dontSendNotification);
    productLabel.setBounds (10, 160, 200, 16);
    productLabel.setFont (juce::Font (20.0f));
    addAndMakeVisible (productLabel);
}

void MainWindowComponent::addProgressBar()
{
    // Transparent, so the well in the background picture shows around the bar.
    progressBar.setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0x00000000));
    progressBar.setBounds (21, 316, 457, 24);
    addAndMakeVisible (progressBar);
}

void MainWindowComponent::addSoftwareVersion()
{
    softwareVersionLabel.setText (juce::String ("Software Version: ") + ZARVIK_VERSION, juce::dontSendNotification);
    softwareVersionLabel.setBounds (updateButton.getX(), updateButton.getBottom() + 3, 150, 12);
    addAndMakeVisible (softwareVersionLabel);
}

void MainWindowComponent::addStatusRows()
{
    for (int row = 0; row < 3; ++row)
    {
        auto* label = statusLabels.add (new juce::Label());
        label->setBounds (13, progressBar.getBottom() + 19 * row, 400, 19);
        label->setFont (juce::Font (16.0f));
        addAndMakeVisible (label);
    }
}

void MainWindowComponent::addTestFirmwareBadge()
{
    if (! carriesTestFirmware (*controller))
        return;

    // Above the product line, where the fixed layout leaves a free band under the header's rule.
    testFirmwareBadge.setText (FirmwarePackage::testFirmwareNotice, juce::dontSendNotification);
    testFirmwareBadge.setBounds (10, 144, 480, 15);
    testFirmwareBadge.setFont (juce::Font (13.0f, juce::Font::bold));
    testFirmwareBadge.setJustificationType (juce::Justification::centred);
    testFirmwareBadge.setColour (juce::Label::backgroundColourId, juce::Colour (0xFFFFC940));
    testFirmwareBadge.setColour (juce::Label::textColourId, juce::Colour (0xFF3A2A00));
    addAndMakeVisible (testFirmwareBadge);
}

void MainWindowComponent::listenToKeysAndClicks()
{
    // Key presses reach the key listener only while this panel or one of its children has the focus.
    setWantsKeyboardFocus (true);
    addKeyListener (this);
    updateButton.addListener (this);
}

//==============================================================================
void MainWindowComponent::availableVersionChanged (int processor, const juce::String& version)
{
    versionTable.setAvailableVersion (processor, version);
}

void MainWindowComponent::currentVersionChanged (int processor, const juce::String& version)
{
    versionTable.setCurrentVersion (processor, version);
}

void MainWindowComponent::hardwareDetectedChanged (bool detected)
{
    const MessageThreadLock lock (juce::Thread::getCurrentThread());

    if (! lock.lockWasGained())
        return;

    // More than one unit is found but cannot be updated: the LED stays red.
    const auto ready = detected && ! severalUnits;
    const auto led = ready ? loadPicture (BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_pngSize)
                           : loadPicture (BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_pngSize);

    hardwareStatusLabel.setText (! detected ? "Hardware Not Detected" : severalUnits ? "More Than One Zarvik Detected"
                                                                                     : "Hardware Detected",
                                 juce::dontSendNotification);

    versionTable.showCurrentVersions (detected);

    setPictures (hardwareLed, led, led, led);
    hardwareLed.setToggleState (false, juce::dontSendNotification);
    hardwareLed.setClickingTogglesState (false);
}

void MainWindowComponent::progressChanged (const double& newProgress)
{
    const MessageThreadLock lock (juce::Thread::getCurrentThread());

    if (! lock.lockWasGained())
        return;

    progress = newProgress;

    if (progress == 1.0)
        dialogs.showCompletion();
}

void MainWindowComponent::updateInProgressChanged (bool inProgress)
{
    updateButton.setEnabled (! inProgress);
}

void MainWindowComponent::firmwareItemStateChanged (int item, int state)
{
    const auto word = stateWord (state);

    if (state == Controller::aborted)
        dialogs.showAbort();

    switch (item)
    {
        case Controller::controlFirmware:
            setStatusText (controlRow, "Control Firmware " + word);
            break;
        case Controller::audioApplicationFirmware:
            setStatusText (audioRow, "Audio Firmware " + word);
            break;
        case Controller::audioAssets:
            setStatusText (audioRow, "Audio Assets " + word);
            break;
        case Controller::graphicsApplicationFirmware:
            setStatusText (graphicsRow, "Graphics Firmware " + word);
            break;
        case Controller::graphicsAssets:
            setStatusText (graphicsRow, "Graphic Assets " + word);
            break;
        default:
            break;
    }
}

void MainWindowComponent::severalUnitsDetectedChanged (bool several)
{
    // Shown by the hardware report that follows at the same poll.
    severalUnits = several;
}

void MainWindowComponent::versionCheckChanged (int processor, int check)
{
    versionTable.setVersionCheck (processor, check);
}

void MainWindowComponent::updateRefused (int reason, const juce::String& portName, const PortFailure& failure)
{
    dialogs.showRefusal (reason, portName, failure);
}

void MainWindowComponent::portProblemChanged (const juce::String& portName, const PortFailure& failure)
{
    versionTable.setPortProblem (portName, failure);
}

void MainWindowComponent::waitingForUnitChanged (bool waiting, const juce::StringArray& notBack)
{
    versionTable.setWaitingForUnit (waiting, notBack);
}

void MainWindowComponent::updateModeChanged (bool mayBeInUpdateMode)
{
    versionTable.setMayBeInUpdateMode (mayBeInUpdateMode);
}

void MainWindowComponent::setStatusText (int row, const juce::String& text)
{
    const MessageThreadLock lock (juce::Thread::getCurrentThread());

    if (! lock.lockWasGained() || ! juce::isPositiveAndBelow (row, statusLabels.size()))
        return;

    static const char* const prefixes[] = { "Zarvik Control: ", "Zarvik Audio: ", "Zarvik Graphics: " };

    if (juce::isPositiveAndBelow (row, (int) std::size (prefixes)))
        statusLabels.getUnchecked (row)->setText (prefixes[row] + text, juce::dontSendNotification);
}

//==============================================================================
bool MainWindowComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    solvaneModeArmed = key.isCurrentlyDown() && key.getTextCharacter() == 'n';
    return true;
}

void MainWindowComponent::buttonClicked (juce::Button* button)
{
    if (button != &updateButton)
        return;

    // Stop querying the unit while the user switches it off and on as the instructions say.
    controller->versionQueryPending = false;

    const auto solvaneMode = solvaneModeArmed;

    // What startUpdate would refuse is said before the user switches the unit
    // off and on; what changes while the instructions are open, startUpdate
    // reports itself.
    if (const auto refusal = controller->checkBeforeUpdate(); refusal != Controller::noRefusal)
        dialogs.showRefusal (refusal, {}, {});
    else if (! dialogs.confirmInstructions (solvaneMode, carriesTestFirmware (*controller)))
        controller->resetUpdate();
    else
        controller->startUpdate (solvaneMode);

    solvaneModeArmed = false;
    takeBackKeyboardFocus();
}

void MainWindowComponent::takeBackKeyboardFocus()
{
    // A closed dialog leaves the keyboard with nobody unless a window manager
    // hands it back; the n key must reach this panel before the next click.
    if (isShowing())
        grabKeyboardFocus();
}
