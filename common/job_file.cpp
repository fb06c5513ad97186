#include "common/job_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/content_file.h"
#include "common/file_descriptor.h"
#include "common/ini_file.h"
#include "common/number_format.h"
#include "common/text_utils.h"

namespace kwart {
namespace {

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
  data.user = job.read_string(job_section, "USER", "", text_value_area);
  data.source = job.read_string(job_section, "SOURCE", "", text_value_area);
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

// Reads a job file from `fd` and parses it; at most job_file_read_limit bytes,
// without the line the limit cuts. A read that gives less than it was asked for has reached
// the end of the (regular) file, so a small job file costs one read.
IniDocument parse_job_file(UniqueFd fd) {
  std::string content;
  char block[65536];
  bool cut = false;
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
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
      cut = ::read(fd.get(), &more, 1) == 1;
      break;
    }
    if (static_cast<std::size_t>(n) < sizeof block) break;
  }
  // A key line that the limit cut in two would give a wrong value.
  if (cut) {
    const std::size_t last_line_end = content.rfind('\n');
    content.resize(last_line_end == std::string::npos ? 0 : last_line_end + 1);
  }
  return IniDocument::parse(content);
}

// The places of names in a list, found by hash: open addressing over a power-of-two table of
// (hash, place) slots, so that looking up each name of a long queue touches one slot and one
// name instead of a chain of nodes. `Fold` chooses whether case counts; the first name added
// under a key keeps it.
template <bool Fold>
class NameTable {
 public:
  static std::uint64_t hash(std::string_view name) {
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (char c : name) {
      h ^= static_cast<unsigned char>(Fold ? fold_ascii(c) : c);
      h *= 1099511628211ull;
    }
    return h;
  }

  void build(const std::vector<std::string>& names) {
    std::size_t size = 16;
    while (size < names.size() * 2) size *= 2;
    slots_.assign(size, Slot{});
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::uint64_t h = hash(names[i]);
      std::size_t at = h & (size - 1);
      for (; slots_[at].place != empty; at = (at + 1) & (size - 1)) {
        if (slots_[at].hash == h && same(names[slots_[at].place], names[i])) break;
      }
      if (slots_[at].place == empty) slots_[at] = {h, i};
    }
  }

  [[nodiscard]] const std::string* find(const std::vector<std::string>& names,
                                        std::string_view name) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t h = hash(name);
    for (std::size_t at = h & (slots_.size() - 1); slots_[at].place != empty;
         at = (at + 1) & (slots_.size() - 1)) {
      if (slots_[at].hash == h && same(names[slots_[at].place], name)) {
        return &names[slots_[at].place];
      }
    }
    return nullptr;
  }

 private:
  static constexpr std::size_t empty = static_cast<std::size_t>(-1);
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t place = empty;
  };
  static bool same(std::string_view a, std::string_view b) {
    return Fold ? equal_fold_ascii(a, b) : a == b;
  }
  std::vector<Slot> slots_;
};

// The names of the spool directory from one listing (names and entry types only), so that a
// whole queue resolves its plot and job files without scanning the directory once per entry
// and without asking the file system about names it never needs. Resolution is that of
// SpoolDir: the exact name, else the first entry of other case in directory order; only
// regular files and directories are entries.
class NameIndex {
 public:
  struct Facts {
    std::int64_t size = -1;
    std::int64_t write_time = 0;
    std::int64_t write_time_nsec = 0;
  };

  // The listing is the one the directory's look-ups of absent names use as well.
  explicit NameIndex(const SpoolDir& dir) : dir_fd_(dir.fd()) {
    dir.for_each_listed_name([this, &dir](std::string_view name, unsigned char type) {
      if (type != DT_REG && type != DT_DIR && type != DT_UNKNOWN) return;
      if (!is_safe_name(name)) return;
      // Without a type from the listing the file system is asked, as a listing of files would.
      if (type == DT_UNKNOWN) {
        const auto st = dir.lstat_exact(name);
        if (!st || !(S_ISREG(st->st_mode) || S_ISDIR(st->st_mode))) return;
      }
      names_.emplace_back(name);
    });
    exact_.build(names_);
  }

