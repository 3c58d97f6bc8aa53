/*
 * Builds and queries UnitPorts snapshots. list reads the manager's input and output listings once
 * and hands them to fromListings, which files each device under the processor whose port name it
 * carries exactly. Devices with other names are dropped. Several devices with one name stay side
 * by side, in listing order, and that is what listsSeveralUnits, isSingle and takesFirmware count.
 */
#include "UnitPorts.h"
#include "VersionQuery.h"
#include "firmware/ZarvikUnit.h"

int UnitPorts::processorOf (const juce::String& portName)
{
    // A name that maps to no processor gives an empty optional, which is returned as -1.
    const auto processor = ZarvikUnit::processorOfPort (portName.toStdString());
    return processor.has_value() ? (int) *processor : -1;
}

UnitPorts UnitPorts::list (const MidiManager& midiManager)
{
    return fromListings (midiManager.getInputDevices(), midiManager.getOutputDevices());
}

UnitPorts UnitPorts::fromListings (const juce::Array<juce::MidiDeviceInfo>& inputs, const juce::Array<juce::MidiDeviceInfo>& outputs)
{
    UnitPorts ports;

    for (int processor = 0; processor < numProcessors; ++processor)
    {
        // The processor index comes from this loop, so inputs[0] gathers every listed input
        // bearing processor 0's name, however many there are.
        const auto name = VersionQuery::portNameForProcessor (processor);

        for (const auto& info : inputs)
            if (info.name == name)
                ports.inputs[(size_t) processor].add (info);

        for (const auto& info : outputs)
            if (info.name == name)
                ports.outputs[(size_t) processor].add (info);
    }

    return ports;
}

bool UnitPorts::listsInput (const juce::String& portName) const
{
    // Searches the lists of all processors, so a matching name under any processor is found; how
    // many devices share it does not matter here.
    for (const auto& ofProcessor : inputs)
        for (const auto& info : ofProcessor)
            if (info.name == portName)
                return true;

    return false;
}

bool UnitPorts::listsOutput (const juce::String& portName) const
{
    for (const auto& ofProcessor : outputs)
        for (const auto& info : ofProcessor)
            if (info.name == portName)
                return true;

    return false;
}

bool UnitPorts::listsSeveralUnits() const
{
    for (int processor = 0; processor < numProcessors; ++processor)
        if (inputs[(size_t) processor].size() > 1 || outputs[(size_t) processor].size() > 1)
            return true;

    return false;
}

bool UnitPorts::isSingle (int processor) const
{
    return inputs[(size_t) processor].size() == 1 && outputs[(size_t) processor].size() == 1;
}

bool UnitPorts::takesFirmware (int processor) const
{
    // Unlike isSingle, an output without an input still counts. For example, 0 inputs and 1 output
    // gives true, but 1 input and 2 outputs gives false.
    return outputs[(size_t) processor].size() == 1 && inputs[(size_t) processor].size() <= 1;
}

juce::String UnitPorts::describe() const
{
    const auto identifiers = [] (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray found;

        for (const auto& info : devices)
            found.add (info.identifier);

        // An empty list prints "none", so a missing processor reads "in none out none"; two inputs
        // print their identifiers joined by " and ".
        return found.isEmpty() ? juce::String ("none") : found.joinIntoString (" and ");
    };

    juce::StringArray parts;

    for (int processor = 0; processor < numProcessors; ++processor)
        parts.add ("\"" + VersionQuery::portNameForProcessor (processor) + "\" in " + identifiers (inputs[(size_t) processor])
                   + " out " + identifiers (outputs[(size_t) processor]));

    return parts.joinIntoString (", ");
}
