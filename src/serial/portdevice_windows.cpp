// The serial port's side of Windows: COMn names opened as \\.\COMn, the
// ports listed under HARDWARE\DEVICEMAP\SERIALCOMM, the Win32 communications
// API (DCB, COMMTIMEOUTS, ClearCommError, PurgeComm) and the system's error
// texts (FormatMessageW) in the user's language.
//
// Nothing here waits for the device: reads return at once (read timeouts
// MAXDWORD/0/0) and ClearCommError tells how many bytes are queued. Waiting
// for comm events (WaitCommEvent) is left alone on purpose: the tick polls,
// and overlapped waits never complete on some emulated ports (wine's).
#include "serial/portdevice.h"

#include "serial/serialport.h"

#include <QRegularExpression>

#include <windows.h>

#include <algorithm>
#include <vector>

namespace tav::portdevice {
namespace {

HANDLE handleOf(Handle device) { return reinterpret_cast<HANDLE>(device); }

// How long one WriteFile may wait for room in the driver's queue before it
// returns what it took; SerialPort::send keeps trying up to its own limit.
constexpr DWORD kWriteWaitMs = 10;

bool applyLineSettings(HANDLE h)
{
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb))
        return false;
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(h, &dcb))
        return false;
    // What the driver holds now, read back.
    DCB now {};
    now.DCBlength = sizeof now;
    if (!::GetCommState(h, &now) || now.BaudRate != CBR_9600 || now.ByteSize != 8 || now.Parity != NOPARITY
        || now.StopBits != ONESTOPBIT || now.fOutxCtsFlow || now.fOutxDsrFlow || now.fOutX || now.fInX
        || now.fRtsControl == RTS_CONTROL_HANDSHAKE || now.fDtrControl == DTR_CONTROL_HANDSHAKE)
        return false;
    // DTR and RTS off. A port without modem-control lines (a virtual one)
    // refuses these, which is not a failure.
    ::EscapeCommFunction(h, CLRDTR);
    ::EscapeCommFunction(h, CLRRTS);
    COMMTIMEOUTS timeouts {};
    timeouts.ReadIntervalTimeout = MAXDWORD; // with both totals 0: return at once
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = kWriteWaitMs;
    return ::SetCommTimeouts(h, &timeouts) != 0;
}

} // namespace

QString path(const QString& name)
{
    // Windows' own names: COM1 ... COM256 and any other DOS device name are
    // opened in the device namespace (\\.\COM10 and beyond have no other
    // form); a name already in that namespace is taken as it is.
    if (name.startsWith(QLatin1String("\\\\.\\")) || name.startsWith(QLatin1String("\\\\?\\")))
        return name;
    return QStringLiteral("\\\\.\\") + name;
}

QStringList availableNames()
{
    // Every serial port driver enters its ports here: value data "COMn".
    QStringList names;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key)
        == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            wchar_t value[256];
            DWORD valueSize = static_cast<DWORD>(std::size(value));
            wchar_t data[256];
            DWORD dataSize = sizeof data - sizeof(wchar_t);
            DWORD type = 0;
            const LONG rc = ::RegEnumValueW(key, i, value, &valueSize, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataSize);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                continue;
            data[dataSize / sizeof(wchar_t)] = L'\0';
            names << QString::fromWCharArray(data);
        }
        ::RegCloseKey(key);
    }
    // COM1, COM2, ..., COM10: by number, not by text.
    static const QRegularExpression com(QRegularExpression::anchoredPattern(QStringLiteral("COM([0-9]+)")));
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const auto ma = com.match(a);
        const auto mb = com.match(b);
        if (ma.hasMatch() && mb.hasMatch())
            return ma.captured(1).toULongLong() < mb.captured(1).toULongLong();
        return ma.hasMatch() > mb.hasMatch() || (ma.hasMatch() == mb.hasMatch() && a < b);
    });
    names.removeDuplicates();
    return names;
}

