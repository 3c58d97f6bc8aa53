/*
 * Google Test cases that drive a Controller against the in-process simulated unit through the
 * ControllerTest fixture, and judge it only by what it reports, logs and sends. Each test sets up
 * the unit's ports and firmware items, creates the controller, then pumps the message loop with
 * runUntil until the RecordingListener's lines, progress reports or check states show the awaited
 * stage. The bytes the unit received, counted per port by its statistics, are then compared with
 * the items, so a test fails on wrong reports and also on stray, missing or reordered bytes. The
 * suites cover listeners, detection, whole updates, progress pacing, aborts, scheduling per port,
 * test firmware, two units sharing names, the unit's update mode and the version check after an
 * update.
 */
#include "tests/control/ControllerTestSupport.h"

using TestUtilities::runUntil;

namespace
{
// The fields of the versions the updater carries, as a unit that took the update reports them.
constexpr std::array<std::array<uint8_t, 4>, 3> carriedVersions { { { 0, 0, 3, 6 }, { 0, 0, 2, 5 }, { 0, 0, 2, 5 } } };

// What a normal start reports at once, inside startUpdate and before any slice goes out: a state-0
// line for each of three codes, a state-1 line for the same codes in the same order, then "update
// running". Tests compare whole line lists against it, so any extra report at the start breaks
// them.
const juce::StringArray startReports { "item 1 0", "item 3 0", "item 0 0", "item 1 1", "item 3 1", "item 0 1", "update running" };

/** The item-state lines, in order. */
juce::StringArray itemLines (const RecordingListener& listener)
{
    // Keeps the listener's recording order, which for lines of different ports depends on thread
    // timing.
    return listener.linesStartingWith ("item");
}

/** The item-state lines of the given items, in order: each port's senders
    run on their own threads, so only the order within a port is fixed. */
juce::StringArray itemLines (const RecordingListener& listener, std::initializer_list<int> codes)
{
    juce::StringArray lines;

    // The recorded lines form the outer loop so that their order is kept. The trailing space in
    // "item N " stops code 1 from also taking the lines of a code such as 10. A code listed twice
    // would add its lines twice.
    for (auto& line : itemLines (listener))
        for (auto code : codes)
            if (line.startsWith ("item " + juce::String (code) + " "))
                lines.add (line);

    return lines;
}
}

//==============================================================================
using ControllerListeners = ControllerTest;

TEST_F (ControllerListeners, EachNewListenerMakesEveryListenerHearTheAvailableVersionsAgain)
{
    createController();
    // One line per processor, giving its number and the version the package carries. They are
    // checked right after createController without pumping the loop, so they are made
    // synchronously.
    const juce::StringArray available { "available 0 0.0.3.6", "available 1 0.0.2.5", "available 2 0.0.2.5" };
    EXPECT_EQ (listener.lines, available);

    RecordingListener second;
    listener.clear();
    controller->addListener (&second);
    // A null listener triggers no new announcement: if it did, the first listener would hold the
    // three lines twice and the check below would fail.
    controller->addListener (nullptr);

    EXPECT_EQ (listener.lines, available);
    EXPECT_EQ (second.lines, available);
    // second is a local that is destroyed at the end of the test, so it is removed while it still
    // exists.
    controller->removeListener (&second);
}

TEST_F (ControllerListeners, AnEmptyItemListCountsAsHardwarePresent)
{
    // No addPackage call, so the item list is empty; two polls must still report no "not detected"
    // line.
    createController();
    ASSERT_TRUE (runPolls (2));
    EXPECT_EQ (listener.count ("not detected"), 0);
}

//==============================================================================
using ControllerDetection = ControllerTest;

TEST_F (ControllerDetection, ReadsTheVersionsOfAllThreeProcessorsAsText)
{
    // The fields have values of two digits, so the expected text below pins how the controller
    // turns four fields into text, which is not simply the fields joined by dots.
    zarvik.getUnit().setVersion (control, { 1, 2, 10, 4 });
    zarvik.getUnit().setVersion (audio, { 0, 0, 2, 15 });
    zarvik.getUnit().setVersion (graphics, { 12, 0, 0, 25 });
    addPackage (3, 3, 3, 3, 3);
    createController();

    ASSERT_TRUE (waitForVersions());
    ASSERT_TRUE (runPolls (1));
    auto versions = listener.linesStartingWith ("current");
    // Every poll may report the versions again, and replies from the three ports arrive in any
    // order, so duplicates are removed and the list is sorted before it is compared.
    versions.removeDuplicates (false);
    versions.sort (false);
    // For example, control's fields {1, 2, 10, 4} come out as "1.2.104", and graphics' {12, 0, 0,
    // 25} come out as "120.0.2".
    EXPECT_EQ (versions, juce::StringArray ("current 0 1.2.104", "current 1 0.0.2.1", "current 2 120.0.2"));
    // Once all three versions are read, the controller stops querying.
    EXPECT_FALSE (controller->versionQueryPending);
    EXPECT_GE (listener.count ("detected"), 1);
    EXPECT_EQ (listener.reportsOffMessageThread, 0);
}

TEST_F (ControllerDetection, AnAbsentUnitIsReportedAndFoundWhenPluggedIn)
{
    zarvik.unplug (graphics);
    addPackage (3, 3, 3, 3, 3);
    createController();

    ASSERT_TRUE (runPolls (2));
    EXPECT_EQ (listener.count ("detected"), 0);
    EXPECT_TRUE (listener.linesStartingWith ("current").isEmpty());
    // With graphics missing, the controller does not even hold the control input open.
    EXPECT_EQ (zarvik.getDevice (control)->getOpenInputCount(), 0);

    // Plugging the graphics port in alone is enough for all three versions to be read.
    zarvik.plugIn (graphics);
    ASSERT_TRUE (waitForVersions());
    EXPECT_GE (listener.count ("detected"), 1);
}

TEST_F (ControllerDetection, AReplyNamingNoProcessorEndsTheQueryWithoutAVersion)
{
    // Every port's reply carries the same processor code. Per the test's name, the query must
    // still end rather than poll forever, and no "current" line may appear.
    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
        zarvik.getUnit().setProcessorCode (processor, 0x30);

    addPackage (3, 3, 3, 3, 3);
    createController();

    ASSERT_TRUE (runUntil ([&]
                           { return ! controller->versionQueryPending; }));
    ASSERT_TRUE (runPolls (2));
    EXPECT_TRUE (listener.linesStartingWith ("current").isEmpty());
}

