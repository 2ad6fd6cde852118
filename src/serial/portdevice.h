#pragma once
// What the serial port needs of the operating system: the device a typed
// name stands for, the names of the ports present, opening a device
// exclusively with the line settings applied, and reading and writing the
// open device without waiting. Internal to the serial component; one file
// per system implements it (portdevice_linux.cpp, portdevice_windows.cpp),
// chosen in the component's CMakeLists.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace tav::portdevice {

// The open device: a file descriptor on Linux, a HANDLE on Windows.
using Handle = std::intptr_t;
inline constexpr Handle kNoDevice = -1;

// The device a typed port name stands for (SerialPort::devicePath).
QString path(const QString& name);
// Names of the serial ports present, as they can be typed.
QStringList availableNames();

enum class OpenResult {
    Opened,
    // No such device, not a serial device, access denied, or held by
    // another opener.
    CannotOpen,
    // The device refused the line settings; it is closed again.
    SettingsRefused,
};
// Opens the device at `path` for reading and writing, exclusively against
// other openers, at 9600 bit/s, 8 data bits, no parity, one stop bit, no
// handshake, with DTR and RTS off where it has modem-control lines, and both
// queues discarded. `device` is the open device when Opened, kNoDevice
// otherwise.
OpenResult open(const QString& path, Handle& device);
// Closes the device and releases its locks.
void close(Handle device);

// The functions below return 0 or the system's error number.

// Bytes in the receive queue.
int inputWaiting(Handle device, int& count);
// Bytes in the send queue, not yet on the line.
int outputQueued(Handle device, int& count);
// Reads up to `size` bytes without waiting; `got` is 0 when none are there.
// A hung-up device reports the error that says why.
int readSome(Handle device, std::uint8_t* data, std::size_t size, std::size_t& got);
// Writes up to `size` bytes without waiting long; `wrote` is 0 when the send
// queue takes none.
int writeSome(Handle device, const std::uint8_t* data, std::size_t size, std::size_t& wrote);
// Waits at most `ms` milliseconds for input.
void waitForInput(Handle device, int ms);

// True when `error` says the device itself is gone (adapter unplugged, far
// end of a pseudo-terminal closed).
bool isDeviceGone(int error);
// The system's own text for `error`, in the user's language where the
// system has one.
QString errorText(int error);

} // namespace tav::portdevice
