// tavrelon-sensor: a virtual sensor on a pseudo-terminal, for trying the
// monitor and the logger without hardware.
#include "cli/commandline.h"
#include "networkserver.h"
#include "pseudoterminal.h"
#include "virtualsensor.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>
#include <poll.h>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// Written only by onSignal and read by the pseudo-terminal loop and by serveNetwork; volatile
// sig_atomic_t makes the handler's single store visible to the interrupted code.
volatile std::sig_atomic_t g_stop = 0;

// Installed for SIGINT and SIGTERM by run; both are blocked outside ppoll, so this runs only while
// the process waits.
extern "C" void onSignal(int) { g_stop = 1; }

using tav::UsageError;
using tav::addFlagOption;
using tav::addValueOption;

// Filled by parseOptions; sensor settings go to the one VirtualSensor or, with --listen, are
// copied to every network client.
struct Options {
    tav::SensorSettings sensor;
    // From --delay, 0 to 60000; added to the arrival time of each request to give its answer's due
    // time.
    int delayMs = 0;
    std::string link;
    // Empty means the pseudo-terminal is served; set means the network is served and link must be
    // empty.
    std::optional<tav::NetworkAddress> listen;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

// Printed alone on a wrong command line and in front of kHelp for --help.
const char* const kUsage = "Usage: tavrelon-sensor [--link PATH | --listen ADDRESS] [--registers 1|2] [--drop P]\n"
                           "                       [--corrupt P] [--delay MS] [--seed N] [--verbose]";

const char* const kHelp = R"(

A virtual Tavrelon sensor: creates a pseudo-terminal, prints the path of its
device on the first line of standard output (type it into the monitor's port
field or give it to tavrelon-logger --port) and answers Modbus RTU "read
holding registers" requests (function 3) as slave 1 at any baud rate, until
SIGINT or SIGTERM. Register 0 is a temperature in tenths of a degree that
swings between 20.0 and 30.0 over five minutes; register 1 swings between
-10.0 and 10.0 over two minutes (negative values sent as 65535 + value).
Every answer carries --registers registers, whatever count was asked for.

With --listen it serves the network instead of a pseudo-terminal, to any
number of clients at once, and prints the address it listens on (with the
port it got) on the first line:
  tcp://HOST:PORT           the RTU frames as they are, as a serial device
                            server in TCP server mode passes them
  modbus-tcp://HOST[:PORT]  Modbus TCP (port 502 when none is given); a
                            damaged answer goes out under a transaction id
                            that was not asked for
HOST is a name or an address (IPv6 in brackets); port 0 takes any free port.

Options:
  --link PATH      also make PATH a symbolic link to the device (replaced if
                   it is a link already, removed at the end)
  --listen ADDRESS serve tcp://HOST:PORT or modbus-tcp://HOST[:PORT]
  --registers N    registers per answer: 1 (default) or 2
  --drop P         probability (0 to 1) of leaving a request unanswered
  --corrupt P      probability (0 to 1) of an answer with a damaged CRC
  --delay MS       wait MS milliseconds before each answer
  --seed N         seed of the fault draws (default: random); one seed gives
                   one sequence of drops and damaged answers
  --verbose        one line per request on standard output: "answered V1
                   [V2]", "corrupted V1 [V2]" or "dropped"; with --listen
                   also "connected" and "closed" for each client
  -h, --help       show this text
  --version        show the version

The sensor keeps working when the monitor closes and reopens the port.
Exit status: 0 after SIGINT or SIGTERM, 1 when the pseudo-terminal or the
link cannot be made or the address cannot be listened on, 2 for a wrong
command line.
)";

// Accepts only the whole text as a number in [0, 1]: "0.25" gives 0.25, while "1.5", "0.5x" and an
// empty text raise UsageError.
double parseProbability(const std::string& name, std::string_view text)
{
    double p = -1;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), p);
    // The ptr check rejects trailing characters, and the negated comparison also rejects a parsed
    // NaN, which fails every comparison.
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || !(p >= 0 && p <= 1))
        throw UsageError(name + " needs a probability from 0 to 1, not '" + std::string(text) + "'");
    return p;
}

