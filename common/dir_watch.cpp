#include "common/dir_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "common/dir_list.h"
#include "common/file_descriptor.h"
#include "common/spool_dir.h"

namespace kwart {

namespace {

constexpr std::uint32_t watched_events = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB |
                                         IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                         IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// A reader that does not take its changes for this many names reads the directory afresh
// instead: the watch does not hold a second copy of a busy directory for it.
constexpr std::size_t most_pending_names = 100'000;

}  // namespace

struct DirWatch::State {
  std::mutex lock;
  UniqueFd inotify;
  int dir_fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool alive = true;
  std::size_t next_reader = 0;
  std::unordered_map<std::size_t, DirChanges> readers;

  void lose_all() {
    for (auto& [reader, changes] : readers) {
      changes.lost = true;
      changes.names.clear();
    }
  }

  // Hands the queued events to every reader.
  void read_events() {
    if (!alive) return;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
      const ssize_t n = ::read(inotify.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n == 0 || errno != EAGAIN) {
          alive = false;
          lose_all();
        }
        return;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
          alive = false;
          lose_all();
          return;
        }
        if (event->mask & IN_Q_OVERFLOW) {
          lose_all();
          continue;
        }
        if (event->len == 0) continue;
        const std::string_view name(event->name);  // zero-padded to its length
        for (auto& [reader, changes] : readers) {
          if (changes.lost) continue;
          if (changes.names.size() >= most_pending_names) {
            changes.lost = true;
            changes.names.clear();
            continue;
          }
          changes.names.emplace(name);
        }
      }
    }
  }
};

DirWatch::DirWatch() : state_(std::make_unique<State>()) {}
DirWatch::~DirWatch() = default;

std::shared_ptr<DirWatch> DirWatch::open(const SpoolDir& dir) {
  struct stat st {};
  if (dir.fd() < 0 || ::fstat(dir.fd(), &st) != 0) return nullptr;
  // Changes made on another machine never reach the watch of a remote file system.
  if (volume_ready(dir) == drive_type::remote) return nullptr;
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return nullptr;
  const std::string path = "/proc/self/fd/" + std::to_string(dir.fd());
  if (::inotify_add_watch(inotify.get(), path.c_str(), watched_events) < 0) return nullptr;
  std::shared_ptr<DirWatch> watch(new DirWatch);
  State& s = *watch->state_;
  s.inotify = std::move(inotify);
  s.dir_fd = dir.fd();
  s.device = st.st_dev;
  s.inode = st.st_ino;
  return watch;
}

std::size_t DirWatch::add_reader() {
  std::lock_guard<std::mutex> guard(state_->lock);
  // Events queued before the reader came are not its changes.
  state_->read_events();
  const std::size_t reader = state_->next_reader++;
  state_->readers[reader].lost = !state_->alive;
  return reader;
}

void DirWatch::remove_reader(std::size_t reader) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->readers.erase(reader);
}

DirChanges DirWatch::take(std::size_t reader) {
  std::lock_guard<std::mutex> guard(state_->lock);
  state_->read_events();
  auto it = state_->readers.find(reader);
  if (it == state_->readers.end()) return DirChanges{true, {}};
  DirChanges changes = std::move(it->second);
  it->second = DirChanges{};
  if (!state_->alive) changes.lost = true;
  return changes;
}

bool DirWatch::alive() const {
  std::lock_guard<std::mutex> guard(state_->lock);
  return state_->alive;
}

bool DirWatch::watches(const SpoolDir& dir) const {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (!state_->alive || dir.fd() != state_->dir_fd) return false;
  struct stat st {};
  return ::fstat(dir.fd(), &st) == 0 && st.st_dev == state_->device && st.st_ino == state_->inode;
}

}  // namespace kwart
