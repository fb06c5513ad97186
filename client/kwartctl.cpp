#include "client/kwartctl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "client/history_view.h"
#include "client/json_text.h"
#include "client/parallel_slices.h"
#include "client/plot_figures_text.h"
#include "client/preview_command.h"
#include "client/published_view.h"
#include "common/change_request.h"
#include "common/clock.h"
#include "common/content_file.h"
#include "common/file_descriptor.h"
#include "common/ini_file.h"
#include "common/job_deletion.h"
#include "common/job_file.h"
#include "common/job_history.h"
#include "common/number_format.h"
#include "common/pause.h"
#include "common/plot_analysis.h"
#include "common/plot_estimate.h"
#include "common/plot_log.h"
#include "common/settings.h"
#include "common/spool_dir.h"
#include "common/status_file.h"
#include "common/text_encoding.h"
#include "common/text_utils.h"
#include "common/version.h"
#include "common/window_model.h"
#include "hpgl/figures.h"
#include "hpgl/interpreter.h"

namespace kwart {

namespace {

// The help's lines before the commands (which come from the table of commands) and after.
constexpr std::string_view usage_head =
    "Usage: kwartctl [-C DIR] [--json] [-y] [--force] COMMAND [ARGUMENTS]\n"
    "The plot queue of a kwart server from the command line.\n"
    "\n"
    "Commands:\n";
constexpr std::string_view usage_tail =
    "\n"
    "Options:\n"
    "  -C DIR          the spool directory (default: the current directory)\n"
    "  --json          machine-readable output of status, queue and analyse\n"
    "  -y, --yes       delete without asking\n"
    "  --force         send a request to a directory where no server has ever run\n"
    "                  (no kwart.ini, status.log or content.log); refused otherwise\n"
    "  -o, --output OUT  preview: the picture to write (.svg, or .png in the desktop build)\n"
    "  --width PX      preview: the PNG's width in pixels (default 1024)\n"
    "  --pen-up        preview: overlay the pen-up moves in a light dashed line\n"
    "  --              end of options (for an entry that begins with '-')\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit codes: 0 done, 1 failed (entry not in the queue, file unreadable, request not\n"
    "written, no server ever ran there without --force), 2 bad argument, 3 no server running or "
    "not responding (status, queue).\n"
    "\n"
    "Files in the spool directory: content.log, status.log, status.ini, kwart.ini and the\n"
    "job files (read), changes.log (the requests it writes).\n";

// The options of the preview command.
struct PreviewOptions {
  std::optional<std::string> output;
  std::optional<std::string> width;
  bool pen_up = false;
  [[nodiscard]] bool any() const { return output || width || pen_up; }
};

struct Invocation {
  std::string directory = ".";
  bool json = false;
  bool yes = false;
  bool force = false;
  bool help = false;
  bool version = false;
  bool csv = false;
  std::string since;               // history: YYYY-MM-DD
  std::string by;                  // history: user, day, month
  std::vector<std::string> words;  // the command and its operands
  PreviewOptions preview;
};

struct Context {
  const SpoolDir& dir;
  std::ostream& out;
  std::ostream& err;
  std::istream& in;
  bool stdin_is_terminal;
  const Invocation& call;
  const PreviewRenderers& renderers;
  const SliceThreads& threads;  // of a long queue's reading and table
};

std::optional<Invocation> parse_arguments(std::span<const std::string_view> args,
                                          std::ostream& err) {
  Invocation call;
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      call.words.emplace_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "-C") {
      if (i + 1 >= args.size()) {
        err << "kwartctl: -C needs a directory\n";
        return std::nullopt;
      }
      call.directory = std::string(args[++i]);
    } else if (arg.starts_with("-C")) {
      call.directory = std::string(arg.substr(2));
    } else if (arg == "--json") {
      call.json = true;
    } else if (arg == "--csv") {
      call.csv = true;
    } else if (arg == "--since" || arg == "--by") {
      if (i + 1 >= args.size()) {
        err << "kwartctl: " << arg << " needs a value\n";
        return std::nullopt;
      }
      (arg == "--since" ? call.since : call.by) = std::string(args[++i]);
    } else if (arg == "-y" || arg == "--yes") {
      call.yes = true;
    } else if (arg == "--force") {
      call.force = true;
    } else if (arg == "-h" || arg == "--help") {
      call.help = true;
    } else if (arg == "--version") {
      call.version = true;
    } else if (arg == "-o" || arg == "--output" || arg == "--width") {
      if (i + 1 >= args.size()) {
        err << "kwartctl: " << arg << " needs a value\n";
        return std::nullopt;
      }
      (arg == "--width" ? call.preview.width : call.preview.output) = std::string(args[++i]);
    } else if (arg.starts_with("--output=") || arg.starts_with("--width=")) {
      const std::size_t eq = arg.find('=');
      (arg.starts_with("--width") ? call.preview.width : call.preview.output) =
          std::string(arg.substr(eq + 1));
    } else if (arg == "--pen-up") {
      call.preview.pen_up = true;
    } else {
      err << "kwartctl: unknown option '" << arg
          << "' (put -- before an entry that begins with '-')\n";
      return std::nullopt;
    }
  }
  return call;
}

