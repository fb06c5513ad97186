#include "hpgl/interpreter.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "hpgl/figures.h"
#include "hpgl/stroke_font.h"

namespace kwart::hpgl {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kUnitsPerMm = 40.0;
constexpr double kUnitsPerCm = 400.0;
// The parameter range of HP-GL/2; larger numbers are clamped to it.
constexpr double kMaxParameter = 1073741823.0;
// Coordinates that scaling pushes beyond this are clamped, so that nothing becomes infinite.
constexpr double kMaxCoordinate = 1e12;
constexpr int kMaxParams = 16;
constexpr int kMaxChords = 720;
constexpr std::size_t kMaxPolygonPoints = 65536;
constexpr std::size_t kMaxPjlLine = 96;
constexpr std::size_t kMaxEscapeDigits = 12;
constexpr char kEtx = 3;

constexpr std::uint16_t mnemonic(char a, char b) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(a) << 8) |
                                    static_cast<unsigned char>(b));
}

enum class Mode : std::uint8_t { hpgl, pcl, pjl };

enum class Sub : std::uint8_t {
  cmd1,     // expecting the first letter of a mnemonic
  cmd2,     // expecting the second letter
  params,   // numeric parameters of a command
  quote,    // inside a quoted string parameter
  label,    // LB text (also BL and WD, which draw nothing)
  dt_char,  // the terminator character of DT
  sm_char,  // the symbol character of SM
  pe,       // encoded polyline data
  esc,      // after ESC
  esc_pct,  // ESC % [value] letter
  esc_pcl,  // a parameterized PCL sequence
  esc_dot,  // ESC . letter (device control of serial plotters)
  esc_dot_params,
  pcl_data,  // binary data of a PCL command, skipped by count
  pcl_text,  // PCL mode between escapes
  pjl_idle,  // after a universal exit: PJL lines or the next language
  pjl_line,  // inside an @PJL line
};

// Byte classes for the parameter scanner.
enum ByteClass : std::uint8_t {
  k_other,
  k_digit,
  k_sign,
  k_dot,
  k_sep,
  k_term,
  k_letter,
  k_quote,
  k_esc,
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = k_digit;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = k_letter;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = k_letter;
  t['+'] = k_sign;
  t['-'] = k_sign;
  t['.'] = k_dot;
  t[','] = k_sep;
  t[' '] = k_sep;
  t['\t'] = k_sep;
  t['\r'] = k_sep;
  t['\n'] = k_sep;
  t[';'] = k_term;
  t['"'] = k_quote;
  t[27] = k_esc;
  return t;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

constexpr std::array<double, 24> kNegPow10 = {
    1e0,   1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
    1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23};

bool is_letter(unsigned char c) {
  return kClass[c] == k_letter;
}
char upper(unsigned char c) {
  return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

[[gnu::always_inline]] inline double clamp_coord(double v) {
  if (!(v == v)) return 0.0;  // NaN
  return std::clamp(v, -kMaxCoordinate, kMaxCoordinate);
}

// How the pairs of a vector command are read.
enum class PairUse : std::uint8_t { none, plot, bezier, bezier_relative };

enum class ScaleType : std::uint8_t { off, anisotropic, isotropic, point_factor };

// x and y side by side: each operation on both is one instruction, and the same arithmetic as
// on each alone.
using Pair = double __attribute__((vector_size(16)));

// Widens the extent from lo to hi, empty until its first point, by `p`, as Bounds::widen does.
[[gnu::always_inline]] inline void widen(Pair& lo, Pair& hi, bool& empty, Pair p) {
  if (empty) {
    lo = hi = p;
    empty = false;
  } else {
    lo = p < lo ? p : lo;
    hi = p > hi ? p : hi;
  }
}

// The character cell of labels in plotter units and the unit vectors along and across the
// text.
struct Cell {
  double w, h;
  Point along, up;
};

struct PolygonPoint {
  Point p;  // logical plotter units
  bool pen_down;
};

}  // namespace

class InterpreterEngine {
 public:
  virtual ~InterpreterEngine() = default;
  virtual void feed(std::string_view bytes) = 0;
  virtual void finish() = 0;
  [[nodiscard]] virtual std::uint64_t fed_bytes() const = 0;
};

namespace {

// The interpreter over one kind of sink: the figures sink is known at compile time, so that
// its sums are inlined into the interpreter's loops; any other sink is called through
// StrokeSink.
template <class Sink>
struct Core final : InterpreterEngine {
  Sink& sink;
  InterpreterOptions options;

  // ---- parser ----
  Mode mode = Mode::hpgl;
  Sub sub = Sub::cmd1;
  Sub esc_return = Sub::cmd1;
  bool finished = false;
  std::uint64_t fed = 0;        // bytes before the current chunk
  const char* chunk = nullptr;  // the current chunk, for byte offsets
  char m1 = 0;
  std::uint16_t cmd = 0;
  std::uint64_t cmd_offset = 0;
  PairUse pairs = PairUse::none;
  bool skip_params = false;  // an unknown command: parameters are passed over
  // the number being read
  bool in_number = false;
  bool number_negative = false;
  bool number_in_fraction = false;
  bool number_has_digits = false;
  std::uint64_t mantissa = 0;
  int fraction_digits = 0;
  int extra_digits = 0;
  // parameters read
  std::array<double, kMaxParams> params{};
  int param_count = 0;   // in params
  int total_params = 0;  // of the whole command
  // escapes
  std::int64_t esc_value = 0;
  bool esc_negative = false;
  std::size_t esc_digits = 0;
  char esc_param_char = 0;
  char esc_group_char = 0;
  bool esc_have_group = false;
  bool esc_in_value = false;
  std::uint64_t data_left = 0;
  std::size_t dot_count = 0;
  std::string pjl;
  // label text
  bool label_draws = true;
  Cell label_cell{};
  // PE
  bool pe_seven_bit = false;
  bool pe_pen_up_next = false;
  bool pe_absolute_next = false;
  int pe_fraction_bits = 0;
  enum class PeValue : std::uint8_t {
    coordinate,
    pen,
    fraction_bits
  } pe_value = PeValue::coordinate;
  std::uint64_t pe_number = 0;
  std::uint64_t pe_multiplier = 1;
  bool pe_have_x = false;
  double pe_x = 0;

  // ---- graphics state (logical plotter units unless said) ----
  Point cur;
  bool pen_down = false;
  bool relative = false;
  int pen = 1;
  std::array<double, kMaxPen + 1> pen_width_mm{};
  bool width_relative = false;
  int line_type = 0;
  double pattern_mm = 0;
  int rotation = 0;                        // 0, 90, 180, 270
  double page_length = 0, page_width = 0;  // the hard-clip area, plotter units (PS)
  Point p1, p2;
  ScaleType scale_type = ScaleType::off;
  std::array<double, 6> scale_params{};
  double sx = 1, sy = 1, ox = 0, oy = 0;  // logical = o + s * user
  bool window = false;
  Point win_lo, win_hi;
  bool chord_is_deviation = false;
  double chord_deg = 5;
  double chord_deviation = 0;
  // labels
  char label_terminator = kEtx;
  bool terminator_printed = false;
  bool size_relative = false;
  double char_w = 0.19 * kUnitsPerCm, char_h = 0.27 * kUnitsPerCm;  // plotter units
  double size_rel_w = 0, size_rel_h = 0;
  bool direction_relative = false;
  double dir_run = 1, dir_rise = 0;
  double slant = 0;
  Point line_start;
  char symbol = 0;
  // polygon mode
  bool polygon_mode = false;
  std::vector<PolygonPoint> polygon;

  // ---- output state ----
  bool run_open = false;
  Point run_last_logical;
  bool frame_open = false;
  bool frame_drawn = false;
  int frame_index = 0;
  double roll_offset = 0;
  Bounds extent;
  int frames = 0;

  Core(Sink& s, const InterpreterOptions& o) : sink(s), options(o) {
    if (!(options.page_length_mm > 0) || options.page_length_mm > 1e6) options.page_length_mm = 297;
    if (!(options.page_width_mm > 0) || options.page_width_mm > 1e6) options.page_width_mm = 210;
    if (!(options.default_chord_deg >= 0.5) || options.default_chord_deg > 180)
      options.default_chord_deg = 5;
    page_length = options.page_length_mm * kUnitsPerMm;
    page_width = options.page_width_mm * kUnitsPerMm;
    reset_all();
  }

  [[nodiscard]] std::uint64_t offset_of(const char* p) const {
    return fed + static_cast<std::uint64_t>(p - chunk);
  }

  // ---------------------------------------------------------------------------------------
  // Coordinate systems

  [[nodiscard]] double page_x() const { return page_length; }
  [[nodiscard]] double page_y() const { return page_width; }
  [[nodiscard]] double logical_w() const {
    return rotation == 90 || rotation == 270 ? page_y() : page_x();
  }
  [[nodiscard]] double logical_h() const {
    return rotation == 90 || rotation == 270 ? page_x() : page_y();
  }

  [[gnu::always_inline]] [[nodiscard]] Point to_device_units(Point l) const {
    switch (rotation) {
      case 90:
        return {page_x() - l.y, l.x};
      case 180:
        return {page_x() - l.x, page_y() - l.y};
      case 270:
        return {l.y, page_y() - l.x};
      default:
        return l;
    }
  }
  [[nodiscard]] Point from_device_units(Point d) const {
    switch (rotation) {
      case 90:
        return {d.y, page_x() - d.x};
      case 180:
        return {page_x() - d.x, page_y() - d.y};
      case 270:
        return {page_y() - d.y, d.x};
      default:
        return d;
    }
  }
  [[gnu::always_inline]] [[nodiscard]] Point to_mm(Point l) const {
    const Point d = to_device_units(l);
    return {d.x * kPlotterUnitMm, d.y * kPlotterUnitMm};
  }

