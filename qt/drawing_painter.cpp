#include "qt/drawing_painter.h"

#include <QBuffer>
#include <QByteArray>
#include <QLineF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QString>
#include <QVector>
#include <algorithm>
#include <cmath>

#include "hpgl/pen_colours.h"

namespace kwart {

namespace {

constexpr int kMaxSide = 32767;

QColor colour_of(hpgl::Rgb c) {
  return QColor(c.r, c.g, c.b);
}

// A pen's colour faded towards the paper: what is still to be sent.
QColor faded(QColor c) {
  constexpr double keep = 0.22;
  auto mix = [](int v) { return static_cast<int>(std::lround(255 - (255 - v) * keep)); };
  return QColor(mix(c.red()), mix(c.green()), mix(c.blue()));
}

struct Mapping {
  double scale = 1;
  double offset_x = 0;
  double offset_y = 0;
  double view_min_x = 0;
  double view_max_y = 0;

  [[nodiscard]] QPointF map(double roll_x, double roll_y) const {
    return {offset_x + (roll_x - view_min_x) * scale, offset_y + (view_max_y - roll_y) * scale};
  }
};

Mapping mapping_for(const RollView& view, QSize size) {
  Mapping m;
  m.scale = view_scale(view, size);
  const double w = (view.max_x - view.min_x) * m.scale;
  const double h = (view.max_y - view.min_y) * m.scale;
  m.offset_x = (size.width() - w) / 2;
  m.offset_y = (size.height() - h) / 2;
  m.view_min_x = view.min_x;
  m.view_max_y = view.max_y;
  return m;
}

// Collects the points of one stroke, merging those within half a pixel of the last kept.
class PolylineBuilder {
 public:
  void start(QPointF p) {
    points_.clear();
    points_.push_back(p);
    pending_ = false;
  }
  void add(QPointF p) {
    const QPointF& last = points_.back();
    if (std::abs(p.x() - last.x()) < 0.5 && std::abs(p.y() - last.y()) < 0.5) {
      pending_point_ = p;
      pending_ = true;
      return;
    }
    points_.push_back(p);
    pending_ = false;
  }
  // Draws what was collected; a stroke shorter than half a pixel becomes a dot.
  void flush(QPainter& painter) {
    if (pending_) points_.push_back(pending_point_);
    pending_ = false;
    if (points_.size() == 1) points_.push_back(points_.front());
    if (points_.size() >= 2) painter.drawPolyline(points_.constData(), points_.size());
    points_.clear();
  }
  // Hands what was collected to a batch of segments instead.
  template <typename Batch>
  void flush_into(Batch& batch) {
    if (pending_) points_.push_back(pending_point_);
    pending_ = false;
    if (points_.size() == 1) points_.push_back(points_.front());
    for (qsizetype k = 1; k < points_.size(); ++k) batch.add(points_[k - 1], points_[k]);
    points_.clear();
  }
  [[nodiscard]] bool empty() const { return points_.empty(); }
  [[nodiscard]] QPointF last() const { return pending_ ? pending_point_ : points_.back(); }

 private:
  QVector<QPointF> points_;
  QPointF pending_point_;
  bool pending_ = false;
};

// One-pixel segments of one colour, drawn together.
class SegmentBatch {
 public:
  explicit SegmentBatch(QPainter& painter) : painter_(painter) {}
  void use(QColor colour) {
    if (colour == colour_) return;
    flush();
    colour_ = colour;
  }
  void add(QPointF a, QPointF b) {
    lines_.push_back(QLineF(a, b));
    if (lines_.size() >= 8192) flush();
  }
  void flush() {
    if (lines_.isEmpty()) return;
    QPen pen(colour_);
    pen.setWidthF(1.0);
    pen.setCapStyle(Qt::RoundCap);
    painter_.setPen(pen);
    painter_.drawLines(lines_);
    lines_.clear();
  }

