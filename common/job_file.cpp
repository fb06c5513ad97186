#include "common/job_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/content_file.h"
#include "common/control_ids.h"
#include "common/ini_file.h"
#include "common/number_format.h"
#include "common/plot_estimate.h"
#include "common/text_utils.h"

namespace kwart {
namespace {

// The current-job field is read with a buffer of this size: at most 255 characters.
constexpr std::size_t current_job_area = 256;
// USER, SOURCE and the contents lines are read with buffers of this size.
constexpr std::size_t text_value_area = 512;
constexpr std::size_t scale_area = 20;
constexpr int last_chain_key = 999;

// file_info takes "*" and "?" as wildcards; a name that holds them must mean only itself.
bool has_wildcard(std::string_view name) {
  return name.find_first_of("*?") != name.npos;
}

std::optional<FileFacts> plot_file_facts(const SpoolDir& dir, std::string_view name) {
  if (!has_wildcard(name)) return file_info(dir, name);
  auto st = dir.stat(name);
  if (!st) return std::nullopt;
  FindRecord record;
  record.name = std::string(name);
  record.attributes = st->is_directory ? file_attr::directory : file_attr::archive;
  record.size = st->size;
  record.birth_time = st->is_directory ? st->birth_or_write_time : 0;
  record.write_time = st->write_time;
  FileFacts facts;
  facts.packed = pack_file_time(record);
  facts.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(st->size));
  facts.size64 = st->size;
  return facts;
}

std::int32_t saturate_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

JobData job_data_from(const IniDocument& job, std::int64_t size) {
  JobData data;
  data.size = size;
  std::int64_t millimetres = job.read_int(job_section, "PAPERLENGTH", -1);
  data.paper_length_m =
      millimetres > 0 ? static_cast<float>(static_cast<double>(millimetres) / 1000.0) : -1.0f;
  data.scale = job.read_string(job_section, "SCALE", "?", scale_area);
  data.first_bundle = saturate_int32(job.read_int(job_section, "BUNDLE", 0));
  return data;
}

// One estimate term: the quotient as a single-precision value, to the nearest whole number
// (halves away from zero); beyond the 32-bit range it saturates instead of wrapping.
std::int64_t nearest_term(double quotient) {
  return saturate_int32(round_half_away(static_cast<float>(quotient)));
}

std::int64_t byte_term(const Settings& s, std::int64_t size_bytes) {
  double bytes = size_bytes > 0 ? static_cast<double>(size_bytes) : 0.0;
  double rate = std::max(s.plot_bytes, 0.1f);
  return nearest_term(static_cast<double>(s.bytes_share) * s.plot_seconds * bytes / rate);
}

std::int64_t length_term(const Settings& s, float length_m) {
  double length = length_m > 0.0f ? length_m : 0.0;
  double rate = std::max(s.plot_metres, 0.001f);
  return nearest_term((1.0 - static_cast<double>(s.bytes_share)) * s.plot_seconds * length / rate);
}

// The names of the spool directory from one listing, so that a whole queue resolves its
// plot and job files without scanning the directory once per entry. Resolution is that of
// SpoolDir: the exact name, else the first entry of other case in directory order.
class NameIndex {
 public:
  struct Facts {
    std::int64_t size = -1;
    std::int64_t write_time = 0;
    std::int64_t write_time_nsec = 0;
  };

  explicit NameIndex(const SpoolDir& dir) {
    DirSearch search;
    DirEntry entry;
    FindStatus status = dir_list(search, FindMode::start, dir, "*", entry);
    while (status == FindStatus::delivered) {
      facts_.emplace(entry.long_name, Facts{entry.size64, entry.write_time, entry.write_time_nsec});
      folded_.emplace(fold_ascii(entry.long_name), entry.long_name);
      status = dir_list(search, FindMode::next, dir, "*", entry);
    }
    (void)dir_list(search, FindMode::end, dir, "*", entry);
  }
  // Names looked up in a listing made before instead (find only).
  explicit NameIndex(const ListedFileLookup& lookup) : lookup_(&lookup) {}