  // Safe on several threads at once.
  [[nodiscard]] const std::string* resolve(std::string_view name) const {
    if (const std::string* exact = exact_.find(names_, name)) return exact;
    // Built at the first name in other case: most queues never need it.
    std::call_once(folded_once_, [this] { folded_.build(names_); });
    return folded_.find(names_, name);
  }
  // The full size, -1 when missing.
  [[nodiscard]] std::int64_t size(std::string_view name) const {
    const std::string* resolved = resolve(name);
    return resolved ? facts(*resolved).size : -1;
  }
  // Of a resolved name, as it is now; a size of -1 when it has gone.
  [[nodiscard]] Facts facts(const std::string& resolved) const {
    struct statx stx {};
    if (::statx(dir_fd_, resolved.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &stx) !=
        0) {
      return {};
    }
    return {static_cast<std::int64_t>(stx.stx_size), stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  }
  // The job file of a resolved name parsed: one open and one read of a small file.
  [[nodiscard]] IniDocument load(const std::string& resolved) const {
    return load_listed_job_file(dir_fd_, resolved);
  }

  // The job file of a name as it stands in the directory `dir_fd`, parsed.
  static IniDocument load_listed_job_file(int dir_fd, const std::string& name) {
    // Not blocking: an entry swapped for a pipe since the listing must not hang the reader.
    UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return {};
    return parse_job_file(std::move(fd));
  }

 private:
  int dir_fd_;
  std::vector<std::string> names_;  // in directory order
  NameTable<false> exact_;
  mutable NameTable<true> folded_;  // the first name of each folded form
  mutable std::once_flag folded_once_;
};

// The job file `name` (resolved in `dir`) parsed; an empty document when it cannot be read.
IniDocument load_job_file(const SpoolDir& dir, std::string_view name) {
  UniqueFd fd = dir.open_read(name);
  if (!fd) return {};
  return parse_job_file(std::move(fd));
}

}  // namespace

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

namespace {

// The size of `name` when it stands under exactly that name as a file or directory, which is
// what resolving it gives then; nullopt when only the listing can tell (missing, other case,
// or no file). Asking costs no listing and, unlike opening, touches no pipe or device.
std::optional<std::int64_t> exact_entry_size(int dir_fd, const std::string& name) {
  if (!is_safe_name(name)) return std::nullopt;
  struct statx stx {};
  if (::statx(dir_fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE, &stx) != 0) {
    return std::nullopt;
  }
  if (!S_ISREG(stx.stx_mode) && !S_ISDIR(stx.stx_mode)) return std::nullopt;
  return static_cast<std::int64_t>(stx.stx_size);
}

}  // namespace

std::vector<JobData> read_jobs_data(const SpoolDir& dir, std::span<const std::string> entries,
                                    const SliceRunner& run) {
  std::vector<JobData> records(entries.size());
  // Most names stand in the directory as the queue spells them: the listing is made only for
  // the first that does not, once, by whichever slice meets it; from then on it answers all.
  std::optional<NameIndex> index;
  std::once_flag index_once;
  std::atomic<bool> listed{false};
  const auto names = [&]() -> const NameIndex& {
    std::call_once(index_once, [&] {
      index.emplace(dir);
      listed.store(true, std::memory_order_release);
    });
    return *index;
  };
  // Each slice writes only its own records.
  const auto read_slice = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::string& entry = entries[i];
      const std::string job_file = job_file_name(entry);
      if (listed.load(std::memory_order_acquire)) {
        const std::string* job_name = names().resolve(job_file);
        records[i] =
            job_data_from(job_name ? names().load(*job_name) : IniDocument{}, names().size(entry));
        continue;
      }
      IniDocument job;
      if (exact_entry_size(dir.fd(), job_file)) {
        job = NameIndex::load_listed_job_file(dir.fd(), job_file);
      } else if (is_safe_name(job_file)) {
        const std::string* job_name = names().resolve(job_file);
        if (job_name) job = names().load(*job_name);
      }
      std::optional<std::int64_t> size = exact_entry_size(dir.fd(), entry);
      if (!size && is_safe_name(entry)) size = names().size(entry);
      records[i] = job_data_from(job, size.value_or(-1));
    }
  };
  if (run) {
    run(entries.size(), read_slice);
  } else {
    read_slice(0, entries.size());
  }
  return records;
}

