/*
 * Implements SerialPort over one of two back ends, chosen by the device name when opening: a local
 * device driven through the portdevice functions, or a NetworkPort held in m_network. While
 * m_network is set, every call is passed to it through network(), and m_open and m_device stay
 * unused. Failures of either back end reach callers as EDeviceError. When a failure shows the
 * device or connection is gone, the port closes itself and emits closedByDevice just before
 * throwing.
 */
#include "serial/serialport.h"

#include "serial/edeviceerror.h"
#include "serial/portdevice.h"
#include "netport/networkport.h"

#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace tav {
namespace {

const char kReadFailed[] = "Unable to read from port.";
const char kWriteFailed[] = "Unable to write to port.";

// Formats "<what> (error N: <system text>)". For example, kReadFailed with err 5 gives "Unable to
// read from port. (error 5: " followed by the system's text and ")".
EDeviceError systemError(const char* what, int err)
{
    return EDeviceError(QStringLiteral("%1 (error %2: %3)")
                            .arg(QString::fromUtf8(what))
                            .arg(err)
                            .arg(portdevice::errorText(err))
                            .toStdString());
}

} // namespace

SerialPort::SerialPort(QObject* parent) : QObject(parent) {}

SerialPort::~SerialPort()
{
    closeDevice();
}

bool SerialPort::isNetworkName(const QString& name)
{
    return tav::isNetworkName(name.toStdString());
}

void SerialPort::setDeviceName(const QString& name)
{
    if (!isOpen())
        m_deviceName = name;
}

QString SerialPort::devicePath(const QString& name)
{
    return portdevice::path(name);
}

QStringList SerialPort::availablePortNames()
{
    QStringList names = portdevice::availableNames();
    names.removeDuplicates();
    return names;
}

void SerialPort::open()
{
    if (isOpen())
        throw EDeviceError("Device is allready opened.");
    if (isNetworkName(m_deviceName)) {
        openNetwork();
        return;
    }
    // Built once so that an empty name and a refused device throw the same text. m_open is still
    // false on every throw here, so the port stays closed.
    const EDeviceError cannotOpen(QStringLiteral("Cannot open device %1").arg(m_deviceName).toStdString());
    if (m_deviceName.isEmpty())
        throw cannotOpen;
    switch (portdevice::open(devicePath(m_deviceName), m_device)) {
    case portdevice::OpenResult::Opened:
        break;
    case portdevice::OpenResult::CannotOpen:
        throw cannotOpen;
    case portdevice::OpenResult::SettingsRefused:
        throw EDeviceError("Unable to update device control block.");
    }
    m_open = true;
}

void SerialPort::openNetwork()
{
    const auto address = parseNetworkAddress(m_deviceName.toStdString());
    if (!address)
        throw EDeviceError(QStringLiteral("Cannot open device %1").arg(m_deviceName).toStdString());
    // The port is moved into m_network only after the connection succeeds. A failed connect leaves
    // m_network null and isOpen false.
    auto port = std::make_unique<NetworkPort>(*address);
    try {
        port->open(std::chrono::milliseconds(kConnectTimeoutMs));
    } catch (const NetworkPortError& e) {
        throw EDeviceError(e.what());
    }
    m_network = std::move(port);
}

template <class F> auto SerialPort::network(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const NetworkPortError& e) {
        const EDeviceError error(e.what());
        // A lost connection drops the NetworkPort, so isOpen turns false. The signal goes out
        // before the throw, as it does for a device in fail().
        if (e.lost()) {
            m_network.reset();
            emit closedByDevice();
        }
        throw error;
    }
}

void SerialPort::close()
{
    if (!isOpen())
        throw EDeviceError("Device not opened.");
    closeDevice();
}

void SerialPort::closeDevice()
{
    // Works in either mode and on a port that is already closed: portdevice::close ignores
    // kNoDevice, and reset on null does nothing. The destructor relies on this.
    m_network.reset();
    portdevice::close(m_device); // releases the locks with the device
    m_device = portdevice::kNoDevice;
    m_open = false;
}

