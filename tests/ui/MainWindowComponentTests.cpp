/*
 * Tests for the main window's component, each built on an UnpluggedWindow fixture that supplies
 * the component and its controller without a unit attached. The fixture reaches children by their
 * index in the Child enum, so every check depends on the order in which the component adds them.
 * Tests call the component's listener methods directly, then read label texts, visibility, button
 * images, the bar's painted pixels and the alert windows that DialogTestHelpers finds by title.
 * Alert callbacks arrive as later messages, so such checks poll with TestUtilities::runUntil
 * rather than asserting at once. TearDown closes every alert so none leaks into the next test's
 * counts.
 */
#include "DialogTestHelpers.h"
#include "UnpluggedWindow.h"
#include "ui/UpdateDialogs.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace DialogTestHelpers;

namespace
{
// Indices of the component's children in the order they are added, which is also their z-order;
// numChildren is the count and is asserted below. statusRow0 works out to 15, the same value the
// concurrency tests hard-code.
enum Child
{
    background,
    updateButton,
    hardwareLed,
    hardwareStatus,
    product,
    availableControl,
    availableAudio,
    availableGraphics,
    availableHeading,
    currentControl,
    currentAudio,
    currentGraphics,
    currentHeading,
    progressBar,
    softwareVersion,
    statusRow0,
    statusRow1,
    statusRow2,
    checkSummary,
    numChildren
};

// Titles by which findAlert and countAlerts pick out the two messages the progress and abort
// reports open.
constexpr auto completeTitle = "Firmware Update Complete";
constexpr auto abortTitle = "Firmware Update Aborted";

class MainWindowComponentTest : public ::testing::Test,
                                protected UnpluggedWindow
{
protected:
    // Alerts left open would be counted by the next test's countAlerts, so every test ends by
    // closing them.
    void TearDown() override { closeAllAlerts(); }

    juce::Component& child (Child index) { return *component.getChildComponent ((int) index); }
    // A reference dynamic_cast throws std::bad_cast when the child is not a Label, so a wrong
    // child type fails the test with an exception instead of yielding null.
    juce::Label& label (Child index) { return dynamic_cast<juce::Label&> (child (index)); }
    juce::ImageButton& imageButton (Child index) { return dynamic_cast<juce::ImageButton&> (child (index)); }
    juce::String text (Child index) { return label (index).getText(); }

    // The part of the bar drawn red, as the user sees it: 0 empty, 1 full.
    double shownProgress()
    {
        // Snapshot at scale 1 so image columns map one to one onto the bar's pixels.
        auto& bar = child (progressBar);
        const auto image = bar.createComponentSnapshot (bar.getLocalBounds(), true, 1.0f);
        int red = 0;

        // Columns 0 and width-1 are skipped as the border; only row 3 is sampled, one line across
        // the bar's inside.
        for (int x = 1; x < image.getWidth() - 1; ++x)
        {
            const auto pixel = image.getPixelAt (x, 3);
            // A pixel counts as filled only if it is strongly red, low in green and fully opaque,
            // so the transparent background and the well behind it are never counted.
            red += (pixel.getRed() > 150 && pixel.getGreen() < 80 && pixel.getAlpha() == 255) ? 1 : 0;
        }

        // Divides by the sampled columns only, e.g. a 457-wide bar samples 455 columns and 228 red
        // ones give about 0.501.
        return (double) red / (double) (image.getWidth() - 2);
    }

    bool barShows (double expected)
    {
        // The painted bar can trail the value it was given, so this polls for up to 3000 ms until
        // the shown fraction is within 0.01 of the expected one.
        return TestUtilities::runUntil ([&]
                                        { return std::abs (shownProgress() - expected) < 0.01; },
                                        3000);
    }

    // Images loaded from the same embedded data are compared with ==, which is how the tests below
    // tell which LED or button picture a child shows.
    static juce::Image picture (const char* data, int size) { return juce::ImageCache::getFromMemory (data, size); }
};
}

