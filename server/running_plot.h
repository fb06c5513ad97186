// The plot command that runs, on record in the spool directory, so that the next server
// never starts a second one beside it.
//
// The plot command runs in its own process group and outlives a server that is killed. The
// record "plotcmd.log" (never a job: its extension keeps it out of the job filter) holds the
// process group, the start time of its leader (clock ticks since boot, /proc/PID/stat), the
// boot it ran in, the queue entry and the plot file. It is written while the new process
// waits, before the command may run, and removed once its job is complete. A process that
// ends without running the command (its server was killed before it let it go, or the
// program could not start) takes the record away first, so the next server plots the job
// itself: a command either runs with its record standing or not at all.
//
// A server that finds a record at start-up and a process group that still runs with that
// start time adopts it: the entry stands in the current-job field, no job starts, and each
// poll tick looks whether the group has ended. Then, or at once when the group is gone
// already, the job is completed as any other: at the head of the queue again when the command
// left "error.log" behind, its files deleted otherwise (its exit status is lost with the
// server that started it). A record that is gone once its group has ended was taken back by
// a process that never ran the command: its entry goes back to the head of the queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/spool_dir.h"
#include "server/process.h"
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

// Starts the plot command `words` for the queue entry `entry` (the file sent: `plot_file`)
// with the record written before the command may run. Gives what start_process gives.
// `hook` (tests) is called once the process exists and again once the record is written.
[[nodiscard]] int start_recorded_plot(const SpoolDir& dir, const std::vector<std::string>& words,
                                      const ProcessOptions& options, std::string_view entry,
                                      std::string_view plot_file, int& pid_out,
                                      const std::function<void(int, PlotStartStep)>& hook = {});
// Writes the record of the command of process group `pid`. False when it cannot be written.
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
