#include "server/listing_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/content_file.h"
#include "common/dir_list.h"
#include "common/dir_watch.h"
#include "common/status_file.h"

namespace kwart {

namespace {

struct Known {
  std::string_view name;     // the key of the entry in the map
  std::size_t position = 0;  // in the order of the last directory read (a hint only)
  ino_t inode = 0;           // as the directory entry gives it
  ino_t file_inode = 0;      // as statx gives it (they differ on some file systems)
  std::uint64_t seen = 0;    // the listing that last met the name
  std::array<char, dir_record_length> record{};
  RecordFacts facts;
};

// The entry of a regular file as dir_list delivers it; false for anything else or a file
// that cannot be asked.
bool load_entry(int dir_fd, const char* name, DirEntry& entry, ino_t& file_inode) {
  struct statx stx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_INO,
              &stx) != 0 ||
      !S_ISREG(stx.stx_mode)) {
    return false;
  }
  FindRecord record;
  record.name.assign(name);
  record.attributes = file_attr::archive | (name[0] == '.' ? file_attr::hidden : 0u);
  record.size = static_cast<std::int64_t>(stx.stx_size);
  record.write_time = stx.stx_mtime.tv_sec;
  record.write_time_nsec = stx.stx_mtime.tv_nsec;
  entry.attributes = record.attributes;
  entry.size64 = record.size;
  entry.size = static_cast<std::int32_t>(static_cast<std::uint32_t>(record.size));
  entry.packed = pack_file_time(record);
  entry.time = record.write_time;  // a file has its last-write time
  entry.write_time = record.write_time;
  entry.write_time_nsec = record.write_time_nsec;
  entry.long_name.assign(record.name);
  entry.short_name = short_name_field(record.name, false);
  file_inode = static_cast<ino_t>(stx.stx_ino);
  return true;
}

void fill(Known& known, const DirEntry& entry) {
  write_dir_record(entry, known.record);
  known.facts = RecordFacts{entry.time, entry.size64, entry.write_time, entry.write_time_nsec};
}

}  // namespace

bool is_own_exchange_file(std::string_view name) {
  if (name == status_file_name || name == status_details_file_name || name == content_file_name) {
    return true;
  }
  const std::optional<int> owner = temp_file_owner(name);
  return owner && *owner == ::getpid();
}

struct ListingCache::State {
  std::optional<DirWatchReader> watch;  // the changes of the watched directory
  std::uint64_t listing = 0;
  std::size_t asked = 0;
  bool read_directory = false;
  std::uint64_t departures = 0;
  std::uint64_t revisions = 0;
  bool have_sequence = false;  // `sequence` is the directory's order of the last listing
  std::unordered_map<std::string, Known> known;
  std::vector<Known*> sequence;

  ~State() { stop_watching(); }

  void forget() {
    ++departures;
    ++revisions;
    known.clear();
    sequence.clear();
    have_sequence = false;
  }

  void stop_watching() {
    watch.reset();
    forget();
  }

  // Watches `dir` from now on; false when it cannot be watched.
  bool watching(const SpoolDir& dir) {
    if (watch && watch->watch()->watches(dir)) return true;
    stop_watching();
    std::shared_ptr<DirWatch> opened = DirWatch::open(dir);
    if (!opened) return false;
    watch.emplace(std::move(opened));
    // The names in other case are kept by the same watch.
    dir.follow_changes(watch->watch());
    return true;
  }

  // Brings the kept listing up to date by the changed names where that keeps it exactly the
  // directory's: a file written or touched in place keeps its place, a file that went leaves
  // its place, and the server's own exchange files, which it replaces every tick, keep
  // theirs (their names are never jobs). False when the directory must be read: a new name,
  // or another file replaced under its name.
  bool update_in_place(const SpoolDir& dir, const DirChanges& changes) {
    if (!have_sequence) return false;
    bool removed = false;
    DirEntry entry;
    for (const std::string& name : changes.names) {
      auto found = known.find(name);
      ino_t file_inode = 0;
      const bool is_file =
          is_safe_name(name) && load_entry(dir.fd(), name.c_str(), entry, file_inode);
      if (found == known.end()) {
        if (is_file) return false;  // its place in the directory is not known
        continue;
      }
      ++asked;
      if (!is_file) {
        found->second.seen = 0;
        removed = true;
        ++revisions;
        continue;
      }
      const bool own = is_own_exchange_file(name);
      if (file_inode != found->second.file_inode && !own) return false;
      if (!own) ++revisions;
      fill(found->second, entry);
      found->second.file_inode = file_inode;
    }
    if (removed) {
      ++departures;
      std::erase_if(sequence, [](const Known* k) { return k->seen == 0; });
      std::erase_if(known, [](const auto& item) { return item.second.seen == 0; });
    }
    return true;
  }