  [[gnu::always_inline]] [[nodiscard]] Point user_to_logical(double ux, double uy) const {
    if (scale_type == ScaleType::off) return {clamp_coord(ux), clamp_coord(uy)};
    return {clamp_coord(ox + sx * ux), clamp_coord(oy + sy * uy)};
  }
  [[gnu::always_inline]] [[nodiscard]] Point user_delta(double dx, double dy) const {
    if (scale_type == ScaleType::off) return {dx, dy};
    return {sx * dx, sy * dy};
  }
  [[nodiscard]] Point logical_to_user(Point l) const {
    if (scale_type == ScaleType::off) return l;
    return {(l.x - ox) / sx, (l.y - oy) / sy};
  }
  [[gnu::always_inline]] [[nodiscard]] Point offset_point(Point base, Point delta) const {
    return {clamp_coord(base.x + delta.x), clamp_coord(base.y + delta.y)};
  }

  void default_p1p2() {
    p1 = {0, 0};
    p2 = {logical_w(), logical_h()};
  }

  void compute_scaling() {
    const auto& s = scale_params;
    const double dx = p2.x - p1.x, dy = p2.y - p1.y;
    switch (scale_type) {
      case ScaleType::off:
        return;
      case ScaleType::anisotropic:
        sx = dx / (s[1] - s[0]);
        sy = dy / (s[3] - s[2]);
        ox = p1.x - sx * s[0];
        oy = p1.y - sy * s[2];
        return;
      case ScaleType::isotropic: {
        const double fx = dx / (s[1] - s[0]), fy = dy / (s[3] - s[2]);
        const double f = std::min(std::abs(fx), std::abs(fy));
        sx = fx < 0 ? -f : f;
        sy = fy < 0 ? -f : f;
        const double spare_x = dx - sx * (s[1] - s[0]);
        const double spare_y = dy - sy * (s[3] - s[2]);
        ox = p1.x + spare_x * s[4] / 100.0 - sx * s[0];
        oy = p1.y + spare_y * s[5] / 100.0 - sy * s[2];
        return;
      }
      case ScaleType::point_factor:
        sx = s[1];
        sy = s[3];
        ox = p1.x - sx * s[0];
        oy = p1.y - sy * s[2];
        return;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Output

  void end_run() {
    if (run_open) {
      sink.run_end();
      run_open = false;
    }
  }

  void open_frame() {
    if (frame_open) return;
    frame_open = true;
    sink.frame_begin(FrameStart{frame_index, roll_offset});
  }

  // Ends the frame when something was drawn on it; an empty frame stays open for the next.
  void close_frame() {
    end_run();
    if (!frame_drawn) return;
    FrameSummary s;
    s.index = frame_index;
    s.extent = extent;
    const double lo = std::min(0.0, extent.min_x), hi = std::max(0.0, extent.max_x);
    s.length_mm = hi - lo;
    s.roll_offset_mm = roll_offset;
    s.origin_on_roll_mm = roll_offset - lo;
    sink.frame_end(s);
    roll_offset += s.length_mm;
    ++frame_index;
    ++frames;
    frame_open = false;
    frame_drawn = false;
    extent = Bounds{};
  }

  void frame_advance() {
    sink.frame_advance_command();
    close_frame();
  }

  [[gnu::always_inline]] void emit_pen_up(Point from_logical, Point to_logical) {
    if (from_logical.x == to_logical.x && from_logical.y == to_logical.y) return;
    end_run();
    sink.pen_up_move(to_mm(from_logical), to_mm(to_logical));
  }

  [[gnu::always_inline]] void emit_draw(Point a_logical, Point b_logical, std::uint64_t offset) {
    // A run goes on from where it stands without converting its last point again.
    if (!run_open || run_last_logical.x != a_logical.x || run_last_logical.y != a_logical.y) {
      const Point a = to_mm(a_logical);
      end_run();
      open_frame();
      RunStart r;
      r.style =
          StrokeStyle{pen, pen_width_mm[static_cast<std::size_t>(pen)], line_type, pattern_mm};
      r.start = a;
      r.source_offset = offset;
      sink.run_begin(r);
      run_open = true;
      extent.widen(a);
    }
    const Point b = to_mm(b_logical);
    sink.line_to(b, offset);
    extent.widen(b);
    run_last_logical = b_logical;
    frame_drawn = true;
  }

  // Liang-Barsky clipping of a to b against the window; false when nothing is inside.
  [[nodiscard]] bool clip(Point a, Point b, double& t0, double& t1) const {
    t0 = 0;
    t1 = 1;
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x - win_lo.x, win_hi.x - a.x, a.y - win_lo.y, win_hi.y - a.y};
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        if (q[i] < 0) return false;
        continue;
      }
      const double r = q[i] / p[i];
      if (p[i] < 0) {
        if (r > t1) return false;
        if (r > t0) t0 = r;
      } else {
        if (r < t0) return false;
        if (r < t1) t1 = r;
      }
    }
    return true;
  }

  // The pen travels from the current point to `to`, drawing when `down`.
  [[gnu::always_inline]] void travel(Point to, bool down, std::uint64_t offset) {
    const Point from = cur;
    cur = to;
    if (polygon_mode) {
      if (polygon.size() < kMaxPolygonPoints) polygon.push_back({to, down});
      return;
    }
    if (!down || pen == 0) {
      emit_pen_up(from, to);
      return;
    }
    if (!window) {
      emit_draw(from, to, offset);
      return;
    }
    double t0, t1;
    if (!clip(from, to, t0, t1)) {
      emit_pen_up(from, to);
      return;
    }
    const Point a{from.x + (to.x - from.x) * t0, from.y + (to.y - from.y) * t0};
    const Point b{from.x + (to.x - from.x) * t1, from.y + (to.y - from.y) * t1};
    if (t0 > 0) emit_pen_up(from, a);
    emit_draw(a, b, offset);
    if (t1 < 1) emit_pen_up(b, to);
  }

  // ---------------------------------------------------------------------------------------
  // Resets

  void reset_defaults() {  // DF
    end_run();
    relative = false;
    scale_type = ScaleType::off;
    window = false;
    pen_width_mm.fill(0.35);
    width_relative = false;
    line_type = 0;
    pattern_mm = 0;
    chord_is_deviation = false;
    chord_deg = options.default_chord_deg;
    label_terminator = kEtx;
    terminator_printed = false;
    size_relative = false;
    char_w = 0.19 * kUnitsPerCm;
    char_h = 0.27 * kUnitsPerCm;
    direction_relative = false;
    dir_run = 1;
    dir_rise = 0;
    slant = 0;
    symbol = 0;
    polygon_mode = false;
    polygon.clear();
    pe_seven_bit = false;
  }

  void reset_all() {  // IN
    reset_defaults();
    rotation = 0;
    default_p1p2();
    if (pen_down) end_run();
    pen_down = false;
    cur = {0, 0};
    line_start = cur;
  }

  // ---------------------------------------------------------------------------------------
  // Parameters

  void begin_number(bool negative) {
    in_number = true;
    number_negative = negative;
    number_in_fraction = false;
    number_has_digits = false;
    mantissa = 0;
    fraction_digits = 0;
    extra_digits = 0;
  }

  void end_number() {
    if (!in_number) return;
    in_number = false;
    if (!number_has_digits) return;
    double v = static_cast<double>(mantissa);
    if (extra_digits > 0) v *= std::pow(10.0, std::min(extra_digits, 30));
    if (fraction_digits > 0)
      v *= kNegPow10[static_cast<std::size_t>(std::min(fraction_digits, 23))];
    if (v > kMaxParameter) v = kMaxParameter;
    push_param(number_negative ? -v : v);
  }

  void push_param(double v) {
    ++total_params;
    if (skip_params) return;
    if (param_count < kMaxParams) params[static_cast<std::size_t>(param_count++)] = v;
    if (pairs == PairUse::plot && param_count == 2) {
      plot_pair(params[0], params[1], cmd_offset);
      param_count = 0;
    } else if (pairs != PairUse::none && pairs != PairUse::plot && param_count == 6) {
      bezier(pairs == PairUse::bezier_relative, cmd_offset);
      param_count = 0;
    }
  }

  void digit(unsigned char c) {
    number_has_digits = true;
    if (mantissa < 100000000000000000ull) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (number_in_fraction) ++fraction_digits;
    } else if (!number_in_fraction) {
      ++extra_digits;
    }
  }

  // ---------------------------------------------------------------------------------------
  // Commands

