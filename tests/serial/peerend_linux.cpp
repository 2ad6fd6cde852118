// The peer's end of a pseudo-terminal pair on Linux: the device opened
// without waiting.
#include "serialtestkit.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace serialtest {

PeerEnd::PeerEnd(const QString& path) : m_handle(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) { }

PeerEnd::~PeerEnd()
{
    if (ok())
        ::close(static_cast<int>(m_handle));
}

bool PeerEnd::ok() const { return m_handle >= 0; }

void PeerEnd::write(const Bytes& bytes)
{
    ASSERT_EQ(::write(static_cast<int>(m_handle), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::size_t PeerEnd::readSome(std::uint8_t* data, std::size_t size)
{
    const ssize_t got = ::read(static_cast<int>(m_handle), data, size);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

} // namespace serialtest
