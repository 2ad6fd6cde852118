#include "serial/serialport.h"

#include "serial/edeviceerror.h"
#include "serial/portdevice.h"
#include "netport/networkport.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <chrono>
#include <thread>

namespace tav {
namespace {

const char kReadFailed[] = "Unable to read from port.";
const char kWriteFailed[] = "Unable to write to port.";

EDeviceError systemError(const char* what, int err)
{
    return EDeviceError(QStringLiteral("%1 (error %2: %3)")
                            .arg(QString::fromUtf8(what))
                            .arg(err)
                            .arg(portdevice::errorText(err))
                            .toStdString());
}

} // namespace

SerialPort::SerialPort(QObject* parent) : QObject(parent), m_port(new QSerialPort(this))
{
    // Bytes the event loop moves into QSerialPort's buffer before a tick
    // collects them: bounded like the driver's receive queue, so a talkative
    // device on a port nobody reads holds no more than this.
    m_port->setReadBufferSize(kInputSize);
    // QSerialPort reads on its own whenever the device signals input. On a
    // hung-up terminal that signal never stops and each read fails again, so
    // the device is checked once the event loop is back (not inside
    // QSerialPort's handler, which must not see its device closed under it)
    // and closed when it is gone; the next read or send reports it.
    connect(m_port, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e == QSerialPort::ReadError || e == QSerialPort::ResourceError)
            checkDeviceGone();
    }, Qt::QueuedConnection);
}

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
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    names << portdevice::stableNames();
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
    const EDeviceError cannotOpen(QStringLiteral("Cannot open device %1").arg(m_deviceName).toStdString());
    const QString path = devicePath(m_deviceName);

    if (m_deviceName.isEmpty() || !portdevice::isPortDevice(path))
        throw cannotOpen;

    // QSerialPort applies these on opening and locks the device against other
    // openers its own way.
    m_port->setPortName(path);
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!m_port->open(QIODevice::ReadWrite))
        throw cannotOpen;
    if (!portdevice::lockExclusively(m_port->handle())) {
        m_port->close();
        throw cannotOpen;
    }
    m_open = true;
    m_lostError = 0;

    if (!portdevice::confirmLineSettings(m_port->handle())) {
        closeDevice();
        throw EDeviceError("Unable to update device control block.");
    }
    m_port->clear(QSerialPort::AllDirections);
    m_port->clearError();
}

void SerialPort::openNetwork()
{
    const auto address = parseNetworkAddress(m_deviceName.toStdString());
    if (!address)
        throw EDeviceError(QStringLiteral("Cannot open device %1").arg(m_deviceName).toStdString());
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
    m_network.reset();
    if (m_port->isOpen())
        m_port->close(); // releases the locks with the device
    m_open = false;
    m_lostError = 0;
}

void SerialPort::checkDeviceGone()
{
    if (!m_open || m_lostError != 0 || !m_port->isOpen())
        return;
    int waiting = 0;
    if (const int err = portdevice::inputWaiting(m_port->handle(), waiting); portdevice::isDeviceGone(err)) {
        m_lostError = err;
        m_port->close();
    }
}

bool SerialPort::isOpen() const
{
    return m_network ? m_network->isOpen() : m_open;
}

void SerialPort::fail(const char* what, int err)
{
    const EDeviceError error = systemError(what, err);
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
    if (m_lostError != 0)
        fail(kReadFailed, m_lostError);

    // Bytes the event loop already moved into QSerialPort's buffer came first,
    // then whatever the system holds right now.
    const QByteArray buffered = m_port->readAll();
    Bytes out(buffered.begin(), buffered.end());
    const portdevice::Handle device = m_port->handle();
    int waiting = 0;
    if (const int err = portdevice::inputWaiting(device, waiting))
        fail(kReadFailed, err);
    if (waiting <= 0)
        return out;

    // Those bytes are queued already, so this normally returns at once; bytes
    // arriving meanwhile stay queued for the next read.
    const std::size_t want = out.size() + static_cast<std::size_t>(waiting);
    QElapsedTimer clock; // monotonic
    clock.start();
    while (out.size() < want) {
        const std::size_t old = out.size();
        out.resize(want);
        std::size_t got = 0;
        const int err = portdevice::readSome(device, out.data() + old, want - old, got);
        out.resize(old + got);
        if (err != 0)
            fail(kReadFailed, err);
        if (got > 0)
            continue;
        if (clock.elapsed() > kInputTimeoutMs)
            break;
        portdevice::waitForInput(device, 1);
    }
    return out;
}

bool SerialPort::send(ByteView frame)
{
    if (!isOpen())
        throw EDeviceError("Device not opened.");
    if (m_network)
        return network([this, frame] { return m_network->send(frame); });
    if (m_lostError != 0)
        fail(kWriteFailed, m_lostError);
    const portdevice::Handle device = m_port->handle();
    QElapsedTimer clock; // monotonic
    clock.start();
    std::size_t done = 0;
    while (done < frame.size()) {
        int queued = 0;
        if (const int err = portdevice::outputQueued(device, queued))
            fail(kWriteFailed, err);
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
        if (clock.elapsed() > kOutputTimeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace tav
