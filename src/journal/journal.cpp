#include "journal/journal.h"

#include <cstdio>

namespace tav {
namespace {

// Lines this far behind are a backlog (after a failure or a stall): they go
// on the writer's time, and the line behind them does not wait for them.
// Some two thousand lines, a few tens of microseconds to write.
constexpr std::size_t kBacklogBytes = 64 * 1024;
// Lines waiting are kept in blocks of this size at most (a longer line in a
// block of its own).
constexpr std::size_t kBlockBytes = 64 * 1024;

using Steady = std::chrono::steady_clock;

} // namespace

void Journal::Lines::add(std::string_view line)
{
    if (m_blocks.empty() || m_blocks.back().size() + line.size() + 2 > kBlockBytes)
        m_blocks.emplace_back();
    std::string& block = m_blocks.back();
    block += line;
    block += "\r\n";
    m_bytes += line.size() + 2;
}

void Journal::Lines::splice(Lines& later)
{
    if (later.m_head > 0)
        later.m_blocks.front().erase(0, later.m_head);
    for (std::string& block : later.m_blocks)
        m_blocks.push_back(std::move(block));
    m_bytes += later.m_bytes;
    later.m_blocks.clear();
    later.m_head = later.m_bytes = 0;
}

void Journal::Lines::consume(std::size_t n)
{
    m_bytes -= n;
    while (n > 0) {
        const std::size_t left = m_blocks.front().size() - m_head;
        if (n < left) {
            m_head += n;
            return;
        }
        n -= left;
        m_blocks.pop_front();
        m_head = 0;
    }
}

std::size_t Journal::Lines::dropLines(std::size_t wanted, std::size_t& lines)
{
    std::size_t dropped = 0;
    while (dropped < wanted && !m_blocks.empty()) {
        const std::string& block = m_blocks.front();
        const std::size_t end = block.find("\r\n", m_head);
        const std::size_t cut = (end == std::string::npos ? block.size() : end + 2) - m_head;
        consume(cut);
        dropped += cut;
        ++lines;
    }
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
        m_queue.add(line);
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
    // One write in the normal case, one per block of a backlog. A short
    // write means the disk or the size limit ran out; the rest is tried once
    // more for the reason (a write that takes no byte always gives one).
    // The whole lines that found room stay, oldest first; the rest waits.
    std::size_t done = 0;     // bytes written
    std::size_t torn = 0;     // of them, the start of a line cut short
    m_batch.forEachBlock([&](std::string_view block) {
        std::size_t at = 0;
        while (at < block.size()) {
            std::size_t n = 0;
            err = m_file.writeSome(block.data() + at, block.size() - at, n);
            if (err != 0)
                break;
            at += n;
        }
        done += at;
        if (at == block.size())
            return true;
        // Blocks hold whole lines: only this one can end in half a line.
        const std::size_t lastBreak = block.substr(0, at).rfind('\n');
        torn = at - (lastBreak == std::string_view::npos ? 0 : lastBreak + 1);
        return false;
    });
    wrote = done - torn;
    // Half a line would join the next one and spoil its value when the
    // journal is loaded: cut it off again, or else begin the next line on a
    // line of its own.
    if (torn > 0 && m_file.truncate(m_size + wrote) != 0) {
        m_breakFirst = true;
        m_size += done;
    } else {
        m_size += wrote;
    }
    return err;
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
        m_batch.splice(m_queue);
        const std::uint64_t taken = m_taken = m_appended;
        m_inWrite = true;
        lock.unlock();

        const Steady::time_point began = Steady::now();
        if (m_options.writing)
            m_options.writing();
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