 private:
  QPainter& painter_;
  QColor colour_;
  QVector<QLineF> lines_;
};

}  // namespace

RollView whole_roll(const hpgl::Drawing& drawing, double margin_mm) {
  const double margin = std::max(0.0, margin_mm);
  RollView view;
  view.min_x = -margin;
  view.max_x = std::max(drawing.paper_length_mm, 1.0) + margin;
  view.min_y = std::min(drawing.paper_min_y_mm, 0.0) - margin;
  view.max_y = std::max(drawing.paper_max_y_mm, 1.0) + margin;
  return view;
}

double view_scale(const RollView& view, QSize size) {
  const double w = std::max(view.max_x - view.min_x, 1e-6);
  const double h = std::max(view.max_y - view.min_y, 1e-6);
  return std::min(std::max(size.width(), 1) / w, std::max(size.height(), 1) / h);
}

QSize whole_roll_size(const hpgl::Drawing& drawing, int width_px) {
  const RollView view = whole_roll(drawing);
  const int width = std::clamp(width_px, 1, kMaxSide);
  const double aspect = (view.max_y - view.min_y) / (view.max_x - view.min_x);
  const double height = std::clamp(std::round(width * aspect), 1.0, double{kMaxSide});
  return {width, static_cast<int>(height)};
}

QImage paint_drawing(const hpgl::Drawing& drawing, const RollView& view, QSize size,
                     const PaintOptions& options) {
  QImage image(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::white);
  const Mapping m = mapping_for(view, image.size());

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setBrush(Qt::NoBrush);

  if (options.frame_lines) {
    QPen line(QColor(192, 192, 192));
    line.setCosmetic(true);
    line.setWidthF(1.0);
    painter.setPen(line);
    for (const hpgl::DrawingFrame& f : drawing.frames) {
      const double x = f.summary.roll_offset_mm + f.summary.length_mm;
      painter.drawLine(m.map(x, view.min_y), m.map(x, view.max_y));
    }
  }

  const bool progress = options.sent_bytes >= 0;
  const auto sent = static_cast<std::uint64_t>(std::max<std::int64_t>(options.sent_bytes, 0));
  // Thin strokes (most of a small picture) go out in batches of segments of one colour, which
  // costs far less than a polyline per run; wide ones as polylines, for their joins.
  SegmentBatch batch(painter);
  PolylineBuilder line;
  for (const hpgl::DrawingFrame& f : drawing.frames) {
    const double origin = f.summary.origin_on_roll_mm;
    const std::size_t end_run = std::min(f.first_run + f.run_count, drawing.runs.size());
    for (std::size_t r = f.first_run; r < end_run; ++r) {
      const hpgl::Run& run = drawing.runs[r];
      if (run.first + run.count > drawing.vertices.size() || run.count < 2) continue;
      const QColor colour = colour_of(hpgl::pen_colour(run.style.pen));
      const double width_px = std::max(run.style.width_mm * m.scale, 1.0);
      auto vertex = [&](std::size_t i) {
        const hpgl::Vertex& v = drawing.vertices[run.first + i];
        return m.map(origin + v.x, v.y);
      };
      auto is_sent = [&](std::size_t i) {
        return !progress || drawing.offsets[run.first + i] < sent;
      };
      // The run in pieces of one state: sent (full colour) or still to send (faded).
      std::size_t i = 1;
      while (i < run.count) {
        const bool state = is_sent(i);
        const QColor shown = state ? colour : faded(colour);
        line.start(vertex(i - 1));
        while (i < run.count && is_sent(i) == state) line.add(vertex(i++));
        if (width_px <= 1.5) {
          batch.use(shown);
          line.flush_into(batch);
        } else {
          batch.flush();
          QPen pen(shown);
          pen.setWidthF(width_px);
          pen.setCapStyle(Qt::RoundCap);
          pen.setJoinStyle(Qt::RoundJoin);
          painter.setPen(pen);
          line.flush(painter);
        }
      }
    }
  }
  batch.flush();

  if (options.pen_up) {
    QPen dashed(colour_of(hpgl::kPenUpColour));
    dashed.setCosmetic(true);
    dashed.setWidthF(1.0);
    dashed.setStyle(Qt::DashLine);
    painter.setPen(dashed);
    QVector<QLineF> lines;
    for (const hpgl::DrawingFrame& f : drawing.frames) {
      const double origin = f.summary.origin_on_roll_mm;
      const std::size_t end = std::min(f.first_move + f.move_count, drawing.pen_up_moves.size());
      for (std::size_t k = f.first_move; k < end; ++k) {
        const hpgl::PenUpMove& move = drawing.pen_up_moves[k];
        lines.push_back(
            QLineF(m.map(origin + move.from.x, move.from.y), m.map(origin + move.to.x, move.to.y)));
        if (lines.size() >= 4096) {
          painter.drawLines(lines);
          lines.clear();
        }
      }
    }
    if (!lines.isEmpty()) painter.drawLines(lines);
  }
  painter.end();
  return image;
}

bool write_drawing_png(const hpgl::Drawing& drawing, int width_px, bool pen_up,
                       const std::string& path, std::string& error) {
  const QSize size = whole_roll_size(drawing, width_px);
  PaintOptions options;
  options.pen_up = pen_up;
  const QImage image = paint_drawing(drawing, whole_roll(drawing), size, options);
  // Opaque paper: without the alpha channel the file is about a third smaller.
  if (!image.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path), "PNG")) {
    error = "cannot be written";
    return false;
  }
  return true;
}

bool encode_drawing_png(const hpgl::Drawing& drawing, int width_px, int max_height_px,
                        std::string& png, std::string& error) {
  QSize size = whole_roll_size(drawing, width_px);
  size.setHeight(std::clamp(size.height(), 1, std::max(1, max_height_px)));
  const QImage image = paint_drawing(drawing, whole_roll(drawing), size);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) ||
      !image.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG")) {
    error = "cannot be encoded as PNG";
    return false;
  }
  png.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  return true;
}

}  // namespace kwart