  // The name as it stands in the directory and its facts; nullopt when missing.
  [[nodiscard]] std::optional<std::pair<std::string, Facts>> find(std::string_view name) const {
    if (lookup_) {
      std::optional<ListedFile> file = (*lookup_)(name);
      if (!file) return std::nullopt;
      return std::pair{std::move(file->name),
                       Facts{file->size, file->write_time, file->write_time_nsec}};
    }
    const std::string* resolved = resolve(name);
    if (!resolved) return std::nullopt;
    return std::pair{*resolved, facts_.at(*resolved)};
  }

  [[nodiscard]] const std::string* resolve(std::string_view name) const {
    if (auto it = facts_.find(std::string(name)); it != facts_.end()) return &it->first;
    if (auto it = folded_.find(fold_ascii(name)); it != folded_.end()) return &it->second;
    return nullptr;
  }
  // The full size, -1 when missing.
  [[nodiscard]] std::int64_t size(std::string_view name) const {
    const std::string* resolved = resolve(name);
    return resolved ? facts_.at(*resolved).size : -1;
  }
  // Of a resolved name.
  [[nodiscard]] const Facts& facts(const std::string& resolved) const {
    return facts_.at(resolved);
  }

 private:
  std::unordered_map<std::string, Facts> facts_;
  std::unordered_map<std::string, std::string> folded_;
  const ListedFileLookup* lookup_ = nullptr;
};

void set_length(Window& window, int control, float metres) {
  window.set_text(control, metres > 0.0f ? length_text(metres, 5) : std::string());
}

}  // namespace

IniDocument load_job_file(const SpoolDir& dir, std::string_view name) {
  const int fd = dir.open_read(name);
  if (fd < 0) return {};
  // Read in blocks: a whole queue of small job files must not cost a MiB each.
  std::string content;
  char block[65536];
  bool cut = false;
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const std::size_t room = job_file_read_limit - content.size();
    content.append(block, std::min(room, static_cast<std::size_t>(n)));
    if (static_cast<std::size_t>(n) > room) {
      cut = true;
      break;
    }
    if (content.size() == job_file_read_limit) {
      char more = 0;
      cut = ::read(fd, &more, 1) == 1;
      break;
    }
  }
  ::close(fd);
  // A key line that the limit cut in two would give a wrong value.
  if (cut) {
    const std::size_t last_line_end = content.rfind('\n');
    content.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
  }
  return IniDocument::parse(content);
}

std::string job_file_name(std::string_view entry) {
  int dot = nsuche_H(entry, ".");
  std::string name(dot > 0 ? entry.substr(0, static_cast<std::size_t>(dot)) : entry);
  name += dot > 0 ? "job" : ".job";
  return name;
}

JobData read_job_data(const SpoolDir& dir, std::string_view entry) {
  auto facts = plot_file_facts(dir, entry);
  return job_data_from(load_job_file(dir, job_file_name(entry)), facts ? facts->size64 : -1);
}

std::vector<JobRecord> read_jobs_data(const SpoolDir& dir, std::span<const std::string> entries) {
  std::vector<JobRecord> records;
  records.reserve(entries.size());
  const NameIndex names(dir);
  for (const std::string& entry : entries) {
    const std::string* job_name = names.resolve(job_file_name(entry));
    const IniDocument job = job_name ? load_job_file(dir, *job_name) : IniDocument{};
    JobRecord record;
    record.data = job_data_from(job, names.size(entry));
    record.user = job.read_string(job_section, "USER", "", 512);
    records.push_back(std::move(record));
  }
  return records;
}

bool read_job_data(const Window& window, const SpoolDir& dir, int index, JobData& out) {
  std::string entry;
  if (index >= 0) {
    const ListBox* queue = window.find_list(ctl::queue_list);
    std::optional<std::string> text = queue ? queue->text(index) : std::nullopt;
    if (!text) return false;
    entry = std::move(*text);
  } else {
    entry = window.text(ctl::current_job, current_job_area);
    if (entry.empty()) return false;
  }
  out = read_job_data(dir, entry);
  return true;
}

