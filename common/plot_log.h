// The plot log "kwart.log" in the spool directory: one line per job whose output has ended,
// for the operator; nothing in the system reads it.
//
// A line is "dd-mm-yyyy hh:mm -> ENTRY<TAB>(hh:mm:ss)" and, with the analysis on,
// "(hh:mm:ss, L=dddd.ddm, Lpu=dddd.ddm, SP=nnnn, FR=nn, Lpap=ddd.ddm)", ended by CR LF. Every
// number has a fixed width (hours right-aligned in 2, minutes and seconds with leading zeros)
// and shows asterisks when it does not fit. Lengths come in millimetres and are written in
// metres.
//
// The file is opened, appended to in one write and closed for each line, so the operator may
// read, copy or delete it at any time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/plot_analysis.h"

namespace kwart {

class SpoolDir;

inline constexpr std::string_view kPlotLogName = "kwart.log";

struct LocalDate {
  int year = 1980;
  int month = 1;
  int day = 1;
  int weekday = 1;  // 1 Monday .. 7 Sunday
};

struct LocalClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

[[nodiscard]] LocalDate local_date(Clock& clock);
[[nodiscard]] LocalClockTime local_time(Clock& clock);

// The 16-character stamp "dd-mm-yyyy hh:mm" of a local time.
[[nodiscard]] std::string format_log_stamp(const LocalTime& now);
// The stamp of now, from one reading of the clock (so a line written at midnight cannot
// carry the date of one day and the time of the next).
[[nodiscard]] std::string log_stamp(Clock& clock);

// The whole line, CR LF included. A negative elapsed time counts as 0. Any `analyse` other
// than 0 adds the analysis figures.
[[nodiscard]] std::string format_plot_log_line(const LocalTime& now, std::string_view entry,
                                               std::int64_t elapsed_ms,
                                               const PlotAnalysis& analysis, int analyse);

// Appends the line of now to "kwart.log" (created when missing). Gives false when the log
// cannot be opened or the line not be written whole; the job's completion does not depend on
// it, the caller may note it.
bool write_plot_log(const SpoolDir& spool, Clock& clock, std::string_view entry,
                    std::int64_t elapsed_ms, const PlotAnalysis& analysis, int analyse);

}  // namespace kwart