// The columns a UTF-8 text takes on a terminal: one per character (combining marks none).
std::size_t display_width(std::string_view utf8) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;
    // U+0300..U+036F (combining diacritical marks) start with CC 80..CD AF.
    if ((byte == 0xCC || (byte == 0xCD && i + 1 < utf8.size() &&
                          static_cast<unsigned char>(utf8[i + 1]) <= 0xAF))) {
      continue;
    }
    ++width;
  }
  return width;
}

std::string padded(std::string_view text, std::size_t width) {
  std::string result(text);
  const std::size_t have = display_width(text);
  if (have < width) result.append(width - have, ' ');
  return result;
}

std::string right_aligned(std::string_view text, std::size_t width) {
  std::string result;
  const std::size_t have = display_width(text);
  if (have < width) result.assign(width - have, ' ');
  result += text;
  return result;
}

std::string fixed_decimals(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// --- what the server publishes ---------------------------------------------------------

ServerPresence server_presence(const SpoolDir& dir, const Settings& settings) {
  return kwart::server_presence(dir, settings, SystemClock().epoch_seconds());
}

// Clock times as a listing shows them: "hh:mm:ss" today, "dd-mm-yyyy hh:mm:ss" on another
// day; today is read once.
class ClockTexts {
 public:
  explicit ClockTexts(std::int64_t now_seconds) : today_(local_iso(now_seconds).substr(0, 10)) {}

  std::string operator()(std::int64_t epoch_seconds) {
    const std::string when = iso_(epoch_seconds);
    const std::string time = when.substr(11);
    if (when.substr(0, 10) == today_) return time;
    return when.substr(8, 2) + "-" + when.substr(5, 2) + "-" + when.substr(0, 4) + " " + time;
  }

 private:
  std::string today_;
  LocalIsoTimes iso_;
};

void report_unreadable_queue(Context& c) {
  c.err << "kwartctl: content.log exists but cannot be read\n";
}

// --- status ---------------------------------------------------------------------------------

// The state in words for the operator.
// `details` may be null. (A pointer: GCC takes an optional's members for uninitialised here.)
std::string state_sentence(ServerState state, const StatusDetails* details) {
  switch (state) {
    case ServerState::stopped:
      // The retry tick stops with the count at its limit; a new failure starts it at 0.
      if (details && details->retry_limit > 0 && details->retry_count >= details->retry_limit) {
        return "stopped after a failure (gave up after " + std::to_string(details->retry_count) +
               " retries)";
      }
      return "stopped after a failure";
    case ServerState::retrying: {
      if (!details || details->retry_count < 1) return "retrying after a failure";
      std::string text = "retrying " + std::to_string(details->retry_count);
      text += details->retry_limit > 0 ? " of " + std::to_string(details->retry_limit)
                                       : std::string(" (no limit)");
      return text;
    }
    case ServerState::overdue:
      return "overdue";
    case ServerState::normal:
      break;
  }
  return "normal";
}

std::string jobs_text(const PublishedQueue& queue) {
  if (queue.rows.empty()) return "empty";
  std::string text = std::to_string(queue.jobs) + (queue.jobs == 1 ? " job" : " jobs");
  if (queue.stops > 0) {
    text += ", " + std::to_string(queue.stops) + (queue.stops == 1 ? " stop" : " stops");
  }
  return text;
}

int run_status(Context& c) {
  const StatusView view = read_status_view(c.dir, default_pause, SystemClock().epoch_seconds());
  const StatusReading& reading = view.reading;
  if (reading.condition == StatusCondition::unreadable) {
    c.err << "kwartctl: status.log cannot be read\n";
    return kwartctl_exit::failed;
  }
  const PublishedQueue& queue = view.queue;
  const bool running = view.running;
  const std::optional<StatusDetails>& details = view.details;
  const PublishedStatus& status = reading.status;
  const bool has_job = view.has_job;
  const bool plotting = view.plotting;
  const bool time_known = view.time_known;

  std::string server;
  if (running) {
    server = state_sentence(status.state, details ? &*details : nullptr);
  } else if (reading.condition == StatusCondition::not_responding) {
    server = "not responding (status.log not rewritten for " +
             duration_text(static_cast<std::int32_t>(
                 std::clamp<std::int64_t>(reading.age_seconds, 0, INT32_MAX))) +
             ")";
  } else {
    server = "not running";
  }

  if (c.call.json) {
    c.out << status_json(view) << "\n";
  } else {
    c.out << "server:      " << server << "\n";
    c.out << "plotting:    " << (plotting ? "on" : "off") << "\n";
    c.out << "current job: " << (has_job ? status.job : "-") << "\n";
    c.out << "remaining:   " << (has_job ? estimate_text(status.remaining, time_known) : "-")
          << "\n";
    if (queue.read != ContentRead::unreadable) {
      c.out << "queue:       " << jobs_text(queue) << "\n";
      c.out << "total:       ";
      if (queue.rows.empty()) {
        c.out << "-\n";
      } else {
        std::string metres = length_text(total_length_mm_exact(queue.total_metres), 9);
        metres.erase(0, metres.find_first_not_of(' '));
        c.out << estimate_text(queue.total_estimate, queue.total_known) << ", " << metres << " m\n";
      }
    }
  }
  if (queue.read == ContentRead::unreadable) {
    report_unreadable_queue(c);
    return kwartctl_exit::failed;
  }
  return running ? kwartctl_exit::ok : kwartctl_exit::no_server;
}

// --- queue ----------------------------------------------------------------------------------

// What `kwartctl queue` shows, read once: the published queue as rows with their totals and
// clock times, and the job being plotted, which has left content.log already (text only).
struct QueueListing {
  PublishedQueue queue;
  ServerPresence presence = ServerPresence::missing;
  std::int64_t now = 0;
  std::optional<std::string> current_job;
  std::int32_t current_remaining = 0;
  bool current_known = true;
};

QueueListing read_queue_listing(Context& c) {
  QueueListing listing;
  const Settings settings = current_settings(c.dir);
  listing.queue = published_queue(c.dir, settings, slice_runner(c.threads));
  if (listing.queue.read == ContentRead::unreadable) return listing;
  listing.now = SystemClock().epoch_seconds();
  listing.presence = kwart::server_presence(c.dir, settings, listing.now);
  const bool running = listing.presence == ServerPresence::running;
  // status.log is read once, for the schedule and for the job being plotted.
  const bool wants_status = running && (settings.plotting_active == 1 || !c.call.json);
  const StatusReading reading =
      wants_status ? read_published_status(c.dir, default_pause,
                                           Liveness{listing.now, settings.poll_period_ms})
                   : StatusReading{};
  schedule_published_queue(reading, settings, running, listing.now, listing.queue);
  if (running && !c.call.json && reading.condition == StatusCondition::running &&
      !reading.status.job.empty()) {
    listing.current_job = reading.status.job;
    listing.current_remaining = std::max(0, reading.status.remaining);
    listing.current_known = remaining_time_known(c.dir, settings, reading.status);
  }
  return listing;
}

// One line of the queue's table, as cells; the writer pads them to the widest of each column.
struct QueueLine {
  std::string position;
  bool position_left = false;  // the header and the job being plotted
  std::string entry;
  bool entry_only = false;  // a stop marker: its text and nothing more, in no column's width
  std::string user;
  std::string length;  // 7 columns or empty
  std::string time;
  std::string when;             // start and end, or empty
  std::size_t entry_width = 0;  // display widths of entry and user
  std::size_t user_width = 0;
};

QueueLine with_widths(QueueLine line) {
  line.entry_width = display_width(line.entry);
  line.user_width = display_width(line.user);
  return line;
}

std::vector<QueueLine> queue_lines(const QueueListing& listing, const SliceThreads& threads) {
  const std::vector<QueueRow>& rows = listing.queue.rows;
  const std::int64_t now = listing.now;
  std::vector<QueueLine> lines;
  bool any_times = false;
  for (const QueueRow& row : rows) any_times = any_times || (!row.stop && row.start.has_value());
  lines.push_back(with_widths(
      {"pos", true, "entry", false, "user", "length", "time", any_times ? "start - end" : ""}));
  if (listing.current_job) {
    QueueLine line;
    line.position = "plotting";
    line.position_left = true;
    line.entry = utf8_text(*listing.current_job);
    line.time = estimate_text(listing.current_remaining, listing.current_known);
    if (listing.current_known) {
      line.when = "now - " + ClockTexts(now)(now + listing.current_remaining);
    }
    lines.push_back(with_widths(std::move(line)));
  }
  const std::size_t first_row = lines.size();
  lines.resize(first_row + rows.size());
  // The texts of each row depend on that row alone: a long queue's are made on a few threads.
  run_in_slices(
      rows.size(),
      [&](std::size_t begin, std::size_t end) {
        ClockTexts clock_text(now);
        for (std::size_t i = begin; i < end; ++i) {
          const QueueRow& row = rows[i];
          QueueLine& line = lines[first_row + i];
          line.position = std::to_string(i + 1);
          line.entry = utf8_text(row.name);
          line.entry_only = row.stop;
          if (!row.stop) {
            line.user = utf8_text(row.data.user);
            if (row.data.paper_length_m > 0.0f)
              line.length = length_text(row.data.paper_length_m, 5) + " m";
            line.time = estimate_text(row.estimate, row.estimate_known);
            if (row.start) {
              line.when = clock_text(*row.start) + " - " +
                          (row.end ? clock_text(*row.end) : std::string("?"));
            }
          }
          line = with_widths(std::move(line));
        }
      },
      threads);
  return lines;
}

// Appends `text` of `width` display columns padded to `columns`, on the left or the right.
void append_aligned(std::string& out, std::string_view text, std::size_t width, std::size_t columns,
                    bool left) {
  const std::size_t blanks = width < columns ? columns - width : 0;
  if (!left) out.append(blanks, ' ');
  out += text;
  if (left) out.append(blanks, ' ');
}

void write_queue_text(const QueueListing& listing, const SliceThreads& threads, std::ostream& out) {
  const PublishedQueue& queue = listing.queue;
  if (queue.rows.empty() && !listing.current_job) {
    out << "queue is empty\n";
    return;
  }
  const std::vector<QueueLine> lines = queue_lines(listing, threads);
  std::size_t position_width = 0;
  std::size_t name_width = 0;
  std::size_t user_width = 0;
  for (const QueueLine& line : lines) {
    position_width = std::max(position_width, line.position.size());
    if (line.entry_only) continue;
    name_width = std::max(name_width, line.entry_width);
    user_width = std::max(user_width, line.user_width);
  }
  // The whole table in one text, written at once.
  std::string page;
  page.reserve(lines.size() * (position_width + name_width + user_width + 48));
  for (const QueueLine& line : lines) {
    const std::size_t start = page.size();
    append_aligned(page, line.position, line.position.size(), position_width, line.position_left);
    page += "  ";
    if (line.entry_only) {
      page += line.entry;
    } else {
      append_aligned(page, line.entry, line.entry_width, name_width, true);
      page += "  ";
      append_aligned(page, line.user, line.user_width, user_width, true);
      page += "  ";
      append_aligned(page, line.length, display_width(line.length), 7, false);
      page += "  ";
      append_aligned(page, line.time, display_width(line.time), 8, false);
      if (!line.when.empty()) {
        page += "  ";
        page += line.when;
      }
    }
    while (page.size() > start && page.back() == ' ') page.pop_back();
    page += '\n';
  }
  out << page;
  const std::size_t prefix = position_width + 2 + name_width + 2 + user_width + 1;
  out << padded("total", prefix) << length_text(static_cast<float>(queue.total_metres), 6) << " m  "
      << right_aligned(estimate_text(queue.total_estimate, queue.total_known), 8);
  if (queue.finish) {
    out << "  ends " << ClockTexts(listing.now)(*queue.finish)
        << (queue.finish_at_stop ? " (at the stop)" : "");
  }
  out << "\n";
}

int run_queue(Context& c) {
  const QueueListing listing = read_queue_listing(c);
  if (listing.queue.read == ContentRead::unreadable) {
    report_unreadable_queue(c);
    return kwartctl_exit::failed;
  }
  if (c.call.json) {
    c.out << queue_json(listing.queue, listing.presence == ServerPresence::running) << "\n";
  } else {
    write_queue_text(listing, c.threads, c.out);
  }
  switch (listing.presence) {
    case ServerPresence::running:
      return kwartctl_exit::ok;
    case ServerPresence::not_responding:
      c.err << "kwartctl: the server does not respond (status.log is not being rewritten); "
               "this is the queue it published last\n";
      return kwartctl_exit::no_server;
    case ServerPresence::missing:
      break;
  }
  c.err << "kwartctl: no server is running (status.log missing); this is the queue it "
           "published last\n";
  return kwartctl_exit::no_server;
}

// --- requests -------------------------------------------------------------------------------

void warn_without_server(Context& c) {
  switch (server_presence(c.dir, current_settings(c.dir))) {
    case ServerPresence::running:
      return;
    case ServerPresence::not_responding:
      c.err << "kwartctl: warning: the server does not respond (status.log is not being "
               "rewritten); the request waits in changes.log until it works again\n";
      return;
    case ServerPresence::missing:
      break;
  }
  c.err << "kwartctl: warning: no server is running (status.log missing); the request waits "
           "in changes.log until one starts\n";
}

// The entry of the published queue that `wanted` names; an error is reported otherwise.
std::optional<std::string> published_entry(Context& c, std::string_view wanted) {
  const ListBox list = published_list(c.dir);
  const int index = list.find_exact(wanted);
  if (index == LB_ERR) {
    c.err << "kwartctl: '" << wanted << "' is not in the published queue\n";
    return std::nullopt;
  }
  std::string entry = *list.text(index);
  if (entry.size() > max_request_entry) {
    c.err << "kwartctl: the entry's name is too long for a change request (at most "
          << max_request_entry << " characters)\n";
    return std::nullopt;
  }
  return entry;
}

// What a request asks the server, in words.
std::string request_words(const ChangeRequest& request) {
  const std::string name = utf8_text(request.entry);
  switch (request.kind) {
    case RequestKind::move_up:
      return "move " + name + " up";
    case RequestKind::move_down:
      return "move " + name + " down";
    case RequestKind::move_to_head:
      return "move " + name + " to the head";
    case RequestKind::insert_stop:
      return "stop before " + name;
    case RequestKind::delete_job:
      return "delete " + name;
    case RequestKind::plotting_on:
      return "plotting on";
    case RequestKind::plotting_off:
      return "plotting off";
  }
  return {};
}

bool report_sent(Context& c, const ChangeRequest& request) {
  warn_without_server(c);
  if (!append_change_request(c.dir, request, default_pause)) {
    c.err << "kwartctl: the request cannot be written to changes.log\n";
    return false;
  }
  c.out << "requested: " << request_words(request) << "\n";
  return true;
}

int run_entry_request(Context& c, RequestKind kind, std::string_view wanted) {
  const std::optional<std::string> entry = published_entry(c, wanted);
  if (!entry) return kwartctl_exit::failed;
  return report_sent(c, {kind, *entry}) ? kwartctl_exit::ok : kwartctl_exit::failed;
}

int run_plotting(Context& c, bool on) {
  const ChangeRequest request{on ? RequestKind::plotting_on : RequestKind::plotting_off, {}};
  return report_sent(c, request) ? kwartctl_exit::ok : kwartctl_exit::failed;
}

bool is_yes(std::string_view answer) {
  while (!answer.empty() && (answer.front() == ' ' || answer.front() == '\t')) {
    answer.remove_prefix(1);
  }
  while (!answer.empty() &&
         (answer.back() == ' ' || answer.back() == '\t' || answer.back() == '\r')) {
    answer.remove_suffix(1);
  }
  for (std::string_view yes : {"y", "yes", "j", "ja"}) {
    if (equal_fold_ascii(answer, yes)) return true;
  }
  return false;
}

int run_delete(Context& c, std::string_view wanted) {
  std::optional<std::string> entry = published_entry(c, wanted);
  if (!entry) return kwartctl_exit::failed;
  if (!c.call.yes) {
    if (!c.stdin_is_terminal) {
      c.err << "kwartctl: delete asks for confirmation; give -y when standard input is not a "
               "terminal\n";
      return kwartctl_exit::usage;
    }
    c.err << "Delete '" << *entry << "'" << (is_stop_marker(*entry) ? "" : " and its files")
          << "? [y/N] ";
    c.err.flush();
    std::string answer;
    if (!std::getline(c.in, answer) || !is_yes(answer)) {
      c.out << "nothing deleted\n";
      return kwartctl_exit::ok;
    }
    // The server may have taken the job while the question was open: look it up again.
    const ListBox list = published_list(c.dir);
    const int index = list.find_exact(*entry);
    if (index == LB_ERR) {
      c.err << "kwartctl: '" << *entry
            << "' is no longer in the published queue; nothing deleted\n";
      return kwartctl_exit::failed;
    }
    entry = *list.text(index);
  }
  // Without its request the server would keep the entry: then no file is touched either.
  if (!report_sent(c, {RequestKind::delete_job, *entry})) return kwartctl_exit::failed;
  if (!is_stop_marker(*entry)) delete_job_files(c.dir, *entry);
  c.out << "deleted: " << *entry << "\n";
  return kwartctl_exit::ok;
}

// --- analyse --------------------------------------------------------------------------------

// The plot-log fields in words, indented under the line, in the column of the figures.
std::string analysis_words(const PlotAnalysis& analysis, std::int32_t estimate) {
  const auto metres = [](float mm) { return fixed_decimals(mm * 0.001, 2) + " m"; };
  std::string text;
  text += "  pen-down path (L):    " + metres(analysis.pen_down_mm) + "\n";
  text += "  pen-up path (Lpu):    " + metres(analysis.pen_up_mm) + "\n";
  text += "  pen selections (SP):  " + std::to_string(analysis.pen_selections) + "\n";
  text += "  frame advances (FR):  " + std::to_string(analysis.frame_advances) + "\n";
  text += "  paper length (Lpap):  " + metres(analysis.paper_mm) + "\n";
  text += "  estimated time:       " + duration_text(estimate) + "\n";
  return text;
}

// Opens a file to analyse: a path as it stands (relative to the spool directory), else a
// name of the spool directory without regard to case. Invalid when neither opens.
UniqueFd open_plot_file(const SpoolDir& dir, const std::string& name) {
  // O_NONBLOCK: a FIFO under the name must not hang the open.
  UniqueFd fd(::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd && is_safe_name(name)) fd = dir.open_read(name);
  return fd;
}

int run_analyse(Context& c, std::span<const std::string> files) {
  const Settings settings = current_settings(c.dir);
  bool all_done = true;
  std::string json = "[";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& name = files[i];
    if (i > 0) json += ',';
    const UniqueFd file = open_plot_file(c.dir, name);
    const int fd = file.get();
    struct stat facts {};
    std::string problem;
    if (fd < 0) {
      problem = "cannot be opened";
    } else if (::fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
      problem = "is not a plain file";
    }
    PlotAnalysis analysis;
    if (problem.empty()) {
      // Every file is measured as if it were the first: nothing carries over between files.
      AnalysisState state;
      if (!analyse_plot_file(fd, state, analysis)) problem = "cannot be read";
    }
    hpgl::FiguresSink figures;
    if (problem.empty() && (::lseek(fd, 0, SEEK_SET) != 0 ||
                            hpgl::interpret_fd(fd, figures) != hpgl::ReadStatus::ok)) {
      problem = "cannot be read";
    }
    if (!problem.empty()) {
      c.err << "kwartctl: " << name << ": " << problem << "\n";
      json += "{\"file\":" + json_string(name) + ",\"error\":" + json_string(problem) + "}";
      all_done = false;
      continue;
    }
    const std::int32_t estimate =
        time_estimate(settings, facts.st_size, analysis.paper_mm * 0.001f);
    if (c.call.json) {
      json += "{\"file\":" + json_string(name);
      json += ",\"pen_down_mm\":" + json_number(analysis.pen_down_mm);
      json += ",\"pen_up_mm\":" + json_number(analysis.pen_up_mm);
      json += ",\"pen_selections\":" + json_number(std::int64_t{analysis.pen_selections});
      json += ",\"frame_advances\":" + json_number(std::int64_t{analysis.frame_advances});
      json += ",\"paper_mm\":" + json_number(analysis.paper_mm);
      json += ",\"size\":" + json_number(static_cast<std::int64_t>(facts.st_size));
      json += ",\"estimate_seconds\":" + json_number(std::int64_t{estimate});
      json += "," + figures_json_members(figures.figures()) + "}";
    } else {
      c.out << name << format_plot_log_figures(plot_log_figures(analysis)) << "  "
            << duration_text(estimate) << "\n";
      c.out << analysis_words(analysis, estimate);
      c.out << figures_text(figures.figures());
    }
  }
  json += "]\n";
  if (c.call.json) c.out << json;
  return all_done ? kwartctl_exit::ok : kwartctl_exit::failed;
}

