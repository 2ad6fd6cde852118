/*
 * Helpers shared by the serial tests. errorOf turns a thrown device error into its text, spin and
 * readUntil both run on tavtest::waitFor, and PeerEnd::drain collects the peer's bytes until a
 * quiet spell.
 */
#include "serialtestkit.h"

#include "serial/edeviceerror.h"

#include <thread>

namespace serialtest {

std::string errorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const tav::EDeviceError& e) {
        return e.what();
    }
    return "(no error)";
}

void spin(std::chrono::milliseconds d)
{
    // The condition never holds, so waitFor runs for the whole of d.
    tavtest::waitFor([] { return false; }, d);
}

Bytes readUntil(tav::SerialPort& port, std::size_t count, std::chrono::milliseconds limit)
{
    Bytes got;
    tavtest::waitFor([&] {
        const Bytes more = port.readAll();
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= count;
    }, limit);
    return got;
}

Bytes PeerEnd::drain(std::chrono::milliseconds quiet)
{
    Bytes out;
    auto last = std::chrono::steady_clock::now();
    // Each arrival restarts the quiet window: with quiet 100ms and bytes at 0 and 60ms it returns
    // at about 160ms, and with none at all it returns empty after 100ms.
    while (std::chrono::steady_clock::now() - last < quiet) {
        std::uint8_t buf[4096];
        if (const std::size_t got = readSome(buf, sizeof buf); got > 0) {
            out.insert(out.end(), buf, buf + got);
            last = std::chrono::steady_clock::now();
        } else {
            std::this_thread::sleep_for(2ms);
        }
    }
    return out;
}

} // namespace serialtest
