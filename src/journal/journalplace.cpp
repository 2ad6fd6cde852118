/*
 * Builds the journal folder's path under the user's state folder, a run's file stem from its start
 * time, and the name test by which retention tells journals from other files.
 */
#include "journal/journalplace.h"

#include "journal/journalfile.h"

#include <algorithm>

namespace tav {
namespace {

bool digits(std::string_view s, std::size_t from, std::size_t count)
{
    if (s.size() < from + count)
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

} // namespace

std::filesystem::path defaultJournalDir()
{
    const std::filesystem::path state = journalfile::stateFolder();
    if (state.empty())
        return {};
    return state / "tavrelon-monitor" / "journal";
}

std::string journalStem(DateTime start)
{
    // The dated line's time to the second, with '-' for ':', which some file
    // systems and tools take badly in a name.
    std::string stem = formatIsoDateTime(start);
    // Cuts off the fraction after the last '.', leaving the time to the second.
    stem.erase(stem.rfind('.'));
    std::replace(stem.begin(), stem.end(), ':', '-');
    return stem;
}

bool isJournalName(std::string_view name)
{
    // yyyy-MM-ddTHH-mm-ss, then an optional -N, then .csv
    constexpr std::size_t kStem = 19;
    if (name.size() < kStem)
        return false;
    // Fixed positions: digits at 0-3, 5-6, 8-9, 11-12, 14-15 and 17-18, '-' at 4, 7, 13 and 16,
    // 'T' at 10.
    if (!(digits(name, 0, 4) && name[4] == '-' && digits(name, 5, 2) && name[7] == '-' && digits(name, 8, 2)
          && name[10] == 'T' && digits(name, 11, 2) && name[13] == '-' && digits(name, 14, 2) && name[16] == '-'
          && digits(name, 17, 2)))
        return false;
    std::string_view rest = name.substr(kStem);
    // An optional '-' with at least one digit: "<stem>-2.csv" passes, "<stem>-.csv" fails at n ==
    // 1 and "<stem>-2a.csv" at the final compare.
    if (rest.size() > 1 && rest[0] == '-') {
        std::size_t n = 1;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9')
            ++n;
        if (n == 1)
            return false;
        rest.remove_prefix(n);
    }
    return rest == ".csv";
}

} // namespace tav