  void begin_command(std::uint16_t m, std::uint64_t offset) {
    cmd = m;
    cmd_offset = offset;
    param_count = 0;
    total_params = 0;
    in_number = false;
    pairs = PairUse::none;
    skip_params = false;
    switch (m) {
      case mnemonic('P', 'A'):
        relative = false;
        pairs = PairUse::plot;
        break;
      case mnemonic('P', 'R'):
        relative = true;
        pairs = PairUse::plot;
        break;
      case mnemonic('P', 'D'):
        pen_down = true;
        pairs = PairUse::plot;
        break;
      case mnemonic('P', 'U'):
        pen_down = false;
        end_run();
        pairs = PairUse::plot;
        break;
      case mnemonic('B', 'Z'):
        pairs = PairUse::bezier;
        break;
      case mnemonic('B', 'R'):
        pairs = PairUse::bezier_relative;
        break;
      case mnemonic('A', 'A'):
      case mnemonic('A', 'R'):
      case mnemonic('A', 'T'):
      case mnemonic('R', 'T'):
      case mnemonic('C', 'I'):
      case mnemonic('E', 'A'):
      case mnemonic('E', 'R'):
      case mnemonic('R', 'A'):
      case mnemonic('R', 'R'):
      case mnemonic('E', 'W'):
      case mnemonic('W', 'G'):
      case mnemonic('E', 'P'):
      case mnemonic('F', 'P'):
      case mnemonic('P', 'M'):
      case mnemonic('R', 'O'):
      case mnemonic('I', 'P'):
      case mnemonic('I', 'R'):
      case mnemonic('S', 'C'):
      case mnemonic('I', 'W'):
      case mnemonic('S', 'P'):
      case mnemonic('P', 'W'):
      case mnemonic('W', 'U'):
      case mnemonic('L', 'T'):
      case mnemonic('C', 'T'):
      case mnemonic('S', 'I'):
      case mnemonic('S', 'R'):
      case mnemonic('D', 'I'):
      case mnemonic('D', 'R'):
      case mnemonic('S', 'L'):
      case mnemonic('C', 'P'):
      case mnemonic('F', 'R'):
      case mnemonic('P', 'G'):
      case mnemonic('I', 'N'):
      case mnemonic('D', 'F'):
      case mnemonic('D', 'T'):
      case mnemonic('A', 'F'):
      case mnemonic('A', 'H'):
      case mnemonic('P', 'S'):
        break;
      default:
        skip_params = true;
        break;
    }
  }

  // The pair of a PA, PR, PU or PD (or the plot of a PE), in user units.
  [[gnu::always_inline]] void plot_pair(double x, double y, std::uint64_t offset) {
    const Point to = relative ? offset_point(cur, user_delta(x, y)) : user_to_logical(x, y);
    travel(to, pen_down, offset);
    if (symbol != 0) draw_symbol(offset);
  }

  void end_command() {
    end_number();
    const std::uint16_t m = cmd;
    cmd = 0;
    if (skip_params) return;
    const int n = param_count;
    const auto& a = params;
    const std::uint64_t off = cmd_offset;
    switch (m) {
      case mnemonic('P', 'A'):
      case mnemonic('P', 'R'):
      case mnemonic('P', 'D'):
      case mnemonic('P', 'U'):
        break;
      case mnemonic('I', 'N'):
        reset_all();
        break;
      case mnemonic('P', 'S'):
        // The plot size: the hard-clip area for the scaling points, IR and rotation.
        if (n >= 1 && a[0] > 0 && a[0] <= kMaxParameter) {
          page_length = a[0];
          if (n >= 2 && a[1] > 0 && a[1] <= kMaxParameter) page_width = a[1];
          default_p1p2();
          compute_scaling();
        }
        break;
      case mnemonic('D', 'F'):
        reset_defaults();
        break;
      case mnemonic('F', 'R'):
      case mnemonic('P', 'G'):
      case mnemonic('A', 'F'):
      case mnemonic('A', 'H'):
        pen_down = false;
        frame_advance();
        break;
      case mnemonic('S', 'P'): {
        const double v = n >= 1 ? std::trunc(a[0]) : 0;
        if (v < 0 || v > kMaxPen) break;
        const int p = static_cast<int>(v);
        const bool changed = p != pen;
        if (changed) end_run();
        pen = p;
        sink.pen_selected(p, changed);
        break;
      }
      case mnemonic('P', 'W'):
        command_pw(n);
        break;
      case mnemonic('W', 'U'):
        width_relative = n >= 1 && a[0] == 1;
        pen_width_mm.fill(width_relative ? 0.1 * diagonal_mm() / 100.0 : 0.35);
        end_run();
        break;
      case mnemonic('L', 'T'):
        command_lt(n);
        break;
      case mnemonic('C', 'T'):
        chord_is_deviation = n >= 1 && a[0] == 1;
        break;
      case mnemonic('R', 'O'):
        command_ro(n);
        break;
      case mnemonic('I', 'P'):
        command_ip(n, false);
        break;
      case mnemonic('I', 'R'):
        command_ip(n, true);
        break;
      case mnemonic('S', 'C'):
        command_sc(n);
        break;
      case mnemonic('I', 'W'):
        command_iw(n);
        break;
      case mnemonic('C', 'I'):
        if (n >= 1) command_ci(a[0], n >= 2 ? a[1] : -1, off);
        break;
      case mnemonic('A', 'A'):
      case mnemonic('A', 'R'):
        if (n >= 3) {
          const Point c = m == mnemonic('A', 'A')
                              ? Point{a[0], a[1]}
                              : Point{logical_to_user(cur).x + a[0], logical_to_user(cur).y + a[1]};
          arc_about(c, a[2], n >= 4 ? a[3] : -1, pen_down, off);
        }
        break;
      case mnemonic('A', 'T'):
      case mnemonic('R', 'T'):
        if (n >= 4) command_at(m == mnemonic('R', 'T'), n, off);
        break;
      case mnemonic('E', 'A'):
      case mnemonic('R', 'A'):
        if (n >= 2) rectangle(a[0], a[1], false, off);
        break;
      case mnemonic('E', 'R'):
      case mnemonic('R', 'R'):
        if (n >= 2) rectangle(a[0], a[1], true, off);
        break;
      case mnemonic('E', 'W'):
      case mnemonic('W', 'G'):
        if (n >= 3) wedge(a[0], a[1], a[2], n >= 4 ? a[3] : -1, off);
        break;
      case mnemonic('P', 'M'):
        command_pm(n >= 1 ? a[0] : 0);
        break;
      case mnemonic('E', 'P'):
      case mnemonic('F', 'P'):
        draw_polygon(off);
        break;
      case mnemonic('S', 'I'):
        if (n == 0) {
          size_relative = false;
          char_w = 0.19 * kUnitsPerCm;
          char_h = 0.27 * kUnitsPerCm;
        } else if (n >= 2 && a[0] != 0 && a[1] != 0) {
          size_relative = false;
          char_w = std::clamp(a[0], -1000.0, 1000.0) * kUnitsPerCm;
          char_h = std::clamp(a[1], -1000.0, 1000.0) * kUnitsPerCm;
        }
        break;
      case mnemonic('S', 'R'):
        if (n == 0) {
          size_relative = true;
          size_rel_w = 0.75;
          size_rel_h = 1.5;
        } else if (n >= 2 && a[0] != 0 && a[1] != 0) {
          size_relative = true;
          size_rel_w = std::clamp(a[0], -1000.0, 1000.0);
          size_rel_h = std::clamp(a[1], -1000.0, 1000.0);
        }
        break;
      case mnemonic('D', 'I'):
      case mnemonic('D', 'R'):
        if (n == 0) {
          direction_relative = false;
          dir_run = 1;
          dir_rise = 0;
        } else if (n >= 2 && (a[0] != 0 || a[1] != 0)) {
          direction_relative = m == mnemonic('D', 'R');
          dir_run = a[0];
          dir_rise = a[1];
        }
        break;
      case mnemonic('S', 'L'):
        slant = n >= 1 ? std::clamp(a[0], -100.0, 100.0) : 0;
        break;
      case mnemonic('C', 'P'):
        command_cp(n);
        break;
      case mnemonic('D', 'T'):
        if (n >= 1) terminator_printed = a[0] == 0;
        break;
      default:
        break;
    }
  }

  [[nodiscard]] double diagonal_mm() const {
    return std::hypot(p2.x - p1.x, p2.y - p1.y) / kUnitsPerMm;
  }

  void command_pw(int n) {
    const auto& a = params;
    double w = n >= 1 ? a[0] : (width_relative ? 0.1 : 0.35);
    if (width_relative) w = w * diagonal_mm() / 100.0;
    if (!(w >= 0) || w > 1000) return;
    if (n >= 2) {
      const double p = std::trunc(a[1]);
      if (p < 0 || p > kMaxPen) return;
      pen_width_mm[static_cast<std::size_t>(p)] = w;
    } else {
      pen_width_mm.fill(w);
    }
    end_run();
  }

  void command_lt(int n) {
    const auto& a = params;
    end_run();
    if (n == 0) {
      line_type = 0;
      pattern_mm = 0;
      return;
    }
    const double t = std::trunc(a[0]);
    if (t < -8 || t > 8) return;
    line_type = static_cast<int>(t);
    const double len = n >= 2 ? a[1] : 4;
    const bool absolute = n >= 3 && a[2] == 1;
    if (!(len > 0) || len > 1e6) return;
    pattern_mm = absolute ? len : len * diagonal_mm() / 100.0;
  }

  void command_ro(int n) {
    int r = 0;
    if (n >= 1) {
      const double v = a_mod360(params[0]);
      if (v != 0 && v != 90 && v != 180 && v != 270) return;
      r = static_cast<int>(v);
    }
    if (r == rotation) return;
    const Point device = to_device_units(cur);
    rotation = r;
    cur = from_device_units(device);
    default_p1p2();
    compute_scaling();
  }
  static double a_mod360(double v) {
    double r = std::fmod(v, 360.0);
    if (r < 0) r += 360;
    return r;
  }