TEST_F (ControllerDetection, ReplugAfterTheVersionsWereReadAsksNothingUntilAReset)
{
    addPackage (3, 3, 3, 3, 3);
    createController();
    ASSERT_TRUE (waitForVersions());
    ASSERT_TRUE (runPolls (1));

    // Only control's identity requests are counted here; that one port stands for the others.
    const auto requestsBefore = zarvik.getUnit().getStatistics (control).identityRequests;
    zarvik.unplug();
    // The controller must see the unit gone before it comes back; otherwise the replug would go
    // unnoticed.
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("not detected") > 0; }));
    zarvik.plugIn();
    listener.clear();
    // Four polls after the replug: none reports "not detected", no identity request goes out, and
    // the audio input stays closed, because the versions were read before the unplug.
    ASSERT_TRUE (runPolls (4));

    EXPECT_EQ (listener.count ("not detected"), 0);
    EXPECT_EQ (zarvik.getUnit().getStatistics (control).identityRequests, requestsBefore);
    EXPECT_EQ (zarvik.getDevice (audio)->getInputOpenCount(), 0);
    EXPECT_TRUE (listener.linesStartingWith ("current").isEmpty());

    // resetUpdate makes the controller ask again, so the versions come back and control's request
    // count rises.
    controller->resetUpdate();
    ASSERT_TRUE (waitForVersions());
    EXPECT_GT (zarvik.getUnit().getStatistics (control).identityRequests, requestsBefore);
}

//==============================================================================
using ControllerUpdate = ControllerTest;

TEST_F (ControllerUpdate, NormalModeStartsTheAssetsWhenTheApplicationsFinishAndSendsEveryImageIntact)
{
    // 7 + 5 + 4 + 6 + 3 = 25 slices in all.
    addPackage (7, 5, 4, 6, 3);
    createController();
    ASSERT_TRUE (waitForVersions());

    listener.clear();
    controller->startUpdate (false);
    // This is checked right after startUpdate without pumping the loop, so every start report is
    // made synchronously.
    EXPECT_EQ (listener.lines, startReports);

    ASSERT_TRUE (waitForFinalProgress());
    // Code 0 goes through states 0, 1 and 2 on its own. Codes 2 and 4 have no state-0 line and
    // start at state 1 once codes 1 and 3 reach state 2.
    EXPECT_EQ (itemLines (listener, { 0 }), juce::StringArray ({ "item 0 0", "item 0 1", "item 0 2" }));
    EXPECT_EQ (itemLines (listener, { 1, 2 }), juce::StringArray ({ "item 1 0", "item 1 1", "item 1 2", "item 2 1", "item 2 2" }));
    EXPECT_EQ (itemLines (listener, { 3, 4 }), juce::StringArray ({ "item 3 0", "item 3 1", "item 3 2", "item 4 1", "item 4 2" }));

    // 25 slices: one report at the 20th, then the final one.
    EXPECT_EQ (listener.progressReports, juce::Array<double> ({ 20.0 / 25.0, 1.0 }));

    expectWholePackage();

    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
    {
        // After the last image, every output and input the update used has been closed again.
        EXPECT_EQ (zarvik.getDevice (processor)->getOpenOutputCount(), 0);
        EXPECT_EQ (zarvik.getDevice (processor)->getOpenInputCount(), 0);
    }

    // updateRunning stays true after completion; it falls only on resetUpdate, as the reset test
    // below shows.
    EXPECT_TRUE (controller->updateRunning);
    EXPECT_EQ (listener.reportsOffMessageThread, 0);
    // trim drops the trailing newline, so this takes the last log line, which must name the
    // completion.
    EXPECT_TRUE (logFile.getFile().loadFileAsString().trim().fromLastOccurrenceOf ("\n", false, false).contains ("update complete"));
}

TEST_F (ControllerUpdate, SolvaneModeSendsOnlyTheApplicationsAndTheControlFirmware)
{
    addPackage (7, 5, 4, 6, 3);
    createController();
    ASSERT_TRUE (waitForVersions());

    listener.clear();
    // Solvane mode sends only items 0, 1 and 4: 7 + 5 + 3 = 15 slices.
    controller->startUpdate (true);
    EXPECT_EQ (listener.lines, startReports);

    ASSERT_TRUE (waitForFinalProgress());
    // Nine lines: three codes, each in states 0, 1 and 2, with no second item on any port.
    EXPECT_EQ (itemLines (listener).size(), 9);

    for (auto code : { "0", "1", "3" })
        EXPECT_EQ (itemLines (listener, { juce::String (code).getIntValue() }).joinIntoString (","),
                   juce::String ("item C 0,item C 1,item C 2").replace ("C", code));
    // 15 slices never reach the 20th, so the final 1.0 is the only progress report.
    EXPECT_EQ (listener.progressReports, juce::Array<double> ({ 1.0 }));

    expectImages (audio, { items[0] });
    expectImages (graphics, { items[1] });
    expectImages (control, { items[4] });
}

TEST_F (ControllerUpdate, ASecondStartWhileRunningIsIgnored)
{
    addPackage (5, 4, 3, 3, 2);
    createController();

    controller->startUpdate (false);
    listener.clear();
    // A second call while the first update runs adds no line at all, not even a refusal, and the
    // package still arrives exactly once.
    controller->startUpdate (false);
    EXPECT_TRUE (listener.lines.isEmpty());

    ASSERT_TRUE (waitForFinalProgress());
    expectWholePackage();
}

TEST_F (ControllerUpdate, ResetAfterCompletionReturnsToSearchingAndReadsTheVersionsOnceTheUnitHasRestarted)
{
    addPackage (3, 3, 2, 2, 2);
    createController();
    ASSERT_TRUE (waitForVersions());
    // An update in Solvane mode is finished first, so the reset below acts on a completed update.
    controller->startUpdate (true);
    ASSERT_TRUE (waitForFinalProgress());

    listener.clear();
    controller->resetUpdate();
    // Two synchronous lines: the stop, and progress set back to zero.
    EXPECT_EQ (listener.lines, juce::StringArray ("update stopped", "progress 0.000000"));
    EXPECT_FALSE (controller->updateRunning);
    // The versions are to be asked again, but only once the unit has restarted, as the next steps
    // check.
    EXPECT_TRUE (controller->versionQueryPending);

    // Still in its update mode until it restarts: it is asked nothing.
    const auto requests = identityRequests();
    // Three polls with the unit still in its update mode must add no identity request on any port.
    ASSERT_TRUE (runPolls (3));
    EXPECT_EQ (identityRequests(), requests);

    // restart waits for "not detected" before plugging back in, so the controller sees the unit
    // leave and come back.
    restart();
    ASSERT_TRUE (waitForVersions());
    EXPECT_GE (listener.count ("detected"), 1);
}

