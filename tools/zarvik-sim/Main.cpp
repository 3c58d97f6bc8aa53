// zarvik-sim: presents a simulated Brelmar Zarvik on the system's MIDI, so an
// update can be rehearsed without the hardware. See --help.

#include "AlsaSequencerUnit.h"
#include "SimReport.h"
#include "firmware/ZarvikUnit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace
{
// Signal handlers and the terminal key only set these flags, and the main loop acts on them every
// 50 ms. updateModeRequested is taken with exchange(false), so any number of requests between two
// ticks gives one switch.
std::atomic<bool> stopRequested { false }, updateModeRequested { false };

// Stops the loop within one 50 ms tick. The host is then torn down and the report printed, instead
// of the process ending at once.
void requestStop (int) { stopRequested = true; }

// SIGUSR1 sets the same flag that typing u sets.
void requestUpdateMode (int) { updateModeRequested = true; }

//==============================================================================
// Keys typed in the terminal, one at a time without Enter or echo, while
// zarvik-sim is the terminal's foreground process. The terminal is put back
// as it was whenever zarvik-sim ends, is suspended or killed by a signal;
// these handlers only call what is safe in a signal handler.
termios savedTerminal {};
// True only while read() has the terminal in its raw mode. The exchange in restoreTerminal lets
// only one caller put the saved settings back when atexit, the destructor and a signal handler all
// call it.
std::atomic<bool> terminalChanged { false };

// Called from atexit, from the destructor and from the signal handlers. It does nothing once the
// terminal is already back or was never changed.
void restoreTerminal()
{
    if (terminalChanged.exchange (false))
        tcsetattr (STDIN_FILENO, TCSANOW, &savedTerminal);
}

// Ctrl+Z: stopped with its terminal as it was; taken again once in the foreground.
void suspend (int)
{
    // The saved settings go back before the stop, so the shell gets a normal terminal.
    restoreTerminal();
    // SIGSTOP cannot be caught. On resume terminalChanged is false, so the next read() in the
    // foreground sets raw mode again.
    kill (getpid(), SIGSTOP);
}

// A signal that ends it at once still leaves the terminal as it was.
void endBySignal (int signal)
{
    // The saved settings go back before the process ends.
    restoreTerminal();
    // Resetting to the default action and raising again ends the process with the signal's own
    // status, not a normal exit.
    std::signal (signal, SIG_DFL);
    raise (signal);
}

// Reads single keys from standard input. No handler is installed, and the terminal is never
// touched, unless standard input is a terminal whose settings could be saved.
class TerminalKeys
{
public:
    // usable is false when standard input is not a terminal or tcgetattr fails. Then read() always
    // returns an empty string.
    TerminalKeys()
        : usable (isatty (STDIN_FILENO) != 0 && tcgetattr (STDIN_FILENO, &savedTerminal) == 0)
    {
        if (! usable)
            return;

        // Covers the return from main and any std::exit after this point.
        std::atexit (restoreTerminal);
        std::signal (SIGTSTP, suspend);

        // SIGINT and SIGTERM are left out here because main installs its own handlers for them,
        // and those end through the loop and then the destructor.
        for (const auto signal : { SIGHUP, SIGQUIT })
            std::signal (signal, endBySignal);
    }

    ~TerminalKeys() { restoreTerminal(); }

    bool isUsable() const noexcept { return usable; }

    /** What was typed since the last call; nothing while in the background,
        where reading or setting the terminal would stop the process. */
    std::string read()
    {
        // A background process group that read from or set its terminal would be stopped by
        // SIGTTIN or SIGTTOU.
        if (! usable || tcgetpgrp (STDIN_FILENO) != getpgrp())
            return {};

        // Raw mode is set lazily on the first foreground call, and again after a suspend has
        // cleared the flag.
        if (! terminalChanged)
        {
            termios keys = savedTerminal;
            // With canonical mode off, keys arrive without Enter, and without echo they are not
            // shown.
            keys.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
            // VMIN 0 and VTIME 0 make read() return at once with whatever bytes are there,
            // possibly none.
            keys.c_cc[VMIN] = 0;
            keys.c_cc[VTIME] = 0;

            // On failure nothing is read and the flag stays false, so the next call tries again.
            if (tcsetattr (STDIN_FILENO, TCSANOW, &keys) != 0)
                return {};

            terminalChanged = true;
        }

        std::string typed;
        char buffer[64];
        pollfd input { STDIN_FILENO, POLLIN, 0 };

        // A zero timeout never waits. Input is drained in 64-byte pieces until none is left, and a
        // read of 0 or an error ends the loop.
        while (poll (&input, 1, 0) > 0 && (input.revents & POLLIN) != 0)
        {
            const auto count = ::read (STDIN_FILENO, buffer, sizeof (buffer));

            if (count <= 0)
                break;

            typed.append (buffer, (size_t) count);
        }

        return typed;
    }

private:
    const bool usable;
};

// Printed by --help. It describes behaviour that the SimulatedZarvik setters carry out.
const char* const usage =
    "usage: zarvik-sim [options]\n"
    "\n"
    "Presents a simulated Brelmar Zarvik on the ALSA sequencer: one client with the\n"
    "ports \"Zarvik Control\", \"Zarvik Audio\" and \"Zarvik Graphics\". The unit answers\n"
    "identity requests as a rehearsal unit, the only kind an updater built with test\n"
    "firmware updates, and takes in firmware images. It ends on SIGINT or SIGTERM,\n"
    "or after --images, and prints a report of every image it received; it exits\n"
    "with 0 only when everything it received was intact and complete, and nothing\n"
    "but firmware reached it in its update mode.\n"
    "\n"
    "The key u, typed in its terminal while it runs, or the signal SIGUSR1 switches\n"
    "the unit off into its update mode, as the updater's instructions ask its user\n"
    "to: its ports go, and after the off time they come back one by one (control,\n"
    "audio, graphics) as a new ALSA client. There it answers the identity request\n"
    "only as a rehearsal unit, and anything else but firmware is a fault. Once an\n"
    "update has arrived and the settle time has passed, it restarts out of the\n"
    "update mode as --restart-after-update describes.\n"
    "\n"
    "  --control-version A.B.C.D   version the control processor reports (default 0.0.3.1)\n"
    "  --audio-version A.B.C.D     version the audio processor reports (default 0.0.2.1)\n"
    "  --graphics-version A.B.C.D  version the graphics processor reports (default 0.0.2.1)\n"
    "  --control-code HEX          processor code the control port answers with (default 00)\n"
    "  --audio-code HEX            processor code the audio port answers with (default 10)\n"
    "  --graphics-code HEX         processor code the graphics port answers with (default 20)\n"
    "  --no-rehearsal-marker       answer like a real unit: leave out the rehearsal marker\n"
    "                              (\"REHEARSAL UNIT\" in the identity reply), so an updater\n"
    "                              built with test firmware refuses to update it\n"
    "  --unplug-after PORT:N       remove the ports once N bytes arrived on PORT\n"
    "                              (PORT is control, audio or graphics)\n"
    "  --unplug-after-image PORT:N remove the ports as soon as the Nth image on PORT\n"
    "                              has arrived whole\n"
    "  --stall-after PORT:N        stop reading once N bytes arrived on PORT, as a unit\n"
    "                              whose input hung: the ports stay, nothing more is read\n"
    "                              on any of them, and the host's writes back up\n"
    "  --silent PORT               the processor behind PORT never answers the identity\n"
    "                              request\n"
    "  --restart-after-update      restart as a unit does when its user resets it after an\n"
    "                              update: once an image has arrived and no port has had\n"
    "                              anything for the settle time, the ports go; after the\n"
    "                              away time the unit comes back as a new ALSA client and\n"
    "                              each processor reports the version the update installs\n"
    "                              (0.0.3.6, 0.0.2.5, 0.0.2.5) if every image it received\n"
    "                              since the last restart was intact and equal to the\n"
    "                              package's, else its old one\n"
    "  --restart-settle MS         the settle time (default 1000)\n"
    "  --restart-away MS           the away time (default 1000)\n"
    "  --update-mode-off MS        how long the unit stays off when switched into its\n"
    "                              update mode (default 1000)\n"
    "  --update-mode-gap MS        the time between its ports coming back in the update\n"
    "                              mode (default 300)\n"
    "  --update-mode-silent        in the update mode, answer no identity request, as a\n"
    "                              real unit's loader is taken to\n"
    "  --update-mode-no-inputs     in the update mode, the ports are writable only: the\n"
    "                              host sees an output of each name and no input\n"
    "  --start-in-update-mode      start in the update mode, as a unit that an update\n"
    "                              left there\n"
    "  --drop-buffer PORT:N        lose the Nth buffer that arrives on PORT (identity\n"
    "                              requests count), so that its image arrives damaged\n"
    "  --alter-buffer PORT:N       flip the lowest bit of a data byte in the middle of the\n"
    "                              Nth buffer that arrives on PORT\n"
    "  --images N                  end after N images have arrived\n"
    "  --package DIR               the updater's images are the five in DIR, as in an\n"
    "                              updater built with a firmware release there, not the\n"
    "                              test firmware: what arrives is checked against them\n"
    "  --client-name NAME          name of the ALSA client (default \"Zarvik\")\n"
    "  --from-wine                 the updater runs under Wine, whose MIDI output sends each\n"
    "                              buffer as a SysEx event of its own, adding F0 in front\n"
    "                              and F7 behind where they are missing: that framing\n"
    "                              alone is undone, every other byte is checked as usual\n"
    "  --quiet                     print only the report\n"
    "  --verbose                   also print every identity request and image as it arrives\n"
    "  --help                      print this text\n";

// Exit status 2 marks a bad command line. main uses 3 when the sequencer cannot be set up, and 1
// when the report is not all intact.
[[noreturn]] void usageError (const std::string& problem)
{
    std::fprintf (stderr, "zarvik-sim: %s\n(zarvik-sim --help lists the options)\n", problem.c_str());
    std::exit (2);
}

// Maps a keyword to its processor number: control 0, audio 1, graphics 2. usageError never
// returns, so an unknown keyword needs no return value.
int processorForKeyword (const std::string& keyword)
{
    const char* const keywords[] = { "control", "audio", "graphics" };

    for (int i = 0; i < SimulatedZarvik::numProcessors; ++i)
        if (keyword == keywords[i])
            return i;

    usageError ("unknown port '" + keyword + "' (use control, audio or graphics)");
}

// Rejects empty text explicitly, because strtoul on "" returns 0 with end on the terminator. For
// base 16 with maximum 0x7f, "7f" gives 127 and "80" gives 128, which is rejected.
unsigned long parseNumber (const std::string& text, int base, unsigned long maximum, const std::string& option)
{
    char* end = nullptr;
    const auto value = std::strtoul (text.c_str(), &end, base);

    if (text.empty() || *end != '\0' || value > maximum)
        usageError ("bad value '" + text + "' for " + option);

    return value;
}

std::array<uint8_t, 4> parseVersion (const std::string& text, const std::string& option)
{
    std::array<uint8_t, 4> fields {};
    size_t start = 0;

    for (size_t i = 0; i < fields.size(); ++i)
    {
        const auto dot = text.find ('.', start);

        if ((i < 3) != (dot != std::string::npos))
            usageError ("bad version '" + text + "' for " + option + " (four fields 0 to 127, as 0.0.3.6)");

        fields[i] = (uint8_t) parseNumber (text.substr (start, dot - start), 10, 127, option);
        start = dot + 1;
    }

    return fields;
}

// PORT:N, as audio:100000: a port and a count.
std::pair<int, uint64_t> parsePortCount (const std::string& text, const std::string& option)
{
    const auto colon = text.find (':');

    if (colon == std::string::npos)
        usageError (option + " needs PORT:N, as audio:100000");

    // As an example, "audio:100000" gives processor 1 and count 100000. The count may be anything
    // up to ~0ul.
    return { processorForKeyword (text.substr (0, colon)), parseNumber (text.substr (colon + 1), 10, ~0ul, option) };
}

// The versions the updater carries: what a unit reports after an update that took.
std::array<uint8_t, 4> versionAfterUpdate (int processor)
{
    // The carried version goes through the same checks as a command-line version, so a malformed
    // one ends the program with status 2.
    return parseVersion (ZarvikUnit::processors[(size_t) processor].carriedVersion, "the carried version");
}

// Builds the list shown when the unit is back, one name and version per processor. Each name is
// the port name without its first seven characters.
std::string versionsText (const SimulatedZarvik::Restart& restart)
{
    std::string text;

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        text += (p > 0 ? ", " : "") + SimulatedZarvik::getPortName (p).substr (7) + " "
                + SimReport::versionText (restart.processors[(size_t) p].version);

    return text;
}

// Only what main needs itself lives here. Settings that the unit keeps are applied to it directly
// while parsing.
struct Options
{
    int imagesToReceive = 0;
    int stallProcessor = -1;
    uint64_t stallAfterBytes = 0;
    std::string clientName = "Zarvik";
    std::string packageFolder; // empty: the test firmware built in
    bool quiet = false, verbose = false, fromWine = false, restartAfterUpdate = false, startInUpdateMode = false;
    std::chrono::milliseconds settleTime { 1000 }, awayTime { 1000 }, offTime { 1000 }, portGap { 300 };
};

// Options are applied in the order given, so a later copy of an option stored here replaces an
// earlier one.
Options parseOptions (int argc, char** argv, SimulatedZarvik& unit)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string option = argv[i];
        // Consumes the next argument and advances i past it, so the loop's ++i moves on to the
        // next option. A missing value exits.
        auto value = [&]
        {
            if (i + 1 >= argc)
                usageError (option + " needs a value");

            return std::string (argv[++i]);
        };

        if (option == "--help")
        {
            std::fputs (usage, stdout);
            std::exit (0);
        }
        else if (option == "--control-version" || option == "--audio-version" || option == "--graphics-version")
            unit.setVersion (processorForKeyword (option.substr (2, option.find ('-', 2) - 2)), parseVersion (value(), option));
        else if (option == "--control-code" || option == "--audio-code" || option == "--graphics-code")
            unit.setProcessorCode (processorForKeyword (option.substr (2, option.find ('-', 2) - 2)), (uint8_t) parseNumber (value(), 16, 0x7f, option));
        else if (option == "--no-rehearsal-marker")
            unit.setRehearsalMarker (false);
        else if (option == "--unplug-after")
        {
            const auto [processor, bytes] = parsePortCount (value(), option);
            unit.disconnectAfterBytes (processor, bytes);
        }
        else if (option == "--unplug-after-image")
        {
            const auto [processor, images] = parsePortCount (value(), option);
            // The count is clamped to 1000000 before it is narrowed to int, so a huge N cannot
            // wrap negative.
            unit.disconnectAfterImages (processor, (int) std::min<uint64_t> (images, 1000000));
        }
        else if (option == "--stall-after")
            std::tie (options.stallProcessor, options.stallAfterBytes) = parsePortCount (value(), option);
        else if (option == "--silent")
            unit.setAnswersIdentityRequests (processorForKeyword (value()), false);
        else if (option == "--restart-after-update")
            options.restartAfterUpdate = true;
        else if (option == "--restart-settle")
            options.settleTime = std::chrono::milliseconds (parseNumber (value(), 10, 3600000, option));
        else if (option == "--restart-away")
            options.awayTime = std::chrono::milliseconds (parseNumber (value(), 10, 3600000, option));
        else if (option == "--update-mode-off")
            options.offTime = std::chrono::milliseconds (parseNumber (value(), 10, 3600000, option));
        else if (option == "--update-mode-gap")
            options.portGap = std::chrono::milliseconds (parseNumber (value(), 10, 3600000, option));
        else if (option == "--update-mode-silent")
            unit.setUpdateModeReplies (SimulatedZarvik::UpdateModeReplies::silent);
        else if (option == "--update-mode-no-inputs")
            unit.setUpdateModeReplies (SimulatedZarvik::UpdateModeReplies::noInputs);
        else if (option == "--start-in-update-mode")
            options.startInUpdateMode = true;
        else if (option == "--drop-buffer" || option == "--alter-buffer")
        {
            const auto [processor, nth] = parsePortCount (value(), option);
            unit.damageBuffer (processor, nth, option == "--drop-buffer" ? SimulatedZarvik::BufferDamage::dropped : SimulatedZarvik::BufferDamage::altered);
        }
        else if (option == "--images")
            options.imagesToReceive = (int) parseNumber (value(), 10, 1000000, option);
        else if (option == "--package")
            options.packageFolder = value();
        else if (option == "--client-name")
            options.clientName = value();
        else if (option == "--from-wine")
            options.fromWine = true;
        else if (option == "--quiet")
            options.quiet = true;
        else if (option == "--verbose")
            options.verbose = true;
        else
            usageError ("unknown option '" + option + "'");
    }

    return options;
}

