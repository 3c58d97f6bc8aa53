/*
 * Drives the whole updater application inside the test process: each test builds it on a set of
 * in-process MIDI ports, initialises it, and hears its controller through a ReportLog beside the
 * main window, plugging a simulated unit into the same ports when it needs one. Tests read the
 * window's labels by child index, click buttons or type through real input, answer alerts with
 * DialogAnswerer, and wait on the message loop with TestUtilities::runUntil rather than sleeping.
 * The quit tests use EXPECT_EXIT, since quitting ends the message loop for the rest of the
 * process. The fixture's members are ordered so that the application goes before the unit and the
 * port set.
 */
#include "app/RZ41FirmwareUpdaterApplication.h"
#include "control/VersionQuery.h"
#include "tests/TestImages.h"
#include "tests/ui/DialogTestHelpers.h"
#include "tests/ui/RealInput.h"
#include "tools/simulator/InProcessMidiPorts.h"
#include "tools/simulator/InProcessZarvik.h"
#include "ui/UpdateDialogs.h"

#include <BinaryData.h>
#include <csignal>
#include <gtest/gtest.h>

using namespace DialogTestHelpers;

namespace
{
constexpr auto quitTitle = "Update In Progress";
// The quit message is compared whole against the question's text, so a change of wording in the
// dialog has to be made here too, spelling included.
constexpr auto quitMessage = "Do you really want to quit ? Pressing OK will leave the device in an unusable state until a firmware update is sucessfully performed.";
constexpr auto completeTitle = "Firmware Update Complete";
constexpr auto abortTitle = "Firmware Update Aborted";

// Children of the main component, in the order they are added.
constexpr int updateButtonChild = 1;
constexpr int hardwareStatusChild = 3;
constexpr int availableControlChild = 5;
// Labels 9, 10 and 11 hold the current versions of processors 0, 1 and 2 (control, audio,
// graphics), as the expected strings of the tests show; tests reach them as currentControlChild +
// processor.
constexpr int currentControlChild = 9;
// The status rows follow at 15, 16 and 17, read as statusRowChild + row for rows 0 to 2.
constexpr int statusRowChild = 15;

// What the controller reports, heard beside the main component.
struct ReportLog final : public Controller::Listener
{
    // Every report is kept in arrival order, zeros included, so tests can look at the first
    // positive one, the last one, or how many came.
    void progressChanged (const double& progress) override { progressReports.push_back (progress); }
    void firmwareItemStateChanged (int item, int state) override { states.push_back ({ item, state }); }

    std::vector<double> progressReports;
    std::vector<std::pair<int, int>> states;
};

// Shared setup for the tests below: a fresh application per test on ports that outlive it, with
// the unit plugged in only when a test calls plugInUnit.
class ApplicationTest : public ::testing::Test
{
protected:
    // The log is registered after initialise, on whatever controller the current application has;
    // a test that replaces the application calls SetUp again to initialise and register with the
    // new one.
    void SetUp() override
    {
        app->initialise ({});
        app->getController()->addListener (&log);
    }

    // TearDown runs before the members are destroyed, so any alert a test left open is closed
    // while the application still exists.
    void TearDown() override { closeAllAlerts(); }

    MainWindowComponent& component() { return *app->getMainComponent(); }
    juce::Component& child (int index) { return *component().getChildComponent (index); }
    // The child must be a juce::Label; the reference dynamic_cast throws std::bad_cast otherwise.
    juce::String textOf (int index) { return dynamic_cast<juce::Label&> (child (index)).getText(); }
    juce::String statusRow (int row) { return textOf (statusRowChild + row); }