// --- preview --------------------------------------------------------------------------------

int run_preview_command(Context& c, const std::string& name) {
  const PreviewOptions& options = c.call.preview;
  if (!options.output) {
    c.err << "kwartctl: preview needs -o OUT.svg or -o OUT.png\n";
    return kwartctl_exit::usage;
  }
  PreviewRequest request;
  request.file = name;
  request.output = *options.output;
  request.pen_up = options.pen_up;
  if (options.width) {
    const std::string& text = *options.width;
    int width = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || width < 1 ||
        width > kMaxPreviewWidth) {
      c.err << "kwartctl: --width takes a number of pixels from 1 to " << kMaxPreviewWidth << "\n";
      return kwartctl_exit::usage;
    }
    request.width_px = width;
  }
  const UniqueFd fd = open_plot_file(c.dir, name);
  struct stat facts {};
  if (!fd || ::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) {
    c.err << "kwartctl: " << name << ": " << (!fd ? "cannot be opened" : "is not a plain file")
          << "\n";
    return kwartctl_exit::failed;
  }
  return run_preview(fd.get(), request, c.renderers, c.out, c.err);
}

// --- history --------------------------------------------------------------------------------

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

// The last attempts that --json lists beside the sums.
constexpr std::size_t recent_attempts_shown = 10;