//==============================================================================
using ControllerProgress = ControllerTest;

TEST_F (ControllerProgress, ATotalThatIsAMultipleOf20ReportsOneOnlyOnceEveryImageIsComplete)
{
    addItem (audio, 15, "Audio Application Firmware");
    addItem (graphics, 15, "Graphics Application Firmware");
    // 15 + 15 + 10 = 40 slices, so the 20th gives 0.5 and the 40th would give 1.0 by count alone.
    addItem (control, 10, "Control Firmware");
    createController();
    ASSERT_TRUE (waitForVersions());

    // The last slice is sent before the senders' last port check: a progress
    // of 1.0 from it would announce the end before the update has ended, and
    // the end would then be announced a second time.
    controller->startUpdate (true);
    ASSERT_TRUE (waitForAllItemsComplete());
    // The predicate never holds, so this only pumps the message loop for 100 ms, giving any late
    // or duplicate report time to arrive.
    runUntil ([]
              { return false; },
              100);

    // After the count report at 0.5 there is exactly one 1.0, not two.
    EXPECT_EQ (listener.progressReports, juce::Array<double> ({ 0.5, 1.0 }));
}

TEST_F (ControllerProgress, ReportsEvery20thSliceAndExactlyOneAtTheEnd)
{
    addItem (audio, 23, "Audio Application Firmware");
    addItem (graphics, 12, "Graphics Application Firmware");
    // 23 + 12 + 6 = 41 slices.
    addItem (control, 6, "Control Firmware");
    createController();

    controller->startUpdate (true);
    ASSERT_TRUE (waitForAllItemsComplete());
    // Reports come at the 20th and 40th slices, as 20/41 and 40/41. The 41st slice gives only the
    // single closing 1.0.
    EXPECT_EQ (listener.progressReports, juce::Array<double> ({ 20.0 / 41.0, 40.0 / 41.0, 1.0 }));
}

TEST_F (ControllerProgress, AnUpdateIsFinishedOnlyOnceEverySenderIsCompleteNotOnceEverySliceIsCounted)
{
    // Slow ports: the update's own transfers are far from their ends while
    // the reports below come in.
    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
        zarvik.setByteRate (processor, 1000.0);

    addItem (audio, 3, "Audio Application Firmware");
    addItem (graphics, 3, "Graphics Application Firmware");
    // Three items of three slices each, 9 in all, while 1000 bytes a second keeps the real
    // transfers far from their ends.
    addItem (control, 3, "Control Firmware");
    createController();
    controller->startUpdate (true);

    // As from senders whose every slice has gone out: one image completes
    // while the port of another went after its last slice.
    FirmwareSysexSender completing (items[1], &manager), failing (items[0], &manager);

    // Nine "Chunk" reports are fed straight to the controller, three from completing and six from
    // failing, so the slice count reaches the total of nine.
    for (int slice = 0; slice < 9; ++slice)
        controller->sysexSenderStatusChanged (slice < 3 ? &completing : &failing, "Chunk");

    // The count is full and one sender completes, but failing has not, so no 1.0 may come yet.
    controller->sysexSenderStatusChanged (&completing, "Complete");
    EXPECT_FALSE (listener.progressReports.contains (1.0)) << "finished before every sender had completed";

    // failing ends in "Error". The update aborts with a single "item 1 4" line, and a full count
    // still gives no 1.0.
    controller->sysexSenderStatusChanged (&failing, "Error");
    EXPECT_EQ (listener.count ("item 1 4"), 1) << "the update ends in its abort";
    EXPECT_FALSE (listener.progressReports.contains (1.0));
}

//==============================================================================
using ControllerAbort = ControllerTest;

TEST_F (ControllerAbort, StartingWithTheUnitAbsentAbortsOncePerItemAndStartsNothing)
{
    // The whole unit is unplugged before the controller exists.
    zarvik.unplug();
    addPackage (3, 3, 3, 3, 3);
    createController();

    listener.clear();
    controller->startUpdate (false);

    // Three state-0 lines come first, then five rounds of one abort line per code, one round per
    // item, then "update running".
    juce::StringArray expected { "item 1 0", "item 3 0", "item 0 0" };

    for (int i = 0; i < 5; ++i)
        expected.addArray ({ "item 1 4", "item 3 4", "item 0 4" });

    expected.add ("update running");
    EXPECT_EQ (listener.lines, expected);
    // Even fully aborted, the update counts as running until it is reset.
    EXPECT_TRUE (controller->updateRunning);

    // The poll stands still while the update counts as running.
    listener.clear();
    zarvik.plugIn();
    // The predicate never holds, so runUntil returns false after 300 ms. In that time the stalled
    // poll has reported nothing about the unit plugged back in.
    EXPECT_TRUE (runUntil ([]
                           { return false; },
                           300)
                 == false);
    EXPECT_TRUE (listener.lines.isEmpty());
    // No byte, not even an identity request, reached the audio port.
    EXPECT_EQ (bytesReceived (audio), 0u);
}

TEST_F (ControllerAbort, AMissingPortSendsNothingToThePortsThatArePresent)
{
    zarvik.unplug (graphics);
    addPackage (3, 3, 3, 3, 3);
    createController();
    // The identity requests audio has had before the start form the baseline; the update may add
    // nothing to it.
    const auto audioBytes = bytesReceived (audio);

    listener.clear();
    controller->startUpdate (false);

    // Two items send to the graphics port.
    EXPECT_EQ (listener.count ("item 1 4"), 2);
    // With graphics absent, codes 1 and 0 each get two abort lines. Together with the three
    // state-0 lines, that makes 3 + 6 item lines.
    EXPECT_EQ (listener.count ("item 0 4"), 2);
    EXPECT_EQ (itemLines (listener).size(), 3 + 6);

    runUntil ([]
              { return false; },
              100);
    // An update with a port missing sends no byte to the present ports, and no image to control.
    EXPECT_EQ (bytesReceived (audio), audioBytes);
    EXPECT_EQ (zarvik.getUnit().getImageCount (control), 0);
}

