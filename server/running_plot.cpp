#include "server/running_plot.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/text_utils.h"
#include "server/job_completion.h"

namespace kwart {

namespace {

bool group_exists(int pgid) {
  return pgid > 1 && (::kill(-static_cast<pid_t>(pgid), 0) == 0 || errno == EPERM);
}

std::uint32_t ticks_per_second() {
  const long hz = ::sysconf(_SC_CLK_TCK);
  return hz > 0 ? static_cast<std::uint32_t>(hz) : 100;
}

// Milliseconds since boot, on the clock /proc's start times count on.
std::optional<std::uint64_t> uptime_ms() {
  std::ifstream uptime("/proc/uptime");
  double seconds = 0;
  if (!(uptime >> seconds) || seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds * 1000.0);
}

// The entry of the left command stands in the current-job field, never in the queue list.
void take_left_entry(Server& s, const std::string& entry) {
  ListBox& queue = s.window().list(ctl::queue_list);
  for (int queued = queue.find_exact(entry); queued != LB_ERR; queued = queue.find_exact(entry)) {
    queue.remove(queued);
    s.state.queue_changed = true;
  }
}

// The adopted job is complete: finished as the server that started it would have done.
void complete_left_plot(Server& s, const RunningPlotRecord& record) {
  Window& w = s.window();
  s.state.left_plot = false;
  // The killed server may have died before it published the queue without the entry: left
  // in the list, it would plot the job again once its files are gone (a chained job joined
  // from nothing), and a failure would put it at the head a second time.
  take_left_entry(s, record.entry);
  w.set_text(ctl::current_job, record.entry);
  s.job = CurrentJob{};
  s.job.plot_file = s.dir().resolve(record.plot_file).value_or(std::string());
  if (auto sent = s.dir().stat(record.plot_file); sent && !sent->is_directory) {
    s.job.counted_bytes = sent->size;
  }
  if (const std::optional<JobData> data = current_job_data(w, s.dir());
      data && data->paper_length_m >= 0.0f) {
    s.job.length_m = data->paper_length_m;
  }
  // The duration as far as it can be known: from the leader's start to now.
  std::uint32_t elapsed_ms = 0;
  const auto now = uptime_ms();
  const std::uint64_t started_ms = record.start_ticks * 1000 / ticks_per_second();
  if (now && *now > started_ms && record.boot_id == current_boot_id()) {
    elapsed_ms = static_cast<std::uint32_t>(std::min<std::uint64_t>(*now - started_ms, 0x7FFFFFFF));
  }
  s.job.start_tick = s.env.clock.tick_ms() - elapsed_ms;
  finish_job(s);
  remove_running_plot_record(s.dir());
}

// The adopted command never ran (its record was taken back): the job waits at the head of
// the queue again, as it did before the killed server took it.
void put_back_unplotted(Server& s) {
  Window& w = s.window();
  s.state.left_plot = false;
  const std::string entry = w.text(ctl::current_job, 512);
  ListBox& queue = w.list(ctl::queue_list);
  if (!entry.empty() && queue.find_exact(entry) == LB_ERR) queue.insert(0, entry);
  w.set_text(ctl::current_job, "");
  w.set_text(ctl::remaining_time, "");
  s.job = CurrentJob{};
  s.state.queue_changed = true;
}

}  // namespace

std::optional<ProcessStart> process_start(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // The command name in parentheses may hold blanks: the fields count from its end.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  fields >> state;  // field 3
  std::string skip;
  for (int field = 4; field < 22; ++field) fields >> skip;
  ProcessStart start;
  if (!(fields >> start.start_ticks)) return std::nullopt;
  start.zombie = state == "Z" || state == "X";
  return start;
}

std::string current_boot_id() {
  std::ifstream boot("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(boot, id);
  return id;
}

bool record_running_plot(const SpoolDir& dir, int pid, std::string_view entry,
                         std::string_view plot_file) {
  const std::optional<ProcessStart> start = process_start(pid);
  std::string text = std::to_string(pid) + " " + std::to_string(start ? start->start_ticks : 0) +
                     " " + current_boot_id() + "\n";
  text.append(entry);
  text += '\n';
  text.append(plot_file);
  text += '\n';
  // Replaced by a rename, so every other process sees the whole record as soon as this
  // returns. No fsync: the record only matters while the system runs (a new boot ends the
  // command, and the boot id tells).
  return dir.write_atomic(running_plot_file_name, text, /*durable=*/false);
}

int start_recorded_plot(const SpoolDir& dir, const std::vector<std::string>& words,
                        const ProcessOptions& options, std::string_view entry,
                        std::string_view plot_file, int& pid_out,
                        const std::function<void(int, PlotStartStep)>& hook) {
  ProcessOptions recorded = options;
  recorded.record_file = std::string(running_plot_file_name);
  // A record that cannot be written (a full disk) does not hold the plot up: the command
  // runs as it would without one.
  return start_process(dir, words, recorded, pid_out, [&](int pid) {
    if (hook) hook(pid, PlotStartStep::started);
    record_running_plot(dir, pid, entry, plot_file);
    if (hook) hook(pid, PlotStartStep::recorded);
  });
}

void remove_running_plot_record(const SpoolDir& dir) {
  dir.remove(running_plot_file_name);
}

std::optional<RunningPlotRecord> read_running_plot_record(const SpoolDir& dir) {
  const std::optional<std::string> text = dir.read_file(running_plot_file_name);
  if (!text) return std::nullopt;
  std::istringstream lines(*text);
  std::string head;
  RunningPlotRecord record;
  if (!std::getline(lines, head) || !std::getline(lines, record.entry) ||
      !std::getline(lines, record.plot_file)) {
    return std::nullopt;
  }
  std::istringstream fields(head);
  if (!(fields >> record.process_group >> record.start_ticks)) return std::nullopt;
  fields >> record.boot_id;
  if (record.process_group <= 1 || !is_safe_name(record.plot_file) || record.entry.empty()) {
    return std::nullopt;
  }
  return record;
}

bool still_running(const RunningPlotRecord& record) {
  if (!group_exists(record.process_group)) return false;
  const std::string boot = current_boot_id();
  if (!record.boot_id.empty() && !boot.empty() && record.boot_id != boot) return false;
  const std::optional<ProcessStart> leader = process_start(record.process_group);
  // The leader may have ended while the rest of its group goes on sending.
  if (!leader) return true;
  return !leader->zombie && leader->start_ticks == record.start_ticks;
}

void adopt_left_plot(Server& s) {
  const std::optional<RunningPlotRecord> record = read_running_plot_record(s.dir());
  if (!record) {
    remove_running_plot_record(s.dir());
    return;
  }
  if (!still_running(*record)) {
    // Read again: a process that never ran the command takes its record back before it
    // ends, so only a record that outlived its group stands for a command that ran.
    if (const std::optional<RunningPlotRecord> ran = read_running_plot_record(s.dir())) {
      complete_left_plot(s, *ran);
    }
    return;
  }
  s.state.left_plot = true;
  Window& w = s.window();
  w.set_text(ctl::current_job, record->entry);
  w.set_text(ctl::remaining_time, "?");
  // The listing must not queue the file that is being sent.
  s.job.plot_file = s.dir().resolve(record->plot_file).value_or(record->plot_file);
  s.job.estimate_known = false;
  take_left_entry(s, record->entry);
}

bool left_plot_running(Server& s) {
  if (!s.state.left_plot) return false;
  if (const std::optional<RunningPlotRecord> record = read_running_plot_record(s.dir());
      record && still_running(*record)) {
    return true;
  }
  // Read again now that the group has ended (see adopt_left_plot).
  if (const std::optional<RunningPlotRecord> ran = read_running_plot_record(s.dir())) {
    complete_left_plot(s, *ran);
  } else {
    put_back_unplotted(s);
  }
  return false;
}

}  // namespace kwart
