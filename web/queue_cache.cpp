#include "web/queue_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/clock.h"

namespace kwart {

namespace {

std::string key_of(const SpoolDir& dir) {
  std::string key;
  for (const char* name : {".", "content.log", "kwart.ini"}) {
    const auto facts = dir.lstat_exact(name);
    if (!facts) {
      key += "-|";
      continue;
    }
    key += std::to_string(facts->st_dev) + ":" + std::to_string(facts->st_ino) + ":" +
           std::to_string(facts->st_mtim.tv_sec) + ":" + std::to_string(facts->st_mtim.tv_nsec) +
           ":" + std::to_string(facts->st_size) + "|";
  }
  return key;
}

}  // namespace

std::shared_ptr<const CachedQueue> QueueCache::read(const SpoolDir& dir, const Settings& settings) {
  // The key is taken before the files are read: a change meanwhile is read again next time.
  const std::string key = key_of(dir);
  auto cached = std::make_shared<CachedQueue>();
  cached->queue = published_queue(dir, settings);
  cached->json_not_running = queue_json(cached->queue, false) + "\n";
  // The times as of this reading: they stay right while the queue stands, as the job being
  // plotted then ends when it was to end.
  schedule_published_queue(dir, settings, true, SystemClock().epoch_seconds(), cached->queue);
  cached->json_running = queue_json(cached->queue, true) + "\n";
  std::lock_guard lock(mutex_);
  key_ = key;
  queue_ = cached;
  return cached;
}

std::shared_ptr<const CachedQueue> QueueCache::get(const SpoolDir& dir, const Settings& settings) {
  const std::string key = key_of(dir);
  {
    std::lock_guard lock(mutex_);
    asked_at_ = std::chrono::steady_clock::now();
    if (queue_ && key == key_) return queue_;
  }
  // Read without the lock: a slow directory must not hold up the other readers.
  return read(dir, settings);
}

void QueueCache::refresh(const SpoolDir& dir, const Settings& settings,
                         std::chrono::seconds recent) {
  {
    std::lock_guard lock(mutex_);
    if (!queue_ || std::chrono::steady_clock::now() - asked_at_ > recent) return;
  }
  read(dir, settings);
}

}  // namespace kwart