  void command_ip(int n, bool percent) {
    const auto& a = params;
    if (n == 0) {
      default_p1p2();
      compute_scaling();
      return;
    }
    if (n != 2 && n < 4) return;
    auto at = [&](double x, double y) {
      return percent ? Point{logical_w() * x / 100.0, logical_h() * y / 100.0}
                     : Point{clamp_coord(x), clamp_coord(y)};
    };
    const Point size{p2.x - p1.x, p2.y - p1.y};
    p1 = at(a[0], a[1]);
    p2 = n >= 4 ? at(a[2], a[3]) : Point{p1.x + size.x, p1.y + size.y};
    // Coincident scaling points would divide by zero; the plotter moves P2 by one unit.
    if (p2.x == p1.x) p2.x += 1;
    if (p2.y == p1.y) p2.y += 1;
    compute_scaling();
  }

  void command_sc(int n) {
    const auto& a = params;
    if (n == 0) {
      scale_type = ScaleType::off;
      return;
    }
    if (n < 4) return;
    const double type = n >= 5 ? a[4] : 0;
    std::array<double, 6> s{a[0], a[1], a[2], a[3], 50, 50};
    ScaleType t;
    if (type == 0) {
      if (s[0] == s[1] || s[2] == s[3]) return;
      t = ScaleType::anisotropic;
    } else if (type == 1) {
      if (s[0] == s[1] || s[2] == s[3]) return;
      if (n >= 7) {
        s[4] = std::clamp(a[5], 0.0, 100.0);
        s[5] = std::clamp(a[6], 0.0, 100.0);
      }
      t = ScaleType::isotropic;
    } else if (type == 2) {
      if (s[1] == 0 || s[3] == 0) return;
      t = ScaleType::point_factor;
    } else {
      return;
    }
    scale_type = t;
    scale_params = s;
    compute_scaling();
  }

  void command_iw(int n) {
    const auto& a = params;
    if (n == 0) {
      window = false;
      return;
    }
    if (n < 4) return;
    const Point lo = user_to_logical(a[0], a[1]), hi = user_to_logical(a[2], a[3]);
    win_lo = {std::min(lo.x, hi.x), std::min(lo.y, hi.y)};
    win_hi = {std::max(lo.x, hi.x), std::max(lo.y, hi.y)};
    window = true;
  }

  void command_pm(double v) {
    if (v == 0) {
      end_run();
      polygon_mode = true;
      polygon.clear();
      polygon.push_back({cur, false});
    } else if (v == 1 || v == 2) {
      if (!polygon_mode) return;
      close_subpolygon();
      if (v == 2) polygon_mode = false;
    }
  }

  void close_subpolygon() {
    // The last subpolygon closes back to its first point.
    for (std::size_t i = polygon.size(); i-- > 0;) {
      if (!polygon[i].pen_down || i == 0) {
        const Point first = polygon[i].p;
        if (i + 1 < polygon.size() && polygon.size() < kMaxPolygonPoints) {
          const Point last = polygon.back().p;
          if (last.x != first.x || last.y != first.y) polygon.push_back({first, true});
        }
        return;
      }
    }
  }

  void draw_polygon(std::uint64_t off) {
    if (polygon_mode || polygon.empty() || pen == 0) return;
    const Point back = cur;
    const bool was_down = pen_down;
    for (const PolygonPoint& q : polygon) travel(q.p, q.pen_down, off);
    travel(back, false, off);
    pen_down = was_down;
  }

  // The number of chords for an arc of `sweep_deg` and radius `r` (user units).
  [[nodiscard]] int chords(double sweep_deg, double r, double chord_param) const {
    double step = chord_deg;
    const bool deviation = chord_is_deviation;
    if (chord_param >= 0) step = chord_param;
    if (deviation) {
      const double d = chord_param >= 0 ? chord_param : 0.125 * std::abs(r);
      const double ratio = std::abs(r) > 0 ? 1 - std::min(d, std::abs(r)) / std::abs(r) : 0;
      step = 2 * std::acos(std::clamp(ratio, -1.0, 1.0)) * 180 / kPi;
    }
    if (!(step >= 0.5)) step = 0.5;
    if (step > 180) step = 180;
    const double count = std::ceil(std::abs(sweep_deg) / step - 1e-9);
    return std::clamp(static_cast<int>(std::min(count, 1e6)), 1, kMaxChords);
  }

  // An arc from the current point about centre `c` (user units) through `sweep` degrees.
  void arc_about(Point c, double sweep, double chord_param, bool down, std::uint64_t off) {
    if (!(std::abs(sweep) > 0)) return;
    sweep = std::clamp(sweep, -360.0, 360.0);
    const Point u = logical_to_user(cur);
    const double r = std::hypot(u.x - c.x, u.y - c.y);
    if (!(r > 0) || !std::isfinite(r)) return;
    const double a0 = std::atan2(u.y - c.y, u.x - c.x);
    const int count = chords(sweep, r, chord_param);
    const double step = sweep * kPi / 180 / count;
    for (int i = 1; i <= count; ++i) {
      const double a = a0 + step * i;
      travel(user_to_logical(c.x + r * std::cos(a), c.y + r * std::sin(a)), down, off);
    }
  }

  void command_ci(double r, double chord_param, std::uint64_t off) {
    if (!(r != 0) || !std::isfinite(r)) return;
    const Point centre_logical = cur;
    const Point c = logical_to_user(cur);
    const bool was_down = pen_down;
    travel(user_to_logical(c.x + r, c.y), false, off);
    arc_about(c, 360, chord_param, true, off);
    travel(centre_logical, false, off);
    pen_down = was_down;
  }

  void command_at(bool rel, int n, std::uint64_t off) {
    const auto& a = params;
    const Point u0 = logical_to_user(cur);
    const Point u1 = rel ? Point{u0.x + a[0], u0.y + a[1]} : Point{a[0], a[1]};
    const Point u2 = rel ? Point{u0.x + a[2], u0.y + a[3]} : Point{a[2], a[3]};
    const double chord_param = n >= 5 ? a[4] : -1;
    const double d = 2 * (u0.x * (u1.y - u2.y) + u1.x * (u2.y - u0.y) + u2.x * (u0.y - u1.y));
    const double scale = std::max({std::abs(u0.x), std::abs(u0.y), std::abs(u1.x), std::abs(u1.y),
                                   std::abs(u2.x), std::abs(u2.y), 1.0});
    if (std::abs(d) < 1e-12 * scale * scale) {
      // Collinear points: a straight line through them.
      travel(user_to_logical(u1.x, u1.y), pen_down, off);
      travel(user_to_logical(u2.x, u2.y), pen_down, off);
      return;
    }
    const double s0 = u0.x * u0.x + u0.y * u0.y, s1 = u1.x * u1.x + u1.y * u1.y,
                 s2 = u2.x * u2.x + u2.y * u2.y;
    const Point c{(s0 * (u1.y - u2.y) + s1 * (u2.y - u0.y) + s2 * (u0.y - u1.y)) / d,
                  (s0 * (u2.x - u1.x) + s1 * (u0.x - u2.x) + s2 * (u1.x - u0.x)) / d};
    auto angle = [&](Point p) { return std::atan2(p.y - c.y, p.x - c.x); };
    auto ccw_from = [&](double from, double to) {
      double v = std::fmod(to - from, 2 * kPi);
      if (v < 0) v += 2 * kPi;
      return v;
    };
    const double a0 = angle(u0), a1 = angle(u1), a2 = angle(u2);
    const double to_end = ccw_from(a0, a2);
    const bool ccw = ccw_from(a0, a1) < to_end;
    const double sweep = (ccw ? to_end : to_end - 2 * kPi) * 180 / kPi;
    arc_about(c, sweep, chord_param, pen_down, off);
    cur = user_to_logical(u2.x, u2.y);
  }

  // A cubic Bezier curve from the current point through the control points params[0..3] to
  // params[4..5] (user units; relative ones from the current point), in 32 straight pieces.
  void bezier(bool rel, std::uint64_t off) {
    const Point u0 = logical_to_user(cur);
    Point u[4] = {u0, {params[0], params[1]}, {params[2], params[3]}, {params[4], params[5]}};
    if (rel) {
      for (int i = 1; i < 4; ++i) u[i] = {u0.x + u[i].x, u0.y + u[i].y};
    }
    constexpr int kPieces = 32;
    for (int i = 1; i <= kPieces; ++i) {
      const double t = static_cast<double>(i) / kPieces, s = 1 - t;
      const double b0 = s * s * s, b1 = 3 * s * s * t, b2 = 3 * s * t * t, b3 = t * t * t;
      travel(user_to_logical(b0 * u[0].x + b1 * u[1].x + b2 * u[2].x + b3 * u[3].x,
                             b0 * u[0].y + b1 * u[1].y + b2 * u[2].y + b3 * u[3].y),
             pen_down, off);
    }
  }

  void rectangle(double x, double y, bool rel, std::uint64_t off) {
    const Point start = cur;
    const Point u = logical_to_user(cur);
    const Point corner = rel ? Point{u.x + x, u.y + y} : Point{x, y};
    travel(user_to_logical(corner.x, u.y), true, off);
    travel(user_to_logical(corner.x, corner.y), true, off);
    travel(user_to_logical(u.x, corner.y), true, off);
    travel(start, true, off);
    cur = start;
  }