    // The unit is created unplugged so that setUp can change its versions or marker before the
    // application first sees it; a second call replaces the earlier unit.
    void plugInUnit (std::function<void (SimulatedZarvik&)> setUp = {})
    {
        zarvik = std::make_unique<InProcessZarvik> (ports, false);

        if (setUp)
            setUp (zarvik->getUnit());

        zarvik->plugIn();

        // Every processor has answered, as a user sees before clicking "Update".
        ASSERT_TRUE (TestUtilities::runUntil ([this]
                                              { return textOf (hardwareStatusChild) == "Hardware Detected"
                                                       && textOf (currentControlChild).isNotEmpty()
                                                       && textOf (currentControlChild + 1).isNotEmpty()
                                                       && textOf (currentControlChild + 2).isNotEmpty(); }));
    }

    // Clicks "Update" and confirms the instruction dialog with that title.
    void startUpdateFromTheWindow (const juce::String& instructionTitle)
    {
        // The answerer exists before the click, ready for the dialog the click opens.
        DialogAnswerer answerer (instructionTitle, "OK");
        dynamic_cast<juce::Button&> (child (updateButtonChild)).triggerClick();
        // Waiting until no alert is open as well means the next step starts with the instruction
        // dialog gone, not merely answered.
        ASSERT_TRUE (TestUtilities::runUntil ([&answerer]
                                              { return answerer.answered() && openAlerts().isEmpty(); }));
    }

    // Skips the zero reports that a reset makes; 0.0 comes back when no positive report has
    // arrived.
    double firstProgressReport() const
    {
        for (auto progress : log.progressReports)
            if (progress > 0.0)
                return progress;

        return 0.0;
    }

    // True once the latest report is above zero, meaning the transfer is under way; a later zero
    // (a reset) makes it false again.
    bool progressReported()
    {
        return TestUtilities::runUntil ([this]
                                        { return ! log.progressReports.empty() && log.progressReports.back() > 0.0; },
                                        10000);
    }

    // Declared first, so destroyed last, after the unit and the application that use these ports.
    InProcessMidiPorts ports;
    // Destroyed after the application, so the controller never outlives the listener it holds.
    ReportLog log;
    std::unique_ptr<InProcessZarvik> zarvik;

    // Destroyed first: the application closes its ports before the unit and the port set go.
    std::unique_ptr<RZ41FirmwareUpdaterApplication> app = std::make_unique<RZ41FirmwareUpdaterApplication> (ports);
};

// Copies `size` bytes from the embedded binary data into a block that can be compared with what
// the unit received.
juce::MemoryBlock imageBytes (const char* data, int size)
{
    return { data, (size_t) size };
}

// Tests that depend on the test-firmware notice or the rehearsal marker check this, expecting or
// skipping accordingly.
bool carriesTestFirmware()
{
    return FirmwarePackage::getKind() == FirmwarePackage::Kind::testFirmware;
}
}

