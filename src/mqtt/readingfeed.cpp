/*
 * Turns each reading into JSON text, stamped with the next queue number and the local time,
 * appends it to the queue on disk, and wakes the link's thread to send it. The queue is built
 * before the link, which holds a reference to it.
 */
#include "mqtt/readingfeed.h"

#include "mqtt/readingpayload.h"

#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace tav {

std::string isoLocalTimeNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The offset from UTC is in whole minutes. For example, -330 prints as "-05:30": the sign
    // comes first, then 330/60 = 5 and 330%60 = 30.
    const int offset = now.offsetFromUtc() / 60;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", d.year(), d.month(), d.day(),
        t.hour(), t.minute(), t.second(), t.msec(), offset < 0 ? '-' : '+', std::abs(offset) / 60,
        std::abs(offset) % 60);
    return buf;
}

ReadingFeed::ReadingFeed(FeedSettings settings)
    : m_settings(std::move(settings))
    , m_queue(m_settings.queueDir, m_settings.queueMax)
    , m_link(m_settings.link, m_queue)
{
}

ReadingFeed::~ReadingFeed() { m_link.stop(std::chrono::milliseconds(0)); }

void ReadingFeed::start(MqttLink::EventHandler onEvent) { m_link.start(std::move(onEvent)); }

void ReadingFeed::publish(float value, std::optional<float> value2)
{
    const std::string time = isoLocalTimeNow();
    readingPayload({ m_queue.nextSeq(), time, value, value2, m_settings.unit }, m_payload);
    m_queue.append(m_payload);
    m_link.wake();
}

void ReadingFeed::stop(std::chrono::milliseconds drainTimeout) { m_link.stop(drainTimeout); }

} // namespace tav