  void wedge(double r, double start_deg, double sweep, double chord_param, std::uint64_t off) {
    if (!(r != 0) || !std::isfinite(r) || !std::isfinite(start_deg)) return;
    const Point centre_logical = cur;
    const Point c = logical_to_user(cur);
    const double a0 = (start_deg + (r < 0 ? 180 : 0)) * kPi / 180;
    const double rr = std::abs(r);
    const Point edge = user_to_logical(c.x + rr * std::cos(a0), c.y + rr * std::sin(a0));
    const bool full = std::abs(sweep) >= 360;
    travel(edge, !full, off);
    arc_about(c, sweep, chord_param, true, off);
    travel(centre_logical, !full, off);
  }

  // ---------------------------------------------------------------------------------------
  // Labels

  [[nodiscard]] Cell cell() const {
    Cell c{};
    c.w = char_w;
    c.h = char_h;
    if (size_relative) {
      c.w = (p2.x - p1.x) * size_rel_w / 100.0;
      c.h = (p2.y - p1.y) * size_rel_h / 100.0;
    }
    double run = dir_run, rise = dir_rise;
    if (direction_relative) {
      run *= (p2.x - p1.x) / 100.0;
      rise *= (p2.y - p1.y) / 100.0;
    }
    const double len = std::hypot(run, rise);
    c.along = len > 0 ? Point{run / len, rise / len} : Point{1, 0};
    c.up = {-c.along.y, c.along.x};
    return c;
  }

  // Draws glyph `ch` with its cell's lower left corner at `origin` (logical units), then
  // moves the pen, lifted, to `then`.
  void draw_glyph(unsigned char ch, Point origin, const Cell& c, Point then, std::uint64_t off) {
    const std::span<const GlyphStroke> strokes = glyph_strokes(ch);
    const double kx = c.w / kGlyphCapWidth, ky = c.h / kGlyphCapHeight;
    const double centre = c.w * 0.75;  // the glyph sits in the middle of a 1.5-wide cell
    const auto place = [&](Point g) {
      const double u = centre + g.x * kx + slant * g.y * ky;
      const double v = g.y * ky;
      return Point{clamp_coord(origin.x + c.along.x * u + c.up.x * v),
                   clamp_coord(origin.y + c.along.y * u + c.up.y * v)};
    };
    if constexpr (std::is_same_v<Sink, FiguresSink>) {
      if (!strokes.empty() && !polygon_mode && !window && pen != 0 && rotation == 0 &&
          sink.selected_pen() == pen) {
        glyph_figures(strokes, place, then);
        return;
      }
    }
    // A glyph's strokes mostly go on from where the last one ended: its end is placed once.
    Point last_placed;
    for (const GlyphStroke& s : strokes) {
      const Point pa = s.joined ? last_placed : place(s.from);
      const Point pb = place(s.to);
      last_placed = pb;
      if (cur.x != pa.x || cur.y != pa.y) travel(pa, false, off);
      travel(pb, true, off);
    }
    travel(then, false, off);
  }

  // draw_glyph for the figures sink with no polygon, window, rotation or empty holder, the
  // sums of the pen in the holder kept in registers: what travel and the sink's line_to and
  // pen_up_move would do for each stroke, in the same order, so the figures are the same to
  // the last bit.
  template <class Place>
  [[gnu::always_inline]] void glyph_figures(std::span<const GlyphStroke> strokes,
                                            const Place& place, Point then) {
    PenFigures& sums = sink.selected_pen_figures();
    double down_mm = sums.pen_down_mm, up_mm = sums.pen_up_mm;
    std::int64_t runs = 0;
    const Pair unit{kPlotterUnitMm, kPlotterUnitMm};
    const auto mm = [&](Point l) { return Pair{l.x, l.y} * unit; };
    const auto length = [](Pair a, Pair b) {
      const Pair d = b - a;
      const Pair sq = d * d;
      return std::sqrt(sq[0] + sq[1]);
    };
    Point at = cur;
    bool open = run_open;
    Point last = run_last_logical;  // where the open run stands
    const Point sink_last = sink.run_point();
    Pair last_mm{sink_last.x, sink_last.y};  // the same in millimetres, as the sink has it
    bool empty = extent.empty;
    Pair lo{extent.min_x, extent.min_y}, hi{extent.max_x, extent.max_y};
    Point last_placed;
    for (const GlyphStroke& s : strokes) {
      const Point pa = s.joined ? last_placed : place(s.from);
      const Point pb = place(s.to);
      last_placed = pb;
      if (at.x != pa.x || at.y != pa.y) {
        open = false;
        up_mm += length(mm(at), mm(pa));
        at = pa;
      }
      if (!open || last.x != pa.x || last.y != pa.y) {
        const Pair a = mm(pa);
        open_frame();
        ++runs;
        open = true;
        widen(lo, hi, empty, a);
        last_mm = a;
      }
      const Pair b = mm(pb);
      down_mm += length(last_mm, b);
      last_mm = b;
      lo = b < lo ? b : lo;
      hi = b > hi ? b : hi;
      last = pb;
      at = pb;
    }
    if (at.x != then.x || at.y != then.y) {
      open = false;
      up_mm += length(mm(at), mm(then));
      at = then;
    }
    cur = at;
    run_open = open;
    run_last_logical = last;
    extent = Bounds{lo[0], lo[1], hi[0], hi[1], empty};
    frame_drawn = true;
    give_back(sums, down_mm, up_mm, runs);
    sink.continue_run_at(Point{last_mm[0], last_mm[1]});
  }

  // Hands the sums of the pen in the holder, kept in registers, back to the figures sink.
  void give_back(PenFigures& sums, double down_mm, double up_mm, std::int64_t runs) {
    sums.pen_down_mm = down_mm;
    sums.pen_up_mm = up_mm;
    sums.runs += runs;
    sink.add_runs(runs);
  }

  void label_char(unsigned char ch, std::uint64_t off) {
    const Cell& c = label_cell;
    const double advance = 1.5 * c.w, line = 2 * c.h;
    switch (ch) {
      case '\r':
        travel(line_start, false, off);
        return;
      case '\n': {
        line_start = offset_point(line_start, {-c.up.x * line, -c.up.y * line});
        travel(offset_point(cur, {-c.up.x * line, -c.up.y * line}), false, off);
        return;
      }
      case '\b':
        travel(offset_point(cur, {-c.along.x * advance, -c.along.y * advance}), false, off);
        return;
      default:
        break;
    }
    if (ch < 32) return;
    const Point origin = cur;
    const Point next = offset_point(origin, {c.along.x * advance, c.along.y * advance});
    if (label_draws) {
      draw_glyph(ch, origin, c, next, off);
    } else {
      travel(next, false, off);
    }
  }

  void draw_symbol(std::uint64_t off) {
    // The symbol is centred on the point it marks.
    const Cell c = cell();
    const Point at = cur;
    const bool was_down = pen_down;
    const Point origin{at.x - c.along.x * 0.75 * c.w - c.up.x * 0.5 * c.h,
                       at.y - c.along.y * 0.75 * c.w - c.up.y * 0.5 * c.h};
    const char keep = symbol;
    symbol = 0;
    draw_glyph(static_cast<unsigned char>(keep), origin, c, at, off);
    symbol = keep;
    pen_down = was_down;
  }

  void command_cp(int n) {
    const Cell c = cell();
    double spaces = 0, lines = 1;
    if (n >= 2) {
      spaces = std::clamp(params[0], -1e6, 1e6);
      lines = std::clamp(params[1], -1e6, 1e6);
    } else if (n == 1) {
      return;
    }
    const double along = spaces * 1.5 * c.w, down = lines * 2 * c.h;
    const Point to =
        offset_point(cur, {c.along.x * along + c.up.x * down, c.along.y * along + c.up.y * down});
    if (n == 0) {
      // A carriage return and a line feed.
      line_start = offset_point(line_start, {-c.up.x * 2 * c.h, -c.up.y * 2 * c.h});
      travel(line_start, false, cmd_offset);
      return;
    }
    travel(to, false, cmd_offset);
  }

  // ---------------------------------------------------------------------------------------
  // PE: encoded polyline

  void pe_begin() {
    pe_pen_up_next = false;
    pe_absolute_next = false;
    pe_fraction_bits = 0;
    pe_value = PeValue::coordinate;
    pe_number = 0;
    pe_multiplier = 1;
    pe_have_x = false;
  }

  void pe_byte(unsigned char c, std::uint64_t off) {
    int digit = -1;
    bool last = false;
    if (pe_seven_bit) {
      if (c >= 63 && c <= 94)
        digit = c - 63;
      else if (c >= 95 && c <= 126)
        digit = c - 95, last = true;
    } else {
      if (c >= 63 && c <= 126)
        digit = c - 63;
      else if (c >= 191 && c <= 254)
        digit = c - 191, last = true;
    }
    if (digit < 0) {
      switch (c) {
        case ':':
          pe_value = PeValue::pen;
          break;
        case '<':
          pe_pen_up_next = true;
          break;
        case '>':
          pe_value = PeValue::fraction_bits;
          break;
        case '=':
          pe_absolute_next = true;
          break;
        case '7':
          pe_seven_bit = true;
          break;
        default:
          break;
      }
      pe_number = 0;
      pe_multiplier = 1;
      return;
    }
    if (pe_multiplier < (1ull << 50))
      pe_number += static_cast<std::uint64_t>(digit) * pe_multiplier;
    if (pe_multiplier < (1ull << 56)) pe_multiplier *= pe_seven_bit ? 32 : 64;
    if (!last) return;
    const double magnitude = static_cast<double>(pe_number >> 1);
    const double v = (pe_number & 1) ? -magnitude : magnitude;
    pe_number = 0;
    pe_multiplier = 1;
    switch (pe_value) {
      case PeValue::pen: {
        pe_value = PeValue::coordinate;
        if (v < 0 || v > kMaxPen) return;
        const int p = static_cast<int>(v);
        const bool changed = p != pen;
        if (changed) end_run();
        pen = p;
        sink.pen_selected(p, changed);
        return;
      }
      case PeValue::fraction_bits:
        pe_value = PeValue::coordinate;
        if (v >= 0 && v <= 26) pe_fraction_bits = static_cast<int>(v);
        return;
      case PeValue::coordinate:
        break;
    }
    const double scaled = pe_fraction_bits ? std::ldexp(v, -pe_fraction_bits) : v;
    if (!pe_have_x) {
      pe_x = scaled;
      pe_have_x = true;
      return;
    }
    pe_have_x = false;
    const Point to = pe_absolute_next ? user_to_logical(pe_x, scaled)
                                      : offset_point(cur, user_delta(pe_x, scaled));
    pen_down = !pe_pen_up_next;
    travel(to, pen_down, off);
    pe_pen_up_next = false;
    pe_absolute_next = false;
  }