TEST_F (ControllerAbort, UnpluggingMidTransferStopsEverySenderAndNothingIsSentAfterwards)
{
    // 30 + 20 + 30 + 30 + 25 slices; graphics first carries item 1, of 20 slices.
    addPackage (30, 20, 30, 30, 25);
    createController();
    ASSERT_TRUE (waitForVersions());

    // The graphics port goes once it has taken 256 * 5 + 10 bytes, which is partway through the
    // update's transfer to it.
    zarvik.getUnit().disconnectAfterBytes (graphics, 256 * 5 + 10);
    listener.clear();
    controller->startUpdate (false);

    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("item 0 4") > 0; }));
    // The lines up to and including "item 0 1" from startReports, then one abort per code. The cut
    // also drops "update running", which is not an item line.
    EXPECT_EQ (itemLines (listener).joinIntoString (","), startReports.joinIntoString (",").upToLastOccurrenceOf ("item 0 1", true, false) + ",item 1 4,item 3 4,item 0 4");

    // A slice that was being written when the abort came may still finish
    // arriving; none may begin after it, not even on the port plugged in again.
    const auto abortedBy = zarvik.getUnit().getSecondsSinceCreated();
    // The port is plugged back in at once, so a sender that kept going would find it again.
    zarvik.plugIn (graphics);
    runUntil ([]
              { return false; },
              200);

    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
    {
        const auto arrivals = zarvik.getUnit().getBufferArrivalTimes (processor);
        // abortedBy is the unit's clock read right after the abort was seen. No port's last buffer
        // may arrive later than that.
        EXPECT_TRUE (arrivals.empty() || arrivals.back() <= abortedBy) << "processor " << processor;
    }

    EXPECT_EQ (zarvik.getUnit().getImageCount (control), 0);
    // The abort is reported only once, not again when the port returns.
    EXPECT_EQ (listener.count ("item 0 4"), 1);
    EXPECT_FALSE (listener.progressReports.contains (1.0));
    // As in the absent-unit case, the aborted update counts as running until it is reset.
    EXPECT_TRUE (controller->updateRunning);

    // No item is left marked as in progress.
    for (auto* item : items)
        EXPECT_FALSE (item->inProgress) << item->getDisplayName();

    // The log says which image stopped where, and why.
    const auto log = juce::StringArray::fromLines (logFile.getFile().loadFileAsString().trim());
    // Nine lines: the start, one line for each of the five items, the versions before the update,
    // the failure and the abort.
    ASSERT_EQ (log.size(), 9) << log.joinIntoString ("\n");
    EXPECT_TRUE (log[0].contains ("update started")) << log[0];
    // Each item line gives the size, the slice count and a hash; items[0] has 30 slices.
    EXPECT_TRUE (log[1].contains ("Audio Application Firmware to \"Zarvik Audio\": " + juce::String (items[0]->getImageData().getSize()) + " bytes in 30 slices, SHA-256 ")) << log[1];
    EXPECT_TRUE (log[6].contains ("versions before the update: \"Zarvik Control\" 0.0.3.1, ")) << log[6];
    // The failure names the port, the item, the slice reached out of the item's 20, and the
    // reason.
    EXPECT_TRUE (log[7].endsWith ("\"Zarvik Graphics\", Graphics Application Firmware, slice 5 of 20: unplugged: the device has gone")) << log[7];
    EXPECT_TRUE (log[8].contains ("update aborted after")) << log[8];
}

//==============================================================================
using ControllerSchedule = ControllerTest;

TEST_F (ControllerSchedule, AnAudioApplicationFinishingFirstStillKeepsEachPortToOneTransfer)
{
    // The audio application has 3 slices against graphics' 7, so audio finishes long before
    // graphics.
    addPackage (3, 7, 4, 4, 2);
    createController();

    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());

    // The graphics assets come first in the list but wait for their port.
    const auto lines = itemLines (listener);
    // A port's second item starts on the line right after its first reaches state 2, with nothing
    // between them: "item 2 1" follows "item 1 2", and "item 4 1" follows "item 3 2".
    EXPECT_EQ (lines.indexOf ("item 2 1"), lines.indexOf ("item 1 2") + 1);
    EXPECT_EQ (lines.indexOf ("item 4 1"), lines.indexOf ("item 3 2") + 1);

    expectWholePackage();
}

TEST_F (ControllerSchedule, ASenderWaitingForTheControlPortIsStartedWhenTheControlFirmwareFinishes)
{
    addItem (control, 3, "Control Firmware");
    // Two items share the control port, so the second must wait until the first is done.
    addItem (control, 2, "Control Extras");
    createController();

    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());
    // Both arrive intact and in list order; expectImages also checks that control never had two
    // transfers at once.
    expectImages (control, { items[0], items[1] });
}

//==============================================================================
using ControllerTestFirmware = ControllerTest;

TEST_F (ControllerTestFirmware, GoesOnlyToAUnitWhoseProcessorsAllSaidItIsARehearsalUnitSinceItWasPluggedIn)
{
    addPackage (3, 3, 3, 3, 3);
    createController (FirmwarePackage::Kind::testFirmware);
    // The default unit carries the rehearsal marker, so once it has answered, the controller
    // allows the test firmware.
    ASSERT_TRUE (runUntil ([&]
                           { return controller->canUpdateConnectedUnit(); }));

    // Another unit, a real-looking one, takes its place: it has not answered yet,
    // and once asked again it answers without the marker.
    zarvik.unplug();
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("not detected") > 0; }));
    // While it is away, the same simulated unit loses its marker, so it comes back looking like a
    // different, real unit.
    zarvik.getUnit().setRehearsalMarker (false);
    zarvik.plugIn();
    // Two polls without asking again: the controller holds only answers from before the unplug,
    // and those must no longer count.
    ASSERT_TRUE (runPolls (2));

    // The first round does not ask again; the second round resets so the unmarked answers are
    // read. Both rounds must end in a refusal, with nothing but identity requests reaching the
    // unit.
    for (auto askAgain : { false, true })
    {
        if (askAgain)
        {
            listener.clear();
            controller->resetUpdate();
            ASSERT_TRUE (waitForVersions());
        }

        EXPECT_FALSE (controller->canUpdateConnectedUnit());
        controller->startUpdate (false);
        ASSERT_TRUE (runUntil ([&]
                               { return listener.count ("refused " + juce::String (Controller::testFirmwareOnly)) > 0; }));
        EXPECT_FALSE (controller->updateRunning);
        expectOnlyIdentityRequestsReceived();
    }

    // Replies still on their way were sent without the marker, and a reset lets them count.
    ASSERT_TRUE (runPolls (2));
    // The marker comes back, and a reset asks the unit again so its marked answers can count.
    zarvik.getUnit().setRehearsalMarker (true);
    controller->resetUpdate();
    ASSERT_TRUE (runUntil ([&]
                           { return controller->canUpdateConnectedUnit(); }));
    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());
    expectWholePackage();
}

