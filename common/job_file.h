// The job file NAME.job beside each plot file, and the main-window displays built on it.
//
// Job files are written by the workstations and only read here. Every call reads the files
// anew (nothing is cached): a missing or unreadable job file gives the defaults of JobData,
// a missing plot file a size of -1; neither is a failure and no message is shown.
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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/dir_list.h"
#include "common/ini_file.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/window_model.h"

namespace kwart {

inline constexpr std::string_view job_section = "DATA";
inline constexpr std::string_view chain_section = "CHAIN";

struct JobData {
  float paper_length_m = -1.0f;  // -1 when PAPERLENGTH is missing or 0 or less
  std::int64_t size = -1;        // bytes of the plot file (all of them); -1 when it does not exist
  std::string scale = "?";       // SCALE, at most 19 characters
  std::int32_t first_bundle = 0;
};

// The job file of a queue entry: the text after the last "." becomes "job", or ".job" is
// appended when there is no ".": A.PLT -> A.job, NAME.001 -> NAME.job, A.B.C -> A.B.job,
// PLOT7 -> PLOT7.job.
[[nodiscard]] std::string job_file_name(std::string_view entry);

// Job files come from outside: of one, at most job_file_read_limit bytes are read (without
// the line the limit cuts). A job's data fits many times over; a file of garbage or one that
// a runaway writer filled must not cost a reader its memory at every look.
inline constexpr std::size_t job_file_read_limit = std::size_t{1} << 20;
// The job file `name` (resolved in `dir`) parsed; an empty document when it cannot be read.
[[nodiscard]] IniDocument load_job_file(const SpoolDir& dir, std::string_view name);

// The job data of queue entry `index` (list box ctl::queue_list, 0-based), or for a negative
// index of the job being plotted (the text of ctl::current_job, at most 255 characters).
// False only when there is no such entry (LB_ERR) or the current-job field is empty; `out`
// is then left unchanged. A missing job file gives true with the defaults.
bool read_job_data(const Window& window, const SpoolDir& dir, int index, JobData& out);
// The same for an entry text (the plot file's name) that the caller already holds.
[[nodiscard]] JobData read_job_data(const SpoolDir& dir, std::string_view entry);

// The job data and the USER (at most 511 characters, default empty) of each of `entries`, in
// their order: what read_job_data and USER give one by one, with one listing of the
// directory for every size and job file name and one read per job file.
struct JobRecord {
  JobData data;
  std::string user;
};
[[nodiscard]] std::vector<JobRecord> read_jobs_data(const SpoolDir& dir,
                                                    std::span<const std::string> entries);

// Whole seconds for a plot of `size_bytes` bytes and `length_m` metres of paper.
[[nodiscard]] std::int32_t time_estimate(const Settings& settings, std::int64_t size_bytes,
                                         float length_m);
// The byte term of time_estimate alone (the estimate of the job being plotted).
[[nodiscard]] std::int32_t byte_estimate(const Settings& settings, std::int64_t size_bytes);

// The text show_duration writes: 0 -> "0:00", 3600 -> "1:00:00", -135 -> "0:00  (2:15)";
// 10000 hours or more show "****" for the hours.
[[nodiscard]] std::string duration_text(std::int32_t seconds);
void show_duration(Window& window, int control, std::int32_t seconds);

// Fills the detail fields for the selected queue entry (or empties them without selection).
// The creation time field keeps its text when the plot file is missing; in manager mode
// USER, SOURCE and the contents list are left as they are.
void show_job_details(Window& window, const SpoolDir& dir, const Settings& settings);
// Fills the total length and total time fields for the whole queue; empty for an empty queue.
// One listing of the directory and one job-file read per entry.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings);

// The paper lengths of the job files read by the last totals, each with the size and the
// last-write time (to the nanosecond) that the file had then.
struct JobTotalsCache {
  struct Known {
    std::int64_t size = -1;
    std::int64_t write_time = 0;
    std::int64_t write_time_nsec = 0;
    float paper_length_m = -1.0f;
  };
  std::unordered_map<std::string, Known> by_job_file;
};
// The same figures, reading only the job files that are new or changed since the totals
// that filled `cache`; the cache then holds the job files of this queue.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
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
// The same figures with the plot and job files looked up in `listed` instead of in a
// listing of its own.
void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache, const ListedFileLookup& listed);

// `metres` right-aligned in `width` columns with 2 decimals ("%5.2f"); `width` asterisks
// when the number does not fit.
[[nodiscard]] std::string length_text(float metres, int width);
// dd-mm-yyyy (10 characters) and hh:mm:ss (8 characters).
void datetime_text(const PackedTime& when, std::string& date, std::string& time);

}  // namespace kwart