  // ---------------------------------------------------------------------------------------
  // The byte loop

  void enter_hpgl() {
    mode = Mode::hpgl;
    sub = Sub::cmd1;
  }

  void start_escape(Sub back) {
    esc_return = back;
    sub = Sub::esc;
  }

  // Ends whatever HP-GL/2 command is open (at ESC or at the end of the file).
  void end_open_command() {
    switch (sub) {
      case Sub::params:
      case Sub::quote:
        end_command();
        break;
      default:
        break;
    }
  }

  // Reads a run of plain vector commands (PA, PD, PU or PR with whole-number pairs separated
  // by commas, ended by ";") in one step, which is what most plot files consist of. Gives the
  // position after what it read; anything that is not plain is left to the byte loop: a
  // command that does not begin plainly from its first letter, one that goes on otherwise
  // (decimals, blanks, a missing terminator) from there, with the parameters read so far.
  // At least kFastLookahead bytes must follow `limit`; no command is begun at or after it and
  // no pair more than 2 bytes past it, so nothing past the chunk is read.
  static constexpr std::ptrdiff_t kFastLookahead = 64;

  // Reads a whole number of 1 to 9 digits, optionally negative; false (and `q` unmoved) when
  // no digit comes first. The caller checks the byte after it (a comma or ";" for a plain
  // command), which also turns away decimals and longer numbers. Reads up to 11 bytes from
  // `q`, so it may only be called with enough bytes behind `q`.
  [[gnu::always_inline]] static bool plain_int(const char*& q, std::int32_t& value) {
    const char* r = q;
    std::uint32_t v = static_cast<unsigned char>(r[0]) - 48u;
    if (v > 9) [[unlikely]] {
      // A branch, not a computed step over the sign: the digits' addresses then do not wait
      // for the comparison.
      if (*r != '-') return false;
      ++r;
      v = static_cast<unsigned char>(r[0]) - 48u;
      if (v > 9) return false;
      q = opaque(more_digits<1>(r, v));
      value = -static_cast<std::int32_t>(v);
      return true;
    }
    q = opaque(more_digits<1>(r, v));
    value = static_cast<std::int32_t>(v);
    return true;
  }

  // The same pointer, but the compiler no longer knows which digit it points after: the
  // caller reads the separator from memory again instead of keeping a copy of every byte
  // tried as a digit, one instruction less per digit.
  [[gnu::always_inline]] static const char* opaque(const char* p) {
#if defined(__GNUC__)
    asm("" : "+r"(p));
#endif
    return p;
  }

  // The digits after the first, unrolled: each is read at a fixed distance from the first,
  // so no pointer is counted up digit by digit. Gives the byte after the last digit read.
  template <int K>
  [[gnu::always_inline]] static const char* more_digits(const char* r, std::uint32_t& v) {
    if constexpr (K == 9) {
      return r + 9;
    } else {
      const std::uint32_t d = static_cast<unsigned char>(r[K]) - 48u;
      if (d > 9) return r + K;
      v = v * 10 + d;
      return more_digits<K + 1>(r, v);
    }
  }

  const char* fast_plot_commands(const char* p, const char* limit) {
    if (polygon_mode || window || symbol != 0 || rotation != 0 || pen == 0)
      return fast_plot_commands_any_state(p, limit);
    if constexpr (std::is_same_v<Sink, FiguresSink>) {
      if (sink.selected_pen() == pen && absolute_pairs_in_range())
        return fast_plot_commands_figures(p, limit);
    }
    return fast_plot_commands_plain_state(p, limit);
  }

  // Whether every absolute plain pair (at most 9 digits) lands inside the coordinate range
  // under the scaling, so that it needs no clamping.
  [[nodiscard]] bool absolute_pairs_in_range() const {
    if (scale_type == ScaleType::off) return true;
    constexpr double kLargestPlain = 1e9;
    return std::abs(sx) * kLargestPlain + std::abs(ox) < kMaxCoordinate &&
           std::abs(sy) * kLargestPlain + std::abs(oy) < kMaxCoordinate;
  }