int run_history(Context& c) {
  const std::optional<HistoryGrouping> grouping = history_grouping(c.call.by);
  if (!grouping) {
    c.err << "kwartctl: --by takes user, day or month\n";
    return kwartctl_exit::usage;
  }
  const HistoryGrouping by = *grouping;
  if (!c.call.since.empty() && !is_history_date(c.call.since)) {
    c.err << "kwartctl: --since takes a date as YYYY-MM-DD\n";
    return kwartctl_exit::usage;
  }
  if (c.call.json && c.call.csv) {
    c.err << "kwartctl: give --json or --csv, not both\n";
    return kwartctl_exit::usage;
  }
  const HistoryRead history = read_history(c.dir);
  if (history.skipped > 0) {
    c.err << "kwartctl: " << history.skipped << " line" << (history.skipped == 1 ? "" : "s")
          << " of " << history_file_name << " cannot be read and are left out\n";
  }
  const std::vector<HistorySum> sums = sum_history(history.entries, by, c.call.since);
  const std::string key_name = by == HistoryGrouping::none ? "total" : c.call.by;
  if (c.call.json) {
    c.out << history_json(history.entries, by, c.call.since, recent_attempts_shown) << "\n";
    return kwartctl_exit::ok;
  }
  if (c.call.csv) {
    c.out << key_name << ",plots,paper_m,hours,failures,cancelled\n";
    for (const HistorySum& sum : sums) {
      c.out << csv_field(by == HistoryGrouping::none ? "total" : sum.key) << ',' << sum.plots << ','
            << fixed_decimals(sum.paper_m, 3) << ',' << fixed_decimals(sum.hours, 4) << ','
            << sum.failures << ',' << sum.cancelled << "\n";
    }
    return kwartctl_exit::ok;
  }
  if (!history.found) c.out << "no history yet (" << history_file_name << " missing)\n";
  std::size_t width = key_name.size();
  for (const HistorySum& sum : sums) width = std::max(width, sum.key.size());
  c.out << padded(key_name, width) << "  plots   paper m    hours  failures  cancelled\n";
  for (const HistorySum& sum : sums) {
    c.out << padded(by == HistoryGrouping::none ? "total" : sum.key, width)
          << right_aligned(std::to_string(sum.plots), 7)
          << right_aligned(fixed_decimals(sum.paper_m, 2), 10)
          << right_aligned(fixed_decimals(sum.hours, 2), 9)
          << right_aligned(std::to_string(sum.failures), 10)
          << right_aligned(std::to_string(sum.cancelled), 11) << "\n";
  }
  return kwartctl_exit::ok;
}

