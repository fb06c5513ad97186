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
#include <optional>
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

// The analysis figures of a line, each as the log writes it: metres with 2 decimals in 7
// (pen-down, pen-up) and 6 (paper) columns, pen selections in 4, frame advances in 2.
struct PlotLogFigures {
  std::string pen_down_m;
  std::string pen_up_m;
  std::string pen_selections;
  std::string frame_advances;
  std::string paper_m;
};
[[nodiscard]] PlotLogFigures plot_log_figures(const PlotAnalysis& analysis);
// The end of a line with the analysis on: from ", L=" to the closing "m)".
[[nodiscard]] std::string format_plot_log_figures(const PlotLogFigures& figures);

// The fields of one line as the log writes them. A negative elapsed time counts as 0; the
// figures are there when `analyse` is other than 0.
struct PlotLogFields {
  std::string stamp;    // "dd-mm-yyyy hh:mm"
  std::string entry;    // as given
  std::string hours;    // 2 columns, right-aligned
  std::string minutes;  // 2 digits
  std::string seconds;  // 2 digits
  std::optional<PlotLogFigures> figures;
};
[[nodiscard]] PlotLogFields plot_log_fields(const LocalTime& now, std::string_view entry,
                                            std::int64_t elapsed_ms, const PlotAnalysis& analysis,
                                            int analyse);

// The whole line of the fields, CR LF included.
[[nodiscard]] std::string format_plot_log_line(const PlotLogFields& fields);
[[nodiscard]] std::string format_plot_log_line(const LocalTime& now, std::string_view entry,
                                               std::int64_t elapsed_ms,
                                               const PlotAnalysis& analysis, int analyse);

// Appends the line of now to "kwart.log" (created when missing). Gives false when the log
// cannot be opened or the line not be written whole; the job's completion does not depend on
// it, the caller may note it.
bool write_plot_log(const SpoolDir& spool, Clock& clock, std::string_view entry,
                    std::int64_t elapsed_ms, const PlotAnalysis& analysis, int analyse);

}  // namespace kwart