// --images counts only complete images, while the verbose output counts every image, complete or
// not.
int totalImages (const SimulatedZarvik& unit, bool completeOnly)
{
    int count = 0;

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        for (const auto& image : unit.getImages (p))
            count += (! completeOnly || image.complete) ? 1 : 0;

    return count;
}

// One line per update: bytes per port and how far the image under way has got,
// measured against the package image expected next on that port.
std::string progressLine (const SimulatedZarvik& unit, const std::vector<SimReport::PackageImage>& package)
{
    std::string line;

    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        const auto stats = unit.getStatistics (p);
        const auto images = unit.getImages (p);
        line += (p > 0 ? "  " : "") + SimulatedZarvik::getPortName (p).substr (7) + " " + std::to_string (stats.bytesReceived);

        if (! unit.isReceivingImage (p))
            continue;

        // The sizes of this port's package images, in the order the package lists them. The image
        // under way is the one at index done.
        std::vector<size_t> expected;

        for (const auto& image : package)
            if (image.processor == p)
                expected.push_back (image.size);

        const auto done = images.size();
        uint64_t finished = 0;

        for (const auto& image : images)
            finished += image.bytes.size();

        // With more images received than the package holds for the port, no percentage is shown.
        if (done < expected.size())
        {
            // Bytes of the image under way: all bytes received, less those held by recorded images
            // and those counted as stray. As an example, with expected sizes 100000 and 50000, one
            // finished image of 100000 bytes and 125000 received, this is 25000, shown as "
            // (50.0%)".
            const auto current = (double) (stats.bytesReceived - finished - stats.strayBytes);
            char percent[16];
            std::snprintf (percent, sizeof (percent), " (%.1f%%)", 100.0 * current / (double) expected[done]);
            line += percent;
        }
    }

    return line;
}
}

