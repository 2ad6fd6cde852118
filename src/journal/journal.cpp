#include "journal/journal.h"

#include <cstdio>

namespace tav {
namespace {

// Lines this far behind are a backlog (after a failure or a stall): they go
// on the writer's time, and the line behind them does not wait for them.
// Some two thousand lines, a few tens of microseconds to write.
constexpr std::size_t kBacklogBytes = 64 * 1024;

using Steady = std::chrono::steady_clock;

} // namespace

void Journal::Lines::consume(std::size_t n)
{
    head += n;
    if (head >= bytes.size())
        clear();
    else if (head >= 64 * 1024 && head > bytes.size() / 2) {
        bytes.erase(0, head);
        head = 0;
    }
}

void Journal::Lines::clear()
{
    // A backlog's room goes back once it is written.
    if (bytes.capacity() > (std::size_t { 1 } << 20))
        std::string().swap(bytes);
    bytes.clear();
    head = 0;
}

std::size_t Journal::Lines::dropLines(std::size_t wanted, std::size_t& lines)
{
    std::size_t cut = head;
    while (cut < bytes.size() && cut - head < wanted) {
        const std::size_t end = bytes.find("\r\n", cut);
        cut = end == std::string::npos ? bytes.size() : end + 2;
        ++lines;
    }
    const std::size_t dropped = cut - head;
    consume(dropped);
    return dropped;
}

Journal::Journal(JournalOptions options)
    : m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = steadySyncClock();
    if (!m_options.report)
        m_options.report = [](const std::string& text) {
            std::fprintf(stderr, "%s\n", text.c_str());
            std::fflush(stderr);
        };
    journalfile::prepareProcess();
    m_syncer = std::thread([this] { runSync(); });
    m_writer = std::thread([this] { runWriter(); });
}

Journal::~Journal()
{
    // The writer first: the lines it still writes are synced after it.
    {
        std::lock_guard lock(m_mutex);
        m_stopWriter = true;
    }
    m_work.notify_all();
    m_writer.join();
    {
        std::lock_guard lock(m_mutex);
        m_stopSync = true;
    }
    m_wake.notify_all();
    m_syncer.join();
}

std::filesystem::path Journal::path() const
{
    std::lock_guard lock(m_mutex);
    return m_path;
}

bool Journal::failing() const
{
    std::lock_guard lock(m_mutex);
    return m_writeFailing || m_syncFailing;
}

bool Journal::keepingUp() const
{
    std::lock_guard lock(m_mutex);
    return m_keepingUp;
}

std::size_t Journal::pendingBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size() + m_batch.size();
}

void Journal::waitUntilSettled()
{
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [this] {
        return m_started && m_tried == m_appended && !m_inWrite && !m_dirty && !m_syncing;
    });
}

void Journal::append(std::string_view line) noexcept
{
    try {
        std::unique_lock lock(m_mutex);
        // Lines that could not be written wait in memory and go first, in
        // order, as soon as writing works again: a full disk or a read-only
        // folder costs the journal nothing that it can get back.
        const std::size_t bytes = line.size() + 2;
        if (m_queue.size() + m_batch.size() + bytes > m_options.maxPendingBytes)
            dropOldest(bytes);
        const std::size_t ahead = m_queue.size() + m_batch.size();
        m_queue.bytes += line;
        m_queue.bytes += "\r\n";
        const std::uint64_t ticket = ++m_appended;
        m_work.notify_one();
        if (!m_keepingUp || ahead > kBacklogBytes)
            return;
        // The line is safe from a kill once the kernel has it: wait for
        // that, but never for a disk that has stopped answering.
        if (m_lineTried.wait_until(lock, Steady::now() + m_options.writeWait,
                                   [&] { return m_tried >= ticket; }))
            return;
        m_keepingUp = false;
        const std::string where = m_path.empty() ? m_options.dir.string() : m_path.string();
        m_options.report("journal " + where + ": a write has taken longer than "
                         + std::to_string(m_options.writeWait.count())
                         + " ms; readings wait in memory until writing is quick again");
    } catch (...) {
        // No memory for a line of some thirty bytes: the journal goes without
        // it, the window does not notice.
    }
}

void Journal::dropOldest(std::size_t room)
{
    std::size_t excess = m_queue.size() + m_batch.size() + room - m_options.maxPendingBytes;
    // The oldest lines are the writer's, unless it is writing them now.
    if (!m_inWrite)
        excess -= std::min(excess, m_batch.dropLines(excess, m_dropped));
    if (excess > 0)
        m_queue.dropLines(excess, m_dropped);
}

bool Journal::openFile()
{
    const std::filesystem::path& dir = m_options.dir;
    if (dir.empty()) {
        std::lock_guard lock(m_mutex);
        setFailure(m_writeFailing, "no place for it: " + journalfile::noStateFolder());
        return false;
    }
    journalfile::Error err = journalfile::makeFolders(dir);
    bool taken = false;
    for (int n = 1; err == 0 && n < 1000; ++n) {
        std::string name = m_options.stem;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".csv";
        const std::filesystem::path path = dir / name;
        // A run started in the same second keeps its own file.
        err = m_file.createNew(path, taken);
        if (!m_file.isOpen())
            continue;
        // Held for the whole run: another run's retention leaves the file alone.
        m_file.lockShared();
        m_size = 0;
        std::lock_guard lock(m_mutex);
        m_path = path;
        return true;
    }
    std::lock_guard lock(m_mutex);
    setFailure(m_writeFailing, "cannot create " + m_options.stem + ".csv: "
                                   + (err ? journalfile::errorText(err) : std::string("every name is taken")));
    return false;
}