OpenResult open(const QString& path, Handle& device)
{
    device = kNoDevice;
    // No sharing: a port another program holds fails here (access denied).
    const std::wstring wide = path.toStdWString();
    const HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return OpenResult::CannotOpen;
    // A file or a device that is no serial port has no comm state.
    DCB probe {};
    probe.DCBlength = sizeof probe;
    if (::GetFileType(h) != FILE_TYPE_CHAR || !::GetCommState(h, &probe)) {
        ::CloseHandle(h);
        return OpenResult::CannotOpen;
    }
    // The driver's queues at the sizes SerialPort counts with (a request only:
    // a driver may keep its own).
    ::SetupComm(h, SerialPort::kInputSize, SerialPort::kOutputSize);
    if (!applyLineSettings(h)) {
        ::CloseHandle(h);
        return OpenResult::SettingsRefused;
    }
    ::PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    DWORD errors = 0;
    ::ClearCommError(h, &errors, nullptr);
    device = reinterpret_cast<Handle>(h);
    return OpenResult::Opened;
}

void close(Handle device)
{
    if (device != kNoDevice)
        ::CloseHandle(handleOf(device));
}

int inputWaiting(Handle device, int& count)
{
    count = 0;
    DWORD errors = 0; // line errors (overrun, framing) are cleared; a bad frame fails its CRC
    COMSTAT status {};
    if (!::ClearCommError(handleOf(device), &errors, &status))
        return static_cast<int>(::GetLastError());
    count = static_cast<int>(std::min<DWORD>(status.cbInQue, 0x7fffffff));
    return 0;
}

int outputQueued(Handle device, int& count)
{
    count = 0;
    DWORD errors = 0;
    COMSTAT status {};
    if (!::ClearCommError(handleOf(device), &errors, &status))
        return static_cast<int>(::GetLastError());
    count = static_cast<int>(std::min<DWORD>(status.cbOutQue, 0x7fffffff));
    return 0;
}

int readSome(Handle device, std::uint8_t* data, std::size_t size, std::size_t& got)
{
    got = 0;
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 0x10000000));
    if (!::ReadFile(handleOf(device), data, want, &n, nullptr))
        return static_cast<int>(::GetLastError());
    got = n;
    return 0;
}

int writeSome(Handle device, const std::uint8_t* data, std::size_t size, std::size_t& wrote)
{
    wrote = 0;
    DWORD n = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 0x10000000));
    // A write that timed out took what it could: success with fewer bytes.
    if (!::WriteFile(handleOf(device), data, want, &n, nullptr) && ::GetLastError() != ERROR_TIMEOUT)
        return static_cast<int>(::GetLastError());
    wrote = n;
    return 0;
}

void waitForInput(Handle, int ms) { ::Sleep(static_cast<DWORD>(std::max(ms, 0))); }

bool isDeviceGone(int error)
{
    // What a port whose device went away answers: a pulled USB adapter's
    // driver says access denied, bad command, general failure, device not
    // connected or removed; an emulated port whose far end closed says not
    // ready. The handle stays useless afterwards, so the port is closed.
    switch (static_cast<DWORD>(error)) {
    case ERROR_ACCESS_DENIED:
    case ERROR_BAD_COMMAND:
    case ERROR_GEN_FAILURE:
    case ERROR_NOT_READY:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_OPERATION_ABORTED:
    case ERROR_FILE_NOT_FOUND:
        return true;
    default:
        return false;
    }
}

QString errorText(int error)
{
    // Language 0: the user's language, falling back as the system does.
    wchar_t* text = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER
                                         | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&text), 0,
                                     nullptr);
    QString out = n > 0 && text ? QString::fromWCharArray(text, static_cast<int>(n)).trimmed() : QString();
    if (text)
        ::LocalFree(text);
    return out.isEmpty() ? QStringLiteral("Unknown error %1").arg(error) : out;
}

} // namespace tav::portdevice