TEST_F (ControllerTestFirmware, AReleaseGoesToAUnitWithoutTheMarkerLikeToAnyOther)
{
    zarvik.getUnit().setRehearsalMarker (false);
    addPackage (3, 3, 3, 3, 3);
    createController (FirmwarePackage::Kind::release);
    // A release package allows an unmarked unit at once, before any answer has come.
    EXPECT_TRUE (controller->canUpdateConnectedUnit());

    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());
    expectWholePackage();
}

//==============================================================================
// Two units of the same names: the one that answered is the one that is
// updated, and none is while both are connected.
class ControllerIdentity : public ControllerTest,
                           public ::testing::WithParamInterface<std::tuple<bool, bool>>
{
protected:
    /** Waits until the controller has identified the one unit plugged in, or given up. */
    bool waitUntilIdentified()
    {
        // Returns once versionQueryPending has fallen, whether the unit answered or the query
        // ended.
        return runUntil ([&]
                         { return ! controller->versionQueryPending; });
    }

    bool waitForRefusal (Controller::Refusal reason)
    {
        // Waits up to 6000 ms instead of runUntil's default.
        return runUntil ([&]
                         { return listener.count ("refused " + juce::String (reason)) > 0; },
                         6000);
    }
};

TEST_P (ControllerIdentity, TwoUnitsOfTheSameNamesGetNoTestFirmwareAndTheUnmarkedOneOnlyIdentityRequests)
{
    // Four runs, from the two flags: which unit is plugged in first, and which unit answers first.
    const auto [markedPluggedFirst, markedAnswersFirst] = GetParam();
    auto& marked = zarvik;
    auto& unmarked = secondUnit;
    unmarked.getUnit().setRehearsalMarker (false);

    auto& first = markedPluggedFirst ? marked : unmarked;
    auto& later = markedPluggedFirst ? unmarked : marked;
    // lateAnswerer stays silent until both units are in, so the other unit's answer is the first
    // the controller gets.
    auto& lateAnswerer = markedAnswersFirst ? unmarked : marked;

    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
        lateAnswerer.getUnit().setAnswersIdentityRequests (processor, false);

    first.unplug();
    addPackage (3, 3, 2, 2, 2);
    first.plugIn();
    createController (FirmwarePackage::Kind::testFirmware);
    ASSERT_TRUE (runPolls (3));
    later.plugIn();
    // Once both units are listed, the controller reports that several units share the names.
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("several units") > 0; }));

    // The late answerer starts answering, so replies from both units reach the controller.
    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
        lateAnswerer.getUnit().setAnswersIdentityRequests (processor, true);

    ASSERT_TRUE (runPolls (3));

    // checkBeforeUpdate returns the refusal itself; startUpdate then reports it once and starts
    // nothing.
    EXPECT_EQ (controller->checkBeforeUpdate(), Controller::moreThanOneUnit);
    EXPECT_FALSE (controller->canUpdateConnectedUnit());
    controller->startUpdate (false);
    EXPECT_EQ (listener.count ("refused " + juce::String (Controller::moreThanOneUnit)), 1);
    EXPECT_FALSE (controller->updateRunning);

    // Once the unmarked unit has gone, the marked one may be updated, after
    // saying again who it is if it was not the one identified: at OK, once
    // switched off and on into its update mode.
    unmarked.unplug();
    // The reset comes after the unmarked unit has gone, so the marked one is asked again.
    controller->resetUpdate();
    ASSERT_TRUE (runPolls (2));
    // The check is made as at a click on Update, before the marked unit restarts; restart then
    // waits until the controller has seen it gone.
    controller->checkBeforeUpdate();
    restart (&marked);
    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());

    expectWholePackage (&marked);
    // The unmarked unit took part in the whole test, yet received only identity requests.
    expectOnlyIdentityRequestsReceived (&unmarked);
}

// Combining two Bool generators gives the four runs.
INSTANTIATE_TEST_SUITE_P (PluggedAndAnsweringInEitherOrder, ControllerIdentity, ::testing::Combine (::testing::Bool(), ::testing::Bool()));

TEST_F (ControllerIdentity, AReleaseRefusesTwoUnitsAndAUnitPluggedInDuringTheUpdateGetsNothing)
{
    // Both units are unmarked, under a release package.
    zarvik.getUnit().setRehearsalMarker (false);
    secondUnit.getUnit().setRehearsalMarker (false);
    addPackage (12, 10, 8, 8, 4);
    createController (FirmwarePackage::Kind::release);
    ASSERT_TRUE (waitUntilIdentified());

    // The second unit is plugged in only after the first has been identified.
    secondUnit.plugIn();
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("several units") > 0; }));
    EXPECT_EQ (controller->checkBeforeUpdate(), Controller::moreThanOneUnit);
    controller->startUpdate (false);
    EXPECT_EQ (listener.count ("refused " + juce::String (Controller::moreThanOneUnit)), 1);
    EXPECT_FALSE (controller->updateRunning);
    // The refusal sent nothing to the unit but identity requests.
    expectOnlyIdentityRequestsReceived();

    secondUnit.unplug();
    // With the second unit gone, a reset followed by a start lets this update run.
    controller->resetUpdate();
    controller->startUpdate (false);
    // Only updateRunning is awaited, so the second unit comes in while the images are going out.
    ASSERT_TRUE (runUntil ([&]
                           { return controller->updateRunning; }));

    // Plugged in while the images go out: it shares the names, not the update.
    secondUnit.plugIn();
    ASSERT_TRUE (waitForFinalProgress());

    expectWholePackage();
    // The unit plugged in during the update gets nothing but identity requests.
    expectOnlyIdentityRequestsReceived (&secondUnit);
}