//==============================================================================
TEST_F (MainWindowComponentTest, LaysOutEveryChildInFixedPixelsInTheOrderTheyLieOnTopOfEachOther)
{
    ASSERT_EQ (component.getNumChildComponents(), (int) numChildren);
    // The component has a fixed size of 500 by 452 pixels.
    EXPECT_EQ (component.getBounds(), juce::Rectangle<int> (0, 0, 500, 452));

    struct Expected
    {
        Child child;
        juce::Rectangle<int> bounds;
        const char* type;
    };

    // Entries follow the Child order; the type is compared as a string below.
    const Expected layout[] = {
        { background, { 0, 0, 500, 452 }, "ImageComponent" },
        { updateButton, { 330, 402, 150, 30 }, "ImageButton" },
        { hardwareLed, { 10, 417, 12, 12 }, "ImageButton" },
        { hardwareStatus, { 17, 417, 200, 14 }, "Label" },
        { product, { 10, 160, 200, 16 }, "Label" },
        { availableControl, { 250, 215, 200, 20 }, "Label" },
        { availableAudio, { 250, 237, 200, 20 }, "Label" },
        { availableGraphics, { 250, 259, 200, 20 }, "Label" },
        { availableHeading, { 250, 195, 150, 18 }, "Label" },
        { currentControl, { 10, 215, 200, 20 }, "Label" },
        { currentAudio, { 10, 237, 200, 20 }, "Label" },
        { currentGraphics, { 10, 259, 200, 20 }, "Label" },
        { currentHeading, { 10, 195, 150, 18 }, "Label" },
        { progressBar, { 21, 316, 457, 24 }, "ProgressBar" },
        { softwareVersion, { 330, 435, 150, 12 }, "Label" },
        { statusRow0, { 13, 340, 400, 19 }, "Label" },
        { statusRow1, { 13, 359, 400, 19 }, "Label" },
        { statusRow2, { 13, 378, 400, 19 }, "Label" },
        { checkSummary, { 10, 286, 480, 22 }, "Label" },
    };

    for (const auto& expected : layout)
    {
        auto& c = child (expected.child);
        EXPECT_EQ (c.getBounds(), expected.bounds) << "child " << expected.child;

        // Any type string other than the first three is checked as a ProgressBar, so a misspelt
        // type falls through to that test.
        const bool typeMatches = juce::String (expected.type) == "Label"            ? dynamic_cast<juce::Label*> (&c) != nullptr
                                 : juce::String (expected.type) == "ImageButton"    ? dynamic_cast<juce::ImageButton*> (&c) != nullptr
                                 : juce::String (expected.type) == "ImageComponent" ? dynamic_cast<juce::ImageComponent*> (&c) != nullptr
                                                                                    : dynamic_cast<juce::ProgressBar*> (&c) != nullptr;
        EXPECT_TRUE (typeMatches) << "child " << expected.child << " is not a " << expected.type;
    }

    // Names give the children an identity independent of their index; the LED alone has an empty
    // name.
    EXPECT_EQ (child (updateButton).getName(), "Update");
    EXPECT_EQ (child (currentControl).getName(), "Control Firmware Version");
    EXPECT_EQ (child (currentAudio).getName(), "Audio Firmware Version");
    EXPECT_EQ (child (currentGraphics).getName(), "Graphics Firmware Version");
    EXPECT_EQ (child (softwareVersion).getName(), "Software Version");
    EXPECT_EQ (child (hardwareLed).getName(), "");
}

TEST_F (MainWindowComponentTest, ShowsItsFixedTextsInTheirFontsAndColours)
{
    EXPECT_EQ (text (product), "Product: Brelmar Zarvik");
    EXPECT_EQ (text (currentHeading), "Current Firmware");
    EXPECT_EQ (text (availableHeading), "Available Firmware");
    EXPECT_EQ (text (softwareVersion), "Software Version: 1.0.6");

    // Both headings share an 18-point font and a mid-grey colour; the version lines use 20 points
    // and a darker grey.
    for (auto heading : { currentHeading, availableHeading })
    {
        EXPECT_EQ (label (heading).getFont().getHeight(), 18.0f);
        EXPECT_EQ (label (heading).findColour (juce::Label::textColourId), juce::Colour (0xFF808080));
    }

    for (auto line : { currentControl, currentAudio, currentGraphics, availableControl, availableAudio, availableGraphics })
    {
        EXPECT_EQ (label (line).getFont().getHeight(), 20.0f) << "line " << line;
        EXPECT_EQ (label (line).findColour (juce::Label::textColourId), juce::Colour (0xFF555555)) << "line " << line;
    }

    EXPECT_EQ (label (product).getFont().getHeight(), 20.0f);

    for (auto row : { statusRow0, statusRow1, statusRow2 })
        EXPECT_EQ (label (row).getFont().getHeight(), 16.0f);

    // The bar is transparent, so the background's well shows through, and drawn by the custom look.
    EXPECT_EQ (child (progressBar).findColour (juce::ProgressBar::backgroundColourId), juce::Colour (0x00000000));
    // A custom look draws the bar, which is why shownProgress looks for red pixels.
    EXPECT_NE (dynamic_cast<CustomLook*> (&child (progressBar).getLookAndFeel()), nullptr);
}