//==============================================================================
TEST_F (ApplicationTest, OpensOneFixedCentredWindowAroundTheMainComponent)
{
    auto* window = app->getMainWindow();
    ASSERT_NE (window, nullptr);
    // Showing can lag behind creation, so the test waits on the message loop before reading the
    // window.
    ASSERT_TRUE (TestUtilities::runUntil ([window]
                                          { return window->isShowing(); }));

    EXPECT_EQ (window->getName(), "Brelmar Zarvik Firmware Updater");
    EXPECT_EQ (juce::JUCEApplication::getInstance(), app.get());
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_EQ (window->getContentComponent(), app->getMainComponent());
    EXPECT_EQ (window->getBounds().getWidth(), 500);
    EXPECT_EQ (window->getBounds().getHeight(), 452);
    EXPECT_EQ (window->getBackgroundColour(), juce::Colours::lightgrey);

    // Centred within one pixel of the primary display's user area, which leaves room for rounding
    // when a size is odd.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    EXPECT_LE (std::abs (window->getBounds().getCentreX() - screen.getCentreX()), 1);
    EXPECT_LE (std::abs (window->getBounds().getCentreY() - screen.getCentreY()), 1);

    EXPECT_FALSE (window->isResizable());
    // Of the window buttons, the close button is the one present.
    const auto flags = window->getDesktopWindowStyleFlags();
    EXPECT_NE (flags & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_EQ (flags & juce::ComponentPeer::windowIsResizable, 0);

    // The available column is filled before the window shows.
    EXPECT_EQ (textOf (availableControlChild), "Zarvik Control: 0.0.3.6");
    EXPECT_EQ (textOf (hardwareStatusChild), "Hardware Not Detected");
}

TEST_F (ApplicationTest, AConnectedUnitShowsTheVersionsItReports)
{
    // Three different versions, set before plug-in so that the first answers already carry them.
    plugInUnit ([] (SimulatedZarvik& unit)
                {
                    unit.setVersion (0, { 0, 0, 3, 5 });
                    unit.setVersion (1, { 0, 0, 2, 4 });
                    unit.setVersion (2, { 0, 0, 2, 3 }); });

    // Builds the expected text through the same VersionQuery parsing the application uses, from
    // the reply without its first and last bytes (a 10-byte reply gives the 8 bytes from index 1).
    const auto reported = [this] (int processor)
    {
        const auto reply = zarvik->getUnit().getIdentityReply (processor);
        return VersionQuery::versionFromReply (juce::Array<juce::uint8> (reply.data() + 1, (int) reply.size() - 2));
    };

    const juce::String expected[] = { "Zarvik Control: " + reported (0), "Zarvik Audio: " + reported (1), "Zarvik Graphics: " + reported (2) };
    // Audio and graphics must differ, or a swap of their labels would go unnoticed.
    EXPECT_NE (expected[1], expected[2]);

    // Each processor answers on its own port, in no fixed order.
    ASSERT_TRUE (TestUtilities::runUntil ([&]
                                          {
                                              for (int processor = 0; processor < 3; ++processor)
                                                  if (textOf (currentControlChild + processor) != expected[processor])
                                                      return false;

                                              return true; }));

    for (int processor = 0; processor < 3; ++processor)
        EXPECT_TRUE (child (currentControlChild + processor).isVisible()) << "processor " << processor;

    zarvik->unplug();
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return textOf (hardwareStatusChild) == "Hardware Not Detected"; }));
    // Unplugging hides the version labels but leaves their text in place.
    EXPECT_FALSE (child (currentControlChild + 1).isVisible());
    EXPECT_EQ (textOf (currentControlChild + 1), expected[1]) << "kept while hidden";
}

