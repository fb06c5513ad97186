#include "common/spool_dir.h"

#include "common/dir_entries.h"
#include "common/dir_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/text_utils.h"

namespace kwart {

bool is_safe_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == '/' || c == '\\') return false;
  }
  return true;
}

int remove_abandoned_temp_files(const SpoolDir& dir) {
  int removed = 0;
  for_each_dir_entry(dir.fd(), [&](const dirent& entry) {
    const std::optional<int> owner = temp_file_owner(entry.d_name);
    if (!owner) return true;
    // A writer that still lives (a client on this machine) finishes its own file.
    if (*owner > 0 && (::kill(*owner, 0) == 0 || errno == EPERM)) return true;
    struct stat st {};
    if (::fstatat(dir.fd(), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      return true;
    }
    if (::unlinkat(dir.fd(), entry.d_name, 0) == 0) ++removed;
    return true;
  });
  return removed;
}

// The directory's names by their case-folded form, each with the names of that form in the
// order the directory gives them (symbolic links left out), as of one modification time.
// While a watch is followed, the index is as of the changes taken from it.
//
// Without a watch the index keeps the listing itself and finds a folded form in it only when
// a look-up asks for it: a run of a command looks up a few names that are absent (settings and
// exchange files of a server that is not running), and folding every name of a large queue for
// them would cost more than the listing. Past a few dozen such forms the whole index is made.
struct SpoolDir::FoldIndex {
  struct Listed {
    std::string name;
    unsigned char type = DT_UNKNOWN;
  };
  static constexpr std::size_t forms_looked_for_alone = 64;

  std::mutex lock;
  bool valid = false;
  std::int64_t dir_mtime_ns = 0;
  std::unordered_map<std::string, std::vector<std::string>> by_folded;
  // by_folded holds every folded form of the directory, not only the ones looked for.
  bool complete = false;
  std::vector<Listed> listed;             // without a watch: the listing, in directory order
  std::optional<DirWatchReader> changes;  // of the followed watch

  void clear() {
    valid = false;
    complete = false;
    by_folded.clear();
    listed.clear();
  }

  void fold_all() {
    by_folded.clear();
    for (const Listed& entry : listed) by_folded[fold_ascii(entry.name)].push_back(entry.name);
    complete = true;
  }

  // Reads every name of the directory; false (and no index) when it cannot be read. `whole`
  // folds every name at once (a followed watch updates the whole index).
  bool make(int dir_fd, bool whole) {
    clear();
    const bool read = for_each_dir_entry(dir_fd, [&](const dirent& entry) {
      if (entry.d_type != DT_LNK) listed.push_back({entry.d_name, entry.d_type});
      return true;
    });
    if (!read) {
      listed.clear();
      return false;
    }
    if (whole) {
      fold_all();
      listed.clear();
    }
    valid = true;
    return true;
  }

  // The names of the folded form `folded` in directory order; nullptr when there are none.
  const std::vector<std::string>* names_of(const std::string& folded) {
    if (auto it = by_folded.find(folded); it != by_folded.end()) return &it->second;
    if (complete) return nullptr;
    if (by_folded.size() >= forms_looked_for_alone) {
      fold_all();
      return names_of(folded);
    }
    std::vector<std::string> names;
    for (const Listed& entry : listed) {
      if (equal_fold_ascii(entry.name, folded)) names.push_back(entry.name);
    }
    return &by_folded.emplace(folded, std::move(names)).first->second;
  }

  // Brings a valid index up to date by the names that changed: each is looked at as it is
  // now. A name that joins others of its folded form would need their directory order, so
  // the index is then made anew.
  void update(int dir_fd, const std::unordered_set<std::string>& names) {
    for (const std::string& name : names) {
      struct stat st {};
      const bool present =
          ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
      const std::string folded = fold_ascii(name);
      auto it = by_folded.find(folded);
      if (present) {
        if (it == by_folded.end()) {
          by_folded[folded].push_back(name);
        } else if (std::find(it->second.begin(), it->second.end(), name) == it->second.end()) {
          clear();
          return;
        }
      } else if (it != by_folded.end()) {
        std::erase(it->second, name);
        if (it->second.empty()) by_folded.erase(it);
      }
    }
  }

  // True when the followed watch decided the index (valid or not); false when there is
  // none to follow (any more).
  bool follow(int dir_fd) {
    if (!changes) return false;
    const DirChanges taken = changes->take();
    if (!changes->watch()->alive()) {
      changes.reset();
      clear();
      return false;
    }
    if (taken.lost) {
      valid = false;
    } else if (valid) {
      update(dir_fd, taken.names);
    }
    if (!valid) (void)make(dir_fd, /*whole=*/true);
    return true;
  }
};

void SpoolDir::FoldIndexDelete::operator()(FoldIndex* index) const {
  delete index;
}

void SpoolDir::follow_changes(std::shared_ptr<DirWatch> watch) const {
  if (!fold_index_ || !watch) return;
  std::lock_guard<std::mutex> guard(fold_index_->lock);
  FoldIndex& index = *fold_index_;
  if (index.changes && index.changes->watch() == watch) return;
  index.changes.reset();
  index.changes.emplace(std::move(watch));
  // Changes before the reader came are not in its changes.
  index.clear();
}

SpoolDir::~SpoolDir() {
  if (fd_ >= 0) ::close(fd_);
}

SpoolDir::SpoolDir(SpoolDir&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), fold_index_(std::move(other.fold_index_)) {
  other.fd_ = -1;
}

SpoolDir& SpoolDir::operator=(SpoolDir&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    fold_index_ = std::move(other.fold_index_);
    other.fd_ = -1;
  }
  return *this;
}

