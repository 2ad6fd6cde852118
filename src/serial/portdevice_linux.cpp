// The serial port's side of Linux: device paths under /dev, the port names
// QSerialPortInfo and udev's serial/by-id offer, a UUCP lock file, TIOCEXCL
// and an flock against other openers, termios and modem-control ioctls,
// FIONREAD and TIOCOUTQ, and errno with strerror's texts.
#include "serial/portdevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tav::portdevice {
namespace {

// The UUCP lock files of the open devices, by descriptor: minicom, picocom
// and QSerialPort look for LCK..<name> in the first lock folder they can
// write, and stay away while it names a running process.
std::mutex lockFilesMutex;
std::map<Handle, std::unique_ptr<QLockFile>> lockFiles;

std::unique_ptr<QLockFile> takeUucpLock(const QString& path)
{
    QString name = path.startsWith(QLatin1String("/dev/")) ? path.mid(5) : path;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    for (const char* dir : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp", "/var/tmp",
                            "/var/lock/lockdev", "/run/lock"}) {
        const QFileInfo info(QString::fromLatin1(dir));
        if (!info.isDir() || !info.isWritable())
            continue;
        auto lock = std::make_unique<QLockFile>(info.filePath() + QStringLiteral("/LCK..") + name);
        lock->setStaleLockTime(0); // stale when its process is gone, never by age
        return lock->tryLock() ? std::move(lock) : nullptr;
    }
    return std::make_unique<QLockFile>(QString()); // no lock folder: nothing to respect
}

bool isCharacterDevice(const QString& path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Applies 9600 8N1 without handshake, raw, reads that never wait, and reads
// it back: true when the device holds it.
bool applyLineSettings(int fd)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNBRK);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, B9600) != 0 || ::cfsetospeed(&tio, B9600) != 0 || ::tcsetattr(fd, TCSANOW, &tio) != 0)
        return false;
    // tcsetattr succeeds when any part of the change took: read back what
    // the device holds (an input speed of 0 means "as output").
    termios now {};
    return ::tcgetattr(fd, &now) == 0 && ::cfgetospeed(&now) == B9600
        && (::cfgetispeed(&now) == B9600 || ::cfgetispeed(&now) == B0) && (now.c_cflag & CSIZE) == CS8
        && (now.c_cflag & (PARENB | CSTOPB | CRTSCTS)) == 0 && (now.c_iflag & (IXON | IXOFF)) == 0;
}

// DTR and RTS off; a pseudo-terminal has no modem-control lines and refuses
// TIOCMGET, which is not a failure.
bool modemLinesOff(int fd)
{
    int lines = 0;
    if (::ioctl(fd, TIOCMGET, &lines) != 0)
        return true;
    int off = TIOCM_DTR | TIOCM_RTS;
    return ::ioctl(fd, TIOCMBIC, &off) == 0;
}

} // namespace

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

QStringList availableNames()
{
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    // udev's names that survive replugging and renumbering.
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QString& entry : byId.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        names << QStringLiteral("serial/by-id/") + entry;
    return names;
}

OpenResult open(const QString& path, Handle& device)
{
    device = kNoDevice;
    // Never a regular file, a directory or a pipe.
    if (!isCharacterDevice(path))
        return OpenResult::CannotOpen;
    std::unique_ptr<QLockFile> uucp = takeUucpLock(path);
    if (!uucp)
        return OpenResult::CannotOpen;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return OpenResult::CannotOpen;
    // TIOCEXCL keeps out later unprivileged openers; the flock is what
    // pyserial's exclusive mode and other flock users check, and holds back a
    // privileged opener that takes it too. tcgetattr fails on a character
    // device that is no terminal (/dev/null).
    termios probe {};
    if (::tcgetattr(fd, &probe) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return OpenResult::CannotOpen;
    }
    if (!applyLineSettings(fd) || !modemLinesOff(fd)) {
        ::close(fd);
        return OpenResult::SettingsRefused;
    }
    ::tcflush(fd, TCIOFLUSH);
    {
        const std::lock_guard<std::mutex> guard(lockFilesMutex);
        lockFiles[fd] = std::move(uucp);
    }
    device = fd;
    return OpenResult::Opened;
}

void close(Handle device)
{
    if (device == kNoDevice)
        return;
    const int fd = static_cast<int>(device);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd); // releases the flock
    const std::lock_guard<std::mutex> guard(lockFilesMutex);
    lockFiles.erase(device); // removes the lock file
}

int inputWaiting(Handle device, int& count)
{
    count = 0;
    return ::ioctl(static_cast<int>(device), FIONREAD, &count) < 0 ? errno : 0;
}

int outputQueued(Handle device, int& count)
{
    count = 0;
    return ::ioctl(static_cast<int>(device), TIOCOUTQ, &count) < 0 ? errno : 0;
}

int readSome(Handle device, std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    const ssize_t n = ::read(static_cast<int>(device), data, size);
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
    const ssize_t n = ::write(static_cast<int>(device), data, size);
    if (n >= 0) {
        wrote = static_cast<std::size_t>(n);
        return 0;
    }
    return errno == EAGAIN || errno == EINTR ? 0 : errno;
}

void waitForInput(Handle device, int ms)
{
    pollfd p { static_cast<int>(device), POLLIN, 0 };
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
