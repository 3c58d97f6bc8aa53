// Times the chunked sender on in-process ports with the simulated unit:
// the work of one slice on its own, then whole paced transfers, at an
// unlimited byte rate and at the rates of real links.

#include "firmware/FirmwarePackage.h"
#include "firmware/FirmwareSysexSender.h"
#include "tools/simulator/InProcessZarvik.h"

#include <algorithm>
#include <cstdio>
#include <juce_gui_basics/juce_gui_basics.h>
#include <numeric>

namespace
{
// Keeps a sender status only when it is the word "Complete" or "Error". Any other status leaves
// finalStatus empty, and an empty finalStatus is what keeps timeTransfer's dispatch loop running.
struct Completion final : public FirmwareSysexSender::Listener
{
    void sysexSenderStatusChanged (FirmwareSysexSender*, const juce::String& status) override
    {
        if (status == "Complete" || status == "Error")
            finalStatus = status;
    }

    juce::String finalStatus;
};

// Takes the vector by value, so the sort leaves the caller's gaps in arrival order. The index is p
// times the count, truncated and capped at the last element. With 200 gaps, p 0.99 picks index 198
// and p 0.5 picks index 100. An empty vector gives 0.
double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    return values[(size_t) std::min ((double) values.size() - 1, p * (double) values.size())];
}

// Linear search by display name that returns nullptr when no item matches. main checks all three
// results before timing anything.
FirmwareItem* findItem (juce::OwnedArray<FirmwareItem>& items, const juce::String& name)
{
    for (auto* item : items)
        if (item->getDisplayName() == name)
            return item;

    return nullptr;
}

// Turns the item's port name into the simulated unit's processor index. That index selects whose
// images and buffer arrival times are read back.
int processorOf (const FirmwareItem& item)
{
    return SimulatedZarvik::findProcessor (item.getPortName().toStdString());
}

// The work of every slice without the pacing: port check, then the write.
void timeSliceWork (FirmwareItem& item)
{
    // Each timing builds its own ports and simulated unit, so the unit holds only this item's
    // image and the single-image check below holds.
    InProcessMidiPorts ports;
    InProcessZarvik zarvik (ports);
    MidiManager manager (ports);
    const auto& image = item.getImageData();
    PortFailure notOpen;
    // The port failure lands in notOpen and is not printed. Any number of outputs other than one
    // makes allSent false, so the loop sends nothing.
    const auto outputs = manager.acquireOutputs (item.getPortName(), notOpen);

    // The clock starts only after the outputs are acquired, so the time covers just the per-slice
    // presence check and write.
    const auto start = juce::Time::getHighResolutionTicks();
    auto allSent = outputs.size() == 1;

    // The loop stops at the first failed slice. The time then still covers the slices sent before
    // it, and the image is reported damaged.
    for (int i = 0; i < item.numChunks && allSent; ++i)
    {
        const auto slice = item.getSlice (i);
        // Each slice is written with the unit's stall limit as its timeout, and a failed() result
        // ends the loop.
        allSent = outputs[0]->isPresent() && ! outputs[0]->send (slice.data, slice.size, ZarvikUnit::stallLimit).failed();
    }

    const auto seconds = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
    const auto images = zarvik.getUnit().getImages (processorOf (item));
    // The image counts as intact only if every slice went out and the processor holds exactly one
    // valid image.
    const bool intact = allSent && images.size() == 1 && images[0].valid;

    // Throughput is image bytes over elapsed seconds divided by 1e6. For example, 1,000,000 bytes
    // in 0.5 s prints 2.0 MB/s.
    std::printf ("%-32s %6d slices without pacing: %8.2f us per slice, %7.1f MB/s, image %s\n",
                 item.getDisplayName().toRawUTF8(),
                 item.numChunks,
                 seconds * 1e6 / item.numChunks,
                 (double) image.getSize() / seconds / 1e6,
                 intact ? "intact" : "DAMAGED");
}

// A whole transfer paced by the sender's own pacing thread.
void timeTransfer (FirmwareItem& item, double bytesPerSecond, const char* link)
{
    InProcessMidiPorts ports;
    // The byte rate is set before plugIn. main passes 0.0 for the run it labels unlimited.
    InProcessZarvik zarvik (ports, false);
    const auto processor = processorOf (item);
    zarvik.setByteRate (processor, bytesPerSecond);
    zarvik.plugIn();

    MidiManager manager (ports);
    FirmwareSysexSender sender (&item, &manager);
    Completion completion;
    sender.addListener (&completion);
    // main sends the control item more than once, so its completion flag is cleared before each
    // transfer.
    item.complete = false;

    const auto start = juce::Time::getMillisecondCounterHiRes();
    sender.startSending();

    // The loop returns only after Completion has recorded "Complete" or "Error". Each pass runs
    // the message loop for 5 ms.
    while (completion.finalStatus.isEmpty())
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    // The elapsed time can overrun the final status by up to one 5 ms dispatch slice.
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
    const auto arrivals = zarvik.getUnit().getBufferArrivalTimes (processor);
    std::vector<double> gapsMs;

    // Arrival times are in seconds and are scaled to milliseconds. n buffers give n−1 gaps.
    for (size_t i = 1; i < arrivals.size(); ++i)
        gapsMs.push_back ((arrivals[i] - arrivals[i - 1]) * 1000.0);

    // With fewer than two buffers there are no gaps, and the mean prints 0 instead of dividing by
    // zero.
    const auto meanGap = gapsMs.empty() ? 0.0 : std::accumulate (gapsMs.begin(), gapsMs.end(), 0.0) / (double) gapsMs.size();
    const auto images = zarvik.getUnit().getImages (processor);
    const bool intact = images.size() == 1 && images[0].valid;

    std::printf ("%-32s %-22s %6d slices in %8.1f ms: %6.3f ms per slice; gap between buffers mean %6.3f, median %6.3f, p99 %6.3f, max %7.3f ms; %s, image %s\n",
                 item.getDisplayName().toRawUTF8(),
                 link,
                 item.numChunks,
                 elapsedMs,
                 elapsedMs / item.numChunks,
                 meanGap,
                 percentile (gapsMs, 0.5),
                 percentile (gapsMs, 0.99),
                 gapsMs.empty() ? 0.0 : *std::max_element (gapsMs.begin(), gapsMs.end()),
                 completion.finalStatus.toRawUTF8(),
                 intact ? "intact" : "DAMAGED");
}
}

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::OwnedArray<FirmwareItem> items;
    FirmwarePackage::createFirmwareItems (items);

    auto* control = findItem (items, "Control Firmware");
    auto* audio = findItem (items, "Audio Application Firmware");
    auto* assets = findItem (items, "Graphics Assets");

    // A missing item ends the run with status 1 before any timing starts.
    if (control == nullptr || audio == nullptr || assets == nullptr)
    {
        std::fprintf (stderr, "the firmware package lacks an item\n");
        return 1;
    }

    std::printf ("Sender work per slice, in-process ports, unlimited byte rate\n");
    timeSliceWork (*control);
    timeSliceWork (*audio);
    timeSliceWork (*assets);

    // The period shown is the audio item's intervalMs.
    std::printf ("\nPaced transfers (%d ms period)\n", audio->intervalMs);
    // The two unlimited runs are followed by the control firmware at two link rates, so transfer
    // time can be read against byte rate.
    timeTransfer (*control, 0.0, "unlimited");
    timeTransfer (*audio, 0.0, "unlimited");
    timeTransfer (*control, 1.0e6, "USB, 1 MB/s");
    timeTransfer (*control, 125000.0, "USB, 125 kB/s");
    return 0;
}
