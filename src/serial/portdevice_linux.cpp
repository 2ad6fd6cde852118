// The serial port's side of Linux: device paths under /dev, the flock on top
// of QSerialPort's UUCP lock file and TIOCEXCL, termios and modem-control
// ioctls, FIONREAD and TIOCOUTQ, and errno with strerror's texts.
#include "serial/portdevice.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tav::portdevice {

QString path(const QString& name)
{
    // A name beginning with "/" is a path; "COMn" (n >= 1) is /dev/ttyS(n-1),
    // the same port under its Windows name; any other name is /dev/<name>.
    if (name.startsWith(QLatin1Char('/')))
        return name;
    static const QRegularExpression com(QRegularExpression::anchoredPattern(QStringLiteral("COM([1-9][0-9]{0,8})")));
    if (const auto m = com.match(name); m.hasMatch())
        return QStringLiteral("/dev/ttyS%1").arg(m.captured(1).toULongLong() - 1);
    return QStringLiteral("/dev/") + name;
}

QStringList stableNames()
{
    // udev's names that survive replugging and renumbering.
    QStringList names;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString& entry : byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names << QStringLiteral("serial/by-id/") + entry;
    return names;
}

bool isPortDevice(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool lockExclusively(Handle device)
{
    // QSerialPort takes the device's UUCP lock file and sets TIOCEXCL. But
    // TIOCEXCL does not hold back a privileged opener, and programs that lock
    // with flock (pyserial's exclusive mode, for one) do not look at lock
    // files: take the flock as well, and give up when someone else holds it.
    return ::flock(device, LOCK_EX | LOCK_NB) == 0;
}

bool confirmLineSettings(Handle device)
{
    // What the device holds now, read back: 9600 bit/s (an input speed of 0
    // means "as output"), 8N1, no RTS/CTS and no XON/XOFF.
    termios tio {};
    const bool lineSettings = ::tcgetattr(device, &tio) == 0 && ::cfgetospeed(&tio) == B9600
        && (::cfgetispeed(&tio) == B9600 || ::cfgetispeed(&tio) == B0) && (tio.c_cflag & CSIZE) == CS8
        && (tio.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (tio.c_iflag & (IXON | IXOFF)) == 0;
    if (!lineSettings)
        return false;
    // A pseudo-terminal has no modem-control lines and refuses TIOCMGET.
    int lines = 0;
    if (::ioctl(device, TIOCMGET, &lines) != 0)
        return true;
    int off = TIOCM_DTR | TIOCM_RTS;
    return ::ioctl(device, TIOCMBIC, &off) == 0;
}

int inputWaiting(Handle device, int& count)
{
    count = 0;
    return ::ioctl(device, FIONREAD, &count) < 0 ? errno : 0;
}

int outputQueued(Handle device, int& count)
{
    count = 0;
    return ::ioctl(device, TIOCOUTQ, &count) < 0 ? errno : 0;
}

int readSome(Handle device, std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    const ssize_t n = ::read(device, data, size);
    if (n > 0) {
        got = static_cast<std::size_t>(n);
        return 0;
    }
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : errno;
    // End of file on a terminal is a hang-up; FIONREAD then tells why.
    int waiting = 0;
    return inputWaiting(device, waiting);
}

int writeSome(Handle device, const std::uint8_t* data, std::size_t size, std::size_t& wrote)
{
    wrote = 0;
    const ssize_t n = ::write(device, data, size);
    if (n >= 0) {
        wrote = static_cast<std::size_t>(n);
        return 0;
    }
    return errno == EAGAIN || errno == EINTR ? 0 : errno;
}

void waitForInput(Handle device, int ms)
{
    pollfd p { device, POLLIN, 0 };
    ::poll(&p, 1, ms);
}

bool isDeviceGone(int error)
{
    // A hung-up terminal (the far end of a pseudo-terminal closed, a USB
    // adapter pulled) answers EIO; a removed device ENXIO or ENODEV.
    return error == EIO || error == ENXIO || error == ENODEV;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace tav::portdevice
