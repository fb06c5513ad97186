// What a server has published in its spool directory, read for the clients that show it
// without a window (kwartctl, kwartweb), and the one JSON form of it that both give out.
//
// Every call reads the files anew. A missing or half-written file never fails: it reads as
// the empty or missing state that the files' own readers give.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/content_file.h"
#include "common/job_file.h"
#include "common/pause.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/status_file.h"
#include "common/window_model.h"

namespace kwart {

// kwart.ini with the defaults a client assumes, and the plot statistics as the window
// client reads them at every refresh.
[[nodiscard]] Settings current_settings(const SpoolDir& dir);

enum class ServerPresence { running, not_responding, missing };

// Whether a server is there, by the age of status.log (the rule every reader shares).
[[nodiscard]] ServerPresence server_presence(const SpoolDir& dir, const Settings& settings,
                                             std::int64_t now_seconds);

struct QueueRow {
  std::string name;
  bool stop = false;
  JobData data;  // its user as the job file names it
  std::int32_t estimate = 0;
  bool estimate_known = true;  // false: "?" (no statistics and no learnt model)
  // Estimated clock times of the entry's plot (epoch seconds); none after a stop marker,
  // while plotting is off, or after an entry without an estimate.
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
};

struct PublishedQueue {
  ContentRead read = ContentRead::missing;
  std::vector<QueueRow> rows;
  int jobs = 0;
  int stops = 0;
  std::int64_t total_bytes = 0;
  double total_metres = 0.0;  // summed as the window's totals are
  std::int32_t total_estimate = 0;
  bool total_known = true;
  // When the queue runs empty, or reaches its first stop marker (`finish_at_stop`); none
  // without times or after an entry without an estimate.
  std::optional<std::int64_t> finish;
  bool finish_at_stop = false;
};

// The entries of content.log as they stand (nothing dropped).
[[nodiscard]] ListBox published_list(const SpoolDir& dir, ContentRead* read = nullptr);
// The entries with their job data and estimates, and the totals. The job files of a long
// queue are read by a few threads at once (client/parallel_slices.h); `run` replaces that.
[[nodiscard]] PublishedQueue published_queue(const SpoolDir& dir, const Settings& settings);
[[nodiscard]] PublishedQueue published_queue(const SpoolDir& dir, const Settings& settings,
                                             const SliceRunner& run);

// The clock times of the queue: the head starts at `first` (when the job being plotted
// ends), each entry ends its estimate later. A stop marker ends the count, and so does an
// entry without an estimate.
void schedule_queue(PublishedQueue& queue, std::optional<std::int64_t> first);

// The clock times as a server that plots the queue will reach them: from `now_seconds`,
// after the job being plotted. Nothing while no server runs or plotting is off.
void schedule_published_queue(const SpoolDir& dir, const Settings& settings, bool server_running,
                              std::int64_t now_seconds, PublishedQueue& queue);
// The same after the job of a status.log the caller has read already.
void schedule_published_queue(const StatusReading& reading, const Settings& settings,
                              bool server_running, std::int64_t now_seconds, PublishedQueue& queue);

// A duration as the windows show it, or "?" when it is not known.
[[nodiscard]] std::string estimate_text(std::int32_t seconds, bool known);
// Epoch seconds as ISO local time (YYYY-MM-DDThh:mm:ss).
[[nodiscard]] std::string local_iso(std::int64_t epoch_seconds);
// The same texts for many nearby times (the starts and ends of a long queue): each minute is
// converted once, as local offsets change only at whole minutes.
class LocalIsoTimes {
 public:
  [[nodiscard]] std::string operator()(std::int64_t epoch_seconds);

 private:
  std::int64_t minute_ = 0;
  std::string minute_iso_;
};

// Paper lengths come in whole millimetres: a total is given so, without the float noise of
// its sum (3.6, not 3.6000001).
[[nodiscard]] float total_length_mm_exact(double metres);

// Everything the status report tells.
struct StatusView {
  Settings settings;
  StatusReading reading;
  std::optional<StatusDetails> details;  // status.ini, only while the server runs
  PublishedQueue queue;
  bool running = false;
  bool plotting = false;  // the plotting-active setting
  bool has_job = false;
  // status.log says 0 for a job without an estimate: with nothing learnt and no statistics,
  // a 0 is "?", not a job about to end.
  bool time_known = true;
};

// Whether the remaining seconds of `status` are an estimate: status.log says 0 for a job
// without one, and with nothing learnt and no statistics a 0 is "?".
[[nodiscard]] bool remaining_time_known(const SpoolDir& dir, const Settings& settings,
                                        const PublishedStatus& status);

// Reads status.log (with the retries `pause` allows), status.ini, kwart.ini and the queue;
// a caller that holds the queue already passes it as `queue`.
[[nodiscard]] StatusView read_status_view(const SpoolDir& dir, const Pause& pause,
                                          std::int64_t now_seconds,
                                          const PublishedQueue* queue = nullptr);

// The state as a word for scripts ("normal", "stopped", "retrying", "overdue"); a state the
// icon does not know counts as normal, as it does there.
[[nodiscard]] std::string_view state_word(ServerState state);

// The JSON objects of `kwartctl status --json` and `kwartctl queue --json`, without the
// final newline. The status view must not be unreadable. Both name a fact they share alike
// ("running", "queue_length", "stop_markers", "total"); the older "server_running" stays.
[[nodiscard]] std::string status_json(const StatusView& view);
[[nodiscard]] std::string queue_json(const PublishedQueue& queue, bool server_running);

}  // namespace kwart
