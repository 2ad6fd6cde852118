#pragma once
// A sensor the test answers for by hand: the master side of a pseudo-terminal
// whose slave the logger opens as its serial port. It counts the read
// requests that arrive and puts a reply on the line only when told, so a test
// decides when each reply travels and what it carries.
#include <QString>

#include <cstdint>

namespace tavtest {

class SteppedSensor {
public:
    SteppedSensor();
    ~SteppedSensor();
    SteppedSensor(const SteppedSensor&) = delete;
    SteppedSensor& operator=(const SteppedSensor&) = delete;

    // The slave's path, empty when the pair could not be made.
    QString device() const { return m_device; }
    QString errorText() const { return m_error; }

    // Whole read requests (01 03 00 00 00 01 84 0A) received so far.
    int requests();
    // Writes the reply of slave 1 with one register holding `raw`, in one
    // write(2): it reaches the reader as one block.
    bool answer(std::uint16_t raw);

private:
    int m_master = -1;
    QString m_device;
    QString m_error;
    QByteArray m_received;
    int m_requests = 0;
};

} // namespace tavtest