TEST_F (ApplicationTest, TheSolvaneFormSendsTheThreeApplicationImagesWholeAndEndsWithTheCompletionMessage)
{
    plugInUnit();

    // The "n" typed before the click makes the click open the Solvane instructions, whose title
    // the answerer waits for.
    ASSERT_TRUE (RealInput::typeKeys ({ "n" }));
    DialogAnswerer instructions ("Important Firmware Update Information (Solvane Mode)", "OK");
    ASSERT_TRUE (RealInput::click (child (updateButtonChild)));
    ASSERT_TRUE (TestUtilities::runUntil ([&instructions]
                                          { return instructions.answered(); }));

    EXPECT_TRUE (instructions.seenMessage.startsWith (solvaneInstructionText));
    // The notice appears exactly when this build carries test firmware.
    EXPECT_EQ (instructions.seenMessage.contains (FirmwarePackage::testFirmwareNotice), carriesTestFirmware());
    // The update button stays disabled for the whole transfer.
    EXPECT_FALSE (child (updateButtonChild).isEnabled());

    // 2,759 slices at one per 3 ms, with room for a slow machine.
    ASSERT_TRUE (TestUtilities::runUntil ([]
                                          { return findAlert (completeTitle) != nullptr; },
                                          90000));

    // Only the application images were counted: 20 slices of 5,695 make the first report.
    ASSERT_FALSE (log.progressReports.empty());
    EXPECT_NEAR (firstProgressReport(), 20.0 / 5695.0, 1e-12);
    // The last report before the completion dialog is exactly 1.0.
    EXPECT_EQ (log.progressReports.back(), 1.0);

    EXPECT_EQ (statusRow (0), "Zarvik Control: Control Firmware Completed");
    EXPECT_EQ (statusRow (1), "Zarvik Audio: Audio Firmware Completed");
    EXPECT_EQ (statusRow (2), "Zarvik Graphics: Graphics Firmware Completed");

    // The three application images, indexed by processor, compared byte for byte with what the
    // unit received.
    const juce::MemoryBlock expected[] = {
        imageBytes (BinaryData::RZ41_apptr_syx, BinaryData::RZ41_apptr_syxSize),
        imageBytes (BinaryData::RZ41_appap_syx, BinaryData::RZ41_appap_syxSize),
        imageBytes (BinaryData::RZ41_appga_syx, BinaryData::RZ41_appga_syxSize),
    };

    for (int processor = 0; processor < 3; ++processor)
    {
        const auto images = zarvik->getUnit().getImages (processor);
        ASSERT_EQ (images.size(), 1u) << "processor " << processor;
        EXPECT_TRUE (images[0].valid) << images[0].problem;
        EXPECT_TRUE (juce::MemoryBlock (images[0].bytes.data(), images[0].bytes.size()) == expected[processor]) << "processor " << processor;
        // pacingFaults counts slices that came closer together than one interval.
        EXPECT_EQ (zarvik->getUnit().getStatistics (processor).pacingFaults, 0u) << "processor " << processor << ": slices closer than one interval apart";
    }

    press (*findAlert (completeTitle), "OK");
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return ! app->getController()->updateRunning; }));
    EXPECT_TRUE (child (updateButtonChild).isEnabled());
    // Dismissing the completion dialog ends the update and resets the progress to 0.0.
    EXPECT_EQ (log.progressReports.back(), 0.0);
}

TEST_F (ApplicationTest, APackageOfAMultipleOf20SlicesEndsWithOneCompletionMessage)
{
    // 16 + 15 + 4 + 4 + 1 = 40 slices: the last slice alone would make the progress whole.
    app.reset();
    app = std::make_unique<RZ41FirmwareUpdaterApplication> (ports, [] (juce::OwnedArray<FirmwareItem>& items)
                                                            {
                                                                const std::tuple<uint8_t, int, const char*, const char*> package[] = {
                                                                    { 0x10, 16, "Zarvik Audio", "Audio Application Firmware" },
                                                                    { 0x20, 15, "Zarvik Graphics", "Graphics Application Firmware" },
                                                                    { 0x20, 4, "Zarvik Graphics", "Graphics Assets" },
                                                                    { 0x10, 4, "Zarvik Audio", "Audio Assets" },
                                                                    { 0x00, 1, "Zarvik Control", "Control Firmware" },
                                                                };

                                                                for (const auto& [processorByte, slices, port, name] : package)
                                                                {
                                                                    // Each image's data is 7 bytes short of its slice
                                                                    // count times 256, so 16 slices give 4,089 bytes.
                                                                    const auto image = TestImages::make (processorByte, (size_t) (256 * slices - 7));
                                                                    items.add (new FirmwareItem (image.data(), (int) image.size(), 256, 3, port, name));
                                                                } });
    // Initialises the replacement application and registers the log with its controller.
    SetUp();
    plugInUnit();
    startUpdateFromTheWindow ("Important Firmware Update Information");

    ASSERT_TRUE (TestUtilities::runUntil ([]
                                          { return findAlert (completeTitle) != nullptr; }));
    // A predicate that is never true just runs the loop for 300, giving a second completion dialog
    // or a second 1.0 report time to appear.
    TestUtilities::runUntil ([]
                             { return false; },
                             300);

    EXPECT_EQ (countAlerts (completeTitle), 1);
    // Exactly one report reaches 1.0, though the last slice alone would bring the progress to
    // whole.
    EXPECT_EQ (std::count (log.progressReports.begin(), log.progressReports.end(), 1.0), 1);
}