//==============================================================================
// The user's path: "Update", the unit switched off and back on into its update
// mode while the instructions are open, OK. What answers then is a loader that
// may stay silent and may take any message but its image for an error.
class ControllerUpdateMode : public ControllerTest
{
protected:
    using Replies = SimulatedZarvik::UpdateModeReplies;

    /** Clicks "Update" and switches the unit off into its update mode, as
        the instructions say: its ports go and come back a port at a time,
        `portGap` apart. */
    void clickUpdateAndSwitchOff (Replies replies, std::chrono::milliseconds portGap = std::chrono::milliseconds (200))
    {
        // The replies of the update mode are set before the switch, and portGap sets how far apart
        // the ports come back.
        zarvik.getUnit().setUpdateModeReplies (replies);
        zarvik.getUnit().setUpdateModeTimes (std::chrono::milliseconds (300), portGap);
        // The check runs as at a click on Update, while the unit is still in its normal mode.
        controller->checkBeforeUpdate();
        // The pending query is cleared by hand before the baselines are taken, so later identity
        // requests are measured from this point.
        controller->versionQueryPending = false;
        requestsAtClick = identityRequests();
        // Counting the switches lets waitUntilBackInUpdateMode tell this switch from earlier ones.
        switchesAtClick = zarvik.getUnit().getUpdateModeSwitches().size();
        zarvik.getUnit().switchOffIntoUpdateMode();
    }

    /** Waits until that many of its ports are back in the update mode of the last switch. */
    bool waitUntilBackInUpdateMode (int ports)
    {
        // Requires a switch newer than the click, the unit in its update mode, and at least
        // `ports` of the three ports listed.
        return runUntil ([&]
                         {
                             int back = 0;

                             for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
                                 back += zarvik.isPlugged (processor) ? 1 : 0;

                             return zarvik.getUnit().getUpdateModeSwitches().size() > switchesAtClick
                                    && zarvik.getUnit().isInUpdateMode() && back >= ports; });
    }

    /** Nothing but firmware reached the unit in its update mode. */
    void expectNoUpdateModeFaults()
    {
        // Each recorded fault becomes a test failure naming the port, what arrived and how often.
        for (const auto& fault : zarvik.getUnit().getUpdateModeFaults())
            ADD_FAILURE() << SimulatedZarvik::getPortName (fault.processor) << ": " << fault.what << " (" << fault.count << " times)";
    }

    bool waitForRefusal (Controller::Refusal reason)
    {
        return runUntil ([&]
                         { return listener.linesStartingWith ("refused " + juce::String (reason)).size() > 0; });
    }

    juce::String logText() { return logFile.getFile().loadFileAsString(); }

    int requestsAtClick = 0;
    size_t switchesAtClick = 0;
};

TEST_F (ControllerUpdateMode, AReleaseSendsALoaderWithoutInputsComingBackSlowlyOnlyFirmwareAndJudgesTheUpdateOnceItHasRestarted)
{
    zarvik.getUnit().setRehearsalMarker (false);

    // After the update, each processor will report the version the package carries.
    for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
        zarvik.getUnit().setVersionAfterUpdate (processor, carriedVersions[(size_t) processor]);

    // Other devices stay listed beside it, one with a name that begins like a port of the unit's.
    const std::shared_ptr<InProcessMidiPorts::Device> others[] { ports.plugIn ("Midi Through Port-0"), ports.plugIn ("Zarvik Audio Monitor") };

    addPackage (3, 3, 2, 2, 2);
    createController (FirmwarePackage::Kind::release);
    ASSERT_TRUE (waitForVersions());

    // The loader has no inputs, and its ports come back 600 ms apart, so at OK two ports are still
    // missing.
    clickUpdateAndSwitchOff (Replies::noInputs, std::chrono::milliseconds (600));
    ASSERT_TRUE (waitUntilBackInUpdateMode (1));
    listener.clear();
    controller->startUpdate (false);
    // The updater names the missing outputs, then counts as running while it waits.
    EXPECT_EQ (listener.lines, juce::StringArray ("waiting for Zarvik Audio, Zarvik Graphics", "update running"));

    ASSERT_TRUE (waitForFinalProgress());
    // Graphics is later named on its own, after audio has come back.
    EXPECT_GT (listener.lines.indexOf ("waiting for Zarvik Graphics"), 0);
    // Nothing is sent before the wait has ended.
    EXPECT_LT (listener.lines.indexOf ("waiting ended"), listener.lines.indexOf ("item 1 0"));
    expectWholePackage();
    expectNoUpdateModeFaults();
    // No identity request since the click: a loader without inputs is asked nothing.
    EXPECT_EQ (identityRequests(), requestsAtClick);
    EXPECT_TRUE (logText().contains ("waiting for the unit to come back in its update mode"));
    EXPECT_TRUE (logText().contains ("the unit is back in its update mode after "));

    // The completion message dismissed before the unit has restarted: it is asked nothing, and nothing is judged.
    controller->resetUpdate();
    // Right after the reset, three polls ask nothing, and every check stays at waitingForRestart.
    ASSERT_TRUE (runPolls (3));
    EXPECT_EQ (identityRequests(), requestsAtClick);
    EXPECT_EQ (listener.checks, (std::array<int, 3> { Controller::waitingForRestart, Controller::waitingForRestart, Controller::waitingForRestart }));
    EXPECT_FALSE (logText().contains ("versions after the update"));

    // It restarts by itself once the images are in, and says what it runs now.
    ASSERT_TRUE (runUntil ([&]
                           { return listener.checks == std::array<int, 3> { Controller::upToDate, Controller::upToDate, Controller::upToDate }; }));
    // After the unit restarts on its own, the checks turn up to date and the log says the update
    // took.
    EXPECT_TRUE (logText().contains ("the update took: up to date"));
    expectNoUpdateModeFaults();

    // Neither other device was opened for output, including the one whose name begins like the
    // audio port's.
    for (const auto& other : others)
        EXPECT_EQ (other->getOutputOpenCount(), 0) << other->getName() << " was written to";
}

