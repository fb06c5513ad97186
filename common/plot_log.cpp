#include "common/plot_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_descriptor.h"
#include "common/number_format.h"
#include "common/spool_dir.h"

namespace kwart {

namespace {

// Millimetres as the metres the log shows, in the single precision of the figures.
double metres(float millimetres) {
  return static_cast<double>(millimetres * 0.001f);
}

}  // namespace

LocalDate local_date(Clock& clock) {
  const LocalTime now = clock.local_time();
  return {now.year, now.month, now.day, now.weekday};
}

LocalClockTime local_time(Clock& clock) {
  const LocalTime now = clock.local_time();
  return {now.hour, now.minute, now.second, now.millisecond};
}

std::string format_log_stamp(const LocalTime& now) {
  std::string stamp;
  stamp.reserve(16);
  stamp += zero_padded(now.day, 2);
  stamp += '-';
  stamp += zero_padded(now.month, 2);
  stamp += '-';
  stamp += zero_padded(now.year, 4);
  stamp += ' ';
  stamp += zero_padded(now.hour, 2);
  stamp += ':';
  stamp += zero_padded(now.minute, 2);
  return stamp;
}

std::string log_stamp(Clock& clock) {
  return format_log_stamp(clock.local_time());
}

PlotLogFigures plot_log_figures(const PlotAnalysis& analysis) {
  return {fixed_decimal(metres(analysis.pen_down_mm), 7, 2),
          fixed_decimal(metres(analysis.pen_up_mm), 7, 2), fixed_int(analysis.pen_selections, 4),
          fixed_int(analysis.frame_advances, 2), fixed_decimal(metres(analysis.paper_mm), 6, 2)};
}

std::string format_plot_log_figures(const PlotLogFigures& figures) {
  return ", L=" + figures.pen_down_m + "m, Lpu=" + figures.pen_up_m +
         "m, SP=" + figures.pen_selections + ", FR=" + figures.frame_advances +
         ", Lpap=" + figures.paper_m + "m)";
}

PlotLogFields plot_log_fields(const LocalTime& now, std::string_view entry, std::int64_t elapsed_ms,
                              const PlotAnalysis& analysis, int analyse) {
  std::int64_t seconds = elapsed_ms > 0 ? elapsed_ms / 1000 : 0;
  const std::int64_t hours = seconds / 3600;
  seconds %= 3600;
  const std::int64_t minutes = seconds / 60;
  seconds %= 60;
  PlotLogFields fields;
  fields.stamp = format_log_stamp(now);
  fields.entry = std::string(entry);
  fields.hours = fixed_int(hours, 2);
  fields.minutes = zero_padded(minutes, 2);
  fields.seconds = zero_padded(seconds, 2);
  if (analyse != 0) fields.figures = plot_log_figures(analysis);
  return fields;
}

std::string format_plot_log_line(const PlotLogFields& fields) {
  return fields.stamp + " -> " + fields.entry + "\t(" + fields.hours + ':' + fields.minutes + ':' +
         fields.seconds +
         (fields.figures ? format_plot_log_figures(*fields.figures) : std::string(")")) + "\r\n";
}

std::string format_plot_log_line(const LocalTime& now, std::string_view entry,
                                 std::int64_t elapsed_ms, const PlotAnalysis& analysis,
                                 int analyse) {
  return format_plot_log_line(plot_log_fields(now, entry, elapsed_ms, analysis, analyse));
}

bool write_plot_log(const SpoolDir& spool, Clock& clock, std::string_view entry,
                    std::int64_t elapsed_ms, const PlotAnalysis& analysis, int analyse) {
  const std::string line =
      format_plot_log_line(clock.local_time(), entry, elapsed_ms, analysis, analyse);
  UniqueFd fd = spool.open_write(kPlotLogName, O_APPEND);
  if (!fd) return false;
  // One write per line, so that an appended line is never split by another writer.
  bool ok = write_all(fd.get(), line);
  if (::close(fd.release()) != 0) ok = false;
  return ok;
}

}  // namespace kwart