  // The loop of fast_plot_commands_plain_state for the figures sink: the sums of the pen in
  // the holder stay in registers and are added in the order the sink adds them, so the
  // figures are the same to the last bit. Each point is converted to millimetres once: a
  // stroke starts where the last one ended. One way out, so that the state is written back
  // in one place and the compiler keeps it in registers; out of line, so that its registers
  // are its own.
  [[gnu::noinline]] const char* fast_plot_commands_figures(const char* p, const char* limit) {
    Pair c{cur.x, cur.y};
    bool down = pen_down;
    bool rel = relative;
    bool open = run_open;
    // Whether the open run stands at the current point: after a stroke in this loop it does;
    // before, the point may have moved under it (RO converts it), and then the next stroke
    // begins a new run, unless the point has come back.
    bool stands = run_last_logical.x == cur.x && run_last_logical.y == cur.y;
    bool empty = extent.empty;
    Pair lo{extent.min_x, extent.min_y}, hi{extent.max_x, extent.max_y};
    bool drawn = frame_drawn;
    PenFigures& sums = sink.selected_pen_figures();
    double down_mm = sums.pen_down_mm, up_mm = sums.pen_up_mm;
    std::int64_t runs = 0;
    const bool scaled = scale_type != ScaleType::off;
    const Pair k{scaled ? sx : 1, scaled ? sy : 1};
    const Pair base{scaled ? ox : 0, scaled ? oy : 0};
    const Pair unit{kPlotterUnitMm, kPlotterUnitMm};
    Pair c_mm = c * unit;
    // Each segment's square root is taken one segment later, when its square has long been
    // ready, so that it does not wait for the numbers just read; the sums get the same roots
    // in the same order (the first added is the root of 0, which changes no sum).
    double down_waiting = 0, up_waiting = 0;
    // Set when a command is left open for the byte loop: its letter, whether its first
    // number was read, and where the byte loop goes on.
    char open_letter = 0;
    bool have_x = false;
    std::int32_t x = 0, y = 0;
    const char* q = p;
    while (p < limit) {
      // Both letters in lower case at once; `| 0x20` folds exactly the two cases of a letter.
      const unsigned two = (static_cast<unsigned char>(p[0]) |
                            static_cast<unsigned>(static_cast<unsigned char>(p[1])) << 8) |
                           0x2020u;
      constexpr auto name = [](char a, char b) {
        return static_cast<unsigned>(a) | static_cast<unsigned>(b) << 8;
      };
      char c1;
      if (two == name('p', 'a')) {
        rel = false;
        c1 = 'A';
      } else if (two == name('p', 'd')) {
        down = true;
        c1 = 'D';
      } else if (two == name('p', 'u')) {
        down = false;
        open = false;
        c1 = 'U';
      } else if (two == name('p', 'r')) {
        rel = true;
        c1 = 'R';
      } else {
        break;
      }
      q = p + 2;
      if (*q != ';') {
        for (;;) {
          const char* const x_at = q;
          if (!plain_int(q, x) || *q != ',') [[unlikely]] {
            q = x_at;
            open_letter = c1;
            break;
          }
          const char* const y_at = ++q;
          bool y_plain = plain_int(q, y);
          // The pair ends the command or another follows; ";" first, which is the usual one.
          const char separator = *q;
          if (separator != ';') [[unlikely]] {
            if (separator != ',') y_plain = false;
          }
          if (!y_plain) [[unlikely]] {
            q = y_at;
            have_x = true;
            open_letter = c1;
            break;
          }
          const Pair u{static_cast<double>(x), static_cast<double>(y)};
          Pair to;
          if (rel) [[unlikely]] {
            const Pair moved = c + k * u;
            to = Pair{clamp_coord(moved[0]), clamp_coord(moved[1])};
          } else {
            to = base + k * u;
          }
          const Pair to_mm = to * unit;
          if (down) {
            if (!open || !stands) [[unlikely]] {
              open_frame();
              ++runs;
              open = true;
              stands = true;
              drawn = true;
              widen(lo, hi, empty, c_mm);
            }
            const Pair d = to_mm - c_mm;
            const Pair sq = d * d;
            down_mm += std::sqrt(down_waiting);
            down_waiting = sq[0] + sq[1];
            lo = to_mm < lo ? to_mm : lo;
            hi = to_mm > hi ? to_mm : hi;
          } else if (to[0] != c[0] || to[1] != c[1]) {
            open = false;
            const Pair d = to_mm - c_mm;
            const Pair sq = d * d;
            up_mm += std::sqrt(up_waiting);
            up_waiting = sq[0] + sq[1];
          }
          c = to;
          c_mm = to_mm;
          if (separator == ';') break;
          // A pair reads at most 22 bytes: the first of a command begins at most 2 bytes
          // past `limit`; a later one that may reach past the chunk is left to the byte loop.
          if (++q >= limit) [[unlikely]] {
            open_letter = c1;
            break;
          }
        }
        // With a blank, a decimal point or a tenth digit the byte loop reads on.
        if (open_letter != 0) break;
      }
      p = q + 1;
      if (*p == '\n') ++p;  // the usual line end, without the loop
      // Other line ends and blanks in a loop, after one look at the byte.
      if (static_cast<unsigned char>(*p) <= ' ') [[unlikely]] {
        while (p < limit && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
      }
    }
    down_mm += std::sqrt(down_waiting);
    up_mm += std::sqrt(up_waiting);
    cur = Point{c[0], c[1]};
    pen_down = down;
    relative = rel;
    if (run_open && !open) sink.run_end();
    run_open = open;
    if (open && stands) {
      run_last_logical = cur;
      sink.continue_run_at(Point{c_mm[0], c_mm[1]});
    }
    extent = Bounds{lo[0], lo[1], hi[0], hi[1], empty};
    frame_drawn = drawn;
    give_back(sums, down_mm, up_mm, runs);
    if (open_letter != 0) {
      begin_command(mnemonic('P', open_letter), offset_of(p));
      if (have_x) push_param(x);
      sub = Sub::params;
      return q;
    }
    cmd = 0;
    return p;
  }

  // The common state (no polygon, window, symbol or rotation, a pen in the holder): the whole
  // state that plain commands touch is held in locals, so that it stays in registers while the
  // sink's sums are written.
  const char* fast_plot_commands_plain_state(const char* p, const char* limit) {
    Point c = cur;
    bool down = pen_down;
    bool rel = relative;
    bool open = run_open;
    Point last = run_last_logical;
    Bounds ext = extent;
    bool drawn = frame_drawn;
    const bool scaled = scale_type != ScaleType::off;
    const double kx = scaled ? sx : 1, ky = scaled ? sy : 1;
    const double bx = scaled ? ox : 0, by = scaled ? oy : 0;
    const auto write_back = [&] {
      cur = c;
      pen_down = down;
      relative = rel;
      run_open = open;
      run_last_logical = last;
      extent = ext;
      frame_drawn = drawn;
    };
    const auto mm = [](Point l) { return Point{l.x * kPlotterUnitMm, l.y * kPlotterUnitMm}; };
    while (p < limit) {
      const char c0 = p[0];
      const char c1 = static_cast<char>(p[1] & ~0x20);
      if ((c0 != 'P' && c0 != 'p') || !(c1 == 'A' || c1 == 'D' || c1 == 'U' || c1 == 'R')) break;
      const std::uint64_t off = offset_of(p);
      switch (c1) {
        case 'A':
          rel = false;
          break;
        case 'R':
          rel = true;
          break;
        case 'D':
          down = true;
          break;
        default:
          down = false;
          if (open) {
            sink.run_end();
            open = false;
          }
          break;
      }
      const char* q = p + 2;
      if (*q != ';') {
        for (;;) {
          std::int32_t x, y;
          bool have_x = false;
          // A number that does not end where a plain one ends is read again by the byte
          // loop from its first character.
          const char* x_at = q;
          bool plain = q < limit && plain_int(q, x) && *q == ',';
          if (!plain) {
            q = x_at;
          } else {
            have_x = true;
            const char* y_at = ++q;
            plain = plain_int(q, y) && (*q == ',' || *q == ';');
            if (!plain) q = y_at;
          }
          if (!plain) {
            // Not plain after all: the byte loop goes on with this command.
            write_back();
            begin_command(mnemonic('P', c1), off);
            if (have_x) push_param(x);
            sub = Sub::params;
            return q;
          }
          const double ux = x, uy = y;
          const Point to = rel ? Point{clamp_coord(c.x + kx * ux), clamp_coord(c.y + ky * uy)}
                               : Point{clamp_coord(bx + kx * ux), clamp_coord(by + ky * uy)};
          if (!down) {
            if (to.x != c.x || to.y != c.y) {
              if (open) {
                sink.run_end();
                open = false;
              }
              sink.pen_up_move(mm(c), mm(to));
            }
          } else {
            if (!open || last.x != c.x || last.y != c.y) {
              if (open) sink.run_end();
              open_frame();
              RunStart r;
              r.style = StrokeStyle{pen, pen_width_mm[static_cast<std::size_t>(pen)], line_type,
                                    pattern_mm};
              r.start = mm(c);
              r.source_offset = off;
              sink.run_begin(r);
              open = true;
              ext.widen(r.start);
            }
            const Point b = mm(to);
            sink.line_to(b, off);
            ext.widen(b);
            last = to;
            drawn = true;
          }
          c = to;
          if (*q == ',') {
            ++q;
            continue;
          }
          if (*q == ';') break;
          write_back();
          begin_command(mnemonic('P', c1), off);
          sub = Sub::params;
          return q;  // with a blank, a decimal point or a tenth digit the byte loop reads on
        }
      }
      p = q + 1;
      while (p < limit && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
    }
    write_back();
    cmd = 0;
    return p;
  }

  const char* fast_plot_commands_any_state(const char* p, const char* limit) {
    while (p < limit) {
      const char c0 = p[0];
      const char c1 = static_cast<char>(p[1] & ~0x20);
      if ((c0 != 'P' && c0 != 'p') || !(c1 == 'A' || c1 == 'D' || c1 == 'U' || c1 == 'R')) return p;
      const std::uint64_t off = offset_of(p);
      begin_command(mnemonic('P', c1), off);
      const char* q = p + 2;
      if (*q != ';') {
        for (;;) {
          std::int32_t x, y;
          const char* x_at = q;
          if (q >= limit || !plain_int(q, x) || *q != ',') return hand_over(x_at);
          const char* y_at = ++q;
          if (!plain_int(q, y) || (*q != ',' && *q != ';')) {
            push_param(x);
            return hand_over(y_at);
          }
          total_params += 2;
          plot_pair(x, y, off);
          if (*q == ',') {
            ++q;
            continue;
          }
          if (*q == ';') break;
          return hand_over(q);
        }
      }
      cmd = 0;
      p = q + 1;
      while (p < limit && (*p == '\n' || *p == '\r' || *p == ' ')) ++p;
    }
    return p;
  }

  // The byte loop goes on with the open command at `q`.
  const char* hand_over(const char* q) {
    sub = Sub::params;
    return q;
  }

  void feed_bytes(const char* begin, const char* end);

  void feed(std::string_view bytes) override {
    if (finished || bytes.empty()) return;
    feed_bytes(bytes.data(), bytes.data() + bytes.size());
  }

  void finish() override {
    if (finished) return;
    end_open_command();
    end_run();
    close_frame();
    finished = true;
    sink.plot_end(PlotEnd{fed, frames});
  }

  [[nodiscard]] std::uint64_t fed_bytes() const override {
    return fed;
  }
};

template <class Sink>
void Core<Sink>::feed_bytes(const char* begin, const char* end) {
  chunk = begin;
  const char* p = begin;
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    switch (sub) {
      case Sub::cmd1:
        if (end - p > kFastLookahead) {
          const char* after = fast_plot_commands(p, end - kFastLookahead);
          if (after != p) {
            p = after;
            break;
          }
        }
        ++p;
        if (is_letter(c)) {
          m1 = upper(c);
          sub = Sub::cmd2;
        } else if (c == 27) {
          start_escape(Sub::cmd1);
        }
        break;

      case Sub::cmd2:
        if (!is_letter(c)) {
          sub = Sub::cmd1;  // a lone letter: passed over
          break;
        }
        ++p;
        {
          const std::uint16_t m = mnemonic(m1, upper(c));
          const std::uint64_t off = offset_of(p) - 2;
          if (m == mnemonic('L', 'B') || m == mnemonic('B', 'L') || m == mnemonic('W', 'D')) {
            label_draws = m == mnemonic('L', 'B');
            label_cell = cell();  // nothing changes it before the label ends
            end_run();
            line_start = cur;
            cmd_offset = off;
            sub = Sub::label;
          } else if (m == mnemonic('P', 'E')) {
            end_run();
            cmd_offset = off;
            pe_begin();
            sub = Sub::pe;
          } else if (m == mnemonic('D', 'T')) {
            begin_command(m, off);
            sub = Sub::dt_char;
          } else if (m == mnemonic('S', 'M')) {
            sub = Sub::sm_char;
          } else {
            begin_command(m, off);
            sub = Sub::params;
          }
        }
        break;

      case Sub::params: {
        // The hot loop: numbers and separators until the command ends.
        while (p < end) {
          const auto b = static_cast<unsigned char>(*p);
          const std::uint8_t k = kClass[b];
          if (k == k_digit) {
            if (!in_number) begin_number(false);
            digit(b);
            ++p;
            continue;
          }
          if (k == k_sep) {
            if (in_number) {
              end_number();
            }
            ++p;
            continue;
          }
          if (k == k_sign) {
            end_number();
            begin_number(b == '-');
            ++p;
            continue;
          }
          if (k == k_dot) {
            if (in_number && number_in_fraction) end_number();
            if (!in_number) begin_number(false);
            number_in_fraction = true;
            ++p;
            continue;
          }
          break;
        }
        if (p == end) break;
        const auto b = static_cast<unsigned char>(*p);
        const std::uint8_t k = kClass[b];
        if (k == k_term) {
          ++p;
          end_command();
          sub = Sub::cmd1;
        } else if (k == k_letter) {
          ++p;
          end_command();
          m1 = upper(b);
          sub = Sub::cmd2;
        } else if (k == k_esc) {
          ++p;
          end_command();
          start_escape(Sub::cmd1);
        } else if (k == k_quote) {
          ++p;
          end_number();
          sub = Sub::quote;
        } else {
          ++p;  // any other byte separates like a blank
          end_number();
        }
        break;
      }

      case Sub::quote: {
        const void* q = std::memchr(p, '"', static_cast<std::size_t>(end - p));
        if (q == nullptr) {
          p = end;
        } else {
          p = static_cast<const char*>(q) + 1;
          sub = Sub::params;
        }
        break;
      }

      case Sub::label:
        // The text up to the terminator in a loop of its own.
        while (p < end) {
          const auto t = static_cast<unsigned char>(*p++);
          if (t == static_cast<unsigned char>(label_terminator)) {
            if (terminator_printed && label_draws) label_char(t, offset_of(p) - 1);
            sub = Sub::cmd1;
            break;
          }
          if (t == 27) {
            start_escape(Sub::cmd1);
            break;
          }
          if (label_draws) label_char(t, offset_of(p) - 1);
        }
        break;

      case Sub::dt_char:
        ++p;
        if (c == ';') {
          label_terminator = kEtx;
          terminator_printed = false;
          cmd = 0;
          sub = Sub::cmd1;
        } else if (c == 27) {
          start_escape(Sub::cmd1);
        } else if (c == 0 || c == '\n') {
          sub = Sub::params;  // not a valid terminator; the mode parameter may follow
          skip_params = true;
        } else {
          label_terminator = static_cast<char>(c);
          terminator_printed = false;
          sub = Sub::params;
        }
        break;

      case Sub::sm_char:
        ++p;
        if (c == ';') {
          symbol = 0;
          sub = Sub::cmd1;
        } else if (c == 27) {
          symbol = 0;
          start_escape(Sub::cmd1);
        } else {
          symbol = c > 32 && c < 127 ? static_cast<char>(c) : 0;
          sub = Sub::cmd1;
        }
        break;

      case Sub::pe:
        ++p;
        if (c == ';') {
          sub = Sub::cmd1;
        } else if (c == 27) {
          start_escape(Sub::cmd1);
        } else {
          pe_byte(c, offset_of(p) - 1);
        }
        break;

      case Sub::esc:
        ++p;
        esc_value = 0;
        esc_negative = false;
        esc_digits = 0;
        if (c == '%') {
          sub = Sub::esc_pct;
        } else if (c == 'E') {
          // Printer reset: the page is ejected and PCL takes over.
          end_run();
          if (frame_drawn) frame_advance();
          mode = Mode::pcl;
          sub = Sub::pcl_text;
        } else if (c == '.') {
          sub = Sub::esc_dot;
        } else if (c >= 0x21 && c <= 0x2f) {
          esc_param_char = static_cast<char>(c);
          esc_have_group = false;
          esc_in_value = false;
          sub = Sub::esc_pcl;
        } else if (c == 27) {
          // ESC ESC: the second one starts the sequence.
        } else {
          sub = esc_return;
        }
        break;

      case Sub::esc_pct:
        ++p;
        if ((c == '-' || c == '+') && esc_digits == 0) {
          esc_negative = c == '-';
        } else if (c >= '0' && c <= '9' && esc_digits < kMaxEscapeDigits) {
          esc_value = esc_value * 10 + (c - '0');
          ++esc_digits;
        } else if (c == 'X' && esc_negative && esc_value == 12345) {
          // Universal exit: a new job; PJL lines may follow.
          end_run();
          close_frame();
          mode = Mode::pjl;
          sub = Sub::pjl_idle;
        } else if (c == 'A') {
          end_run();
          mode = Mode::pcl;
          sub = Sub::pcl_text;
        } else if (c == 'B') {
          enter_hpgl();
        } else {
          sub = esc_return;
        }
        break;

      case Sub::esc_pcl:
        ++p;
        if (!esc_have_group && !esc_in_value && c >= 0x60 && c <= 0x7e) {
          esc_group_char = static_cast<char>(c);
          esc_have_group = true;
          break;
        }
        esc_have_group = true;
        if ((c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-') {
          esc_in_value = true;
          if (c >= '0' && c <= '9' && esc_digits < kMaxEscapeDigits) {
            esc_value = esc_value * 10 + (c - '0');
            ++esc_digits;
          } else if (c == '.') {
            esc_digits = kMaxEscapeDigits;  // fractions are never data lengths
          }
          break;
        }
        if (c >= 0x40 && c <= 0x7e) {
          const char final = upper(c);
          const bool data =
              final == 'W' || (esc_param_char == '&' && esc_group_char == 'p' && final == 'X');
          const std::uint64_t length = static_cast<std::uint64_t>(esc_value);
          esc_value = 0;
          esc_digits = 0;
          esc_in_value = false;
          if (data && length > 0) {
            data_left = length;
            sub = Sub::pcl_data;
          } else if (c >= 0x60) {
            // Combined sequence: the next parameter follows.
          } else {
            sub = mode == Mode::pcl ? Sub::pcl_text : esc_return;
          }
          break;
        }
        sub = mode == Mode::pcl ? Sub::pcl_text : esc_return;
        break;

      case Sub::pcl_data: {
        const auto left = static_cast<std::uint64_t>(end - p);
        const std::uint64_t take = std::min(left, data_left);
        p += take;
        data_left -= take;
        if (data_left == 0) sub = mode == Mode::pcl ? Sub::pcl_text : esc_return;
        break;
      }

      case Sub::esc_dot:
        ++p;
        if (std::strchr("@HIMNST", c) != nullptr && c != 0) {
          dot_count = 0;
          sub = Sub::esc_dot_params;
        } else {
          sub = esc_return;
        }
        break;

      case Sub::esc_dot_params:
        if (c == ':') {
          ++p;
          sub = esc_return;
        } else if (((c >= '0' && c <= '9') || c == ';' || c == ',' || c == ' ') && dot_count < 64) {
          ++p;
          ++dot_count;
        } else {
          sub = esc_return;
        }
        break;

      case Sub::pcl_text: {
        // PCL text and controls: only an escape or a form feed matters.
        while (p < end && *p != 27 && *p != '\f') ++p;
        if (p == end) break;
        if (*p == '\f' && frame_drawn) frame_advance();
        if (*p == 27) start_escape(Sub::pcl_text);
        ++p;
        break;
      }

      case Sub::pjl_idle:
        if (c == '@') {
          ++p;
          pjl.clear();
          sub = Sub::pjl_line;
        } else if (c == 27) {
          ++p;
          start_escape(Sub::pjl_idle);
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0 || c == '\f') {
          ++p;
        } else {
          enter_hpgl();  // the data of the job follows without a language switch
        }
        break;

      case Sub::pjl_line:
        ++p;
        if (c == '\n') {
          const bool enter =
              pjl.find("ENTER") != std::string::npos && pjl.find("LANGUAGE") != std::string::npos;
          if (enter && pjl.find("HPGL") != std::string::npos) {
            enter_hpgl();
          } else if (enter && pjl.find("PCL") != std::string::npos) {
            mode = Mode::pcl;
            sub = Sub::pcl_text;
          } else {
            sub = Sub::pjl_idle;
          }
        } else if (c == 27) {
          start_escape(Sub::pjl_idle);
        } else if (pjl.size() < kMaxPjlLine) {
          pjl.push_back(upper(c));
        }
        break;
    }
  }
  fed += static_cast<std::uint64_t>(end - begin);
}

}  // namespace

Interpreter::Interpreter(StrokeSink& sink, const InterpreterOptions& options) {
  if (auto* figures = dynamic_cast<FiguresSink*>(&sink)) {
    engine_ = std::make_unique<Core<FiguresSink>>(*figures, options);
  } else {
    engine_ = std::make_unique<Core<StrokeSink>>(sink, options);
  }
}

Interpreter::~Interpreter() = default;

void Interpreter::feed(std::string_view bytes) {
  engine_->feed(bytes);
}

void Interpreter::finish() {
  engine_->finish();
}

std::uint64_t Interpreter::bytes_fed() const {
  return engine_->fed_bytes();
}

ReadStatus interpret_fd(int fd, StrokeSink& sink, const InterpreterOptions& options) {
  if (fd < 0) return ReadStatus::open_failed;
  Interpreter interpreter(sink, options);
  // Small enough that what read() copied is still in the nearest caches when it is
  // interpreted: 64 KiB reads faster than 256 KiB or 1 MiB.
  std::vector<char> buffer(1 << 16);
  ReadStatus status = ReadStatus::ok;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      status = ReadStatus::read_failed;
      break;
    }
    if (n == 0) break;
    interpreter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  interpreter.finish();
  return status;
}

ReadStatus interpret_file(const char* path, StrokeSink& sink, const InterpreterOptions& options) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadStatus::open_failed;
  const ReadStatus status = interpret_fd(fd, sink, options);
  ::close(fd);
  return status;
}

void interpret_bytes(std::string_view bytes, StrokeSink& sink, const InterpreterOptions& options) {
  Interpreter interpreter(sink, options);
  interpreter.feed(bytes);
  interpreter.finish();
}

}  // namespace kwart::hpgl
