#pragma once
// Where the journals live and what they are called.
#include "core/logline.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace tav {

// tavrelon-monitor/journal in the user's state folder: on POSIX
// $XDG_STATE_HOME/tavrelon-monitor/journal, or ~/.local/state/... when
// XDG_STATE_HOME is unset, empty or not absolute (such a value is invalid
// and ignored); empty when there is no home either.
std::filesystem::path defaultJournalDir();

// The name of a run's journal without ".csv": its local start to the second,
// "2026-12-11T14-30-00" (no colons, which some file systems refuse).
std::string journalStem(DateTime start);

// True for the names journals are given: "<stem>.csv" and, for a second run
// started in the same second, "<stem>-2.csv", "<stem>-3.csv", ...
bool isJournalName(std::string_view fileName);

} // namespace tav
