#pragma once
// What the serial port needs of the operating system beyond QSerialPort: the
// device a typed name stands for, a lock against every other opener, the line
// settings read back, and reading and writing the open device without
// waiting. Internal to the serial component. portdevice_linux.cpp implements
// it for Linux; another system gets a file of its own beside it.
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace tav::portdevice {

// The open device as QSerialPort::handle() gives it (a file descriptor on
// Linux, a HANDLE on Windows).
using Handle = decltype(std::declval<const QSerialPort&>().handle());

// The device a typed port name stands for (SerialPort::devicePath).
QString path(const QString& name);
// Port names the system offers beyond QSerialPortInfo's own, as they can be
// typed (stable names such as serial/by-id/<name>).
QStringList stableNames();
// True when `path` is an existing serial device: never a regular file, a
// directory or a pipe.
bool isPortDevice(const QString& path);

// Takes a lock on the open device that other programs respect, on top of
// what QSerialPort takes; false when another opener holds it. Released with
// the device.
bool lockExclusively(Handle device);
// True when the device holds 9600 bit/s, 8 data bits, no parity, one stop
// bit and no handshake, and DTR and RTS are off where it has modem-control
// lines (switched off here); false when it refused either.
bool confirmLineSettings(Handle device);

// The functions below return 0 or the system's error number.

// Bytes in the receive queue.
int inputWaiting(Handle device, int& count);
// Bytes in the send queue, not yet on the line.
int outputQueued(Handle device, int& count);
// Reads up to `size` bytes without waiting; `got` is 0 when none are there.
// A hung-up device reports the error that says why.
int readSome(Handle device, std::uint8_t* data, std::size_t size, std::size_t& got);
// Writes up to `size` bytes without waiting; `wrote` is 0 when the send
// queue takes none.
int writeSome(Handle device, const std::uint8_t* data, std::size_t size, std::size_t& wrote);
// Waits at most `ms` milliseconds for input.
void waitForInput(Handle device, int ms);

// True when `error` says the device itself is gone (adapter unplugged, far
// end of a pseudo-terminal closed).
bool isDeviceGone(int error);
// The system's own text for `error`.
QString errorText(int error);

} // namespace tav::portdevice
