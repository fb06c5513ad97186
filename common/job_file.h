// The job file NAME.job beside each plot file: its data as values, the estimates built on
// it, and the texts the windows show of them (the windows' fields are filled elsewhere).
//
// Job files are written by the workstations and only read here. Every call reads the files
// anew (only the queue figures keep what they read, in a cache the caller holds): a missing or
// unreadable job file gives the defaults of JobData, a missing plot file a size of -1; neither is a
// failure and no message is shown.
//
// [DATA]  USER, SOURCE (text), PAPERLENGTH (mm, <= 0 counts as missing), SCALE (text, at
//         most 19 characters), BUNDLE (integer).
// [CHAIN] NO001, NO002, ... NO999: the contents lines, ending at the first missing or empty key.
//
// Estimates: nearest(w*s*b/max(B,0.1)) + nearest((1-w)*l*s/max(M,0.001)) with w, s, B, M from
// the settings record; a negative size or length counts as 0. Durations are shown as
// "h:mm:ss" or "m:ss", an overrun (negative seconds) as "0:00  (m:ss)".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dir_list.h"
#include "common/settings.h"
#include "common/spool_dir.h"

namespace kwart {

inline constexpr std::string_view job_section = "DATA";
inline constexpr std::string_view chain_section = "CHAIN";

struct JobData {
  float paper_length_m = -1.0f;  // -1 when PAPERLENGTH is missing or 0 or less
  std::int64_t size = -1;        // bytes of the plot file (all of them); -1 when it does not exist
  std::string scale = "?";       // SCALE, at most 19 characters
  std::int32_t first_bundle = 0;
  std::string user;    // USER, at most 511 characters; empty when missing
  std::string source;  // SOURCE, at most 511 characters; empty when missing
};

// The job file of a queue entry: the text after the last "." becomes "job", or ".job" is
// appended when there is no ".": A.PLT -> A.job, NAME.001 -> NAME.job, A.B.C -> A.B.job,
// PLOT7 -> PLOT7.job.
[[nodiscard]] std::string job_file_name(std::string_view entry);

// Job files come from outside: of one, at most job_file_read_limit bytes are read (without
// the line the limit cuts). A job's data fits many times over; a file of garbage or one that
// a runaway writer filled must not cost a reader its memory at every look.
inline constexpr std::size_t job_file_read_limit = std::size_t{1} << 20;

// The job data of a queue entry (the plot file's name), from one read of its job file.
[[nodiscard]] JobData read_job_data(const SpoolDir& dir, std::string_view entry);

// Runs `work(begin, end)` over slices that together cover [0, count) once each, perhaps on
// several threads at once, and returns when all are done.
using SliceRunner = std::function<void(
    std::size_t count, const std::function<void(std::size_t begin, std::size_t end)>& work)>;

// What read_job_data gives for each of `entries`, in their order, with one read per job file.
// A name that stands in the directory as spelled is asked for directly; the first that does
// not (missing, in other case, no file) has the directory listed, once, for all the others.
// With `run`, the look-ups, reads and parsing are done in the slices it runs.
[[nodiscard]] std::vector<JobData> read_jobs_data(const SpoolDir& dir,
                                                  std::span<const std::string> entries,
                                                  const SliceRunner& run = {});

// What the detail fields show of an entry, from one read of its job file: the job data, the
// plot file's time (none when it is missing) and the contents lines of [CHAIN] (each at most
// 511 characters).
struct JobDetails {
  JobData data;
  std::optional<PackedTime> created;
  std::vector<std::string> contents;
};
[[nodiscard]] JobDetails read_job_details(const SpoolDir& dir, std::string_view entry);

// The paper lengths of the job files read by the last queue figures, each with the size and
// the last-write time (to the nanosecond) that the file had then.
struct JobTotalsCache {
  struct Known {
    std::int64_t size = -1;
    std::int64_t write_time = 0;
    std::int64_t write_time_nsec = 0;
    float paper_length_m = -1.0f;
  };
  std::unordered_map<std::string, Known> by_job_file;
};

// Of one job of the queue, what its totals count.
struct QueuedJobFigures {
  std::string plot_name;         // as the directory spells it; the entry when it is missing
  std::int64_t size = -1;        // the plot file's full size; -1 when it is missing
  float paper_length_m = -1.0f;  // as JobData has it
};
// The figures of each entry of `entries` that is no stop marker, in their order, from one
// listing of the directory, reading only the job files that are new or changed since the
// call that filled `cache`; the cache then holds the job files of these entries.
[[nodiscard]] std::vector<QueuedJobFigures> read_queue_figures(const SpoolDir& dir,
                                                               std::span<const std::string> entries,
                                                               JobTotalsCache& cache);
// A file of the spool directory as a listing made just before found it.
struct ListedFile {
  std::string name;  // as it stands in the directory
  std::int64_t size = -1;
  std::int64_t write_time = 0;
  std::int64_t write_time_nsec = 0;
};
// Looks a name up as SpoolDir resolves it (the exact name, else the first in other case);
// nullopt when that is no file of the listing.
using ListedFileLookup = std::function<std::optional<ListedFile>(std::string_view name)>;
// The same figures with the plot and job files looked up in `listed` (a listing made just
// before) instead of in a listing of their own.
[[nodiscard]] std::vector<QueuedJobFigures> read_queue_figures(const SpoolDir& dir,
                                                               std::span<const std::string> entries,
                                                               JobTotalsCache& cache,
                                                               const ListedFileLookup& listed);

// Whole seconds for a plot of `size_bytes` bytes and `length_m` metres of paper.
[[nodiscard]] std::int32_t time_estimate(const Settings& settings, std::int64_t size_bytes,
                                         float length_m);
// The byte term of time_estimate alone (the estimate of the job being plotted).
[[nodiscard]] std::int32_t byte_estimate(const Settings& settings, std::int64_t size_bytes);

// A duration as the windows show it: 0 -> "0:00", 3600 -> "1:00:00", -135 -> "0:00  (2:15)";
// 10000 hours or more show "****" for the hours.
[[nodiscard]] std::string duration_text(std::int32_t seconds);

// `metres` right-aligned in `width` columns with 2 decimals ("%5.2f"); `width` asterisks
// when the number does not fit.
[[nodiscard]] std::string length_text(float metres, int width);
// dd-mm-yyyy (10 characters) and hh:mm:ss (8 characters).
void datetime_text(const PackedTime& when, std::string& date, std::string& time);

}  // namespace kwart