bool SerialPort::isOpen() const
{
    // In network mode m_open is never set, so openness follows the NetworkPort, which closes
    // itself when the connection is lost.
    return m_network ? m_network->isOpen() : m_open;
}

void SerialPort::fail(const char* what, int err)
{
    const EDeviceError error = systemError(what, err);
    // Only errors that isDeviceGone recognises close the port. Other errors leave it open for the
    // next call.
    if (portdevice::isDeviceGone(err)) {
        closeDevice();
        emit closedByDevice();
    }
    throw error;
}

Bytes SerialPort::readAll()
{
    if (!isOpen())
        throw EDeviceError("Device not opened.");
    if (m_network)
        return network([this] { return m_network->readAll(); });
    // Whatever the system holds right now.
    Bytes out;
    const portdevice::Handle device = m_device;
    int waiting = 0;
    // The count is taken first and the loop reads only that many bytes, so it ends once the queued
    // bytes are in rather than chasing later arrivals.
    if (const int err = portdevice::inputWaiting(device, waiting))
        fail(kReadFailed, err);
    if (waiting <= 0)
        return out;

    // Those bytes are queued already, so this normally returns at once; bytes
    // arriving meanwhile stay queued for the next read.
    const auto want = static_cast<std::size_t>(waiting);
    QElapsedTimer clock; // monotonic
    clock.start();
    while (out.size() < want) {
        const std::size_t old = out.size();
        // The buffer grows to the wanted size before each readSome and shrinks back to what
        // arrived, so out holds only received bytes even when a read fails.
        out.resize(want);
        std::size_t got = 0;
        const int err = portdevice::readSome(device, out.data() + old, want - old, got);
        out.resize(old + got);
        if (err != 0)
            fail(kReadFailed, err);
        if (got > 0)
            continue;
        // When no byte arrives, it retries about every millisecond until kInputTimeoutMs is
        // strictly exceeded, then returns the bytes it already has.
        if (clock.elapsed() > kInputTimeoutMs)
            break;
        portdevice::waitForInput(device, 1);
    }
    return out;
}

int SerialPort::bytesWaiting()
{
    if (!isOpen())
        throw EDeviceError("Device not opened.");
    if (m_network)
        return network([this] {
            // The network count is clamped to int's maximum to fit this signature.
            return static_cast<int>(std::min<std::size_t>(m_network->bytesWaiting(), std::numeric_limits<int>::max()));
        });
    int waiting = 0;
    if (const int err = portdevice::inputWaiting(m_device, waiting))
        fail(kReadFailed, err);
    return waiting;
}

bool SerialPort::send(ByteView frame)
{
    if (!isOpen())
        throw EDeviceError("Device not opened.");
    if (m_network)
        return network([this, frame] { return m_network->send(frame); });
    const portdevice::Handle device = m_device;
    QElapsedTimer clock; // monotonic
    clock.start();
    std::size_t done = 0;
    while (done < frame.size()) {
        int queued = 0;
        if (const int err = portdevice::outputQueued(device, queued))
            fail(kWriteFailed, err);
        // Room is measured against kOutputSize. For example, with 2000 bytes queued, 48 are free,
        // so a 100-byte frame goes out as 48 bytes and then the rest once the queue drains.
        const int freeSpace = kOutputSize - queued;
        std::size_t wrote = 0;
        if (freeSpace > 0) {
            const std::size_t piece = std::min(static_cast<std::size_t>(freeSpace), frame.size() - done);
            if (const int err = portdevice::writeSome(device, frame.data() + done, piece, wrote))
                fail(kWriteFailed, err);
        }
        if (wrote > 0) {
            done += wrote;
            continue;
        }
        // The clock starts when the call begins and is never restarted, so this limit bounds the
        // whole send, not only the time since the last write.
        if (clock.elapsed() > kOutputTimeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tav
