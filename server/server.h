// The server: its collaborators, its settings record, its state variables and the current
// job, and its window procedure (init, timers, commands).
//
// Everything runs on one thread. Handlers may be entered again while a question is open
// (the prompter keeps timers firing), so the state variables below are the guards.
// The routines of the queue cycle, the job runner, the completion and the window commands
// are free functions over a Server (declared in their own headers); the output drivers take
// only their collaborators, which port_output() and printer_output() hand out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/content_file.h"
#include "common/drawing_estimate.h"
#include "common/error_log.h"
#include "common/job_file.h"
#include "common/plot_analysis.h"
#include "common/plot_estimate.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/status_file.h"
#include "common/timer_service.h"
#include "common/window_model.h"
#include "common/write_health.h"
#include "server/event_hooks.h"
#include "server/file_identity.h"
#include "server/listing_cache.h"
#include "server/output_ui.h"
#include "server/port_output.h"
#include "server/printer_output.h"
#include "server/printer_state.h"
#include "server/refused_names.h"
#include "server/settle_watch.h"

namespace kwart {

// Collaborators of a server, owned by the front end and outliving the Server.
struct ServerEnv {
  Window& window;
  const SpoolDir& dir;
  Clock& clock;
  TimerService& timers;
  Prompter& prompter;
  ErrorLog& errors;
  OutputUi* output_ui = nullptr;  // none: built-in output runs without progress window
  // Waits between retried opens of the exchange files; tests pass one that only records.
  std::function<void(int ms)> pause;
};

// The queue cycle's state variables.
struct CycleState {
  bool runner_busy = false;         // a job start is in progress (around run_job)
  bool job_runner_busy = false;     // run_job's own flag
  std::optional<int> plot_process;  // pid of the running plot command
  bool cancel_request = false;
  // A stop signal came: no job starts any more, the running one is the last and the
  // server closes once it has ended.
  bool stop_asked = false;
  bool queue_changed = true;
  ServerState server_state = ServerState::normal;
  int retry_count = 0;
  bool retry_timer_running = false;
  bool process_timer_running = false;
  int listing_capacity = 200;
  bool applying_change_requests = false;  // one pass over changes.log at a time
  bool journal_open = false;              // taken requests wait for their publication
  std::size_t journal_applied = 0;        // requests of the journal applied to the list
  SettleWatch settling;                   // listed files not yet taken, until they settle
  // Plot files that were plotted but could not be deleted: never queued again while they
  // stay as they were (a read-only spool directory would have them plotted every cycle).
  std::vector<std::pair<std::string, FileIdentity>> undeletable_plots;
  ExchangeHealth exchange;           // failing exchange files are reported once
  ContentMemo content_written;       // content.log as last written, to skip unchanged writes
  int content_publications_due = 0;  // ticks that rewrite content.log even when unchanged
  JobTotalsCache totals_cache;       // job files read by the last queue totals
  // The spool listing kept from tick to tick (shared: the state is copied as a whole).
  std::shared_ptr<ListingCache> listing_cache = std::make_shared<ListingCache>();
  // The queue's revision when the last removal pass found every entry's file, and the
  // listing's departures then: while neither changed, those entries need no look again.
  std::uint64_t verified_list_revision = UINT64_MAX;
  std::uint64_t verified_departures = UINT64_MAX;
  // What the last scan of a kept listing saw when it found no file that could join the queue:
  // while none of it changed, a tick finds none either and need not look at every name.
  struct SteadyScan {
    bool valid = false;
    std::uint64_t listing_revisions = 0;  // the queue's: verified_list_revision
    std::string plot_file;
    bool manager_mode = false;
  } steady_scan;
  bool left_plot = false;  // a plot command an earlier server started still runs (running_plot.h)
  RefusedNames refused_names;  // look-alike entries that are never queued, reported once
};

// The job the runner took out of the queue; its entry text stands in the current-job field.
struct CurrentJob {
  std::string plot_file;  // the file that was output; empty: none to delete
  std::uint32_t start_tick = 0;
  std::int32_t estimate_seconds = 0;
  bool estimate_known = false;      // a job without a size (a chained job) has none
  std::int64_t size = -1;           // the plot file's size as read_job_data gives it
  std::int64_t counted_bytes = -1;  // bytes that enter the statistics; < 0: none
  float length_m = 0.001f;
  PlotAnalysis analysis;  // results of the last analysis
  // The output did not do its work: the command could not start or ended with a non-zero
  // status or by a signal, or the built-in output failed. The completion then fails the job.
  bool output_failed = false;
  // The plot file as it was when its output started; only that file is deleted afterwards.
  std::optional<FileIdentity> sent_identity;
  // What the interpreter measured of the plot file at the start; none when it could not.
  std::optional<MeasuredDrawing> drawing;
  double line_seconds = 0;    // the bytes' time on the serial line; 0 for other devices
  bool start_failed = false;  // the plot command could not be started
  std::string user;           // from the job file, read before the files go
  std::string source;
  std::string start_time;  // local time of the start, for the history
};

// The steps of a plot command's start before the command may run (running_plot.h): the
// process exists; its record is written.
enum class PlotStartStep { started, recorded };

struct Server {
  explicit Server(const ServerEnv& environment) : env(environment) {}

  ServerEnv env;
  Settings settings;
  CycleState state;
  CurrentJob job;
  AnalysisState analysis_state;
  PrinterState printer;
  PortOutputState port_state;  // the port output's flags, its bytes sent among them
  DrawingEstimator estimator;  // learns from the successful plots (drawing_learning.h)
  EventHooks hooks;
  // Told of every event of server_events.h (the headless front end's journal lines).
  std::function<void(const ServerEvent&)> on_event;
  // Tests only: called at each step of a plot command's start, to kill the server exactly
  // there.
  std::function<void(int pid, PlotStartStep step)> plot_start_hook;

  Window& window() { return env.window; }
  const SpoolDir& dir() { return env.dir; }
  // The output drivers with exactly their collaborators.
  PortOutput port_output() {
    return PortOutput{env.dir, env.errors, env.prompter, env.output_ui, port_state};
  }
  PrinterOutput printer_output() {
    return PrinterOutput{env.dir, env.errors,    env.prompter,
                         printer, env.output_ui, &port_state.transfer_running};
  }

  // Window procedure entries. Each gives what the dialog procedure returns.
  bool on_init();
  bool on_timer(int id);
  bool on_command(int id, int notification = 0);
};

// The window title: the caption, and " " + NAME when NAME is not empty.
[[nodiscard]] std::string server_title(std::string_view name);

}  // namespace kwart