// --- dispatch -------------------------------------------------------------------------------

// A request to a directory no server has ever used would wait there for nobody: most
// likely -C names the wrong directory. --force sends it all the same.
bool refuse_unserved(Context& c) {
  if (c.call.force) return false;
  for (std::string_view name : {settings_file, status_file_name, content_file_name}) {
    if (c.dir.stat(name)) return false;
  }
  c.err << "kwartctl: no server has ever run in " << c.call.directory
        << " (no kwart.ini, status.log or content.log); nothing sent (give --force to send the "
           "request all the same)\n";
  return true;
}

enum class Operands { none, one_entry, one_file, files };

std::string_view operands_wanted(Operands operands) {
  switch (operands) {
    case Operands::none:
      return "no arguments";
    case Operands::one_entry:
      return "exactly one ENTRY";
    case Operands::one_file:
      return "exactly one FILE";
    case Operands::files:
      break;
  }
  return "one or more files";
}

bool operands_fit(Operands operands, std::size_t count) {
  switch (operands) {
    case Operands::none:
      return count == 0;
    case Operands::one_entry:
    case Operands::one_file:
      return count == 1;
    case Operands::files:
      break;
  }
  return count > 0;
}

using CommandHandler = int (*)(Context&, std::span<const std::string>);

// One command of kwartctl: its word, what its help shows (the left column, empty for a
// command that shares the line of the one before or is a second spelling; then the lines of
// its description), the operands it takes, and what runs it.
struct Command {
  std::string_view word;
  std::string_view usage;
  std::string_view help;  // lines separated by '\n'
  Operands operands;
  bool request = false;          // a change request: refused where no server ever ran
  bool preview_options = false;  // takes -o, --width and --pen-up
  CommandHandler run;
};