// A fresh component shows no hardware, keeps its heading visible but its current-version lines
// hidden, and leaves all status and available lines empty.
TEST_F (MainWindowComponentTest, StartsWithoutHardwareAnEnabledButtonAndEmptyRows)
{
    EXPECT_EQ (text (hardwareStatus), "Hardware Not Detected");
    EXPECT_EQ (imageButton (hardwareLed).getNormalImage(),
               picture (BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_pngSize));

    // The heading stays visible even though the lines under it are hidden.
    EXPECT_TRUE (child (currentHeading).isVisible());

    for (auto line : { currentControl, currentAudio, currentGraphics })
        EXPECT_FALSE (child (line).isVisible()) << "line " << line;

    for (auto line : { availableControl, availableAudio, availableGraphics, statusRow0, statusRow1, statusRow2 })
        EXPECT_EQ (text (line), "") << "line " << line;

    EXPECT_TRUE (child (updateButton).isEnabled());
    EXPECT_TRUE (barShows (0.0));
    // The Update button carries three images, one for each of its normal, hover and pressed
    // states.
    EXPECT_EQ (imageButton (updateButton).getNormalImage(),
               picture (BinaryData::Zarvik_DriverUpdateUtility_Button_Normal_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Normal_pngSize));
    EXPECT_EQ (imageButton (updateButton).getOverImage(),
               picture (BinaryData::Zarvik_DriverUpdateUtility_Button_Hover_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Hover_pngSize));
    EXPECT_EQ (imageButton (updateButton).getDownImage(),
               picture (BinaryData::Zarvik_DriverUpdateUtility_Button_Press_png, BinaryData::Zarvik_DriverUpdateUtility_Button_Press_pngSize));
}

TEST_F (MainWindowComponentTest, RegisteringWithTheControllerFillsTheAvailableColumn)
{
    // Registering makes the controller report its available versions straight away, so the column
    // is filled without any further call.
    controller.addListener (&component);

    EXPECT_EQ (text (availableControl), "Zarvik Control: 0.0.3.6");
    EXPECT_EQ (text (availableAudio), "Zarvik Audio: 0.0.2.5");
    EXPECT_EQ (text (availableGraphics), "Zarvik Graphics: 0.0.2.5");

    // Index 3 and index -1 fall outside the three processors, and the test checks that neither
    // text reaches any line.
    component.availableVersionChanged (3, "9.9.9.9");
    component.availableVersionChanged (-1, "9.9.9.9");

    for (auto line : { availableControl, availableAudio, availableGraphics, currentControl, currentAudio, currentGraphics })
        EXPECT_FALSE (text (line).contains ("9.9.9.9")) << "line " << line;

    // Unregisters before the fixture is torn down so the controller holds no pointer to the
    // component afterwards.
    controller.removeListener (&component);
}

TEST_F (MainWindowComponentTest, ShowsTheUnitsVersionsOnlyWhileTheHardwareIsDetectedButTheControlLineOnItsOwnReport)
{
    // Versions are stored even while no hardware is detected; the fourth call, for an index
    // outside the range, must change nothing.
    component.currentVersionChanged (0, "0.0.3.5");
    component.currentVersionChanged (1, "0.0.2.4");
    component.currentVersionChanged (2, "0.0.2.3");
    component.currentVersionChanged (3, "9.9.9.9");

    EXPECT_EQ (text (currentControl), "Zarvik Control: 0.0.3.5");
    EXPECT_EQ (text (currentAudio), "Zarvik Audio: 0.0.2.4");
    EXPECT_EQ (text (currentGraphics), "Zarvik Graphics: 0.0.2.3");

    // Without hardware the Control line is shown on its own report, while Audio and Graphics stay
    // hidden.
    EXPECT_TRUE (child (currentControl).isVisible());
    EXPECT_FALSE (child (currentAudio).isVisible());
    EXPECT_FALSE (child (currentGraphics).isVisible());

    component.hardwareDetectedChanged (true);

    EXPECT_EQ (text (hardwareStatus), "Hardware Detected");
    EXPECT_EQ (imageButton (hardwareLed).getNormalImage(),
               picture (BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_pngSize));
    // Switching the LED image must not move the LED, which keeps the layout's 12 by 12 box.
    EXPECT_EQ (child (hardwareLed).getBounds(), juce::Rectangle<int> (10, 417, 12, 12));

    for (auto line : { currentControl, currentAudio, currentGraphics })
        EXPECT_TRUE (child (line).isVisible()) << "line " << line;

    // The second call checks that repeating a false report is harmless.
    component.hardwareDetectedChanged (false);
    component.hardwareDetectedChanged (false);

    EXPECT_EQ (text (hardwareStatus), "Hardware Not Detected");
    EXPECT_EQ (child (hardwareLed).getBounds(), juce::Rectangle<int> (10, 417, 12, 12));
    // Only the LED's image shows the hardware state; the button is never toggled.
    EXPECT_FALSE (imageButton (hardwareLed).getToggleState());

    for (auto line : { currentControl, currentAudio, currentGraphics })
        EXPECT_FALSE (child (line).isVisible()) << "line " << line;

    // The texts are kept while hidden and come back with the hardware.
    component.hardwareDetectedChanged (true);
    EXPECT_EQ (text (currentAudio), "Zarvik Audio: 0.0.2.4");
}

