// The published queue of one plot room, kept between requests: reading it means a job file
// and a stat per entry, which on a long queue costs far more than answering. A request reads
// it again when content.log, kwart.ini or the directory itself (a file added or removed) has
// changed; besides, kwartweb's refresher reads it anew once a poll period while anyone looks
// (a job file rewritten in place), so that no request waits for that.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "client/published_view.h"

namespace kwart {

struct CachedQueue {
  PublishedQueue queue;
  std::string json_running;  // queue_json with server_running true, and false, and "\n"
  std::string json_not_running;
  [[nodiscard]] const std::string& json(bool server_running) const {
    return server_running ? json_running : json_not_running;
  }
};

class QueueCache {
 public:
  [[nodiscard]] std::shared_ptr<const CachedQueue> get(const SpoolDir& dir,
                                                       const Settings& settings);
  // Reads the queue anew if it was asked for within `recent`.
  void refresh(const SpoolDir& dir, const Settings& settings, std::chrono::seconds recent);

 private:
  std::shared_ptr<const CachedQueue> read(const SpoolDir& dir, const Settings& settings);

  std::mutex mutex_;
  std::string key_;
  std::chrono::steady_clock::time_point asked_at_;
  std::shared_ptr<const CachedQueue> queue_;
};

}  // namespace kwart