JobDetails read_job_details(const SpoolDir& dir, std::string_view entry) {
  JobDetails details;
  const IniDocument job = load_job_file(dir, job_file_name(entry));
  const std::optional<FileFacts> plot = plot_file_facts(dir, entry);
  details.data = job_data_from(job, plot ? plot->size64 : -1);
  if (plot) details.created = plot->packed;
  for (int k = 1; k <= last_chain_key; ++k) {
    std::string key = "NO" + fixed_int(k, 3, '0');
    std::string line = job.read_string(chain_section, key, "", text_value_area);
    if (line.empty()) break;
    details.contents.push_back(std::move(line));
  }
  return details;
}

namespace {

// The totals' reading with `find` giving a name as it stands in the directory and its facts.
template <typename Find>
std::vector<QueuedJobFigures> queue_figures(const SpoolDir& dir,
                                            std::span<const std::string> entries,
                                            JobTotalsCache& cache, const Find& find) {
  std::vector<QueuedJobFigures> figures;
  if (entries.empty()) {
    cache.by_job_file.clear();
    return figures;
  }
  std::unordered_map<std::string, JobTotalsCache::Known> seen;
  seen.reserve(cache.by_job_file.size() + 1);
  for (const std::string& entry : entries) {
    if (is_stop_marker(entry)) continue;
    QueuedJobFigures job;
    const std::optional<ListedFile> plot = find(entry);
    job.size = plot ? plot->size : -1;
    if (const std::optional<ListedFile> job_file = find(job_file_name(entry))) {
      const std::string& job_name = job_file->name;
      const auto same = [&job_file](const JobTotalsCache::Known& known) {
        return known.size == job_file->size && known.write_time == job_file->write_time &&
               known.write_time_nsec == job_file->write_time_nsec;
      };
      if (auto it = seen.find(job_name); it != seen.end()) {
        job.paper_length_m = it->second.paper_length_m;
      } else if (auto old = cache.by_job_file.find(job_name);
                 old != cache.by_job_file.end() && same(old->second)) {
        job.paper_length_m = old->second.paper_length_m;
        seen.insert(cache.by_job_file.extract(old));
      } else {
        // Only the paper length of the job file counts here.
        job.paper_length_m = job_data_from(load_job_file(dir, job_name), job.size).paper_length_m;
        seen.emplace(job_name,
                     JobTotalsCache::Known{job_file->size, job_file->write_time,
                                           job_file->write_time_nsec, job.paper_length_m});
      }
    }
    job.plot_name = plot ? plot->name : entry;
    figures.push_back(std::move(job));
  }
  cache.by_job_file = std::move(seen);
  return figures;
}

}  // namespace

std::vector<QueuedJobFigures> read_queue_figures(const SpoolDir& dir,
                                                 std::span<const std::string> entries,
                                                 JobTotalsCache& cache) {
  if (entries.empty()) return queue_figures(dir, entries, cache, ListedFileLookup{});
  const NameIndex names(dir);
  return queue_figures(dir, entries, cache, [&names](std::string_view name) {
    std::optional<ListedFile> file;
    if (const std::string* resolved = names.resolve(name)) {
      const NameIndex::Facts facts = names.facts(*resolved);
      file = ListedFile{*resolved, facts.size, facts.write_time, facts.write_time_nsec};
    }
    return file;
  });
}

std::vector<QueuedJobFigures> read_queue_figures(const SpoolDir& dir,
                                                 std::span<const std::string> entries,
                                                 JobTotalsCache& cache,
                                                 const ListedFileLookup& listed) {
  return queue_figures(dir, entries, cache, listed);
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

std::string length_text(float metres, int width) {
  return fixed_decimal(metres, width, 2);
}

void datetime_text(const PackedTime& when, std::string& date, std::string& time) {
  date = fixed_int(when[2], 2, '0') + "-" + fixed_int(when[1], 2, '0') + "-" +
         fixed_int(when[0] + 1980, 4);
  time = fixed_int(when[3], 2, '0') + ":" + fixed_int(when[4], 2, '0') + ":" +
         fixed_int(when[5], 2, '0');
}

}  // namespace kwart
