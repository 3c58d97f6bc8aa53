#pragma once

#include "tools/simulator/SimulatedZarvik.h"

#include <memory>
#include <string>
#include <vector>

/**
    What the simulated unit received, checked against the updater's own
    firmware package: for the command-line simulator's closing report.
*/
namespace SimReport
{
/** One firmware image of the updater's package, with the processor it is for. */
struct PackageImage
{
    std::string displayName;
    std::string fileName;
    int processor;
    const uint8_t* data;
    size_t size;
    std::shared_ptr<const std::vector<uint8_t>> bytes = {}; // what `data` points into, when read from a file
};

/** SHA-256 of a byte string, as the report prints it: 64 lower-case hex digits. */
std::string sha256Hex (const uint8_t* data, size_t size);

/** The five images embedded in the updater, in its sending order. */
std::vector<PackageImage> packageImages();

/** The same five images read from a folder, as an updater built with a
    firmware release there embeds them; throws std::runtime_error, naming the
    file, when one cannot be read. */
std::vector<PackageImage> packageImagesIn (const std::string& folder);

struct ImageResult
{
    int processor = 0;
    size_t size = 0;
    std::string sha256;
    bool complete = false;
    bool valid = false;
    std::string problem;
    std::string matches; /**< Display and file name of the equal package image; empty when none. */
    double bytesPerSecond = 0.0; /**< The pace its bytes came in at after the first buffer. */
};

struct PortResult
{
    int processor = 0;
    SimulatedZarvik::PortStatistics statistics;
    double bytesPerSecond = 0.0; /**< The pace of its images' bytes; 0 without any. */
    std::vector<ImageResult> images;
    std::vector<SimulatedZarvik::UpdateModeFault> updateModeFaults; /**< What else but firmware reached it in the update mode. */
};

std::vector<PortResult> collect (const SimulatedZarvik& unit, const std::vector<PackageImage>& package);

/** True when every image received is complete, well formed and equal to a
    package image, no transfers interleaved, no two buffers on a port came
    closer than the unit's pace, and nothing but firmware reached the unit in
    its update mode. */
bool allIntact (const std::vector<PortResult>& ports);

/** The report as text, one line per port and per image, a FAULT line per
    kind of message that reached a port in the update mode, and a closing verdict. */
std::string format (const std::vector<PortResult>& ports);

/** A version as four dotted fields, as 0.0.3.6. */
std::string versionText (const std::array<uint8_t, 4>& version);

/** One line per restart of the unit: the version each processor came back
    with, and why a processor kept its old one; a line that says so when
    there was none. Between them, in the order they happened, a line per
    switch into the update mode. */
std::string formatRestarts (const std::vector<SimulatedZarvik::Restart>& restarts,
                            const std::vector<SimulatedZarvik::UpdateModeSwitch>& switches = {});

/** Bytes per second that one slice per interval delivers. */
constexpr double pacingBytesPerSecond = ZarvikUnit::sliceBytes / std::chrono::duration<double> (ZarvikUnit::sliceInterval).count();
}