TEST_F (MainWindowComponentTest, EachProcessorsRowShowsTheLatestReportForEitherOfItsItems)
{
    // Items 0, 1-2 and 3-4 map to rows 0, 1 and 2, and states 0 to 4 read Waiting, Started,
    // Completed, Sending and Aborted, so item 2 in state 3 reads Audio Assets Sending on row 1.
    component.firmwareItemStateChanged (2, 3);
    EXPECT_EQ (text (statusRow1), "Zarvik Audio: Audio Assets Sending");

    // Item 1 replaces item 2's text on the same row: each row shows whichever of its items
    // reported last.
    component.firmwareItemStateChanged (1, 2);
    EXPECT_EQ (text (statusRow1), "Zarvik Audio: Audio Firmware Completed");

    component.firmwareItemStateChanged (4, 0);
    EXPECT_EQ (text (statusRow2), "Zarvik Graphics: Graphic Assets Waiting");

    component.firmwareItemStateChanged (3, 1);
    EXPECT_EQ (text (statusRow2), "Zarvik Graphics: Graphics Firmware Started");

    component.firmwareItemStateChanged (0, 2);
    EXPECT_EQ (text (statusRow0), "Zarvik Control: Control Firmware Completed");

    // An unknown state leaves the item name with its trailing blank; an unknown item changes nothing.
    component.firmwareItemStateChanged (0, 7);
    EXPECT_EQ (text (statusRow0), "Zarvik Control: Control Firmware ");

    // Items 5 and -1 are outside the five items and must leave all rows unchanged and open no
    // alert.
    component.firmwareItemStateChanged (5, 1);
    component.firmwareItemStateChanged (-1, 1);
    EXPECT_EQ (text (statusRow0), "Zarvik Control: Control Firmware ");
    EXPECT_EQ (text (statusRow1), "Zarvik Audio: Audio Firmware Completed");
    EXPECT_EQ (text (statusRow2), "Zarvik Graphics: Graphics Firmware Started");
    EXPECT_TRUE (openAlerts().isEmpty());
}

TEST_F (MainWindowComponentTest, TheUpdateButtonIsDisabledOnlyWhileAnUpdateIsInProgress)
{
    // The button follows only the update-in-progress report; hardware changes in between must not
    // re-enable it.
    component.updateInProgressChanged (true);
    EXPECT_FALSE (child (updateButton).isEnabled());

    component.hardwareDetectedChanged (true);
    EXPECT_FALSE (child (updateButton).isEnabled());

    component.updateInProgressChanged (false);
    EXPECT_TRUE (child (updateButton).isEnabled());

    component.hardwareDetectedChanged (false);
    EXPECT_TRUE (child (updateButton).isEnabled());
}

//==============================================================================
TEST_F (MainWindowComponentTest, TheBarFollowsProgressAndOnlyExactlyOneOpensTheCompletionMessage)
{
    component.progressChanged (0.5);
    EXPECT_TRUE (barShows (0.5));
    EXPECT_TRUE (openAlerts().isEmpty());

    // The largest double below 1.0 still opens nothing: only a value of exactly 1.0 counts as
    // completion.
    component.progressChanged (std::nextafter (1.0, 0.0));
    EXPECT_TRUE (openAlerts().isEmpty());

    component.progressChanged (1.0);
    EXPECT_TRUE (barShows (1.0));

    auto* alert = findAlert (completeTitle);
    ASSERT_NE (alert, nullptr);
    // The message text, including its CR LF breaks and wording, is checked character for
    // character.
    EXPECT_EQ (messageOf (*alert),
               "Firmware has been sent to the device. \r\n"
               "Reset the unit when both screens tells you to do so and the right play button is blinking.\r\n"
               "Press the OK button after the unit has been reset");
    EXPECT_EQ (buttonTextsOf (*alert), juce::StringArray ("OK"));
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);
}