TEST_F (ControllerUpdateMode, AReleaseWaitsTenSecondsAtMostForPortsThatStayAwayThenAbortsHavingSentNothing)
{
    zarvik.getUnit().setRehearsalMarker (false);
    addPackage (3, 3, 2, 2, 2);
    createController (FirmwarePackage::Kind::release);
    ASSERT_TRUE (waitForVersions());

    // A silent loader whose ports come back a minute apart, so two ports stay missing for the
    // whole wait.
    clickUpdateAndSwitchOff (Replies::silent, std::chrono::minutes (1));
    ASSERT_TRUE (waitUntilBackInUpdateMode (1));
    // Listed alike long enough to count as settled: only having seen the unit leave makes the updater wait.
    ASSERT_TRUE (runPolls (3));

    listener.clear();
    // The time of OK, used to measure how long the updater waited.
    const auto okPressed = juce::Time::getMillisecondCounterHiRes();
    controller->startUpdate (false);
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("item 0 4") > 0; }));

    // At least ten seconds passed, allowing 100 ms.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - okPressed, 9900.0);
    EXPECT_EQ (listener.count ("item 3 4"), 4) << "aborted once for each item of the two missing ports";
    EXPECT_EQ (listener.count ("item 0 1"), 0) << "nothing started";
    // Nothing but identity requests was sent, during the wait or after it.
    expectOnlyIdentityRequestsReceived();
    expectNoUpdateModeFaults();
    EXPECT_TRUE (logText().contains ("the unit did not come back in its update mode in time: no output of \"Zarvik Audio\", \"Zarvik Graphics\" is listed"));
}

TEST_F (ControllerUpdateMode, TestFirmwareAsksTheUnitBackInItsUpdateModeAndSendsOnlyToOneThatSaysItIsARehearsalUnit)
{
    addPackage (3, 3, 2, 2, 2);
    createController (FirmwarePackage::Kind::testFirmware);
    // The marked unit has answered, so the test firmware may go to it.
    ASSERT_TRUE (runUntil ([&]
                           { return controller->canUpdateConnectedUnit(); }));

    // Silent in its update mode: it cannot prove what it is, so it gets nothing.
    clickUpdateAndSwitchOff (Replies::silent);
    // All three ports are back, but the loader stays silent.
    ASSERT_TRUE (waitUntilBackInUpdateMode (3));
    controller->startUpdate (false);
    ASSERT_TRUE (waitForRefusal (Controller::testFirmwareOnly));
    expectOnlyIdentityRequestsReceived();
    // The controller did ask at OK, since the request count rose; without an answer there is still
    // no marker to go by.
    EXPECT_GT (identityRequests(), requestsAtClick);
    EXPECT_TRUE (logText().contains ("update refused, nothing sent: test firmware"));

    // Still in its update mode, now answering as a rehearsal unit: asked at OK, it is updated.
    controller->resetUpdate();
    // The same switch again, but this time the loader answers with the marker.
    clickUpdateAndSwitchOff (Replies::asRehearsalUnit);
    ASSERT_TRUE (waitUntilBackInUpdateMode (3));
    // What the unit received so far is cleared, so expectWholePackage sees only this attempt.
    zarvik.getUnit().clearReceived();
    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());
    expectWholePackage();
    expectNoUpdateModeFaults();
}

TEST_F (ControllerUpdateMode, AnOutputHeldByAnotherProgramIsNamedWhileIdleAndAtOkNothingReachesAnyPort)
{
    // The audio port's input opens, but the other program holds its output.
    zarvik.setOpenBehaviour (audio, InProcessZarvik::OpenBehaviour::opens, InProcessZarvik::OpenBehaviour::heldByAnotherProgram);
    addPackage (3, 3, 2, 2, 2);
    createController (FirmwarePackage::Kind::release);

    // The exact text the controller uses both in its idle report and in its refusal.
    const auto held = "Zarvik Audio: held by another program: Device or resource busy";
    // The problem is reported while idle, before any update is asked for.
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("port problem " + juce::String (held)) > 0; }));

    listener.clear();
    controller->startUpdate (false);
    // The only line is the refusal, carrying the reason code and the port text.
    EXPECT_EQ (listener.lines, juce::StringArray ("refused " + juce::String (Controller::portNotOpened) + " " + held));
    EXPECT_FALSE (controller->updateRunning);
    runUntil ([]
              { return false; },
              100);
    expectOnlyIdentityRequestsReceived();
    // The log names the port together with its identifier.
    EXPECT_TRUE (logText().contains ("cannot open \"Zarvik Audio\" (" + zarvik.getDevice (audio)->getIdentifier() + ") for the update: held by another program"));

    // The other program lets go: the next attempt goes through.
    zarvik.setOpenBehaviour (audio, InProcessZarvik::OpenBehaviour::opens, InProcessZarvik::OpenBehaviour::opens);
    controller->resetUpdate();
    // After restart the port is listed anew, so the controller opens it again and reports "port
    // problem none".
    restart();
    ASSERT_TRUE (runUntil ([&]
                           { return listener.count ("port problem none") > 0; }));
    controller->startUpdate (false);
    ASSERT_TRUE (waitForFinalProgress());
    expectWholePackage();
}

//==============================================================================
// After an update the unit's own versions say whether it took.
class ControllerUpdateCheck : public ControllerTest
{
protected:
    void SetUp() override
    {
        // Each test starts after a finished update in Solvane mode, which sends items 0, 1 and 4:
        // 3 + 3 + 2 slices.
        addPackage (3, 3, 2, 2, 2);
        createController();
        ASSERT_TRUE (waitForVersions());
        controller->startUpdate (true);
        ASSERT_TRUE (waitForFinalProgress());
    }

    /** The unit restarts as after an update, reporting these versions. */
    void restartWith (std::array<std::array<uint8_t, 4>, 3> versions)
    {
        // Each processor's reported version is set before restart, as a unit coming back from
        // taking images would report it.
        for (int processor = 0; processor < SimulatedZarvik::numProcessors; ++processor)
            zarvik.getUnit().setVersion (processor, versions[(size_t) processor]);

        restart();
    }

    bool waitForChecks (std::array<int, 3> expected)
    {
        return runUntil ([&]
                         { return listener.checks == expected; });
    }

    juce::String logText() { return logFile.getFile().loadFileAsString(); }

    // Short names for the check states held in listener.checks, one per processor.
    static constexpr int waiting = Controller::waitingForUnit, upToDate = Controller::upToDate, notUpToDate = Controller::notUpToDate,
                         restarting = Controller::waitingForRestart, silent = Controller::notAnswering;
};