constexpr std::array commands =
    {
        Command{"status", "status",
                "the server's state, plotting on or off, the job being plotted,\n"
                "its remaining time, the queue's length and total time",
                Operands::none, false, false,
                [](Context& c, std::span<const std::string>) { return run_status(c); }},
        Command{"queue", "queue",
                "the published queue under a header line: the job being plotted\n"
                "first, then position, entry, creator, length, time; totals\n"
                "(while plotting is on, each entry's estimated start and end)",
                Operands::none, false, false,
                [](Context& c, std::span<const std::string>) { return run_queue(c); }},
        Command{"up", "up ENTRY", "move the entry one place towards the head", Operands::one_entry,
                true, false,
                [](Context& c, std::span<const std::string> operands) {
                  return run_entry_request(c, RequestKind::move_up, operands.front());
                }},
        Command{"down", "down ENTRY", "move the entry one place towards the end",
                Operands::one_entry, true, false,
                [](Context& c, std::span<const std::string> operands) {
                  return run_entry_request(c, RequestKind::move_down, operands.front());
                }},
        Command{"top", "top ENTRY", "move the entry to the head", Operands::one_entry, true, false,
                [](Context& c, std::span<const std::string> operands) {
                  return run_entry_request(c, RequestKind::move_to_head, operands.front());
                }},
        Command{"pause", "pause ENTRY", "insert a stop before the entry", Operands::one_entry, true,
                false,
                [](Context& c, std::span<const std::string> operands) {
                  return run_entry_request(c, RequestKind::insert_stop, operands.front());
                }},
        Command{"delete", "delete ENTRY", "delete the entry and its job's files (asks unless -y)",
                Operands::one_entry, true, false,
                [](Context& c, std::span<const std::string> operands) {
                  return run_delete(c, operands.front());
                }},
        Command{"on", "on, off", "switch plotting on or off", Operands::none, true, false,
                [](Context& c, std::span<const std::string>) { return run_plotting(c, true); }},
        Command{"off", "", "", Operands::none, true, false,
                [](Context& c, std::span<const std::string>) { return run_plotting(c, false); }},
        Command{"analyse", "analyse FILE...",
                "measure the plot paths of plot files and estimate their time", Operands::files,
                false, false, run_analyse},
        Command{"analyze", "", "", Operands::files, false, false, run_analyse},
        Command{"preview", "preview FILE -o OUT.svg|OUT.png", "a picture of the plot file",
                Operands::one_file, false, true,
                [](Context& c, std::span<const std::string> operands) {
                  return run_preview_command(c, operands.front());
                }},
        Command{"history", "history",
                "plots, paper metres, hours and failures of history.jsonl\n"
                "[--since YYYY-MM-DD] [--by user|day|month] [--json | --csv]",
                Operands::none, false, false,
                [](Context& c, std::span<const std::string>) { return run_history(c); }},
};

