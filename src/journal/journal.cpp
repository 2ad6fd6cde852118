#include "journal/journal.h"

#include <cstdio>

namespace tav {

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
    m_worker = std::thread([this] { run(); });
}

Journal::~Journal()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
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

void Journal::waitUntilSettled()
{
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [this] { return m_started && !m_dirty && !m_syncing; });
}

void Journal::append(std::string_view line) noexcept
{
    try {
        // Lines that could not be written wait in memory and go first, in
        // order, as soon as writing works again: a full disk or a read-only
        // folder costs the journal nothing that it can get back.
        if (m_pending.size() + line.size() + 2 > m_options.maxPendingBytes)
            dropOldestPending(line.size() + 2);
        m_pending += line;
        m_pending += "\r\n";
        if (!m_file.isOpen() && !openFile())
            return;
        if (m_breakFirst)
            m_pending.insert(0, "\r\n");
        const int err = writeWhole(m_pending);
        std::lock_guard lock(m_mutex);
        if (err != 0) {
            if (m_breakFirst)
                m_pending.erase(0, 2);
            setFailure(m_writeFailing, "cannot write: " + journalfile::errorText(err));
            return;
        }
        m_pending.clear();
        m_breakFirst = false;
        clearFailure(m_writeFailing);
        if (!m_dirty) {
            m_dirty = true;
            m_wake.notify_one();
        }
    } catch (...) {
        // No memory for a line of some thirty bytes: the journal goes without
        // it, the window does not notice.
    }
}

void Journal::dropOldestPending(std::size_t room)
{
    std::size_t cut = 0;
    while (cut < m_pending.size() && m_pending.size() - cut + room > m_options.maxPendingBytes) {
        const std::size_t end = m_pending.find("\r\n", cut);
        cut = end == std::string::npos ? m_pending.size() : end + 2;
        ++m_dropped;
    }
    m_pending.erase(0, cut);
}

std::size_t Journal::pendingBytes() const noexcept { return m_pending.size(); }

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

journalfile::Error Journal::writeWhole(const std::string& bytes)
{
    // One write in the normal case. A short write means the disk or the size
    // limit ran out; the rest is tried once more for the reason.
    std::size_t done = 0;
    while (done < bytes.size()) {
        std::size_t wrote = 0;
        journalfile::Error err = m_file.writeSome(bytes.data() + done, bytes.size() - done, wrote);
        if (err == 0 && wrote > 0) {
            done += wrote;
            continue;
        }
        // Half a line would join the next one and spoil its value when the
        // journal is loaded: cut it off again, or else begin the next line
        // on a line of its own.
        if (done > 0 && m_file.truncate(m_size) != 0)
            m_breakFirst = true;
        return err;
    }
    m_size += done;
    return 0;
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

void Journal::run()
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
            if (m_stopping)
                break;
            m_wake.wait(lock);
            continue;
        }
        // Lines are waiting. The first sync after a quiet spell comes at once;
        // while lines keep coming, one per interval. Stopping syncs at once.
        if (!m_stopping && m_lastSync) {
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