TEST_F (ControllerUpdateCheck, AUnitBackWithTheCarriedVersionsIsUpToDateAndItsOldVersionsBeforeItLeftDoNotCount)
{
    // Right after completion, every processor waits for the restart.
    EXPECT_EQ (listener.checks, (std::array<int, 3> { restarting, restarting, restarting }));

    // Still in its update mode: nothing is asked and nothing is judged yet.
    const auto requests = zarvik.getUnit().getStatistics (control).identityRequests;
    ASSERT_TRUE (runPolls (3));
    EXPECT_EQ (zarvik.getUnit().getStatistics (control).identityRequests, requests);
    EXPECT_EQ (listener.checks, (std::array<int, 3> { restarting, restarting, restarting }));

    restartWith (carriedVersions);
    ASSERT_TRUE (waitForChecks ({ upToDate, upToDate, upToDate }));
    // Judging the versions does not end the update; only resetUpdate does.
    EXPECT_TRUE (controller->updateRunning) << "the completion message is still open";
    EXPECT_TRUE (logText().contains ("versions after the update: \"Zarvik Control\" 0.0.3.6, \"Zarvik Audio\" 0.0.2.5, \"Zarvik Graphics\" 0.0.2.5"));
    EXPECT_TRUE (logText().contains ("the update took: up to date"));
    // The versions before the update are those the unit reported before it was updated.
    EXPECT_TRUE (logText().contains ("versions before the update: \"Zarvik Control\" 0.0.3.1, \"Zarvik Audio\" 0.0.2.1, \"Zarvik Graphics\" 0.0.2.1"));
}

TEST_F (ControllerUpdateCheck, AProcessorBackWithItsOldVersionDidNotTakeAndTheOthersWaitUntilTheyAnswer)
{
    // Graphics stays silent through the restart.
    zarvik.getUnit().setAnswersIdentityRequests (graphics, false);
    restartWith ({ carriedVersions[0], { 0, 0, 2, 1 }, carriedVersions[2] });
    ASSERT_TRUE (waitForChecks ({ upToDate, notUpToDate, waiting }));
    // The verdict waits for every processor, even though audio is already known to be out of date.
    EXPECT_FALSE (logText().contains ("did not take")) << "judged only once every processor has answered";

    zarvik.getUnit().setAnswersIdentityRequests (graphics, true);
    ASSERT_TRUE (waitForChecks ({ upToDate, notUpToDate, upToDate }));
    EXPECT_TRUE (logText().contains ("the update did not take: \"Zarvik Audio\" reports 0.0.2.1 instead of 0.0.2.5"));
}

TEST_F (ControllerUpdateCheck, EachProcessorIsAskedUntilItAnswersAndOneThatNeverDoesIsShownAndLoggedAsNotAnswering)
{
    // The first replies of graphics are lost; audio never answers.
    zarvik.getUnit().setAnswersIdentityRequests (audio, false);
    zarvik.getUnit().setAnswersIdentityRequests (graphics, false);
    restartWith (carriedVersions);
    // Control has been judged, and graphics has been asked more than twice, so the asking carries
    // on past lost replies.
    ASSERT_TRUE (runUntil ([&]
                           { return listener.checks[control] == upToDate && zarvik.getUnit().getStatistics (graphics).identityRequests > 2; }));
    zarvik.getUnit().setAnswersIdentityRequests (graphics, true);
    // Audio is still being asked, so its state stays waiting and nothing is logged yet.
    ASSERT_TRUE (waitForChecks ({ upToDate, waiting, upToDate }));
    EXPECT_FALSE (logText().contains ("versions after the update"));

    // After long enough without an answer, audio turns to notAnswering. Only then does the log
    // give the versions, with "no answer" for audio.
    ASSERT_TRUE (waitForChecks ({ upToDate, silent, upToDate }));
    EXPECT_TRUE (logText().contains ("versions after the update: \"Zarvik Control\" 0.0.3.6, \"Zarvik Audio\" no answer, \"Zarvik Graphics\" 0.0.2.5"));
    EXPECT_TRUE (logText().contains ("the update could not be checked: \"Zarvik Audio\" did not answer"));
    // When one processor could not be checked, no "took" verdict is logged.
    EXPECT_FALSE (logText().contains ("the update took"));
}

TEST_F (ControllerUpdateCheck, AUnitPluggedInOnceTheUpdateWasJudgedIsReadAfreshAndNotJudgedAgainstIt)
{
    restartWith (carriedVersions);
    ASSERT_TRUE (waitForChecks ({ upToDate, upToDate, upToDate }));

    listener.clear();
    // A unit plugged in after the verdict, reporting the old versions, is read fresh as current
    // versions rather than judged.
    restartWith ({ { { 0, 0, 3, 1 }, { 0, 0, 2, 1 }, { 0, 0, 2, 1 } } });
    ASSERT_TRUE (waitForVersions());
    // Every check goes back to notChecked.
    EXPECT_EQ (listener.checks, (std::array<int, 3> { Controller::notChecked, Controller::notChecked, Controller::notChecked }));
    EXPECT_FALSE (logText().contains ("did not take"));
}

TEST_F (ControllerUpdateCheck, AResetConfirmedBeforeTheRestartJudgesNothingUntilTheUnitHasComeBack)
{
    // Two polls first, so the unit has settled in its update mode.
    ASSERT_TRUE (runPolls (2));
    const auto requests = zarvik.getUnit().getStatistics (control).identityRequests;
    controller->resetUpdate();
    ASSERT_TRUE (runPolls (3));
    // After the reset, three polls send no identity request while the unit is in its update mode.
    EXPECT_EQ (zarvik.getUnit().getStatistics (control).identityRequests, requests) << "asked in its update mode";
    EXPECT_EQ (listener.checks, (std::array<int, 3> { restarting, restarting, restarting }));

    restartWith (carriedVersions);
    ASSERT_TRUE (waitForChecks ({ upToDate, upToDate, upToDate }));
    EXPECT_TRUE (logText().contains ("the update took: up to date"));

    // The next update request ends the check; a unit running the carried
    // versions is still shown as up to date before it.
    EXPECT_EQ (controller->checkBeforeUpdate(), Controller::noRefusal);
    // The check has ended, yet a reset still shows the carried versions as up to date.
    controller->resetUpdate();
    ASSERT_TRUE (runPolls (3));
    EXPECT_EQ (listener.checks, (std::array<int, 3> { upToDate, upToDate, upToDate }));
}