// The help: each command's usage in a column of 16, its description beside it and under it;
// a usage too wide for the column keeps three blanks before the description.
std::string usage_text() {
  constexpr std::size_t column = 16;
  std::string text(usage_head);
  for (const Command& command : commands) {
    if (command.usage.empty()) continue;
    text += "  ";
    text += command.usage;
    text.append(command.usage.size() < column ? column - command.usage.size() : 3, ' ');
    std::string_view help = command.help;
    for (bool first = true; !help.empty() || first; first = false) {
      const std::size_t end = std::min(help.find('\n'), help.size());
      if (!first) text.append(2 + column, ' ');
      text += help.substr(0, end);
      text += '\n';
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  }
  text += usage_tail;
  return text;
}

const Command* find_command(std::string_view word) {
  for (const Command& command : commands) {
    if (command.word == word) return &command;
  }
  return nullptr;
}

}  // namespace

int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal) {
  return kwartctl_main(args, out, err, in, stdin_is_terminal, PreviewRenderers{});
}

int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal, const PreviewRenderers& renderers) {
  return kwartctl_main(args, out, err, in, stdin_is_terminal, renderers, SliceThreads{});
}

int kwartctl_main(std::span<const std::string_view> args, std::ostream& out, std::ostream& err,
                  std::istream& in, bool stdin_is_terminal, const PreviewRenderers& renderers,
                  const SliceThreads& threads) {
  const std::optional<Invocation> call = parse_arguments(args, err);
  if (!call) {
    err << "Try 'kwartctl --help'.\n";
    return kwartctl_exit::usage;
  }
  if (call->help) {
    out << usage_text();
    return kwartctl_exit::ok;
  }
  if (call->version) {
    out << "kwartctl " << program_version << "\n";
    return kwartctl_exit::ok;
  }
  if (call->words.empty()) {
    err << "kwartctl: no command given\n" << usage_text();
    return kwartctl_exit::usage;
  }

  const std::string& word = call->words.front();
  const std::span<const std::string> operands(call->words.data() + 1, call->words.size() - 1);
  const Command* command = find_command(word);
  if (!command) {
    err << "kwartctl: unknown command '" << word << "'\nTry 'kwartctl --help'.\n";
    return kwartctl_exit::usage;
  }

  std::optional<SpoolDir> dir = SpoolDir::open(call->directory);
  if (!dir) {
    err << "kwartctl: " << call->directory << ": not a directory that can be opened\n";
    return kwartctl_exit::usage;
  }
  Context c{*dir, out, err, in, stdin_is_terminal, *call, renderers, threads};

  if (!command->preview_options && call->preview.any()) {
    err << "kwartctl: -o, --width and --pen-up belong to preview\n";
    return kwartctl_exit::usage;
  }
  if (!operands_fit(command->operands, operands.size())) {
    err << "kwartctl: " << word << " takes " << operands_wanted(command->operands) << "\n";
    return kwartctl_exit::usage;
  }
  if (command->request && refuse_unserved(c)) return kwartctl_exit::failed;
  return command->run(c, operands);
}

}  // namespace kwart