journalfile::Error Journal::writeLines(std::size_t& wrote)
{
    wrote = 0;
    journalfile::Error err = 0;
    // After a torn line that could not be cut off, the next line begins on
    // a line of its own.
    for (std::size_t broken = 0; m_breakFirst;) {
        std::size_t n = 0;
        err = m_file.writeSome("\r\n" + broken, 2 - broken, n);
        if (err != 0)
            return err;
        m_size += n;
        broken += n;
        m_breakFirst = broken < 2;
    }
    // One write in the normal case. A short write means the disk or the size
    // limit ran out; the rest is tried once more for the reason (a write
    // that takes no byte always gives one).
    const char* const data = m_batch.data();
    const std::size_t size = m_batch.size();
    std::size_t done = 0;
    while (done < size) {
        std::size_t n = 0;
        err = m_file.writeSome(data + done, size - done, n);
        if (err != 0 || n == 0)
            break;
        done += n;
    }
    // The whole lines that found room stay, oldest first; the rest waits.
    // Half a line would join the next one and spoil its value when the
    // journal is loaded: cut it off again, or else begin the next line on a
    // line of its own.
    const std::size_t lastBreak = std::string_view(data, done).rfind('\n');
    wrote = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
    if (wrote < done && m_file.truncate(m_size + wrote) != 0) {
        m_breakFirst = true;
        m_size += done;
    } else {
        m_size += wrote;
    }
    return done < size ? err : 0;
}

void Journal::setFailure(bool& flag, const std::string& why)
{
    const bool wasFailing = m_writeFailing || m_syncFailing;
    flag = true;
    if (wasFailing)
        return;
    const std::string where = m_path.empty() ? m_options.dir.string() : m_path.string();
    m_options.report("journal " + where + ": " + why + "; trying again with the next reading");
}

void Journal::clearFailure(bool& flag)
{
    if (!flag)
        return;
    flag = false;
    if (m_writeFailing || m_syncFailing)
        return;
    std::string text = "journal " + m_path.string() + ": writing again";
    if (m_dropped > 0) {
        text += "; " + std::to_string(m_dropped) + " older reading(s) did not fit in the memory kept for them";
        m_dropped = 0;
    }
    m_options.report(text);
}

void Journal::runWriter()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Lines are tried when they come: after a failure, with the next
        // reading. Stopping tries once more the lines not tried yet.
        m_work.wait(lock, [this] { return m_taken < m_appended || m_stopWriter; });
        if (m_taken == m_appended)
            break;
        if (m_batch.empty())
            std::swap(m_batch, m_queue);
        else {
            m_batch.bytes.append(m_queue.data(), m_queue.size());
            m_queue.clear();
        }
        const std::uint64_t taken = m_taken = m_appended;
        m_inWrite = true;
        lock.unlock();

        if (m_options.writing)
            m_options.writing();
        const Steady::time_point began = Steady::now();
        const bool open = m_file.isOpen() || openFile();
        std::size_t wrote = 0;
        const journalfile::Error err = open ? writeLines(wrote) : 0;
        const Steady::duration took = Steady::now() - began;

        lock.lock();
        m_inWrite = false;
        m_batch.consume(wrote);
        m_tried = taken;
        if (open) {
            if (err != 0)
                setFailure(m_writeFailing, "cannot write: " + journalfile::errorText(err));
            else
                clearFailure(m_writeFailing);
            if (wrote > 0 && !m_dirty) {
                m_dirty = true;
                m_wake.notify_one();
            }
        }
        // Quick again: a quarter of the wait, so that a disk at the edge of
        // it does not make every reading wait in turn.
        if (!m_keepingUp && took < m_options.writeWait / 4) {
            m_keepingUp = true;
            m_options.report("journal " + (m_path.empty() ? m_options.dir.string() : m_path.string())
                             + ": writing is quick again");
        }
        m_lineTried.notify_all();
        m_settled.notify_all();
    }
}

void Journal::runSync()
{
    if (!m_options.dir.empty()) {
        const PruneResult pruned = pruneJournals(m_options.dir, std::filesystem::file_time_type::clock::now(),
                                                 m_options.retention, m_options.stem);
        if (pruned.failures) {
            std::lock_guard lock(m_mutex);
            m_options.report("journal " + m_options.dir.string() + ": cannot remove "
                             + std::to_string(pruned.failures) + " old journal(s): " + pruned.firstError);
        }
    }

    SyncClock& clock = *m_options.clock;
    std::unique_lock lock(m_mutex);
    m_started = true;
    m_settled.notify_all();
    for (;;) {
        if (!m_dirty) {
            if (m_stopSync)
                break;
            m_wake.wait(lock);
            continue;
        }
        // Lines are waiting. The first sync after a quiet spell comes at once;
        // while lines keep coming, one per interval. Stopping syncs at once.
        if (!m_stopSync && m_lastSync) {
            const SyncClock::Duration due = *m_lastSync + m_options.syncInterval;
            if (clock.now() < due) {
                clock.waitUntil(m_wake, lock, due);
                continue;
            }
        }
        m_dirty = false;
        m_syncing = true;
        lock.unlock();
        const SyncClock::Duration began = clock.now();
        const journalfile::Error err = m_file.sync();
        if (m_options.synced)
            m_options.synced(began);
        lock.lock();
        m_syncing = false;
        m_lastSync = began;
        if (err != 0)
            setFailure(m_syncFailing, "cannot sync to the disk: " + journalfile::errorText(err));
        else
            clearFailure(m_syncFailing);
        m_settled.notify_all();
    }
}

} // namespace tav