TEST_F (MainWindowComponentTest, DismissingTheCompletionMessageResetsTheController)
{
    controller.addListener (&component);
    // Both flags are set to the opposite of what a reset leaves so the reset can be seen
    // afterwards.
    controller.updateRunning = true;
    controller.versionQueryPending = false;
    component.updateInProgressChanged (true);

    component.progressChanged (1.0);
    ASSERT_TRUE (barShows (1.0));
    auto* alert = findAlert (completeTitle);
    ASSERT_NE (alert, nullptr);

    // Escape is another way of dismissing it, and resets all the same.
    pressKey (*alert, juce::KeyPress::escapeKey);

    // Escape dismisses the alert with no button, and the reset still runs through the same
    // callback as OK.
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return ! controller.updateRunning; }));
    // The reset re-arms the version query, empties the bar and re-enables the button, and the
    // completion alert is gone.
    EXPECT_TRUE (controller.versionQueryPending);
    EXPECT_TRUE (barShows (0.0));
    EXPECT_TRUE (child (updateButton).isEnabled());
    EXPECT_EQ (countAlerts (completeTitle), 0);

    controller.removeListener (&component);
}

TEST_F (MainWindowComponentTest, AnAbortedItemOpensOneAbortMessageAtATime)
{
    // Four aborts from three rows, including a repeat, open a single alert while each row still
    // shows Aborted.
    component.firmwareItemStateChanged (1, 4);
    component.firmwareItemStateChanged (3, 4);
    component.firmwareItemStateChanged (0, 4);
    component.firmwareItemStateChanged (0, 4);

    EXPECT_EQ (countAlerts (abortTitle), 1);
    EXPECT_EQ (text (statusRow0), "Zarvik Control: Control Firmware Aborted");
    EXPECT_EQ (text (statusRow1), "Zarvik Audio: Audio Firmware Aborted");
    EXPECT_EQ (text (statusRow2), "Zarvik Graphics: Graphics Firmware Aborted");

    auto* alert = findAlert (abortTitle);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (messageOf (*alert), "Firmware update has been aborted due to Midi Error");
    EXPECT_EQ (buttonTextsOf (*alert), juce::StringArray ("OK"));
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::WarningIcon);

    // Set so the reset done by dismissing the alert can be observed.
    controller.updateRunning = true;
    ASSERT_TRUE (press (*alert, "OK"));
    ASSERT_TRUE (TestUtilities::runUntil ([]
                                          { return countAlerts (abortTitle) == 0; }));
    // The message's callback comes after it has left the screen, as a message of its own.
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return ! controller.updateRunning; }))
        << "dismissing it resets the controller";

    // Once it is dismissed the next abort opens a new one.
    component.firmwareItemStateChanged (1, 4);
    // The guard is cleared only by dismissing, so a fresh abort now opens exactly one new alert.
    EXPECT_EQ (countAlerts (abortTitle), 1);
}

TEST_F (MainWindowComponentTest, DismissingACompletionMessageClearsTheAbortGuard)
{
    // Completion and abort alerts are open together here; dismissing the completion must clear the
    // abort guard as well.
    component.progressChanged (1.0);
    component.firmwareItemStateChanged (1, 4);
    ASSERT_EQ (countAlerts (abortTitle), 1);

    auto* completion = findAlert (completeTitle);
    ASSERT_NE (completion, nullptr);
    controller.updateRunning = true;
    press (*completion, "OK");
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return countAlerts (completeTitle) == 0 && ! controller.updateRunning; }));

    component.firmwareItemStateChanged (1, 4);
    // The first abort alert is still open, so the new abort makes two.
    EXPECT_EQ (countAlerts (abortTitle), 2);
}

TEST_F (MainWindowComponentTest, AMessageDismissedAfterTheComponentIsGoneTouchesNothing)
{
    {
        // A second component sharing the fixture's controller opens the abort alert and is
        // destroyed before the alert is answered.
        MainWindowComponent shortLived (&controller);
        shortLived.firmwareItemStateChanged (0, 4);
        ASSERT_EQ (countAlerts (abortTitle), 1);
    }

    controller.updateRunning = true;
    auto* alert = findAlert (abortTitle);
    ASSERT_NE (alert, nullptr);
    press (*alert, "OK");

    ASSERT_TRUE (TestUtilities::runUntil ([]
                                          { return countAlerts (abortTitle) == 0; }));
    // The alert outlived its component, so its callback must not reset the controller and
    // updateRunning stays true.
    EXPECT_TRUE (controller.updateRunning) << "nobody is left to reset the controller for";
}