// Everything the unit needs is set before the AlsaSequencerUnit is made. Its constructor reads
// offersInputs and starts the reader thread at once.
int main (int argc, char** argv)
{
    SimulatedZarvik unit;
    const auto options = parseOptions (argc, argv, unit);
    std::vector<SimReport::PackageImage> package;

    try
    {
        package = options.packageFolder.empty() ? SimReport::packageImages() : SimReport::packageImagesIn (options.packageFolder);
    }
    catch (const std::runtime_error& e)
    {
        // A package folder that cannot be read ends the program with the usage-error status 2.
        usageError (std::string ("--package: ") + e.what());
    }

    // What a restart judges: after --restart-after-update, and always after
    // the update mode, which it leaves by a restart.
    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
    {
        std::vector<std::vector<uint8_t>> expected;

        for (const auto& image : package)
            if (image.processor == p)
                expected.emplace_back (image.data, image.data + image.size);

        unit.setExpectedImages (p, std::move (expected));
        unit.setVersionAfterUpdate (p, versionAfterUpdate (p));
    }

    unit.setRestartTimes (options.settleTime, options.awayTime);
    unit.setUpdateModeTimes (options.offTime, options.portGap);

    if (options.restartAfterUpdate)
        unit.setRestartAfterUpdate (true);

    // Before the ports are made, so that they are made as the update mode has them.
    if (options.startInUpdateMode)
        unit.startInUpdateMode();

    // Installed before the ports exist. From here on, Ctrl+C ends through the loop, so a report is
    // always printed.
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    std::signal (SIGUSR1, requestUpdateMode);

    std::unique_ptr<AlsaSequencerUnit> host;

    try
    {
        host = std::make_unique<AlsaSequencerUnit> (unit, options.clientName, options.fromWine);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "zarvik-sim: %s\n", e.what());
        // Status 3 means the sequencer, its ports or the wake-up pipe could not be set up.
        return 3;
    }

    // The reader is already running, but the check uses the port's total bytes received, so bytes
    // that arrived before this call still count toward N.
    if (options.stallProcessor >= 0)
        host->stopReadingAfterBytes (options.stallProcessor, options.stallAfterBytes);

    TerminalKeys keys;

    if (! options.quiet)
        std::printf ("zarvik-sim: ALSA client %d \"%s\" with ports \"Zarvik Control\", \"Zarvik Audio\", \"Zarvik Graphics\"%s\n%s",
                     host->getClientId(),
                     options.clientName.c_str(),
                     unit.offersInputs() ? "" : " (writable only)",
                     keys.isUsable() ? "zarvik-sim: press u to switch the unit off into its update mode\n" : "");

    std::fflush (stdout);
    // On a terminal, the progress line is rewritten in place with a carriage return. newLine then
    // ends that line before any event message is printed.
    const bool terminal = isatty (STDOUT_FILENO) != 0;
    const auto newLine = terminal ? "\n" : "";
    auto lastProgress = std::chrono::steady_clock::now();
    int reportedRequests = 0, reportedImages = 0;
    size_t reportedLeaves = 0, reportedReturns = 0, reportedSwitches = 0, reportedArrivals = 0;
    std::vector<int> reportedFaults; // how often each fault had come when last told
    bool reportedUnplug = false, reportedStall = false;

    // All reporting happens here every 50 ms. The reader thread and the unit go on independently
    // between ticks.
    while (! stopRequested)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

        // Either case of u counts, and every other key typed is discarded.
        if (const auto typed = keys.read(); typed.find_first_of ("uU") != std::string::npos)
            updateModeRequested = true;

        if (updateModeRequested.exchange (false))
            unit.switchOffIntoUpdateMode();

        if (options.verbose)
        {
            int requests = 0;

            for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
                requests += unit.getStatistics (p).identityRequests;

            if (requests != reportedRequests)
                std::printf ("identity requests answered: %d\n", reportedRequests = requests);

            if (const auto images = totalImages (unit, false); images != reportedImages)
                std::printf ("images received: %d\n", reportedImages = images);
        }

        // A restart or a switch into the update mode is under way from the
        // moment the unit records it until its ports are back, so its leaving
        // is no unplugging. The state of the ports is taken first.
        const auto plugged = host->isPlugged();
        // The unit keeps lists of restarts and switches. The reported counters are indices into
        // them, so each record is told once.
        const auto restarts = unit.getRestarts();
        const auto switches = unit.getUpdateModeSwitches();

        // One message whenever the list has grown, however many restarts were added since the last
        // tick.
        if (restarts.size() > reportedLeaves && ! options.quiet)
            std::printf ("%srestarting after the update: the ports are gone\n", newLine);

        reportedLeaves = restarts.size();

        // At most one return is told per tick, and only once the oldest untold restart is back and
        // the ports are plugged.
        if (reportedReturns < restarts.size() && restarts[reportedReturns].back && plugged)
        {
            if (! options.quiet)
                std::printf ("%sback as ALSA client %d: %s\n", newLine, host->getClientId(), versionsText (restarts[reportedReturns]).c_str());

            ++reportedReturns;
        }

        for (; reportedSwitches < switches.size(); ++reportedSwitches)
            if (switches[reportedSwitches].switchedOff && ! options.quiet)
                std::printf ("%sswitched off: coming back in update mode\n", newLine);

        // A switch overtaken by another one never comes back.
        while (reportedArrivals < switches.size() && (switches[reportedArrivals].back || reportedArrivals + 1 < switches.size()))
        {
            if (switches[reportedArrivals].back && ! options.quiet)
                std::printf ("%sin update mode: ALSA client %d, waiting for the firmware\n", newLine, host->getClientId());

            // The index passes a switch that came back or one followed by a newer switch. It stays
            // only on the newest switch while that one is still away.
            ++reportedArrivals;
        }

        // True while the newest switch has not come back. Its ports being gone is then no
        // unplugging.
        const auto switching = reportedArrivals < switches.size();
        const auto faults = unit.getUpdateModeFaults();
        // New entries start at 0, so a newly listed fault is told at its first count.
        reportedFaults.resize (faults.size());

        for (size_t i = 0; i < faults.size(); ++i)
        {
            // Told only when the count has grown since the last tick, and the current total is
            // shown.
            if (faults[i].count > reportedFaults[i] && ! options.quiet)
                std::printf ("%supdate-mode fault on %s: %s (%d so far)\n",
                             newLine,
                             SimulatedZarvik::getPortName (faults[i].processor).c_str(),
                             faults[i].what.c_str(),
                             faults[i].count);

            reportedFaults[i] = faults[i].count;
        }

        // Told at most once, because reportedUnplug is never reset, even if the ports later come
        // back and go again.
        if (! plugged && reportedReturns == restarts.size() && ! switching && ! reportedUnplug && ! options.quiet)
        {
            std::printf ("%sunplugged: the ports are gone\n", newLine);
            reportedUnplug = true;
        }

        if (host->isStalled() && ! reportedStall && ! options.quiet)
        {
            std::printf ("%sstalled: nothing more is read\n", newLine);
            reportedStall = true;
        }

        const auto now = std::chrono::steady_clock::now();

        // Every 250 ms on a terminal, and every 5 s otherwise, so a log file is not flooded.
        if (! options.quiet && now - lastProgress > std::chrono::milliseconds (terminal ? 250 : 5000))
        {
            lastProgress = now;
            std::printf (terminal ? "\r%s   " : "%s\n", progressLine (unit, package).c_str());
        }

        std::fflush (stdout);

        // An imagesToReceive of 0 means no limit. Only complete images count toward it.
        if (options.imagesToReceive > 0 && totalImages (unit, true) >= options.imagesToReceive)
            break;
    }

    // Read before the reset, which destroys the host: that detaches it from the unit and joins the
    // reader, so nothing more arrives while the report is collected.
    const auto overruns = host->getOverruns();
    host.reset();

    // A transfer still under way at the end was cut short.
    for (int p = 0; p < SimulatedZarvik::numProcessors; ++p)
        unit.abandonTransfer (p);

    // Images are judged against the package images loaded above, either the built-in test firmware
    // or the --package folder.
    const auto results = SimReport::collect (unit, package);
    std::printf ("%s\nzarvik-sim report\n%s", terminal && ! options.quiet ? "\n" : "", SimReport::format (results).c_str());

    const auto switches = unit.getUpdateModeSwitches();

    // The restart section appears with --restart-after-update, or after any switch into the update
    // mode, which always ends in a restart.
    if (options.restartAfterUpdate || ! switches.empty())
        std::printf ("%s", SimReport::formatRestarts (unit.getRestarts(), switches).c_str());

    if (overruns > 0)
        std::printf ("The sequencer dropped incoming events %d time(s): images under way then were corrupted\n", overruns);

    // Status 0 needs every result intact and no dropped events. Anything else gives 1.
    return SimReport::allIntact (results) && overruns == 0 ? 0 : 1;
}
