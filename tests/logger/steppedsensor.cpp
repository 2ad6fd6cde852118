#include "steppedsensor.h"

#include "core/crc16.h"
#include "core/polltick.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace tavtest {

SteppedSensor::SteppedSensor()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128];
    if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0
        || ::ptsname_r(m_master, name, sizeof name) != 0) {
        m_error = QStringLiteral("cannot make a pseudo-terminal: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    // Raw from the start, so nothing the logger sends before it has set the
    // line up is echoed or translated; the settings stay with the pair.
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        termios t {};
        if (::tcgetattr(slave, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
        ::close(slave);
    }
    m_device = QString::fromLocal8Bit(name);
}

SteppedSensor::~SteppedSensor()
{
    if (m_master >= 0)
        ::close(m_master);
}

int SteppedSensor::requests()
{
    // EIO while no one has the slave open, EAGAIN when nothing waits.
    char buf[512];
    ssize_t n;
    while ((n = ::read(m_master, buf, sizeof buf)) > 0)
        m_received.append(buf, n);
    const QByteArray request(
        reinterpret_cast<const char*>(tav::ReadRequest.data()), static_cast<qsizetype>(tav::ReadRequest.size()));
    qsizetype at;
    while ((at = m_received.indexOf(request)) >= 0) {
        m_received.remove(0, at + request.size());
        ++m_requests;
    }
    return m_requests;
}

bool SteppedSensor::answer(std::uint16_t raw)
{
    std::vector<std::uint8_t> frame { 0x01, 0x03, 0x02, static_cast<std::uint8_t>(raw >> 8),
        static_cast<std::uint8_t>(raw & 0xFF) };
    const auto crc = tav::CalcCRC16(frame);
    frame.insert(frame.end(), crc.begin(), crc.end());
    return ::write(m_master, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
}

} // namespace tavtest