TEST_F (MainWindowComponentTest, MoreThanOneUnitKeepsTheLedRedAndSaysSo)
{
    const auto green = picture (BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_WithHardware_pngSize);
    const auto red = picture (BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_png, BinaryData::Zarvik_DriverUpdateUtility_LED_NoHardware_pngSize);

    // Several units keep the LED on the red image and say so, while the version lines stay
    // visible; clearing the flag restores the normal detected look.
    for (auto several : { true, false })
    {
        // The several-units flag is reported before hardware detection, so the detection report is
        // the one that picks the text and LED.
        component.severalUnitsDetectedChanged (several);
        component.hardwareDetectedChanged (true);
        EXPECT_EQ (text (hardwareStatus), several ? "More Than One Zarvik Detected" : "Hardware Detected");
        EXPECT_EQ (imageButton (hardwareLed).getNormalImage(), several ? red : green);
        EXPECT_TRUE (child (currentAudio).isVisible());
    }
}

TEST_F (MainWindowComponentTest, VersionChecksColourTheCurrentVersionsAndOneLineSumsThemUp)
{
    // Short names for the check states a processor can be in, used as keys for the expected
    // colours.
    constexpr int none = Controller::notChecked, waiting = Controller::waitingForUnit, upToDate = Controller::upToDate, notUpToDate = Controller::notUpToDate,
                  restart = Controller::waitingForRestart, silent = Controller::notAnswering;
    component.currentVersionChanged (0, "0.0.3.6");
    component.currentVersionChanged (1, "0.0.2.4");
    component.currentVersionChanged (2, "0.0.2.1");

    // Each case sets all three processors, so no state carries over from the previous case into
    // the checks that follow.
    const struct
    {
        std::array<int, 3> checks;
        const char* summary;
    } cases[] = {
        { { none, none, none }, "" },
        { { upToDate, none, none }, "" },
        { { upToDate, upToDate, upToDate }, "Up to date: the unit runs the firmware this updater carries" },
        { { restart, restart, restart }, "Checking the update: waiting for the unit to restart" },
        { { waiting, upToDate, waiting }, "Checking the update: waiting for the unit to answer" },
        { { upToDate, upToDate, silent }, "No answer from Zarvik Graphics: the update could not be checked there" },
        { { upToDate, notUpToDate, waiting }, "The update did not take on Zarvik Audio (0.0.2.4): run the update again" },
        { { upToDate, notUpToDate, notUpToDate }, "The update did not take on Zarvik Audio (0.0.2.4), Zarvik Graphics (0.0.2.1): run the update again" },
    };

    // Waiting, restart and no-answer share the same light grey; only upToDate and notUpToDate get
    // distinct colours.
    const std::map<int, juce::Colour> colours { { none, juce::Colour (0xFF555555) }, { waiting, juce::Colour (0xFF9A9A9A) }, { restart, juce::Colour (0xFF9A9A9A) }, { silent, juce::Colour (0xFF9A9A9A) }, { upToDate, juce::Colour (0xFF1B7F2E) }, { notUpToDate, juce::Colour (0xFFC0141E) } };

    for (const auto& c : cases)
    {
        for (int processor = 0; processor < 3; ++processor)
            component.versionCheckChanged (processor, c.checks[(size_t) processor]);

        // The summary stays empty until every processor has a result; from the cases, a version
        // that did not take outranks no answer, which outranks waiting.
        EXPECT_EQ (text (checkSummary), c.summary);

        for (int processor = 0; processor < 3; ++processor)
            EXPECT_EQ (label ((Child) (currentControl + processor)).findColour (juce::Label::textColourId), colours.at (c.checks[(size_t) processor]))
                << c.summary << ", processor " << processor;
    }

    // The texts the layout gives stay as they are, but for a processor that never answered.
    EXPECT_EQ (text (currentAudio), "Zarvik Audio: 0.0.2.4");
    // Graphics was reported notAnswering in an earlier case, and its line still reads no answer
    // after the later notUpToDate cases replaced that state.
    EXPECT_EQ (text (currentGraphics), "Zarvik Graphics: no answer");
    // The summary must fit between the table, which ends at y 279, and the bar, which starts at y
    // 316.
    EXPECT_TRUE (juce::Rectangle<int> (0, 280, 500, 34).contains (child (checkSummary).getBounds()));
}

