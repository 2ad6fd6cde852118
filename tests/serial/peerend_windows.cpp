// The peer's end of a pseudo-terminal pair under wine: the build machine's
// device opened through drive Z: as a port of the test's own, with reads
// that return at once.
#include "serialtestkit.h"

#include <QDir>

#include <windows.h>

namespace serialtest {

namespace {
HANDLE handleOf(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
} // namespace

PeerEnd::PeerEnd(const QString& hostPath)
    : m_handle(reinterpret_cast<std::intptr_t>(
          ::CreateFileW(QDir::toNativeSeparators(QStringLiteral("\\\\.\\Z:") + hostPath).toStdWString().c_str(),
                        GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)))
{
    COMMTIMEOUTS t { MAXDWORD, 0, 0, 0, 100 };
    if (ok())
        ::SetCommTimeouts(handleOf(m_handle), &t);
}

PeerEnd::~PeerEnd()
{
    if (ok())
        ::CloseHandle(handleOf(m_handle));
}

bool PeerEnd::ok() const { return handleOf(m_handle) != INVALID_HANDLE_VALUE; }

void PeerEnd::write(const Bytes& bytes)
{
    DWORD n = 0;
    ASSERT_TRUE(::WriteFile(handleOf(m_handle), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
    ASSERT_EQ(n, bytes.size());
}

std::size_t PeerEnd::readSome(std::uint8_t* data, std::size_t size)
{
    DWORD got = 0;
    return ::ReadFile(handleOf(m_handle), data, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
}

} // namespace serialtest