std::optional<SpoolDir> SpoolDir::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  SpoolDir dir;
  dir.fd_ = fd;
  dir.fold_index_.reset(new FoldIndex);
  char* real = ::realpath(path.c_str(), nullptr);
  dir.path_ = real ? real : path;
  std::free(real);
  return dir;
}

namespace {

std::int64_t nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// How long before a listing the directory's time must lie for the listing to be kept.
constexpr std::int64_t settled_ns = 1'000'000'000;

// Regular files and directories only: a link could lead out of the directory, and opening a
// pipe or device could block the program or never end.
bool is_plain_entry(int dir_fd, const char* name) {
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// Opens without blocking and keeps the descriptor only when it is a regular file, so that an
// entry swapped for a pipe after it was resolved cannot block the open or the reads.
UniqueFd open_regular(int dir_fd, const std::string& name, int flags) {
  UniqueFd fd(::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd) return fd;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return UniqueFd();
  if ((flags & O_NONBLOCK) == 0) {
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  }
  return fd;
}

}  // namespace

std::optional<std::string> SpoolDir::resolve(std::string_view name) const {
  if (!is_safe_name(name) || name.size() > NAME_MAX) return std::nullopt;
  std::string exact(name);
  if (is_plain_entry(fd_, exact.c_str())) return exact;
  if (!fold_index_) return std::nullopt;
  std::lock_guard<std::mutex> guard(fold_index_->lock);
  FoldIndex& index = *fold_index_;

  struct stat dir_st {};
  if (index.follow(fd_)) {
    if (!index.valid) return std::nullopt;
  } else if (::fstat(fd_, &dir_st) != 0) {
    return std::nullopt;
  } else if (const std::int64_t mtime_ns = nanoseconds(dir_st.st_mtim);
             !index.valid || index.dir_mtime_ns != mtime_ns) {
    index.clear();
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    // A change within the granularity of the directory's time could leave it as it is; the
    // index is kept only for a directory whose time lies safely before the listing.
    if (nanoseconds(started) - mtime_ns <= settled_ns) {
      // An index that cannot be kept is not worth building: the one name is looked for in
      // the directory's order, as the index would give it.
      std::optional<std::string> found;
      for_each_dir_entry(fd_, [&](const dirent& entry) {
        if (entry.d_type == DT_LNK) return true;
        const std::string_view candidate(entry.d_name);
        if (candidate == name || !equal_fold_ascii(candidate, name)) return true;
        if (!is_safe_name(candidate) || !is_plain_entry(fd_, entry.d_name)) return true;
        found = std::string(candidate);
        return false;
      });
      return found;
    }
    if (!index.make(fd_, /*whole=*/false)) return std::nullopt;
    index.dir_mtime_ns = mtime_ns;
  }
  const std::vector<std::string>* candidates = index.names_of(fold_ascii(name));
  if (!candidates) return std::nullopt;
  for (const std::string& candidate : *candidates) {
    if (candidate == name) continue;
    if (!is_safe_name(candidate) || !is_plain_entry(fd_, candidate.c_str())) continue;
    return candidate;
  }
  return std::nullopt;
}

bool SpoolDir::for_each_listed_name(
    const std::function<void(std::string_view name, unsigned char type)>& visit) const {
  const auto list_anew = [&] {
    return for_each_dir_entry(fd_, [&](const dirent& entry) {
      if (entry.d_type != DT_LNK) visit(entry.d_name, entry.d_type);
      return true;
    });
  };
  if (!fold_index_) return list_anew();
  std::lock_guard<std::mutex> guard(fold_index_->lock);
  FoldIndex& index = *fold_index_;
  struct stat dir_st {};
  // A followed watch keeps the folded names only, not the listing.
  if (index.changes || ::fstat(fd_, &dir_st) != 0) return list_anew();
  const std::int64_t mtime_ns = nanoseconds(dir_st.st_mtim);
  if (!index.valid || index.dir_mtime_ns != mtime_ns) {
    timespec started{};
    ::clock_gettime(CLOCK_REALTIME, &started);
    // Kept only as resolve keeps it: for a directory whose time lies safely before the listing.
    if (nanoseconds(started) - mtime_ns <= settled_ns) return list_anew();
    if (!index.make(fd_, /*whole=*/false)) return false;
    index.dir_mtime_ns = mtime_ns;
  }
  for (const FoldIndex::Listed& entry : index.listed) visit(entry.name, entry.type);
  return true;
}

std::optional<FileStat> SpoolDir::stat(std::string_view name) const {
  auto resolved = resolve(name);
  if (!resolved) return std::nullopt;
  struct statx stx {};
  if (::statx(fd_, resolved->c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) !=
      0) {
    return std::nullopt;
  }
  FileStat result;
  result.size = static_cast<std::int64_t>(stx.stx_size);
  result.is_directory = S_ISDIR(stx.stx_mode);
  result.write_time = stx.stx_mtime.tv_sec;
  bool has_birth = (stx.stx_mask & STATX_BTIME) && stx.stx_btime.tv_sec != 0;
  result.birth_or_write_time =
      (result.is_directory && has_birth) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
  return result;
}

bool SpoolDir::remove(std::string_view name) const {
  auto resolved = resolve(name);
  if (!resolved) return false;
  return ::unlinkat(fd_, resolved->c_str(), 0) == 0;
}

std::optional<struct ::stat> SpoolDir::lstat_exact(std::string_view name) const {
  if (name != "." && !is_safe_name(name)) return std::nullopt;
  struct stat st {};
  if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

UniqueFd SpoolDir::open_read(std::string_view name) const {
  auto resolved = resolve(name);
  if (!resolved) return UniqueFd();
  return open_regular(fd_, *resolved, O_RDONLY);
}

std::optional<std::string> SpoolDir::read_file(std::string_view name) const {
  const UniqueFd fd = open_read(name);
  if (!fd) return std::nullopt;
  return read_all(fd.get());
}

UniqueFd SpoolDir::open_write(std::string_view name, int flags) const {
  if (!is_safe_name(name)) return UniqueFd();
  std::optional<std::string> resolved = resolve(name);
  if (!resolved) {
    // Something that is no entry (a link, a pipe, a device) is not opened, not even to test it.
    if (lstat_exact(name)) return UniqueFd();
    resolved = std::string(name);
  }
  return open_regular(fd_, *resolved, O_WRONLY | O_CREAT | flags);
}

bool SpoolDir::write_atomic(std::string_view name, std::string_view content, bool durable) const {
  if (!is_safe_name(name)) {
    errno = EINVAL;
    return false;
  }
  std::string target = resolve(name).value_or(std::string(name));
  struct stat existing {};
  // A symbolic link is no file of ours: neither followed nor replaced.
  if (::fstatat(fd_, target.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(existing.st_mode)) {
    errno = ELOOP;
    return false;
  }
  // The replacement keeps the permissions of the file it replaces (a settings file that the
  // site made group-writable stays so).
  std::optional<mode_t> mode;
  if (existing.st_mode != 0 && S_ISREG(existing.st_mode)) mode = existing.st_mode & 07777;
  return write_file_atomic(fd_, target, content, durable, mode);
}

}  // namespace kwart