TEST_F (ApplicationTest, WithTestFirmwareAUnitWithoutTheRehearsalMarkerIsToldWhyAndSentNothing)
{
    // The rehearsal-marker check applies to test firmware, so a release build has nothing to show
    // here.
    if (! carriesTestFirmware())
        GTEST_SKIP() << "this build carries a firmware release";

    plugInUnit ([] (SimulatedZarvik& unit)
                { unit.setRehearsalMarker (false); });

    DialogAnswerer instructions ("Important Firmware Update Information", "OK");
    DialogAnswerer refusal ("Test Firmware Only", "OK");
    auto requestsWhenRefused = 0;
    // Records the control processor's identity requests at the moment the refusal appears, to
    // compare with the count after it is dismissed.
    refusal.onSeen = [&]
    { requestsWhenRefused = zarvik->getUnit().getStatistics (0).identityRequests; };
    dynamic_cast<juce::Button&> (child (updateButtonChild)).triggerClick();
    ASSERT_TRUE (TestUtilities::runUntil ([&refusal]
                                          { return refusal.answered(); }));
    // Runs the loop a while longer so the query made after dismissal has time to reach the unit.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

    // The refusal comes instead of the instructions, so the update never starts.
    EXPECT_FALSE (instructions.answered());
    EXPECT_FALSE (app->getController()->updateRunning);
    EXPECT_GT (zarvik->getUnit().getStatistics (0).identityRequests, requestsWhenRefused) << "dismissing it makes the controller ask the unit again";

    for (int processor = 0; processor < 3; ++processor)
    {
        const auto statistics = zarvik->getUnit().getStatistics (processor);
        // The test counts 6 bytes per identity request, so with 4 requests a processor must have
        // received 24 bytes and nothing else, no firmware.
        EXPECT_EQ (statistics.bytesReceived, 6u * (uint64_t) statistics.identityRequests) << "processor " << processor;
    }
}

TEST_F (ApplicationTest, QuittingDuringAnUpdateAsksAndCancelLeavesTheTransferRunning)
{
    plugInUnit();
    startUpdateFromTheWindow ("Important Firmware Update Information");
    ASSERT_TRUE (progressReported());

    // Everything is counted in the standard form: 20 slices of 70,277.
    EXPECT_NEAR (firstProgressReport(), 20.0 / 70277.0, 1e-12);
    // The audio image goes first in the standard form, so row 1 reports it started.
    EXPECT_EQ (statusRow (1), "Zarvik Audio: Audio Firmware Started");

    // A kill while the question is open opens no second one: the later
    // answerer would find and answer it.
    size_t reportsWhenAsked = 0;
    DialogAnswerer question (quitTitle, "Cancel", 300);
    DialogAnswerer secondQuestion (quitTitle, "Cancel", 600);
    // The kill is raised while the question is still open; the application must treat it as the
    // same quit request and not ask again.
    question.onSeen = [&]
    {
        reportsWhenAsked = log.progressReports.size();
        std::raise (SIGTERM);
    };

    // The window's close button takes the same way as the system's quit request.
    app->getMainWindow()->getPeer()->handleUserClosingWindow();

    // Checked as soon as the close request returns.
    ASSERT_TRUE (question.answered());
    EXPECT_FALSE (secondQuestion.answered());
    EXPECT_EQ (question.seenMessage, quitMessage);
    EXPECT_EQ (question.seenButtons, juce::StringArray ("Yes", "Cancel"));
    EXPECT_TRUE (question.seenWarningIcon);
    EXPECT_GT (log.progressReports.size(), reportsWhenAsked) << "the transfer went on while the question was open";

    // Cancelling stops no message loop, closes no window and stops no transfer.
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    EXPECT_TRUE (app->getMainWindow()->isShowing());
    EXPECT_TRUE (app->getController()->updateRunning);

    const auto reportsAfterCancel = log.progressReports.size();
    // More than two further reports show the transfer kept going after the cancel.
    EXPECT_TRUE (TestUtilities::runUntil ([&]
                                          { return log.progressReports.size() > reportsAfterCancel + 2; }));

    // The test ends with the transfer under way: the application is torn down in the middle of it.
}