std::int32_t time_estimate(const Settings& settings, std::int64_t size_bytes, float length_m) {
  return saturate_int32(byte_term(settings, size_bytes) + length_term(settings, length_m));
}

std::int32_t byte_estimate(const Settings& settings, std::int64_t size_bytes) {
  return saturate_int32(byte_term(settings, size_bytes));
}

std::string duration_text(std::int32_t seconds) {
  std::int64_t rest = std::abs(static_cast<std::int64_t>(seconds));
  std::int64_t hours = rest / 3600;
  rest %= 3600;
  std::int64_t minutes = rest / 60;
  std::int64_t secs = rest % 60;
  std::string text;
  if (hours > 0) {
    text = fixed_int(hours, 4) + ":" + fixed_int(minutes, 2, '0') + ":" + fixed_int(secs, 2, '0');
  } else {
    text = "     " + fixed_int(minutes, 2) + ":" + fixed_int(secs, 2, '0');
  }
  int kept = text_squeeze(std::span<char>(text.data(), text.size()));
  text.resize(static_cast<std::size_t>(kept));
  if (seconds < 0) return "0:00  (" + text + ")";
  return text;
}

void show_duration(Window& window, int control, std::int32_t seconds) {
  window.set_text(control, duration_text(seconds));
}

std::string length_text(float metres, int width) {
  return fixed_decimal(metres, width, 2);
}

void datetime_text(const PackedTime& when, std::string& date, std::string& time) {
  date = fixed_int(when[2], 2, '0') + "-" + fixed_int(when[1], 2, '0') + "-" +
         fixed_int(when[0] + 1980, 4);
  time = fixed_int(when[3], 2, '0') + ":" + fixed_int(when[4], 2, '0') + ":" +
         fixed_int(when[5], 2, '0');
}

void show_job_details(Window& window, const SpoolDir& dir, const Settings& settings) {
  ListBox& queue = window.list(ctl::queue_list);
  std::optional<std::string> entry = queue.text(queue.selection());
  if (!entry) {
    for (int id : {ctl::created_at, ctl::created_by, ctl::source, ctl::job_length, ctl::job_time,
                   ctl::scale, ctl::bundle}) {
      window.set_text(id, "");
    }
    window.list(ctl::chain_list).reset();
    return;
  }

  // One read of the job file serves the job data and the texts below.
  const IniDocument job = load_job_file(dir, job_file_name(*entry));
  const std::optional<FileFacts> plot = plot_file_facts(dir, *entry);
  const JobData data = job_data_from(job, plot ? plot->size64 : -1);
  window.set_text(ctl::scale, data.scale);
  window.set_text(ctl::bundle,
                  data.first_bundle >= 1 ? std::to_string(data.first_bundle) : std::string());
  set_length(window, ctl::job_length, data.paper_length_m);
  // The learnt model's estimate where there is one; "?" while nothing has been learnt.
  const std::optional<std::int32_t> estimate =
      entry_estimate(dir, settings, read_estimate_basis(dir, settings), window_drawing_cache(),
                     *entry, data.size, data.paper_length_m);
  if (estimate) {
    show_duration(window, ctl::job_time, *estimate);
  } else {
    window.set_text(ctl::job_time, "?");
  }

  if (plot) {
    std::string date, time;
    datetime_text(plot->packed, date, time);
    window.set_text(ctl::created_at, date + " " + time);
  }

  if (settings.manager_mode) return;

  window.set_text(ctl::created_by, job.read_string(job_section, "USER", "", text_value_area));
  window.set_text(ctl::source, job.read_string(job_section, "SOURCE", "", text_value_area));
  ListBox& chain = window.list(ctl::chain_list);
  chain.reset();
  for (int k = 1; k <= last_chain_key; ++k) {
    std::string key = "NO" + fixed_int(k, 3, '0');
    std::string line = job.read_string(chain_section, key, "", text_value_area);
    if (line.empty()) break;
    chain.add(line);
  }
}

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings) {
  JobTotalsCache fresh;
  show_queue_totals(window, dir, settings, fresh);
}