// Parses all of `text` as a base-10 T within [low, high]; from_chars reports result_out_of_range
// for values that do not fit T, so an oversized number is refused rather than wrapped, and "-1" is
// refused for an unsigned T.
template <class T> T parseWhole(const std::string& name, std::string_view text, T low, T high)
{
    T n {};
    const auto res = std::from_chars(text.data(), text.data() + text.size(), n);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || n < low || n > high)
        throw UsageError(name + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high)
            + ", not '" + std::string(text) + "'");
    return n;
}

Options parseOptions(int argc, char* argv[])
{
    // QCommandLineParser works on QStrings, so the arguments are converted from the local 8-bit
    // encoding first.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption help = addFlagOption(parser, "help", "h");
    const QCommandLineOption version = addFlagOption(parser, "version");
    const QCommandLineOption verbose = addFlagOption(parser, "verbose");
    const QCommandLineOption link = addValueOption(parser, "link");
    const QCommandLineOption listen = addValueOption(parser, "listen");
    const QCommandLineOption registers = addValueOption(parser, "registers");
    const QCommandLineOption drop = addValueOption(parser, "drop");
    const QCommandLineOption corrupt = addValueOption(parser, "corrupt");
    const QCommandLineOption delay = addValueOption(parser, "delay");
    const QCommandLineOption seedOption = addValueOption(parser, "seed");
    tav::parseCommandLine(parser, args);

    Options o;
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    o.verbose = parser.isSet(verbose);
    auto text = [&](const QCommandLineOption& option) { return parser.value(option).toStdString(); };
    // An empty --link value would make no link at all, so it is refused instead of ignored.
    if (parser.isSet(link)) {
        o.link = text(link);
        if (o.link.empty())
            throw UsageError("--link needs a path");
    }
    // Parsed after --link, so giving both options is refused whatever their order on the command
    // line.
    if (parser.isSet(listen)) {
        o.listen = tav::parseListenAddress(text(listen));
        if (!o.listen)
            throw UsageError("--listen needs tcp://HOST:PORT or modbus-tcp://HOST[:PORT], not '" + text(listen) + "'");
        // The link would name the slave device of a pseudo-terminal, which the network server
        // never creates.
        if (!o.link.empty())
            throw UsageError("--link names a pseudo-terminal; --listen has none");
    }
    if (parser.isSet(registers))
        o.sensor.registers = parseWhole<int>("--registers", text(registers), 1, 2);
    if (parser.isSet(drop))
        o.sensor.dropProbability = parseProbability("--drop", text(drop));
    if (parser.isSet(corrupt))
        o.sensor.corruptProbability = parseProbability("--corrupt", text(corrupt));
    if (parser.isSet(delay))
        o.delayMs = parseWhole<int>("--delay", text(delay), 0, 60'000);
    std::optional<std::uint64_t> seed;
    if (parser.isSet(seedOption))
        seed = parseWhole<std::uint64_t>("--seed", text(seedOption), 0, UINT64_MAX);
    // Without --seed, two random_device results form the 64 bits; the seed is printed at start so
    // a run can be repeated with --seed.
    o.sensor.seed
        = seed ? *seed : (static_cast<std::uint64_t>(std::random_device {}()) << 32 | std::random_device {}());
    return o;
}

// Status lines go to stderr, flushed each time, so standard output keeps only the device path and
// verbose events; several calls can build one line.
void say(const char* format, const std::string& text)
{
    std::fprintf(stderr, format, text.c_str());
    std::fflush(stderr);
}

// Points `link` at `target`; an existing symbolic link is replaced, anything
// else at that path is left alone and refused.
void makeLink(const std::string& link, const std::string& target)
{
    // lstat does not follow links, so a link pointing at a missing target is still recognised as a
    // link and replaced.
    struct stat st { };
    if (::lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            throw std::runtime_error(link + " exists and is not a symbolic link");
        if (::unlink(link.c_str()) != 0)
            throw std::runtime_error("cannot replace " + link + ": " + std::strerror(errno));
    }
    if (::symlink(target.c_str(), link.c_str()) != 0)
        throw std::runtime_error("cannot create " + link + ": " + std::strerror(errno));
}

// Removes `link` if it still points at `target` (a newer sensor may own it).
void removeLink(const std::string& link, const std::string& target)
{
    char buf[4096];
    // readlink does not terminate the text, so its length n is used; links longer than the buffer
    // are cut and then fail the comparison.
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n >= 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
        ::unlink(link.c_str());
}

// An answer frame held back until `due`, so --delay needs no blocking sleep.
struct Pending {
    SteadyClock::time_point due;
    tav::Bytes frame;
};

// Waits on the master until data, a hang-up, the next due answer or a stop
// signal. Returns the poll events (0 on timeout or signal).
short waitMaster(int fd, int timeoutMs, const sigset_t& unblocked)
{
    // Only POLLIN is asked for; POLLHUP and POLLERR are reported by poll regardless.
    pollfd pfd { fd, POLLIN, 0 };
    timespec ts {};
    timespec* tsp = nullptr;
    // A negative timeout leaves tsp null, so ppoll waits with no limit; 1500 ms becomes 1 s and
    // 500000000 ns.
    if (timeoutMs >= 0) {
        ts.tv_sec = timeoutMs / 1000;
        ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1'000'000L;
        tsp = &ts;
    }
    // ppoll installs `unblocked` for the length of the wait only, so a stop signal can interrupt
    // the wait and nothing else; the resulting EINTR is returned as 0.
    const int r = ::ppoll(&pfd, 1, tsp, &unblocked);
    return r > 0 ? pfd.revents : 0;
}

void sleepFor(int ms, const sigset_t& unblocked)
{
    // A ppoll with no descriptors is a sleep that a stop signal still cuts short.
    timespec ts { ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L };
    ::ppoll(nullptr, 0, &ts, &unblocked);
}

int run(const Options& options)
{
    // SIGINT and SIGTERM are blocked except inside ppoll, so a stop is never
    // missed between the check and the wait.
    sigset_t stopSignals, unblocked;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // The previous mask is saved into `unblocked`, and the two stop signals are then taken out of
    // that copy, giving the mask used while waiting.
    sigprocmask(SIG_BLOCK, &stopSignals, &unblocked);
    sigdelset(&unblocked, SIGINT);
    sigdelset(&unblocked, SIGTERM);
    struct sigaction sa { };
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a closed peer fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // The network path prints its own address and status line and keeps its own counters, so the
    // pseudo-terminal steps below are skipped.
    if (options.listen) {
        const tav::SensorCounters c = tav::serveNetwork({*options.listen, options.sensor, options.delayMs,
                                                            options.verbose},
            unblocked, g_stop);
        std::fprintf(stderr, "tavrelon-sensor: %llu requests, %llu answered, %llu dropped, %llu corrupted\n",
            static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.answered),
            static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.corrupted));
        return 0;
    }

    // The pseudo-terminal lives until run returns, so the slave path stays valid for removeLink at
    // the end.
    tav::PseudoTerminal pty;
    if (!options.link.empty())
        makeLink(options.link, pty.slavePath());
    // The device path is the only thing on the first line of stdout, so a script can read it.
    std::printf("%s\n", pty.slavePath().c_str());
    std::fflush(stdout);
    say("tavrelon-sensor: serving slave 1 on %s", pty.slavePath());
    if (!options.link.empty())
        say(" (link %s)", options.link);
    say(", seed %s\n", std::to_string(options.sensor.seed));

    tav::VirtualSensor sensor(options.sensor);
    // Time since this point drives registersAt, so the readings start at the same phase in every
    // run.
    const auto start = SteadyClock::now();
    std::deque<Pending> pending;
    // True once a request has arrived since the last hang-up; it keeps "closed" from being printed
    // for an opening that sent nothing.
    bool connected = false;

    while (!g_stop) {
        int timeout = -1;
        if (!pending.empty()) {
            // Rounding up keeps the wait from ending just before the answer is due: 2.3 ms left
            // becomes 3 ms; an overdue answer gives 0.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - SteadyClock::now());
            timeout = static_cast<int>(std::max<long long>(0, left.count()));
        }
        short events = waitMaster(pty.masterFd(), timeout, unblocked);
        // Checked right after the wait because the signal can only have arrived inside ppoll.
        if (g_stop)
            break;

        if (events & POLLIN) {
            std::uint8_t buf[512];
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0) {
                connected = true;
                const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
                // feed may return several answers when one read holds several requests, and none
                // when a request is still partial.
                for (auto& a : sensor.feed(tav::ByteView(buf, static_cast<std::size_t>(n)), seconds)) {
                    if (options.verbose) {
                        std::printf("%s\n", a.event.c_str());
                        std::fflush(stdout);
                    }
                    // An answer with no frame is a dropped request: it is reported but nothing is
                    // queued.
                    if (!a.frame.empty())
                        pending.push_back(
                            { SteadyClock::now() + std::chrono::milliseconds(options.delayMs), std::move(a.frame) });
                }
            } else if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) {
                // EAGAIN and EINTR only mean no data this time, and EIO is handled as a hang-up
                // below; any other read error ends the sensor with status 1.
                say("tavrelon-sensor: read failed: %s\n", std::strerror(errno));
                return 1;
            } else if (n < 0 && errno == EIO) {
                // On Linux a master read fails with EIO while no process holds the slave open, so
                // it is treated like POLLHUP.
                events |= POLLHUP;
            }
        }
        // Taken only when the wait reported a hang-up or error with no readable data.
        if ((events & (POLLHUP | POLLERR)) && !(events & POLLIN)) {
            // No one has the device open: nothing can arrive and answers
            // would go nowhere. Wait for the next opening.
            if (connected && options.verbose) {
                std::printf("closed\n");
                std::fflush(stdout);
            }
            connected = false;
            // Resetting the sensor and discarding the queue start the next opening afresh; answers
            // owed to the closed one are never written.
            sensor.reset();
            pending.clear();
            // ppoll would report the hang-up again at once, so the pause keeps the loop from
            // spinning until someone opens the device.
            sleepFor(50, unblocked);
            continue;
        }

        const auto now = SteadyClock::now();
        // Sends every answer already due, oldest first; the queue is in due order because each
        // answer gets the same delay added to a later arrival time.
        while (!pending.empty() && pending.front().due <= now) {
            const tav::Bytes& frame = pending.front().frame;
            // A short answer is a fault like any other; the monitor copes.
            [[maybe_unused]] const ssize_t w = ::write(pty.masterFd(), frame.data(), frame.size());
            // Removed whether or not the write took the whole frame.
            pending.pop_front();
        }
    }

    // Done before the summary so the link is gone by the time the process reports its end.
    if (!options.link.empty())
        removeLink(options.link, pty.slavePath());
    // Counters summed over the whole run, across every opening of the device.
    const auto& c = sensor.counters();
    std::fprintf(stderr, "tavrelon-sensor: %llu requests, %llu answered, %llu dropped, %llu corrupted\n",
        static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.answered),
        static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.corrupted));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // A UsageError leaves the parse with status 2 before any pseudo-terminal or socket is made.
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavrelon-sensor: %s\n%s\nTry 'tavrelon-sensor --help' for more.\n", e.what(), kUsage);
        return 2;
    }
    // --help is checked before --version, so with both only the help is printed.
    if (options.help) {
        std::printf("%s%s", kUsage, kHelp);
        return 0;
    }
    if (options.version) {
        std::printf("tavrelon-sensor %s\n", TAV_VERSION);
        return 0;
    }
    try {
        // run throws for a pseudo-terminal, link or listen failure; these end with status 1 after
        // a message on stderr.
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrelon-sensor: %s\n", e.what());
        return 1;
    }
}
