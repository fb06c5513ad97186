#include "server/listing_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/dir_list.h"

namespace kwart {

namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                         IN_DELETE_SELF | IN_MOVE_SELF;

struct Known {
  ino_t inode = 0;
  std::uint64_t seen = 0;  // the listing that last met the name
  std::array<char, dir_record_length> record{};
  RecordFacts facts;
};

// The entry of a regular file as dir_list delivers it; false for anything else or a file
// that cannot be asked.
bool load_entry(int dir_fd, const char* name, DirEntry& entry) {
  struct statx stx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE | STATX_MTIME, &stx) !=
          0 ||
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
  return true;
}

}  // namespace

struct ListingCache::State {
  int watch_fd = -1;
  int watched_dir = -1;  // the descriptor of the directory the watch is on
  dev_t device = 0;
  ino_t dir_inode = 0;
  bool watching = false;
  std::uint64_t listing = 0;
  std::size_t asked = 0;
  std::unordered_map<std::string, Known> known;
  std::unordered_set<std::string> changed;

  ~State() {
    if (watch_fd >= 0) ::close(watch_fd);
  }

  void forget() {
    known.clear();
    changed.clear();
  }

  void stop_watching() {
    if (watch_fd >= 0) ::close(watch_fd);
    watch_fd = -1;
    watching = false;
    forget();
  }

  // Watches `dir` from now on; false (and every file asked) when it cannot be watched.
  bool watch(const SpoolDir& dir) {
    struct stat st {};
    if (::fstat(dir.fd(), &st) != 0) {
      stop_watching();
      return false;
    }
    if (watching && watched_dir == dir.fd() && device == st.st_dev && dir_inode == st.st_ino) {
      return true;
    }
    stop_watching();
    // Changes made on another machine never reach the watch of a remote file system.
    if (volume_ready(dir) == drive_type::remote) return false;
    watch_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_fd < 0) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(dir.fd());
    if (::inotify_add_watch(watch_fd, path.c_str(), watched_events | IN_ONLYDIR) < 0) {
      stop_watching();
      return false;
    }
    watched_dir = dir.fd();
    device = st.st_dev;
    dir_inode = st.st_ino;
    watching = true;
    return true;
  }

  // Takes the names the watch reported since the last listing; false when the watch lost
  // track (overflow, the directory went).
  bool drain() {
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
      const ssize_t n = ::read(watch_fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN;
      if (n == 0) return false;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          return false;
        }
        if (event->len > 0) changed.emplace(event->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
};

ListingCache::ListingCache() : state_(std::make_unique<State>()) {}
ListingCache::~ListingCache() = default;

std::size_t ListingCache::last_asked() const {
  return state_->asked;
}

std::size_t list_files_cached(ListingCache& cache, const SpoolDir& dir, std::span<char> records,
                              std::span<RecordFacts> facts) {
  ListingCache::State& s = *cache.state_;
  s.asked = 0;
  if (!s.watch(dir) || !s.drain()) {
    s.stop_watching();
    (void)s.watch(dir);  // watched again from before this listing on
    s.asked = SIZE_MAX;
    return list_dir_records(dir, 0, "*.*", records, facts);
  }
  const std::size_t capacity = records.size() / dir_record_length;
  const bool with_facts = facts.size() >= capacity;
  if (volume_ready(dir) == drive_type::unknown) return 0;
  const int fd = ::openat(dir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* stream = ::fdopendir(fd);
  if (!stream) {
    ::close(fd);
    return 0;
  }
  ++s.listing;
  std::size_t count = 0;
  std::size_t asked = 0;
  DirEntry entry;
  std::string name;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(stream);
    if (!d) break;
    if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;  // files only
    const std::string_view view(d->d_name);
    if (!is_safe_name(view)) continue;
    name.assign(view);
    auto found = s.known.find(name);
    Known* known = found == s.known.end() ? nullptr : &found->second;
    if (known && (known->inode != d->d_ino || s.changed.count(name) != 0)) known = nullptr;
    if (!known) {
      ++asked;
      if (!load_entry(dir.fd(), d->d_name, entry)) {
        s.known.erase(name);
        continue;
      }
      Known& fresh = s.known[name];
      fresh.inode = d->d_ino;
      write_dir_record(entry, fresh.record);
      fresh.facts = RecordFacts{entry.time, entry.size64, entry.write_time, entry.write_time_nsec};
      known = &fresh;
    }
    known->seen = s.listing;
    ++count;
    if (count <= capacity) {
      std::memcpy(records.data() + (count - 1) * dir_record_length, known->record.data(),
                  dir_record_length);
      if (with_facts) facts[count - 1] = known->facts;
    }
  }
  ::closedir(stream);
  s.changed.clear();
  if (s.known.size() > count) {
    std::erase_if(s.known, [&](const auto& item) { return item.second.seen != s.listing; });
  }
  s.asked = asked;
  return count;
}

}  // namespace kwart
