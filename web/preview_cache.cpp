#include "web/preview_cache.h"

#include <charconv>
#include <cstdio>
#include <functional>

#include "common/entry_plot_files.h"
#include "hpgl/svg_writer.h"

namespace kwart {

namespace {

// A PNG taller than this is fitted into it: a roll far wider than long must not ask for an
// image of 2048 x 32767 pixels.
constexpr int max_png_height = 2048;

std::string etag_of(const std::string& key) {
  char text[24];
  std::snprintf(text, sizeof text, "\"%016zx\"", std::hash<std::string>{}(key));
  return text;
}

// If-None-Match holds one ETag, a list of them, or "*".
bool matches_etag(std::string_view if_none_match, std::string_view etag) {
  if (if_none_match.empty()) return false;
  if (if_none_match == "*") return true;
  return if_none_match.find(etag) != std::string_view::npos;
}

class ClosedAtEnd {
 public:
  explicit ClosedAtEnd(OpenedPlotFiles& files) : files_(files) {}
  ~ClosedAtEnd() { close_plot_files(files_); }
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

 private:
  OpenedPlotFiles& files_;
};

}  // namespace

std::optional<int> web_preview_width(std::string_view text) {
  if (text.empty()) return default_web_preview_width;
  int width = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), width);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (width < min_web_preview_width || width > max_web_preview_width) return std::nullopt;
  return width;
}

PreviewCache::PreviewCache(PreviewLimits limits, PngEncoder png) : limits_(limits), png_(png) {
  if (limits_.renders == 0) limits_.renders = 1;
}

std::shared_ptr<const PreviewPicture> PreviewCache::find(const std::string& key) {
  const auto at = index_.find(key);
  if (at == index_.end()) return nullptr;
  kept_.splice(kept_.begin(), kept_, at->second);
  return at->second->second;
}

void PreviewCache::keep(const std::string& key, std::shared_ptr<const PreviewPicture> picture) {
  const std::size_t size = picture->body.size() + key.size();
  // One picture may not push out all the others.
  if (size > limits_.cache_bytes / 2 || index_.contains(key)) return;
  kept_.emplace_front(key, std::move(picture));
  index_.emplace(key, kept_.begin());
  kept_bytes_ += size;
  while (kept_bytes_ > limits_.cache_bytes && !kept_.empty()) {
    const auto& [old_key, old_picture] = kept_.back();
    kept_bytes_ -= old_picture->body.size() + old_key.size();
    index_.erase(old_key);
    kept_.pop_back();
  }
}

PreviewAnswer PreviewCache::get(const SpoolDir& dir, std::string_view entry, PreviewFormat format,
                                int width_px, std::string_view if_none_match) {
  PreviewAnswer answer;
  OpenedPlotFiles files = open_entry_plot_files(dir, entry);
  const ClosedAtEnd closer(files);
  if (files.fds.empty()) {
    answer.outcome = PreviewOutcome::unreadable;
    return answer;
  }
  if (format == PreviewFormat::png && !png_) {
    answer.outcome = PreviewOutcome::not_drawn;
    return answer;
  }
  const std::string key =
      files.key +
      (format == PreviewFormat::png ? "png " + std::to_string(width_px) : std::string("svg"));
  answer.etag = etag_of(key);
  if (matches_etag(if_none_match, answer.etag)) {
    answer.outcome = PreviewOutcome::not_modified;
    return answer;
  }

  std::unique_lock lock(mutex_);
  if ((answer.picture = find(key))) {
    answer.outcome = PreviewOutcome::picture;
    return answer;
  }
  render_room_.wait(lock, [this] { return rendering_ < limits_.renders; });
  // Another request may have drawn it meanwhile.
  if ((answer.picture = find(key))) {
    answer.outcome = PreviewOutcome::picture;
    return answer;
  }
  ++rendering_;
  lock.unlock();

  auto picture = std::make_shared<PreviewPicture>();
  {
    const hpgl::RecordResult recorded = hpgl::record_plot_fds(files.fds, limits_.max_vertices);
    picture->truncated = recorded.drawing.truncated;
    if (recorded.status != hpgl::ReadStatus::ok) {
      answer.outcome = PreviewOutcome::read_failed;
    } else if (format == PreviewFormat::svg) {
      picture->body = hpgl::svg_text(recorded.drawing);
      answer.outcome = PreviewOutcome::picture;
    } else {
      std::string problem;
      answer.outcome = png_(recorded.drawing, width_px, max_png_height, picture->body, problem)
                           ? PreviewOutcome::picture
                           : PreviewOutcome::not_drawn;
    }
  }  // the drawing is freed before the next one may be read

  lock.lock();
  --rendering_;
  render_room_.notify_all();  // waiters that find the picture drawn leave without drawing
  if (answer.outcome == PreviewOutcome::picture) {
    keep(key, picture);
    answer.picture = std::move(picture);
  }
  return answer;
}

}  // namespace kwart
