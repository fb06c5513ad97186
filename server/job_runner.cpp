#include "server/job_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

#include "common/atomic_write.h"
#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/file_descriptor.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/plot_analysis.h"
#include "common/text_utils.h"
#include "server/drawing_learning.h"
#include "server/file_identity.h"
#include "server/job_completion.h"
#include "server/port_output.h"
#include "server/printer_output.h"
#include "server/process.h"
#include "server/queue_cycle.h"
#include "server/running_plot.h"
#include "server/server_events.h"

namespace kwart {

namespace {

constexpr std::size_t name_max = PATH_MAX - 1;

void show_error(Server& s, std::string caption, std::string text, MbIcon icon = MbIcon::error) {
  MessageBox box;
  box.caption = std::move(caption);
  box.text = std::move(text);
  box.buttons = MbButtons::ok;
  box.icon = icon;
  box.owned = true;
  s.env.prompter.message_box(box);
}

std::string right_aligned(long long number, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%*lld", width, number);
  return buffer;
}

// The output routine's error: the file, a carriage return, "Error-No.: " and the number.
void show_output_error(Server& s, const char* caption, std::string_view file, int result) {
  std::string text(file);
  text += '\r';
  text += "Error-No.: ";
  text += right_aligned(result, 5);
  show_error(s, caption, std::move(text));
}

// Clears the runner's busy flag on every way out.
class BusyScope {
 public:
  explicit BusyScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  bool& flag_;
};

// The temporary directory: TMP, else TEMP, else TMPDIR, else /tmp (the first that is set
// and not empty; it must then be a directory).
std::string temp_directory() {
  for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return value;
  }
  return "/tmp";
}

constexpr std::string_view private_temp_prefix = "kwart-";

bool process_alive(pid_t pid) {
  return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// This server's own directory for the staged copies, made with mkdtemp under the temporary
// directory: no other server (or user) can open or replace a copy in it. It is made anew
// when the temporary directory changes or the directory vanished, and removed at exit.
struct PrivateTemp {
  std::string base;
  std::string path;
};

PrivateTemp& private_temp() {
  static PrivateTemp temp;
  return temp;
}

void remove_private_temp() {
  if (!private_temp().path.empty()) ::rmdir(private_temp().path.c_str());
}

std::optional<std::string> private_temp_directory(const std::string& base) {
  static const bool removed_at_exit = std::atexit(remove_private_temp) == 0;
  (void)removed_at_exit;
  PrivateTemp& temp = private_temp();
  if (temp.base == base && !temp.path.empty()) {
    struct stat st {};
    if (::lstat(temp.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
      return temp.path;
    }
  }
  if (!temp.path.empty()) ::rmdir(temp.path.c_str());
  temp = PrivateTemp{};
  // The pid in the name lets a later server clear what a killed one left behind.
  std::string pattern = base;
  if (pattern.back() != '/') pattern += '/';
  pattern += std::string(private_temp_prefix) + std::to_string(::getpid()) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  temp = PrivateTemp{base, pattern};
  return pattern;
}

std::string_view base_name(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool is_absolute(std::string_view name) {
  return !name.empty() && name.front() == '/';
}

enum class JoinEnd { joined, none_found, staging_failed };

// Appends the sub-pictures to the open plot order file; `used` gets those whose bytes are in
// it, to be deleted once the file is in place. A sub-picture that cannot be staged ends the
// join as a failure: half a drawing must never stand for the job.
JoinEnd append_sub_pictures(Server& s, std::string_view entry, int order_fd,
                            std::vector<std::string>& used) {
  const SpoolDir& dir = s.dir();
  bool found = false;
  std::string name;
  for (int k = 1; k <= last_sub_picture; ++k) {
    name = sub_picture_name(entry, k);
    if (!dir.exists(name)) continue;

    int copy_fd = -1;
    const TempCopyResult staged = open_temp_copy(name, "old", true, copy_fd, dir);
    if (staged != TempCopyResult::opened) {
      // A full or unusable temporary directory: outputting what was joined so far would
      // plot part of the drawing, and an empty file would pass for a plotted job.
      show_error(s, "Kurvenwart  E4",
                 "Fehler beim Öffnen eines Plot-Teilbildes: Nr." +
                     right_aligned(static_cast<int>(staged), 7));
      return JoinEnd::staging_failed;
    }
    const UniqueFd close_copy(copy_fd);

    std::int64_t bytes_read = 0;
    bool write_failed = false;
    char buffer[65536];
    for (;;) {
      const ssize_t got = ::read(copy_fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      bytes_read += got;
      if (!write_all(order_fd, std::string_view(buffer, static_cast<std::size_t>(got)))) {
        write_failed = true;
        break;
      }
    }
    if (write_failed) {
      show_error(s, "Kurvenwart E6", "Fehler beim Schreiben der Plot-Auftragsdatei.");
    } else if (bytes_read < 2) {
      show_error(s, "Kurvenwart E5", "Fehler beim Lesen eines Plot-Teilbildes.");
    }
    // A sub-picture whose bytes did not reach the plot order file stays for a later attempt;
    // one that was read in full (even a too short one) has been used.
    if (!write_failed) used.push_back(name);
    found = true;
  }
  if (!found) {
    show_error(s, "Kurvenwart E7", "Kein Plot-Teilbild zum Plotten gefunden: " + name,
               MbIcon::warning);
    return JoinEnd::none_found;
  }
  return JoinEnd::joined;
}

enum class JoinResult { joined, nothing_to_plot, failed };

// Joins the chained job `entry` into its plot order file. `failed` when that file cannot be
// created or a sub-picture cannot be staged (reported; the sub-pictures stay);
// `nothing_to_plot` when neither a sub-picture nor a joined plot order file is there (the
// job went, or an earlier attempt plotted it): an empty plot order file would pass for a
// plotted job, so none is made and nothing is output.
JoinResult join_chained_job(Server& s, std::string_view entry) {
  const std::string order = plot_order_name(entry);
  // A failed or cancelled attempt joined the sub-pictures already and deleted them: the
  // plot order file then holds the whole job and is sent again, never emptied.
  bool any_sub_picture = false;
  for (int k = 1; k <= last_sub_picture && !any_sub_picture; ++k) {
    any_sub_picture = s.dir().exists(sub_picture_name(entry, k));
  }
  if (!any_sub_picture) {
    auto joined = s.dir().stat(order);
    if (joined && !joined->is_directory && joined->size > 0) return JoinResult::joined;
  }
  // Joined under a temporary name and put in place whole before any sub-picture goes: a
  // server killed during the join leaves every sub-picture where it was.
  auto cannot_create = [&s] {
    show_error(s, "Kurvenwart E3", "Fehler beim Erstellen der Plot-Auftragsdatei.");
    return JoinResult::failed;
  };
  const auto existing = s.dir().stat(order);
  if (existing && existing->is_directory) return cannot_create();
  std::optional<TempFile> temp = TempFile::create(s.dir().fd(), "~kw", 0666);
  if (!temp) return cannot_create();
  std::vector<std::string> used;
  switch (append_sub_pictures(s, entry, temp->fd(), used)) {
    case JoinEnd::joined:
      break;
    case JoinEnd::none_found:
      // Told by the warning; the temporary file goes, a plot order file stays as it was.
      return JoinResult::nothing_to_plot;
    case JoinEnd::staging_failed:
      // Every sub-picture stays; the next attempt joins them anew.
      return JoinResult::failed;
  }
  if (!temp->close(/*durable=*/false)) {
    show_error(s, "Kurvenwart E6", "Fehler beim Schreiben der Plot-Auftragsdatei.");
  }
  const std::string target = s.dir().resolve(order).value_or(order);
  if (!temp->rename_over(target)) return cannot_create();
  for (const std::string& name : used) file_delete(s.dir(), name);
  return JoinResult::joined;
}

// The process-watch timer, unless it runs already.
void start_process_watch(Server& s) {
  if (s.state.process_timer_running) return;
  const auto period = static_cast<std::uint32_t>(std::max(s.settings.check_period_ms, 1));
  s.state.process_timer_running = s.env.timers.set_timer(timer_id::process_watch, period);
}

enum class OutputEnd { sent, failed, aborted };

// Built-in output: sent, failed (reported), or aborted by the operator in the progress
// window (no error: the operator's own choice).
OutputEnd run_builtin_output(Server& s, const std::string& file) {
  const OutputTarget& target = s.settings.output;
  switch (target.kind) {
    case OutputKind::spooler: {
      const PrinterOutput printer_output = s.printer_output();
      PrinterHandle* printer = printer_dc(printer_output);
      PrintResult result = PrintResult::sent;
      copy_prn(printer_output, file, printer, file, result);
      if (result == PrintResult::sent) return OutputEnd::sent;
      show_output_error(s, "Error E11", file, static_cast<int>(result));
      return OutputEnd::failed;
    }
    case OutputKind::serial_port:
    case OutputKind::parallel_port: {
      PortResult result = PortResult::ok;
      if (copy_nw(s.port_output(), file, target, result)) return OutputEnd::sent;
      // The port output's abort is the one false return without a failure code. A transfer
      // that a stop signal cancelled is no error to put to an operator who is not there.
      if (result == PortResult::ok || s.state.cancel_request) return OutputEnd::aborted;
      show_output_error(s, "Error E10", file, static_cast<int>(result));
      return OutputEnd::failed;
    }
    case OutputKind::named_printer:
    case OutputKind::command:
    case OutputKind::network_share:
      break;
  }
  // A device the settings took for built-in (WINSPOOL: with more after it) but that no
  // output routine serves: nothing is sent, and that must not pass for a plotted job.
  show_output_error(s, "Error E10", file, static_cast<int>(PortResult::device_problem));
  return OutputEnd::failed;
}

bool names_symbolic_link(const SpoolDir& dir, const std::string& name) {
  const auto st = dir.lstat_exact(name);
  return st && S_ISLNK(st->st_mode);
}

// The file as the plot command's argument: a name that begins with "-" would be taken for an
// option ("cp -v.plt ..."), so it goes as "./-v.plt", which names the same file.
std::string plot_argument(const std::string& file) {
  return file.starts_with('-') ? "./" + file : file;
}

// The plot command, on record before it runs (the next server must find it if this one is
// killed). Gives whether it started.
bool run_plot_command(Server& s, const std::string& entry, const std::string& file, bool chained) {
  const std::string& command = s.settings.command_text;
  const std::vector<std::string> words = command_words(command, plot_argument(file));
  ProcessOptions options;
  options.hide_output = s.settings.hide_output;
  options.run_idle = s.settings.run_idle;
  s.job.start_tick = s.env.clock.tick_ms();
  int pid = -1;
  // The command opens the file by its name and would follow a link that replaced the queued
  // file, plotting (and so disclosing) a file from elsewhere.
  const int error =
      names_symbolic_link(s.dir(), file)
          ? ELOOP
          : start_recorded_plot(s.dir(), words, options, entry, file, pid, s.plot_start_hook);
  if (error == 0) {
    s.state.plot_process = pid;
    return true;
  }
  std::string text = formed_command_line(command, file);
  text += '\r';
  text += "Fehler-Nr.: ";
  text += right_aligned(error, 5);
  show_error(s, chained ? "Error E8" : "Error E9", std::move(text));
  return false;
}

// Moves the taken entry from the queue list to the current-job field. Boxes shown since the
// entry was read let timer ticks edit the list, so the entry is looked up again by its text
// rather than trusted to stand at `index` still.
void take_entry(Server& s, int index, const std::string& entry) {
  Window& w = s.window();
  ListBox& queue = w.list(ctl::queue_list);
  w.set_text(ctl::current_job, entry);
  const std::optional<std::string> at_index = queue.text(index);
  if (at_index && equal_fold_ascii(*at_index, entry)) {
    queue.remove(index);
    return;
  }
  const int found = queue.find_exact(entry);
  if (found != LB_ERR) queue.remove(found);
}

void show_job_figures(Server& s, bool analysed) {
  Window& w = s.window();
  s.job.estimate_known = false;
  const std::optional<JobData> current = current_job_data(w, s.dir());
  if (!current) return;
  const JobData& data = *current;
  float length = data.paper_length_m;
  if (length < 0.0f && analysed) length = s.job.analysis.paper_mm * 0.001f;
  if (length < 0.0f) {
    w.set_text(ctl::current_length, "?");
    s.job.length_m = 0.001f;
  } else {
    w.set_text(ctl::current_length, length_text(length, 5));
    s.job.length_m = length;
  }
  s.job.size = data.size;
  // Without a learnt model or statistics there is no estimate worth showing.
  const std::optional<std::int32_t> estimate = job_estimate(s, data.size);
  s.job.estimate_known = estimate.has_value();
  if (!estimate) {
    w.set_text(ctl::remaining_time, "?");
  } else {
    s.job.estimate_seconds = *estimate;
    show_duration(w, ctl::remaining_time, s.job.estimate_seconds);
  }
}

}  // namespace

int file_delete(const SpoolDir& dir, std::string_view name) {
  if (name.empty() || name.size() > name_max) return 3;
  return dir.remove(name) ? 0 : 3;
}

int file_copy(const SpoolDir& dir, std::string_view source, std::string_view target) {
  if (source.empty() || target.empty() || source.size() > name_max || target.size() > name_max) {
    return 3;
  }
  const UniqueFd source_fd =
      is_absolute(source) ? UniqueFd(::open(std::string(source).c_str(), O_RDONLY | O_CLOEXEC))
                          : dir.open_read(source);
  if (!source_fd) return 3;
  const int in = source_fd.get();
  struct stat source_stat {};
  if (::fstat(in, &source_stat) != 0 || !S_ISREG(source_stat.st_mode)) return 3;

  // The copy is written beside the target under a fresh name and renamed over it, so a
  // reader never sees half a copy and a planted link at the target name is replaced, never
  // followed.
  std::string target_name(target);
  if (!is_absolute(target)) target_name = dir.resolve(target).value_or(target_name);
  const std::size_t slash = target_name.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target_name.substr(0, slash + 1);
  std::optional<TempFile> out = TempFile::create(dir.fd(), "~kwcp", 0600, folder);
  if (!out) return 3;

  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!write_all(out->fd(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
      ok = false;
      break;
    }
  }
  if (!out->close(/*durable=*/false)) ok = false;
  if (ok && !out->rename_over(target_name)) ok = false;
  return ok ? 0 : 3;
}

TempCopyResult open_temp_copy(std::string_view name, std::string_view status, bool /*byte_stream*/,
                              int& fd_out, const SpoolDir& dir) {
  if (name.empty()) return TempCopyResult::refused;
  const bool exists = dir.exists(name);
  if (equal_fold_ascii(status, "new") && exists) return TempCopyResult::refused;
  if (equal_fold_ascii(status, "old") && !exists) return TempCopyResult::refused;

  std::string copy = temp_directory();
  struct stat folder {};
  if (::stat(copy.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    return TempCopyResult::no_temp_dir;
  }

  const std::optional<std::string> folder_of_ours = private_temp_directory(copy);
  if (!folder_of_ours) return TempCopyResult::copy_failed;
  copy = *folder_of_ours + "/";
  copy += base_name(name);
  if (file_copy(dir, name, copy) != 0) {
    ::unlink(copy.c_str());
    return TempCopyResult::copy_failed;
  }

  const int fd = ::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Used once: the open descriptor reads it, nobody else ever needs the name.
  ::unlink(copy.c_str());
  if (fd < 0) return TempCopyResult::open_failed;
  fd_out = fd;
  return TempCopyResult::opened;
}

void remove_abandoned_temp_copies() {
  const std::string base = temp_directory();
  DIR* folder = ::opendir(base.c_str());
  if (!folder) return;
  const int folder_fd = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    const std::string_view name(entry->d_name);
    if (!name.starts_with(private_temp_prefix)) continue;
    const std::string_view rest = name.substr(private_temp_prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    // The owner's pid, read without overflow: a name of someone else's may hold any digits.
    const std::string_view owner = rest.substr(0, dash);
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), pid);
    if (error != std::errc() || end != owner.data() + owner.size() || pid <= 0 ||
        rest.size() - dash - 1 != 6 || process_alive(pid)) {
      continue;
    }
    struct stat st {};
    if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      continue;
    }
    // A server killed between a copy and its use left the copy: only our own files are in it.
    const int inner_fd =
        ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner_fd >= 0) {
      if (DIR* inner = ::fdopendir(inner_fd)) {
        while (dirent* copy = ::readdir(inner)) {
          if (std::string_view(copy->d_name) == "." || std::string_view(copy->d_name) == "..")
            continue;
          ::unlinkat(inner_fd, copy->d_name, 0);
        }
        ::closedir(inner);
      } else {
        ::close(inner_fd);
      }
    }
    ::unlinkat(folder_fd, entry->d_name, AT_REMOVEDIR);
  }
  ::closedir(folder);
}

bool run_job(Server& s, int index) {
  Window& w = s.window();
  ListBox& queue = w.list(ctl::queue_list);
  const std::optional<std::string> text = queue.text(index);
  if (!text || text->empty() || is_stop_marker(*text) || s.state.job_runner_busy) return false;
  const std::string entry = *text;

  queue.select(index);
  BusyScope busy(s.state.job_runner_busy);

  const bool has_placeholder = s.settings.command_text.find("%d") != std::string::npos;
  if (!has_placeholder && !s.settings.output.builtin()) {
    show_error(s, "Error E10", "%d-Eintrag im Befehl fehlt!");
    // Off everywhere: in memory alone the box and the settings file would still say on.
    switch_plotting_off(s);
    return false;
  }

  const bool chained = is_chained_entry(entry);
  std::string file = entry;
  if (chained) {
    switch (join_chained_job(s, entry)) {
      case JoinResult::joined:
        break;
      case JoinResult::nothing_to_plot: {
        // Not taken, logged, counted or failed: nothing of it is left to plot. The entry goes
        // now, since an empty plot order file beside it would keep it listed.
        const int queued = queue.find_exact(entry);
        if (queued != LB_ERR) queue.remove(queued);
        s.state.queue_changed = true;
        s.env.errors.write_line("run_job: " + loggable(entry) +
                                ": no sub-picture and no joined plot order file; not sent");
        return false;
      }
      case JoinResult::failed:
        // The job cannot be put together now: the queue stops as after a failed plot instead
        // of repeating the error at every tick while the jobs behind it wait.
        stop_after_failure(s);
        return false;
    }
    file = plot_order_name(entry);
  }

  // The plot command opens the file by the name it is given: the name as it stands in the
  // directory, which may differ in case from the entry.
  if (auto on_disk = s.dir().resolve(file)) file = *on_disk;
  // Only a plain file of the spool directory is output. An entry whose file went since the
  // last scan (its job deleted by a client), or one restored from content.log that names a
  // pipe, a directory or nothing, is not taken: it never plotted, so it must not be logged,
  // counted or failed, and the scan of this tick drops it.
  const std::optional<FileStat> sent = s.dir().stat(file);
  if (!sent || sent->is_directory) return false;

  // Results of an earlier job must never stand for this one: not when the file cannot be
  // read, and not in the plot log when the analysis box is switched on during the plot.
  s.job.analysis = PlotAnalysis{};
  bool analysed = false;
  if (s.settings.analyse != 0) {
    analysed = analyse_plot_file(s.dir(), file, s.analysis_state, s.job.analysis);
  }

  measure_job(s, file, entry);

  // The bytes that enter the statistics are those of the file that is sent.
  const std::int64_t file_bytes = sent->size;

  // The file as it is when its output starts: only this file is deleted after the plot.
  s.job.sent_identity = file_identity(s.dir(), file);
  bool started = false;
  if (s.settings.output.builtin()) {
    s.job.start_tick = s.env.clock.tick_ms();
    // While the file is sent the job stands in the current-job field and in status.log, as a
    // running plot command's does; the ticks that run meanwhile must not queue its file again.
    s.job.plot_file = file;
    take_entry(s, index, entry);
    show_job_figures(s, analysed);
    publish_status(s);
    s.port_state.bytes_sent = 0;
    // The overrun watch and the state's publication go on while the file is sent.
    start_process_watch(s);
    report_job_started(s, entry);
    const OutputEnd end = run_builtin_output(s, file);
    s.port_state.bytes_sent = -1;
    started = end == OutputEnd::sent;
    // The operator's abort switches plotting off; a stop signal's leaves it as it was, so
    // that the next start goes on with the queue.
    if (end == OutputEnd::aborted && !s.state.cancel_request) cancel_after_abort(s);
    s.job.output_failed = end == OutputEnd::failed;
    s.state.plot_process.reset();
  } else {
    started = run_plot_command(s, entry, file, chained);
    s.job.output_failed = !started;
    s.job.start_failed = !started;
    take_entry(s, index, entry);
    show_job_figures(s, analysed);
    if (started) report_job_started(s, entry);
  }
  if (started) {
    s.job.plot_file = file;
    s.job.counted_bytes = file_bytes;
  } else {
    s.job.plot_file.clear();
    s.job.counted_bytes = -1;
  }

  start_process_watch(s);
  return true;
}

}  // namespace kwart