namespace {

void show_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                 JobTotalsCache& cache, const NameIndex& names) {
  const ListBox* queue = window.find_list(ctl::queue_list);
  std::unordered_map<std::string, JobTotalsCache::Known> seen;
  seen.reserve(cache.by_job_file.size() + 1);
  const EstimateBasis basis = read_estimate_basis(dir, settings);
  std::int64_t model_seconds = 0;
  int jobs = 0;  // a queue of stop markers alone takes no time, known or not
  std::int64_t bytes = 0;
  // Summed in double, in queue order: a single-precision sum of thousands of lengths drifts
  // visibly.
  double metres = 0.0;
  for (const std::string& entry : queue->items()) {
    if (is_stop_marker(entry)) continue;
    const auto plot = names.find(entry);
    const std::int64_t size = plot ? plot->second.size : -1;
    float paper_length_m = -1.0f;
    if (const auto job = names.find(job_file_name(entry))) {
      const std::string* job_name = &job->first;
      const NameIndex::Facts& now = job->second;
      const auto same = [&now](const JobTotalsCache::Known& known) {
        return known.size == now.size && known.write_time == now.write_time &&
               known.write_time_nsec == now.write_time_nsec;
      };
      if (auto it = seen.find(*job_name); it != seen.end()) {
        paper_length_m = it->second.paper_length_m;
      } else if (auto old = cache.by_job_file.find(*job_name);
                 old != cache.by_job_file.end() && same(old->second)) {
        paper_length_m = old->second.paper_length_m;
        seen.insert(cache.by_job_file.extract(old));
      } else {
        // Only the paper length of the job file counts here.
        paper_length_m = job_data_from(load_job_file(dir, *job_name), size).paper_length_m;
        seen.emplace(*job_name, JobTotalsCache::Known{now.size, now.write_time, now.write_time_nsec,
                                                      paper_length_m});
      }
    }
    if (size >= 0) bytes += size;
    if (paper_length_m >= 0.0f) metres += paper_length_m;
    ++jobs;
    if (basis.model) {
      model_seconds += entry_estimate(dir, settings, basis, window_drawing_cache(),
                                      plot ? plot->first : entry, size, paper_length_m)
                           .value_or(0);
    }
  }
  cache.by_job_file = std::move(seen);
  const float total_m = static_cast<float>(metres);
  window.set_text(ctl::total_length, length_text(total_m, 6));
  if (basis.model) {
    show_duration(window, ctl::total_time,
                  static_cast<std::int32_t>(std::min<std::int64_t>(model_seconds, INT32_MAX)));
  } else if (basis.statistics || jobs == 0) {
    show_duration(window, ctl::total_time, time_estimate(settings, bytes, total_m));
  } else {
    window.set_text(ctl::total_time, "?");
  }
}

bool clear_totals(Window& window, JobTotalsCache& cache) {
  const ListBox* queue = window.find_list(ctl::queue_list);
  if (queue && queue->count() > 0) return false;
  window.set_text(ctl::total_length, "");
  window.set_text(ctl::total_time, "");
  cache.by_job_file.clear();
  return true;
}

}  // namespace

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache) {
  if (clear_totals(window, cache)) return;
  show_totals(window, dir, settings, cache, NameIndex(dir));
}

void show_queue_totals(Window& window, const SpoolDir& dir, const Settings& settings,
                       JobTotalsCache& cache, const ListedFileLookup& listed) {
  if (clear_totals(window, cache)) return;
  show_totals(window, dir, settings, cache, NameIndex(listed));
}

}  // namespace kwart