TEST_F (ApplicationTest, AnUnpluggedUnitAbortsWithOneMessageAndTheQuitQuestionStaysUntilItIsDismissed)
{
    plugInUnit();
    startUpdateFromTheWindow ("Important Firmware Update Information");
    ASSERT_TRUE (progressReported());

    zarvik->unplug (1);

    ASSERT_TRUE (TestUtilities::runUntil ([]
                                          { return findAlert (abortTitle) != nullptr; }));
    // Runs the loop a while so that a second abort dialog, if one came, would be counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_EQ (countAlerts (abortTitle), 1);
    // All three rows report aborted, not only the processor whose port was unplugged.
    EXPECT_EQ (statusRow (0), "Zarvik Control: Control Firmware Aborted");
    EXPECT_EQ (statusRow (1), "Zarvik Audio: Audio Firmware Aborted");
    EXPECT_EQ (statusRow (2), "Zarvik Graphics: Graphics Firmware Aborted");

    // Aborted is not reset: quitting still asks.
    {
        DialogAnswerer question (quitTitle, "Cancel");
        // The answerer lives in this block, so it is gone before the abort dialog is dismissed
        // below.
        app->systemRequestedQuit();
        EXPECT_TRUE (question.answered());
        EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    }

    // The update ends only once the abort dialog is dismissed, which enables the button again.
    press (*findAlert (abortTitle), "OK");
    ASSERT_TRUE (TestUtilities::runUntil ([this]
                                          { return ! app->getController()->updateRunning; }));
    EXPECT_TRUE (child (updateButtonChild).isEnabled());
}

//==============================================================================
// Quitting ends the message loop for good, so these run in a child process of their own.
class ApplicationQuitTest : public ApplicationTest
{
protected:
    // Ends the child process with the test's verdict as exit code; stderr is flushed by hand since
    // std::_Exit may leave streams unflushed and runs no exit handlers or static destructors.
    static void exitWith (bool ok)
    {
        std::fflush (stderr);
        std::_Exit (ok ? 0 : 1);
    }
};

TEST_F (ApplicationQuitTest, WithNoUpdateRunningTheProgramQuitsAtOnceWithoutAQuestion)
{
    // In the threadsafe style GoogleTest runs the test binary again for just this test, so the
    // child builds its own fixture and application from scratch.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            // Would a question come up, it is cancelled so that the failure shows.
            DialogAnswerer question (quitTitle, "Cancel");
            app->getMainWindow()->getPeer()->handleUserClosingWindow();

            const auto quit = juce::MessageManager::getInstance()->hasStopMessageBeenSent();
            const auto asked = question.answered();
            app.reset();
            exitWith (quit && ! asked);
        },
        ::testing::ExitedWithCode (0),
        "");
}

// Confirms the quit with images still on their way and checks that the program ends without
// finishing them.
TEST_F (ApplicationQuitTest, ConfirmingTheQuestionEndsTheProgramInTheMiddleOfTheTransfer)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    EXPECT_EXIT (
        {
            plugInUnit();
            app->getController()->startUpdate (false);
            const auto running = progressReported();

            DialogAnswerer question (quitTitle, "Yes");
            app->systemRequestedQuit();

            const auto quit = question.answered() && juce::MessageManager::getInstance()->hasStopMessageBeenSent();
            const auto midTransfer = zarvik->getUnit().isReceivingImage (1);

            // Teardown with the senders still going; the unit keeps what it got, unfinished.
            app.reset();
            exitWith (running && quit && midTransfer && zarvik->getUnit().getImageCount (1) == 0);
        },
        ::testing::ExitedWithCode (0),
        "");
}
