// The headless server's journal: one line on standard error per server event, with the
// local time ("2026-12-23 15:10:00 started A.PLT for anna, estimate 0:05:00"). When
// standard error is the systemd journal (JOURNAL_STREAM names its device and inode), each
// line begins with its syslog priority ("<3>" an error, "<4>" a warning, "<5>" a notice,
// "<6>" information), so that "journalctl -p err" finds the failed plots.
#pragma once

#include <string>
#include <string_view>

#include "common/clock.h"
#include "server/event_hooks.h"

namespace kwart {

// True when JOURNAL_STREAM ("DEVICE:INODE") names the file of descriptor 2.
[[nodiscard]] bool stderr_is_journal(const char* journal_stream);

// The syslog priority of an event.
[[nodiscard]] int event_priority(ServerEventKind kind);

// The line of `event` at `when`, without the line break; with its "<N>" priority first
// when `journal`.
[[nodiscard]] std::string journal_line(const ServerEvent& event, const LocalTime& when,
                                       bool journal);

// Writes the line of `event` to standard error.
void write_journal_line(const ServerEvent& event, Clock& clock, bool journal);

}  // namespace kwart