TEST_F (MainWindowComponentTest, TheLineUnderTheTableSaysWhatTheUserMustActOnFirst)
{
    // The failure kind decides the wording and the text is appended to it, as the notOpen case
    // further down shows.
    const PortFailure held { PortFailure::Kind::heldByAnotherProgram, "Device or resource busy" };

    // Each report below replaces the line only if it outranks the current one: update mode, then a
    // version that did not take, then a port problem, then waiting for the unit.
    component.updateModeChanged (true);
    EXPECT_EQ (text (checkSummary), "The unit may be in its update mode: it is asked nothing until it restarts");
    component.versionCheckChanged (1, Controller::notUpToDate);
    EXPECT_TRUE (text (checkSummary).startsWith ("The update did not take on Zarvik Audio"));
    component.portProblemChanged ("Zarvik Audio", held);
    EXPECT_EQ (text (checkSummary), "Zarvik Audio is held by another program: close that program first");
    component.waitingForUnitChanged (true, { "Zarvik Audio", "Zarvik Graphics" });
    EXPECT_EQ (text (checkSummary), "Waiting for the unit in its update mode: Zarvik Audio, Zarvik Graphics not back yet");

    component.waitingForUnitChanged (false, {});
    component.portProblemChanged ("Zarvik Control", { PortFailure::Kind::notOpen, "the system could not open it" });
    EXPECT_EQ (text (checkSummary), "Zarvik Control cannot be opened: not open: the system could not open it");
    // An empty port name and failure clear the problem, so the line falls back to the version
    // result even with update mode still reported.
    component.portProblemChanged ({}, {});
    EXPECT_TRUE (text (checkSummary).startsWith ("The update did not take on Zarvik Audio"));
}

TEST_F (MainWindowComponentTest, ARefusalSaysWhyAndDismissingItResetsTheController)
{
    controller.addListener (&component);

    const struct
    {
        Controller::Refusal reason;
        PortFailure failure;
        const char* title;
        const char* advice;
    } refusals[] = {
        { Controller::testFirmwareOnly, {}, "Test Firmware Only", "cannot update a real unit" },
        { Controller::moreThanOneUnit, {}, "More Than One Zarvik Connected", "Only the unit to update may stay plugged in" },
        { Controller::portNotOpened, { PortFailure::Kind::heldByAnotherProgram, "busy" }, "Zarvik Port In Use", "Another program holds \"Zarvik Audio\"" },
        { Controller::portNotOpened, { PortFailure::Kind::unplugged, "gone" }, "Zarvik Port Not Opened", "\"Zarvik Audio\" could not be opened (unplugged: gone)" },
    };

    // Each refusal opens its own titled alert that says nothing was sent and gives its own advice;
    // dismissing it must reset the controller.
    for (const auto& [reason, failure, title, advice] : refusals)
    {
        // Cleared before each refusal so that the reset setting it again shows this refusal's
        // dismissal worked.
        controller.versionQueryPending = false;
        // A port name is passed only with a failure that actually failed, as the last two cases
        // do.
        component.updateRefused (reason, failure.failed() ? "Zarvik Audio" : "", failure);
        auto* alert = findAlert (title);
        ASSERT_NE (alert, nullptr) << title;
        EXPECT_TRUE (messageOf (*alert).contains ("nothing was sent")) << title;
        EXPECT_TRUE (messageOf (*alert).contains (advice)) << title;

        ASSERT_TRUE (press (*alert, "OK"));
        ASSERT_TRUE (TestUtilities::runUntil ([&]
                                              { return controller.versionQueryPending && openAlerts().isEmpty(); }))
            << title;
    }

    controller.removeListener (&component);
}

//==============================================================================
namespace
{
constexpr auto standardTitle = "Important Firmware Update Information";
constexpr auto solvaneTitle = "Important Firmware Update Information (Solvane Mode)";

class UpdateClickTest : public MainWindowComponentTest
{
protected:
    // Clicks "Update" and lets the answerer deal with the instruction dialog it opens.
    bool clickUpdateAndAnswer (DialogAnswerer& answerer)
    {
        // The click opens the instruction dialog asynchronously; the answerer sees and answers it
        // while runUntil pumps messages.
        dynamic_cast<juce::Button&> (child (updateButton)).triggerClick();
        // Done only once the answerer has acted and no alert remains, so callers can read the
        // controller's state straight after.
        return TestUtilities::runUntil ([&answerer]
                                        { return answerer.answered() && openAlerts().isEmpty(); });
    }
};
}

