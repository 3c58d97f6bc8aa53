/*
 * Default non-waiting send for ports that cannot begin without blocking: beginSend makes the whole
 * blocking send and returns it finished.
 */
#include "MidiPorts.h"

MidiOutputPort::SendProgress MidiOutputPort::beginSend (const void* data, size_t size, std::chrono::milliseconds timeLimit)
{
    SendProgress progress;
    std::chrono::steady_clock::time_point handedOver;
    progress.failure = send (data, size, timeLimit, &handedOver);

    // The moment is kept only on success.
    if (! progress.failure.failed())
        progress.handedOver = handedOver;

    return progress;
}

MidiOutputPort::SendProgress MidiOutputPort::continueSend()
{
    // beginSend above has always finished.
    return {};
}