  // Reads the directory, asking only the files that are new, changed or in `changes`.
  bool read(const SpoolDir& dir, const DirChanges& changes) {
    const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* stream = ::fdopendir(fd);
    if (!stream) {
      ::close(fd);
      return false;
    }
    ++listing;
    ++revisions;
    // The directory gives the names it kept mostly in the order it gave them last time: each
    // is first compared with the one that followed the previous match there, and only looked
    // up when it is not that one.
    std::vector<Known*> previous = std::move(sequence);
    sequence.clear();
    sequence.reserve(previous.size() + 16);
    std::size_t next = 0;
    DirEntry entry;
    std::string name;
    for (;;) {
      const dirent* d = ::readdir(stream);
      if (!d) break;
      if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;  // files only
      const std::string_view view(d->d_name);
      if (!is_safe_name(view)) continue;
      Known* k = nullptr;
      if (next < previous.size() && previous[next]->name == view) {
        k = previous[next++];
      } else {
        name.assign(view);
        auto found = known.find(name);
        if (found != known.end()) {
          k = &found->second;
          next = k->position + 1;
        }
      }
      if (k && (k->inode != d->d_ino ||
                (!changes.names.empty() && changes.names.count(std::string(view)) != 0))) {
        // Asked again; a file that cannot be is left out (and forgotten below).
        ++asked;
        ino_t file_inode = 0;
        if (!load_entry(dir.fd(), d->d_name, entry, file_inode)) continue;
        k->inode = d->d_ino;
        k->file_inode = file_inode;
        fill(*k, entry);
      } else if (!k) {
        ++asked;
        ino_t file_inode = 0;
        if (!load_entry(dir.fd(), d->d_name, entry, file_inode)) continue;
        auto [it, inserted] = known.try_emplace(std::string(view));
        Known& fresh = it->second;
        fresh.name = it->first;
        fresh.inode = d->d_ino;
        fresh.file_inode = file_inode;
        fill(fresh, entry);
        k = &fresh;
      }
      k->seen = listing;
      k->position = sequence.size();
      sequence.push_back(k);
    }
    ::closedir(stream);
    if (known.size() > sequence.size()) {
      std::erase_if(known, [&](const auto& item) { return item.second.seen != listing; });
      ++departures;
    }
    have_sequence = true;
    return true;
  }
};

ListingCache::ListingCache() : state_(std::make_unique<State>()) {}
ListingCache::~ListingCache() = default;

std::size_t ListingCache::last_asked() const {
  return state_->asked;
}

bool ListingCache::last_read_directory() const {
  return state_->read_directory;
}

std::shared_ptr<DirWatch> ListingCache::watch() const {
  return state_->watch ? state_->watch->watch() : nullptr;
}

bool ListingCache::watching() const {
  return state_->watch.has_value();
}

std::uint64_t ListingCache::departures() const {
  return state_->departures;
}

std::uint64_t ListingCache::revisions() const {
  return state_->revisions;
}

bool ListingCache::kept() const {
  return state_->watch.has_value() && state_->have_sequence;
}

bool ListingCache::has_file(std::string_view name) const {
  return kept() && state_->known.contains(std::string(name));
}

std::optional<ListedFile> ListingCache::find_file(const SpoolDir& dir,
                                                  std::string_view name) const {
  if (!kept()) return std::nullopt;
  auto found = state_->known.find(std::string(name));
  if (found == state_->known.end()) {
    const std::optional<std::string> resolved = dir.resolve(name);
    if (!resolved || *resolved == name) return std::nullopt;
    found = state_->known.find(*resolved);
    if (found == state_->known.end()) return std::nullopt;
  }
  const RecordFacts& facts = found->second.facts;
  return ListedFile{found->first, facts.size, facts.write_time, facts.write_time_nsec};
}

std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir, std::span<char> records,
                              std::span<RecordFacts> facts) {
  ListingCache::State& s = *cache.state_;
  s.asked = 0;
  s.read_directory = true;
  if (!s.watching(dir)) {
    ++s.departures;
    ++s.revisions;
    s.asked = SIZE_MAX;
    return list_dir_records(dir, 0, "*.*", records, facts);
  }
  const DirChanges changes = s.watch->take();
  if (changes.lost) {
    // Every file is asked again. A watch that died is replaced; the new one has been taking
    // changes since before this listing.
    const bool alive = s.watch->watch()->alive();
    s.forget();
    if (!alive) {
      s.stop_watching();
      (void)s.watching(dir);
      s.asked = SIZE_MAX;
      return list_dir_records(dir, 0, "*.*", records, facts);
    }
  }
  if (volume_ready(dir) == drive_type::unknown) {
    s.forget();
    return 0;
  }
  if (s.update_in_place(dir, changes)) {
    s.read_directory = false;
  } else if (!s.read(dir, changes)) {
    s.forget();
    return 0;
  }
  const std::size_t capacity = records.size() / dir_record_length;
  const bool with_facts = facts.size() >= capacity;
  const std::size_t count = s.sequence.size();
  const std::size_t written = std::min(count, capacity);
  for (std::size_t k = 0; k < written; ++k) {
    const Known& known = *s.sequence[k];
    std::memcpy(records.data() + k * dir_record_length, known.record.data(), dir_record_length);
    if (with_facts) facts[k] = known.facts;
  }
  return count;
}

}  // namespace kwart