TEST (InstructionTexts, AreSevenLinesJoinedByCrLfWithTheirOwnStepsTwoAndThree)
{
    for (const auto* text : { &standardInstructionText, &solvaneInstructionText })
    {
        // Removing the six CR LF pairs shortens each text by 12 characters; the text must also not
        // end with one or hold a lone CR or LF.
        EXPECT_EQ (text->length() - text->replace ("\r\n", "").length(), 12) << "six CR LF pairs";
        EXPECT_FALSE (text->endsWith ("\r\n"));
        EXPECT_FALSE (text->replace ("\r\n", "").containsAnyOf ("\r\n")) << "no lone CR or LF";
    }

    // Splitting on LF alone leaves each line's CR at its end, which is why the first six expected
    // lines end with \r.
    const auto standard = juce::StringArray::fromTokens (standardInstructionText, "\n", "");
    const auto solvane = juce::StringArray::fromTokens (solvaneInstructionText, "\n", "");
    ASSERT_EQ (standard.size(), 7);
    ASSERT_EQ (solvane.size(), 7);

    EXPECT_EQ (standard[0], "This process will erase your current firmware and update with new firmware.\r");
    EXPECT_EQ (standard[1], "Read these instructions carefully before following them\r");
    EXPECT_EQ (standard[2], "1. Power Your device off. \r");
    EXPECT_EQ (standard[3], "2. While holding the left Play and Cue buttons, power the device on\r");
    EXPECT_EQ (standard[4], "3. Press the blinking 'Play' button\r");
    EXPECT_EQ (standard[5], "4. Wait while both screens indicate they are erasing the firmware.\r");
    EXPECT_EQ (standard[6], "5. After both screens indicate they are ready for an update, press the OK Button");

    EXPECT_EQ (solvane[3], "2. While holding Play and Cue Buttons, power the device on\r");
    EXPECT_EQ (solvane[4], "3. Press the FX B on CH 4 button\r");

    for (int line : { 0, 1, 2, 5, 6 })
        EXPECT_EQ (standard[line], solvane[line]) << "line " << line;
}

TEST_F (UpdateClickTest, OkOnTheStandardInstructionsStartsTheUpdate)
{
    DialogAnswerer answerer (standardTitle, "OK");
    bool queryPendingWhileShown = true;
    // Records the query flag at the moment the dialog appears, to prove the query was stopped
    // before it showed.
    answerer.onSeen = [&]
    { queryPendingWhileShown = controller.versionQueryPending; };

    ASSERT_TRUE (clickUpdateAndAnswer (answerer));

    EXPECT_FALSE (queryPendingWhileShown) << "the version query stops before the dialog shows";
    EXPECT_EQ (answerer.seenMessage, standardInstructionText);
    EXPECT_EQ (answerer.seenButtons, juce::StringArray ("OK", "Cancel"));
    EXPECT_TRUE (answerer.seenWarningIcon);
    EXPECT_TRUE (controller.updateRunning);
}

TEST_F (UpdateClickTest, CancelOrEscapeResetsTheControllerAndStartsNothing)
{
    // The empty button text is the Escape case named by the test: the dialog is dismissed without
    // pressing a button.
    for (auto* button : { "Cancel", "" })
    {
        DialogAnswerer answerer (standardTitle, button);
        bool queryPendingWhileShown = true;
        answerer.onSeen = [&]
        { queryPendingWhileShown = controller.versionQueryPending; };

        ASSERT_TRUE (clickUpdateAndAnswer (answerer)) << "button '" << button << "'";

        EXPECT_FALSE (queryPendingWhileShown);
        // Cancelling resets the controller, which re-arms the version query without starting an
        // update.
        EXPECT_TRUE (controller.versionQueryPending) << "reset sets it again";
        EXPECT_FALSE (controller.updateRunning) << "nothing was started";
    }
}

TEST_F (UpdateClickTest, AKeyThatIsNotHeldDownDoesNotArmTheAlternativeInstructions)
{
    // A key press replayed from elsewhere, not held on the keyboard, is not the user pressing n.
    EXPECT_TRUE (component.keyPressed (juce::KeyPress ('n'), &component));

    DialogAnswerer answerer (standardTitle, "Cancel");
    ASSERT_TRUE (clickUpdateAndAnswer (answerer));
    EXPECT_EQ (answerer.seenMessage, standardInstructionText);
}

//==============================================================================
TEST (TestFirmwareWindow, SaysSoInABadgeThatCoversNothingOfTheLayout)
{
    // Built with the test-firmware package, the window adds one more child after the usual ones.
    const UnpluggedWindow window (FirmwarePackage::Kind::testFirmware);
    const auto& component = window.component;
    ASSERT_EQ (component.getNumChildComponents(), (int) numChildren + 1);

    // The badge sits at index numChildren, 19, after every child of the normal layout.
    auto* badge = dynamic_cast<juce::Label*> (component.getChildComponent (numChildren));
    ASSERT_NE (badge, nullptr);
    EXPECT_EQ (badge->getText(), FirmwarePackage::testFirmwareNotice);
    EXPECT_TRUE (badge->isShowing());
    EXPECT_TRUE (component.getLocalBounds().contains (badge->getBounds()));

    // Starts after the background, which covers the whole component, and checks that the badge
    // overlaps no other child.
    for (int i = updateButton; i < numChildren; ++i)
        EXPECT_FALSE (component.getChildComponent (i)->getBounds().intersects (badge->getBounds())) << "child " << i;
}
