#pragma once

#include "firmware/FirmwareItem.h"
#include "firmware/ZarvikUnit.h"
#include "midi/MidiManager.h"
#include "tests/TestImages.h"
#include "tools/simulator/InProcessZarvik.h"

#include <gtest/gtest.h>

/**
    The unit as most tests meet it, inside the process: a set of in-process
    ports, the simulated unit on them (plugged in unless told otherwise), a
    MIDI manager on the same ports, and firmware items of small valid images
    made from the unit's table.

    Members are destroyed from the last to the first: the items, then the
    manager (which closes its ports), then the unit, then the port set.
    A test class that derives from it declares what uses the manager (a
    controller, say) as its own members, so that they go first.
*/
class InProcessUnit
{
public:
    explicit InProcessUnit (bool plugInNow = true)
        : zarvik (ports, plugInNow) {}

    /** Adds an item of that processor's port with a valid image of exactly
        `slices` 256-byte slices, under `name`. */
    FirmwareItem* addItem (int processor, int slices, const juce::String& name)
    {
        const auto image = TestImages::make (SimulatedZarvik::getImageProcessorByte (processor), (size_t) (ZarvikUnit::sliceBytes * slices - 100));
        return items.add (new FirmwareItem (image.data(), (int) image.size(), ZarvikUnit::sliceBytes, (int) ZarvikUnit::sliceInterval.count(), SimulatedZarvik::getPortName (processor), name));
    }

    /** Adds the item of that image of the unit's table, with `slices` slices. */
    FirmwareItem* addItem (ZarvikUnit::Image image, int slices)
    {
        const auto& facts = ZarvikUnit::facts (image);
        return addItem ((int) facts.processor, slices, facts.displayName);
    }

    /** The five items in the order of the unit's table, with these slice counts. */
    void addPackage (int audioApplication, int graphicsApplication, int graphicsAssets, int audioAssets, int controlFirmware)
    {
        const int slices[] = { audioApplication, graphicsApplication, graphicsAssets, audioAssets, controlFirmware };

        for (const auto& facts : ZarvikUnit::images)
            addItem (facts.image, slices[(size_t) facts.image]);
    }

    InProcessMidiPorts ports;
    InProcessZarvik zarvik;
    MidiManager manager { ports };
    juce::OwnedArray<FirmwareItem> items;
};

/** The same as a GoogleTest fixture. */
class InProcessUnitTest : public ::testing::Test,
                          protected InProcessUnit
{
};
