// Pictures of queue entries for kwartweb: SVG through the HP-GL/2 interpreter and its SVG
// writer, PNG through a raster encoder that the program hands in (the desktop build's; none
// without Qt). A picture is kept per file and size: the key is the identity of every plot
// file of the entry (common/entry_plot_files.h) with the format and width, so a page loaded
// again answers from memory, and a file rewritten under the same name is drawn anew.
//
// Memory stays bounded: a drawing holds at most `max_vertices` (a larger file is drawn up to
// there, and the picture says it is truncated), at most `renders` drawings are held at once
// (further requests wait, then mostly find the picture drawn), and the pictures kept total at
// most `cache_bytes`, the least recently asked for going first.
//
// Thread safety: get() may be called from any number of threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "client/preview_command.h"
#include "common/spool_dir.h"
#include "hpgl/drawing.h"

namespace kwart {

// The PNG of the whole roll `width_px` wide and at most `max_height_px` high.
using PngEncoder = bool (*)(const hpgl::Drawing& drawing, int width_px, int max_height_px,
                            std::string& png, std::string& error);

struct PreviewLimits {
  std::size_t max_vertices = 2u * 1024 * 1024;  // 16 bytes each: 32 MB per drawing at most
  std::size_t renders = 2;                      // drawings held at once
  std::size_t cache_bytes = 64u * 1024 * 1024;  // pictures kept
};

inline constexpr int min_web_preview_width = 16;
inline constexpr int max_web_preview_width = 2048;
inline constexpr int default_web_preview_width = 256;

// The width of ?width=TEXT ("" gives the default); nullopt unless a whole number in range.
[[nodiscard]] std::optional<int> web_preview_width(std::string_view text);

struct PreviewPicture {
  std::string body;
  bool truncated = false;  // the drawing ends early: the file was too large to draw whole
};

enum class PreviewOutcome {
  picture,       // `picture` holds it
  not_modified,  // the ETag the browser holds is still the picture's
  unreadable,    // no plot file of the entry can be opened
  read_failed,   // a plot file could not be read to its end
  not_drawn,     // the encoder failed (or, for PNG, there is none)
};

struct PreviewAnswer {
  PreviewOutcome outcome = PreviewOutcome::unreadable;
  std::shared_ptr<const PreviewPicture> picture;
  std::string etag;  // quoted, as it goes into the header
};

class PreviewCache {
 public:
  explicit PreviewCache(PreviewLimits limits = {}, PngEncoder png = nullptr);

  [[nodiscard]] bool draws_png() const { return png_ != nullptr; }

  // The picture of `entry`, which the caller has found to be a current job of the queue;
  // `if_none_match` is the browser's If-None-Match header ("" when none). `width_px` is
  // used for PNG only.
  [[nodiscard]] PreviewAnswer get(const SpoolDir& dir, std::string_view entry, PreviewFormat format,
                                  int width_px, std::string_view if_none_match);

 private:
  std::shared_ptr<const PreviewPicture> find(const std::string& key);
  void keep(const std::string& key, std::shared_ptr<const PreviewPicture> picture);

  PreviewLimits limits_;
  PngEncoder png_;

  std::mutex mutex_;
  std::condition_variable render_room_;
  std::size_t rendering_ = 0;
  using Kept = std::list<std::pair<std::string, std::shared_ptr<const PreviewPicture>>>;
  Kept kept_;  // most recently asked for first
  std::unordered_map<std::string, Kept::iterator> index_;
  std::size_t kept_bytes_ = 0;
};

}  // namespace kwart
