// The plot command that runs, on record in the spool directory, so that the next server
// never starts a second one beside it.
//
// The plot command runs in its own process group and outlives a server that is killed. The
// record "plotcmd.log" (never a job: its extension keeps it out of the job filter) holds the
// process group, the start time of its leader (clock ticks since boot, /proc/PID/stat), the
// boot it ran in, the queue entry and the plot file. It is written when the command has
// started and removed once its job is complete.
//
// A server that finds a record at start-up and a process group that still runs with that
// start time adopts it: the entry stands in the current-job field, no job starts, and each
// poll tick looks whether the group has ended. Then, or at once when the group is gone
// already, the job is completed as any other: at the head of the queue again when the command
// left "error.log" behind, its files deleted otherwise (its exit status is lost with the
// server that started it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/spool_dir.h"
#include "server/server.h"

namespace kwart {

inline constexpr std::string_view running_plot_file_name = "plotcmd.log";

struct RunningPlotRecord {
  int process_group = 0;
  std::uint64_t start_ticks = 0;  // field 22 of /proc/PID/stat
  std::string boot_id;
  std::string entry;
  std::string plot_file;
};

// The start time of process `pid` and whether it is a zombie; nullopt when there is none.
struct ProcessStart {
  std::uint64_t start_ticks = 0;
  bool zombie = false;
};
[[nodiscard]] std::optional<ProcessStart> process_start(int pid);
// This boot's id (empty when the system does not tell).
[[nodiscard]] std::string current_boot_id();

// Writes the record of the command just started (process group `pid`). False when it cannot
// be written.
bool record_running_plot(const SpoolDir& dir, int pid, std::string_view entry,
                         std::string_view plot_file);
void remove_running_plot_record(const SpoolDir& dir);
[[nodiscard]] std::optional<RunningPlotRecord> read_running_plot_record(const SpoolDir& dir);
// Whether the recorded process group still runs: it exists, its leader (while it lives) has
// the recorded start time and is no zombie, and the system has not been restarted since.
[[nodiscard]] bool still_running(const RunningPlotRecord& record);

// Start-up: adopts a plot command that an earlier server left running, or completes its job
// when it has ended meanwhile. Call after the queue was restored and before anything else
// is queued.
void adopt_left_plot(Server& server);
// Poll tick: completes the adopted command's job once its process group has ended. Gives
// whether a left plot still runs (no job may start then).
bool left_plot_running(Server& server);

}  // namespace kwart
