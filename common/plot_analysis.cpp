#include "common/plot_analysis.h"
#include "common/plot_analysis_split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/spool_dir.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr float kMmPerUnit = 0.025f;
// The command buffer holds 127 characters: a command whose 127th character is no end stops the
// analysis. Counted from 0, that character stands at kLastPosition.
constexpr std::ptrdiff_t kLastPosition = 126;
// Longest number field that is read; the rest of a longer field is ignored.
constexpr std::size_t kNumberMax = 20;
constexpr std::size_t kReadSize = 256 * 1024;
// Bytes behind a command's start that the vector reading may look at: a command of the
// greatest length and the widest load behind its last byte. A command that starts closer to
// the end of the data read so far waits for the next block (at the end of the file, the rest
// is read byte by byte).
constexpr std::size_t kLookAhead = 192;
// Room in front of each block for the command that the block before left unfinished (less
// than 127 characters), and behind it for loads that reach past the data.
constexpr std::size_t kFront = 512;
constexpr std::size_t kBack = 64;

// What a command does, by its first two characters.
enum Kind : std::uint8_t { kOther, kLone, kIn, kPu, kPd, kPa, kSp, kFr, kPg };
// Set in a pair's entry when the two characters are a mnemonic: they end the command before
// them.
constexpr std::uint8_t kMnemonic = 0x80;
constexpr std::uint8_t kKindBits = 0x7f;

// The mnemonics at which a new command begins. VS is listed once: a second entry could never
// match first.
constexpr std::array<std::array<char, 2>, 13> kMnemonics{{{'I', 'N'},
                                                          {'P', 'U'},
                                                          {'P', 'D'},
                                                          {'P', 'A'},
                                                          {'P', 'R'},
                                                          {'B', 'P'},
                                                          {'P', 'S'},
                                                          {'P', 'G'},
                                                          {'F', 'R'},
                                                          {'S', 'P'},
                                                          {'V', 'S'},
                                                          {'I', 'W'},
                                                          {'L', 'T'}}};

// The commands that act, by their mnemonics.
constexpr std::array<std::pair<std::array<char, 2>, Kind>, 7> kActing{{{{'I', 'N'}, kIn},
                                                                       {{'P', 'U'}, kPu},
                                                                       {{'P', 'D'}, kPd},
                                                                       {{'P', 'A'}, kPa},
                                                                       {{'S', 'P'}, kSp},
                                                                       {{'F', 'R'}, kFr},
                                                                       {{'P', 'G'}, kPg}}};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_number_char(char c) {
  return is_digit(c) || c == '-';
}
constexpr bool is_ascii_letter(unsigned b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
constexpr unsigned pair_index(const unsigned char* p) {
  return p[0] | (unsigned{p[1]} << 8);
}

// Everything the scan needs to know of raw bytes, with the code page 1252 upper-casing folded
// in, so that no byte is converted.
struct ByteTables {
  // By the first two raw bytes of a command (pair_index): its Kind, and kMnemonic when the two
  // are a mnemonic.
  std::array<std::uint8_t, 65536> pair{};
  std::array<bool, 256> terminator{};
  // True when the vector search may stand for the tables: the terminators are ";", CR and LF
  // themselves, a mnemonic is made of ASCII letters only, and upper-casing changes no digit,
  // sign, comma or blank, so that coordinate pairs can be read from the raw bytes.
  bool vectors_fit = true;
  // True when upper-casing changes no character that the coordinate reader looks at.
  bool pairs_case_neutral = true;

  ByteTables() {
    auto pair_class = [](char c) -> int {
      if (is_digit(c)) return c;
      if (c == '-' || c == '+' || c == ',' || c == ' ') return c;
      return 0;
    };
    for (unsigned b = 0; b < 256; ++b) {
      const char raw = static_cast<char>(b);
      const char up = upper_1252(raw);
      terminator[b] = up == ';' || up == '\r' || up == '\n';
      if (terminator[b] != (raw == ';' || raw == '\r' || raw == '\n')) vectors_fit = false;
      if (pair_class(raw) != pair_class(up)) pairs_case_neutral = false;
    }
    for (unsigned first = 0; first < 256; ++first) {
      const char a = upper_1252(static_cast<char>(first));
      for (unsigned second = 0; second < 256; ++second) {
        const char b = upper_1252(static_cast<char>(second));
        std::uint8_t entry = kOther;
        for (const auto& [m, kind] : kActing) {
          if (a == m[0] && b == m[1]) entry = kind;
        }
        if (terminator[first]) entry = kLone;
        for (const auto& m : kMnemonics) {
          if (a == m[0] && b == m[1]) {
            entry |= kMnemonic;
            if (!is_ascii_letter(first) || !is_ascii_letter(second)) vectors_fit = false;
          }
        }
        pair[first | (second << 8)] = entry;
      }
    }
    // The fast reading tests for "PA" as it stands.
    if (!pairs_case_neutral || (pair['P' | ('A' << 8)] & kKindBits) != kPa) vectors_fit = false;
  }
};

const ByteTables& tables() {
  static const ByteTables t;
  return t;
}

// Reads a signed whole number of at most kNumberMax characters; blanks are ignored.
bool read_whole_number(std::string_view field, std::int32_t& out) {
  if (field.size() > kNumberMax) field = field.substr(0, kNumberMax);
  std::int64_t value = 0;
  bool negative = false;
  bool sign_seen = false;
  bool digit_seen = false;
  for (char c : field) {
    if (c == ' ') continue;
    if (c == '-' || c == '+') {
      if (sign_seen || digit_seen) return false;
      sign_seen = true;
      negative = c == '-';
      continue;
    }
    if (!is_digit(c)) return false;
    digit_seen = true;
    value = value * 10 + (c - '0');
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  if (!digit_seen) return false;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

#if defined(__SSE2__)

using Vec = __m128i;
constexpr std::size_t kVec = 16;
// Bytes searched in one go for the ends of commands.
constexpr int kWindow = 64;
// Commands in a row that do nothing, after which the rest of such a run is passed over in bulk.
constexpr int kIdleRun = 8;

[[gnu::always_inline]] inline Vec load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline std::uint32_t lanes(Vec m) {
  return static_cast<std::uint32_t>(_mm_movemask_epi8(m));
}
[[gnu::always_inline]] inline std::uint32_t equal_bits(Vec v, char c) {
  return lanes(_mm_cmpeq_epi8(v, _mm_set1_epi8(c)));
}
[[gnu::always_inline]] inline std::uint32_t terminator_bits(Vec v) {
  return lanes(_mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(';')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
}
// ASCII letters of either case: with the case bit set they are "a" to "z", moved to the bottom
// of the signed range so that one comparison finds them.
[[gnu::always_inline]] inline std::uint32_t letter_bits(Vec v) {
  const Vec moved = _mm_add_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)),
                                 _mm_set1_epi8(static_cast<char>(0x80 - 'a')));
  return lanes(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 26))));
}
[[gnu::always_inline]] inline std::uint32_t digit_bits(Vec v) {
  const Vec moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
  return lanes(_mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x80 + 10))));
}

// Takes the digits from position K of `s` on into `v`; gives the byte behind them, or nullptr
// at a 10th digit. Unrolled, so that every step is one test and one multiply-add at a fixed
// offset.
template <int K>
[[gnu::always_inline]] inline const unsigned char* more_digits(const unsigned char* s,
                                                               std::uint32_t& v) {
  const std::uint32_t d = s[K] - static_cast<std::uint32_t>('0');
  if (d > 9) return s + K;
  if constexpr (K == 9) {
    return nullptr;
  } else {
    v = v * 10 + d;
    return more_digits<K + 1>(s, v);
  }
}

// Reads "-?digits" of 1 to 9 digits at `s`; gives the byte behind the run, or nullptr for a run
// of no digit or of more (which the general reader then judges). A digit run never passes the
// end of its command: a terminator or the letter of a mnemonic stands behind the command.
[[gnu::always_inline]] inline const unsigned char* short_number(const unsigned char* s,
                                                                std::int32_t& value) {
  std::uint32_t v = s[0] - static_cast<std::uint32_t>('0');
  if (v <= 9) [[likely]] {
    const unsigned char* const after = more_digits<1>(s, v);
    value = static_cast<std::int32_t>(v);
    return after;
  }
  if (s[0] != '-') return nullptr;
  v = s[1] - static_cast<std::uint32_t>('0');
  if (v > 9) return nullptr;
  const unsigned char* const after = more_digits<1>(s + 1, v);
  value = -static_cast<std::int32_t>(v);
  return after;
}

#endif

// What a command's pair gave: each coordinate only when it could be read.
struct PairRead {
  PlotPoint value;
  bool has_x = false;
  bool has_y = false;
};

// A command that acts, as the scan of one chunk of a file records it for the walk, which
// takes the chunks in file order. The step from the point before to the command's point is
// measured in the scan when both points are known there, so that the walk only adds.
enum EventFlags : std::uint8_t {
  kEventPair = 1,      // a PD, PA or PU command with a pair
  kEventX = 2,         // the pair's x could be read
  kEventY = 4,         // the pair's y could be read
  kEventDistance = 8,  // `distance` holds the step
};
struct Event {
  Kind kind;
  std::uint8_t flags;
  PlotPoint point;
  float distance;
};

// What a chunk's scan records, in order, in a store that grows without clearing what it will
// overwrite; it is kept from chunk to chunk.
template <class T>
struct Store {
  std::unique_ptr<T[]> data;
  std::size_t capacity = 0;
  std::size_t size = 0;

  std::span<const T> items() const { return {data.get(), size}; }
};
using EventStore = Store<Event>;
using TermStore = Store<float>;

// Appends to a Store through a cursor that a scan keeps in a register; `store` is emptied.
template <class T>
class StoreWriter {
 public:
  StoreWriter() = default;
  explicit StoreWriter(Store<T>& store) : store_(&store) {
    if (store.capacity < kFirstCapacity) {
      store.data = std::make_unique_for_overwrite<T[]>(kFirstCapacity);
      store.capacity = kFirstCapacity;
    }
    store.size = 0;
    out_ = store.data.get();
    room_end_ = out_ + store.capacity;
  }
  [[gnu::always_inline]] void push(const T& item) {
    if (out_ == room_end_) [[unlikely]]
      grow();
    *out_++ = item;
  }
  // Leaves what was appended in the store.
  void finish() { store_->size = static_cast<std::size_t>(out_ - store_->data.get()); }

 private:
  static constexpr std::size_t kFirstCapacity = 4096;
  void grow() {
    const auto used = static_cast<std::size_t>(out_ - store_->data.get());
    auto bigger = std::make_unique_for_overwrite<T[]>(2 * store_->capacity);
    std::memcpy(bigger.get(), store_->data.get(), used * sizeof(T));
    store_->data = std::move(bigger);
    store_->capacity *= 2;
    out_ = store_->data.get() + used;
    room_end_ = store_->data.get() + store_->capacity;
  }

  Store<T>* store_ = nullptr;
  T* out_ = nullptr;
  T* room_end_ = nullptr;
};

// Reads the two number fields of a pair: the first from `a` to the separator at `d`, the second
// from behind it to `e`.
PairRead read_fields(const char* text, std::size_t a, std::size_t d, std::size_t e) {
  PairRead out;
  std::int32_t number = 0;
  if (read_whole_number({text + a, d - a}, number)) {
    out.value.x = static_cast<float>(number) * kMmPerUnit;
    out.has_x = true;
  }
  if (read_whole_number({text + d + 1, e - d - 1}, number)) {
    out.value.y = static_cast<float>(number) * kMmPerUnit;
    out.has_y = true;
  }
  return out;
}

// The first pair of a command, as read_coordinate_pair reads it.
PairRead read_pair(std::string_view command) {
  const std::size_t n = command.size();
  std::size_t a = 0;
  while (a < n && !is_number_char(command[a])) ++a;
  if (a == n) return {};
  std::size_t d = command.find(',');
  if (d == std::string_view::npos) d = command.find(' ');
  if (d == std::string_view::npos) return {};
  std::size_t e = d + 1;
  while (e < n && is_number_char(command[e])) ++e;
  // The second number must be followed by some other character.
  if (e == d + 1 || e == n) return {};
  if (a >= d) return {};
  return read_fields(command.data(), a, d, e);
}

// Where a walk's lengths go: added to the figures at once as one scan does, or kept as terms
// (TermSums) that the walk of the whole file adds in order later.
struct DirectSums {
  [[gnu::always_inline]] static void pen_up(PlotAnalysis& r, float step) { r.pen_up_mm += step; }
  [[gnu::always_inline]] static void polyline(PlotAnalysis& r, float length) {
    r.pen_down_mm += length;
  }
  [[gnu::always_inline]] static void frame(PlotAnalysis& r, float max_x, float min_x) {
    r.paper_mm += max_x - min_x;
  }
};

// The pen's walk through one analysis: the working state of the command table and the figures.
// A block is scanned with a copy of it in a local variable, so that it can stay in registers.
template <class Sums>
struct BasicWalk {
  Sums sums{};
  PlotAnalysis r{};
  PlotPoint c{};
  PlotPoint n{};
  bool pen_down = false;
  // Points in the polyline: 0, 1, or 2 standing for "2 or more".
  int poly_count = 0;
  PlotPoint poly_last{};
  float poly_length = 0.0f;
  float max_x = 0.0f;
  float min_x = 0.0f;

  // A command without a pair.
  [[gnu::always_inline]] void act_bare(Kind kind) {
    switch (kind) {
      case kIn:
        c = PlotPoint{};
        poly_count = 0;
        poly_length = 0.0f;
        break;
      case kPd:
        put_pen_down();
        break;
      case kPu:
        close_polyline();
        pen_down = false;
        break;
      case kSp:
        close_polyline();
        count(r.pen_selections);
        pen_down = false;
        break;
      case kFr:
      case kPg:
        close_polyline();
        sums.frame(r, max_x, min_x);
        max_x = 0.0f;
        min_x = 0.0f;
        count(r.frame_advances);
        pen_down = false;
        break;
      default:
        break;
    }
  }

  // A PD, PA or PU command with a pair (five characters or more); `read` reads the pair into
  // a point, setting each coordinate that can be read, and `distance` measures a step from the
  // current point to the next.
  template <class Read, class Distance>
  [[gnu::always_inline]] void act_pair(Kind kind, Read&& read, Distance&& distance) {
    switch (kind) {
      case kPd:
        put_pen_down();
        read(n);
        c = n;
        append(c, distance);
        widen(c.x);
        break;
      case kPa:
        n = c;
        read(c);
        if (pen_down) {
          append(c, distance);
          widen(c.x);
        } else {
          sums.pen_up(r, distance(n, c));
        }
        break;
      case kPu:
        close_polyline();
        read(n);
        sums.pen_up(r, distance(c, n));
        c = n;
        pen_down = false;
        break;
      default:
        break;
    }
  }
  [[gnu::always_inline]] void act_point(Kind kind, PlotPoint p) {
    act_pair(
        kind, [p](PlotPoint& into) { into = p; }, point_distance);
  }
  [[gnu::always_inline]] void act_read(Kind kind, const PairRead& pair) {
    act_pair(
        kind,
        [&pair](PlotPoint& into) {
          if (pair.has_x) into.x = pair.value.x;
          if (pair.has_y) into.y = pair.value.y;
        },
        point_distance);
  }

  // Acts on the commands a chunk's scan recorded, in their order.
  void act_events(std::span<const Event> events) {
    BasicWalk walk = *this;
    for (const Event& e : events) {
      if ((e.flags & kEventPair) == 0) {
        walk.act_bare(e.kind);
        continue;
      }
      walk.act_pair(
          e.kind,
          [&e](PlotPoint& into) {
            if ((e.flags & kEventX) != 0) into.x = e.point.x;
            if ((e.flags & kEventY) != 0) into.y = e.point.y;
          },
          [&e](PlotPoint a, PlotPoint b) {
            return (e.flags & kEventDistance) != 0 ? e.distance : point_distance(a, b);
          });
    }
    *this = walk;
  }

  // With the pen up, the polyline starts at the current point.
  [[gnu::always_inline]] void put_pen_down() {
    if (pen_down) return;
    poly_last = c;
    poly_count = 1;
    poly_length = 0.0f;
    pen_down = true;
  }

  // The polyline is summed as it grows, in the order polyline_length sums it, so it needs no
  // store of its points and has no limit on their number.
  template <class Distance>
  [[gnu::always_inline]] void append(PlotPoint p, Distance&& distance) {
    if (poly_count > 0) {
      poly_length += distance(poly_last, p);
      poly_count = 2;
    } else {
      poly_count = 1;
    }
    poly_last = p;
  }

  [[gnu::always_inline]] void close_polyline() {
    if (pen_down && poly_count >= 2) sums.polyline(r, poly_length);
    poly_count = 0;
    poly_length = 0.0f;
  }

  [[gnu::always_inline]] void widen(float x) {
    if (x > max_x) max_x = x;
    if (x < min_x) min_x = x;
  }

  static void count(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
  }

  // Adds the extent of the last frame; a polyline still open is not added.
  void finish(PlotAnalysis& results, PlotPoint& point_n) {
    r.paper_mm += max_x - min_x;
    results = r;
    point_n = n;
  }
};

using Walk = BasicWalk<DirectSums>;

// Behind these the pen is up and no polyline is open, whatever came before.
constexpr bool lifts_pen(Kind kind) {
  return kind == kPu || kind == kSp || kind == kFr || kind == kPg;
}

// Records the first commands of a chunk other than the file's first, which depend on how the
// chunks before left the walk. It follows the current point and the point N as far as the
// chunk tells them, so that it can measure each step whose both ends it knows, and it halts
// the scan at the first command that lifts the pen once both points are known: from there on
// the walk's state is known and the chunk can be walked at once.
class EventSink {
 public:
  // `store` is emptied.
  explicit EventSink(EventStore& store) : events_(store) {}

  [[gnu::always_inline]] void act_bare(Kind kind) {
    if (kind == kOther || kind == kLone || kind == kPa) return;
    if (kind == kIn) {
      c_ = PlotPoint{};
      known_c_ = kBoth;
    }
    push(Event{kind, 0, {}, 0.0f});
    halted_ = lifts_pen(kind) && knows_points();
  }
  [[gnu::always_inline]] void act_point(Kind kind, PlotPoint p) {
    act_read(kind, PairRead{p, true, true});
  }
  // A PD, PA or PU command with a pair.
  [[gnu::always_inline]] void act_read(Kind kind, const PairRead& pair) {
    const PlotPoint before = c_;
    const unsigned known_before = known_c_;
    if (kind == kPa) {
      n_ = c_;
      known_n_ = known_c_;
      take(c_, known_c_, pair);
    } else {
      take(n_, known_n_, pair);
      c_ = n_;
      known_c_ = known_n_;
    }
    Event e{kind,
            static_cast<std::uint8_t>(kEventPair | (pair.has_x ? kEventX : 0) |
                                      (pair.has_y ? kEventY : 0)),
            pair.value, 0.0f};
    if ((known_before & known_c_) == kBoth) {
      e.distance = point_distance(before, c_);
      e.flags |= kEventDistance;
    }
    push(e);
    halted_ = kind == kPu && knows_points();
  }

  // Leaves the recorded commands in the store given at the start.
  void finish() { events_.finish(); }

  [[nodiscard]] bool halted() const { return halted_; }
  // True once the chunk has told both the current point and N.
  [[nodiscard]] bool knows_points() const { return (known_c_ & known_n_) == kBoth; }
  [[nodiscard]] PlotPoint current() const { return c_; }
  [[nodiscard]] PlotPoint point_n() const { return n_; }

 private:
  static constexpr unsigned kX = 1;
  static constexpr unsigned kY = 2;
  static constexpr unsigned kBoth = kX | kY;

  [[gnu::always_inline]] static void take(PlotPoint& into, unsigned& known, const PairRead& pair) {
    if (pair.has_x) {
      into.x = pair.value.x;
      known |= kX;
    }
    if (pair.has_y) {
      into.y = pair.value.y;
      known |= kY;
    }
  }
  [[gnu::always_inline]] void push(const Event& e) { events_.push(e); }

  StoreWriter<Event> events_;
  PlotPoint c_{};
  PlotPoint n_{};
  unsigned known_c_ = 0;
  unsigned known_n_ = 0;
  bool halted_ = false;
};

#if defined(__SSE2__)

// read_pair for a command of at most 32 characters, its characters classified 16 at a time.
PairRead read_short_pair(const unsigned char* text, std::size_t length) {
  const Vec low = load(text);
  const Vec high = load(text + kVec);
  auto join = [](std::uint32_t a, std::uint32_t b) {
    return std::uint64_t{a} | (std::uint64_t{b} << kVec);
  };
  const std::uint64_t inside = (std::uint64_t{1} << length) - 1;
  const std::uint64_t digits = join(digit_bits(low), digit_bits(high)) & inside;
  const std::uint64_t minus = join(equal_bits(low, '-'), equal_bits(high, '-')) & inside;
  const std::uint64_t numbers = digits | minus;
  const std::uint64_t commas = join(equal_bits(low, ','), equal_bits(high, ',')) & inside;
  const std::uint64_t blanks = join(equal_bits(low, ' '), equal_bits(high, ' ')) & inside;
  const std::uint64_t separators = commas != 0 ? commas : blanks;
  if (numbers == 0 || separators == 0) return {};
  const auto a = static_cast<unsigned>(std::countr_zero(numbers));
  const auto d = static_cast<unsigned>(std::countr_zero(separators));
  const unsigned e = d + 1 + static_cast<unsigned>(std::countr_one(numbers >> (d + 1)));
  // The second number must be followed by some other character.
  if (e == d + 1 || e == length || a >= d) return {};
  // A field of a sign and at most 9 digits is read at once. In a field with a character that
  // is no digit, sign or blank among its first kNumberMax, no number can be read; any other
  // field is read the long way.
  const auto* const chars = reinterpret_cast<const char*>(text);
  auto field = [&](unsigned from, unsigned to, bool& has, float& into) {
    const std::uint64_t span = (std::uint64_t{1} << to) - (std::uint64_t{1} << from);
    const unsigned negative = (minus >> from) & 1;
    const unsigned count = to - from - negative;
    if ((digits & span) == (span & ~(std::uint64_t{negative} << from)) && count - 1 < 9) {
      std::uint32_t v = 0;
      for (unsigned i = from + negative; i < to; ++i) v = v * 10 + (text[i] - '0');
      const auto number = static_cast<std::int32_t>(v);
      into = static_cast<float>(negative ? -number : number) * kMmPerUnit;
      has = true;
      return;
    }
    const unsigned first = to - from > kNumberMax ? from + kNumberMax : to;
    const std::uint64_t looked_at = (std::uint64_t{1} << first) - (std::uint64_t{1} << from);
    const std::uint64_t plus = join(equal_bits(low, '+'), equal_bits(high, '+'));
    if ((looked_at & ~(numbers | blanks | plus)) != 0) return;
    std::int32_t number = 0;
    if (read_whole_number({chars + from, to - from}, number)) {
      into = static_cast<float>(number) * kMmPerUnit;
      has = true;
    }
  };
  PairRead out;
  field(a, d, out.has_x, out.value.x);
  field(d + 1, e, out.has_y, out.value.y);
  return out;
}

#endif

// A sink that can end a scan says so by halted() after the command that did it.
template <class Sink>
constexpr bool kHalts = requires(const Sink& sink) {
  sink.halted();
};

// The scan of a run of commands, each handed to `Sink` as it is recognised: a walk that acts
// on it at once, or an EventSink that records it for a walk later.
template <class Sink>
class Scanner {
 public:
  explicit Scanner(Sink sink) : sink_(std::move(sink)) {}

  // Acts on every command that starts in the data from `cmd` (a command's start) before `stop`
  // and ends before `end`, and gives the start of the first command not acted on: one left
  // unfinished at `end`, the first at or behind `stop`, or the one behind a command that
  // halted the sink. Gives nullptr when a command reached 127 characters without an end.
  // `stop` lies at the start of a command or at `end`; the data before `cmd` stays readable.
  const unsigned char* scan(const unsigned char* cmd, const unsigned char* end,
                            const unsigned char* stop) {
#if defined(__SSE2__)
    if (t_.vectors_fit) [[likely]] {
      cmd = scan_fast(cmd, end, stop);
      if (cmd == nullptr || halted()) return cmd;
    }
#endif
    return scan_bytes(cmd, end, stop);
  }

  [[nodiscard]] bool halted() const {
    if constexpr (kHalts<Sink>) {
      return sink_.halted();
    } else {
      return false;
    }
  }

  // The same byte by byte, as the command buffer is filled: the way to read the last bytes of
  // a file and any byte that the vector search cannot stand for.
  const unsigned char* scan_bytes(const unsigned char* cmd, const unsigned char* end,
                                  const unsigned char* stop) {
    if (cmd >= stop || halted()) return cmd;
    for (const unsigned char* q = cmd; q < end; ++q) {
      const std::ptrdiff_t at = q - cmd;
      if (t_.terminator[*q]) {
        // A lone terminator at the start of a command is passed over.
        if (at != 0) act_text(cmd, static_cast<std::size_t>(at + 1));
        cmd = q + 1;
        if (cmd >= stop || halted()) return cmd;
        continue;
      }
      // The first three positions can only end their command with a terminator.
      if (at >= 3 && (t_.pair[pair_index(q - 1)] & kMnemonic) != 0) {
        act_text(cmd, static_cast<std::size_t>(at - 1));
        cmd = q - 1;
        if (cmd >= stop || halted()) return cmd;
        continue;
      }
      if (at == kLastPosition) return nullptr;
    }
    return cmd;
  }

  Sink& sink() {
    return sink_;
  }

 private:
#if defined(__SSE2__)
  // Acts on the commands that start at least kLookAhead bytes before `end`, so that every load
  // stays inside the data; gives the start of the first command it left, or nullptr when the
  // analysis stops.
  const unsigned char* scan_fast(const unsigned char* s, const unsigned char* end,
                                 const unsigned char* stop) {
    if (end - s <= static_cast<std::ptrdiff_t>(kLookAhead)) return s;
    const unsigned char* const limit = std::min(end - kLookAhead, stop);
    Sink walk = sink_;
    // Commands that did nothing, one after the other: PE data and label text are long runs of
    // them, passed over in bulk.
    int idle = 0;
    while (s < limit) {
      if constexpr (kHalts<Sink>) {
        if (walk.halted()) break;
      }
      // Most commands are PA as plot programs write it.
      const auto kind =
          s[0] == 'P' && s[1] == 'A' ? kPa : static_cast<Kind>(t_.pair[pair_index(s)] & kKindBits);
      if (kind == kPa || kind == kPu || kind == kPd) [[likely]] {
        idle = 0;
        s = pair_command(walk, s, kind);
        if (s == nullptr) break;
        continue;
      }
      if (kind == kLone) {
        ++s;
        continue;
      }
      if (kind != kOther) {
        idle = 0;
      } else if (++idle == kIdleRun) {
        idle = 0;
        bool parked = false;
        s = pass_idle(s, limit, parked);
        if (s == nullptr || parked) break;
        continue;
      }
      // Only a command that does nothing can have a terminator as its second character.
      const unsigned char* const e = t_.terminator[s[1]] ? s + 2 : command_end(s, s + 2);
      if (e == nullptr) {
        s = nullptr;
        break;
      }
      walk.act_bare(kind);
      s = e;
    }
    sink_ = walk;
    return s;
  }

  // Acts on the PA, PD or PU command at `s`; gives where the next command starts, or nullptr
  // when this one has no end within 127 characters. The pair is read in one pass in the shapes
  // that plot programs write, "PA-12,34;" (blanks in front, any end behind the second number)
  // and "PA-12 34;"; any other is read from the command's whole text.
  [[gnu::always_inline]] const unsigned char* pair_command(Sink& walk, const unsigned char* s,
                                                           Kind kind) const {
    const unsigned char* const p = s + 2;
    const bool number_first = static_cast<unsigned>(*p - '0') <= 9 || *p == '-';
    if (!number_first) [[unlikely]] {
      // "PU;" and "PUPA": no pair.
      if (t_.terminator[*p]) {
        walk.act_bare(kind);
        return p + 1;
      }
      if ((t_.pair[pair_index(p)] & kMnemonic) != 0) {
        walk.act_bare(kind);
        return p;
      }
    }
    // Few blanks in front, so that the command stays far below 127 characters.
    const unsigned char* x_at = p;
    while (*x_at == ' ' && x_at < p + 8) ++x_at;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // A digit run stays inside its command: only a terminator or a letter ends a command.
    const unsigned char* const x_end = short_number(x_at, x);
    if (x_end != nullptr) [[likely]] {
      // A number with a decimal point cannot be read; its digits behind the point are passed
      // over (a few, so that the command stays short).
      const unsigned char* sep_at = x_end;
      const bool x_read = *sep_at != '.';
      if (!x_read) [[unlikely]] {
        do ++sep_at;
        while (is_digit(static_cast<char>(*sep_at)) && sep_at < x_end + 12);
      }
      const unsigned char sep = *sep_at;
      // The comma is the first of the command; with none, the first blank separates the
      // numbers (and there is none in front of them then).
      if (sep == ',' || (sep == ' ' && x_at == p)) [[likely]] {
        const unsigned char* const y_end = short_number(sep_at + 1, y);
        if (y_end != nullptr) [[likely]] {
          const PlotPoint pair{static_cast<float>(x) * kMmPerUnit,
                               static_cast<float>(y) * kMmPerUnit};
          // The second number is followed by its decimal point, if it has one.
          const unsigned char* tail = y_end;
          if (*tail == '.') [[unlikely]] {
            do ++tail;
            while (is_digit(static_cast<char>(*tail)) && tail < y_end + 12);
          }
          const unsigned char next = *tail;
          if (t_.terminator[next]) [[likely]] {
            if (x_read) [[likely]] {
              walk.act_point(kind, pair);
            } else {
              walk.act_read(kind, PairRead{pair, false, true});
            }
            // Most plot programs end a line behind the command.
            return tail + 1 + t_.terminator[tail[1]];
          }
          if (sep == ',' && next != '-' && x_read && tail == y_end) {
            // The command goes on behind the pair; where it ends decides whether the second
            // number is followed by another character of the command.
            const unsigned char* const e = command_end(s, y_end);
            if (e == nullptr) return nullptr;
            if (e == y_end) {
              walk.act_read(kind, PairRead{});
            } else {
              walk.act_point(kind, pair);
            }
            return e;
          }
        }
      }
    }
    const unsigned char* const e = command_end(s, p);
    if (e == nullptr) return nullptr;
    const auto length = static_cast<std::size_t>(e - s);
    if (length < 5) {
      walk.act_bare(kind);
    } else if (length <= 2 * kVec) {
      walk.act_read(kind, read_short_pair(s, length));
    } else {
      walk.act_read(kind, read_pair({reinterpret_cast<const char*>(s), length}));
    }
    return e;
  }

  // Where the command at `s` ends, searched from `q` (at least s + 2) on: behind its
  // terminator, or where the mnemonic of the next command begins; nullptr when it reaches 127
  // characters without an end.
  const unsigned char* command_end(const unsigned char* s, const unsigned char* q) const {
    for (;; q += kVec) {
      const Vec v = load(q);
      const std::uint32_t term = terminator_bits(v);
      const std::uint32_t letters = letter_bits(v);
      // Two letters in a row may be a mnemonic; the last letter's partner is looked at.
      std::uint32_t events = term | (letters & ((letters >> 1) | (1u << (kVec - 1))));
      while (events != 0) {
        const int k = std::countr_zero(events);
        events &= events - 1;
        const unsigned char* const b = q + k;
        if ((term >> k) & 1) return b - s <= kLastPosition ? b + 1 : nullptr;
        if ((t_.pair[pair_index(b)] & kMnemonic) != 0) {
          return b + 1 - s <= kLastPosition ? b : nullptr;
        }
      }
      if (q + (kVec - 1) - s >= kLastPosition) return nullptr;
    }
  }

  // Marks, for the kWindow bytes at `w`, the terminators in `term` and in `two` the letters
  // that the next byte follows with a letter (the last one's partner is looked at when it
  // matters): there a mnemonic may begin.
  static void window_bits(const unsigned char* w, std::uint64_t& term, std::uint64_t& two) {
    std::uint64_t letters = 0;
    for (std::size_t lane = 0; lane < kWindow / kVec; ++lane) {
      const Vec v = load(w + lane * kVec);
      term |= std::uint64_t{terminator_bits(v)} << (lane * kVec);
      letters |= std::uint64_t{letter_bits(v)} << (lane * kVec);
    }
    two = letters & ((letters >> 1) | (std::uint64_t{1} << (kWindow - 1)));
  }

  // Passes over the commands from `s` (one that does nothing) on as long as they do nothing,
  // as PE data and label text are, 64 bytes at a time; gives the start of the next command
  // that acts, or nullptr when the analysis stops. At `limit` it gives the start of the command
  // it is in and sets `parked`.
  const unsigned char* pass_idle(const unsigned char* s, const unsigned char* limit,
                                 bool& parked) const {
    const unsigned char* cur = s;  // the start of the command being passed over
    // Commands start at `s` and behind each terminator; these bits carry from one window to
    // the next.
    std::uint64_t start_in = 1;
    std::uint64_t start_before = 0;
    for (const unsigned char* w = s; w < limit; w += kWindow) {
      std::uint64_t term = 0;
      std::uint64_t two = 0;
      window_bits(w, term, two);
      const std::uint64_t starts = (term << 1) | start_in;
      const std::uint64_t second = (starts << 1) | start_before;
      // Letter pairs at a command's start may act; those at its second position end nothing;
      // the others may be a mnemonic that ends the command before them.
      std::uint64_t events = two & ~(second & ~starts);
      int from = 0;  // terminators before `from` are accounted for
      auto pass_terminators = [&](std::uint64_t ends) {
        if (ends == 0) return true;
        if (w + std::countr_zero(ends) - cur > kLastPosition) return false;
        cur = w + (kWindow - std::countl_zero(ends));
        return true;
      };
      while (events != 0) {
        const int j = std::countr_zero(events);
        events &= events - 1;
        if (!pass_terminators(term & (~std::uint64_t{0} << from) & ((std::uint64_t{1} << j) - 1))) {
          return nullptr;
        }
        from = j;
        const unsigned char* const q = w + j;
        const std::ptrdiff_t at = q - cur;
        const std::uint8_t entry = t_.pair[pair_index(q)];
        if (at == 0) {
          if ((entry & kKindBits) != kOther) return q;
        } else if (at >= 2 && (entry & kMnemonic) != 0) {
          if (at + 1 > kLastPosition) return nullptr;
          cur = q;
          if ((entry & kKindBits) != kOther) return q;
        }
      }
      if (!pass_terminators(term & (~std::uint64_t{0} << from))) return nullptr;
      if (w + (kWindow - 1) - cur >= kLastPosition) return nullptr;
      start_in = term >> (kWindow - 1);
      start_before = starts >> (kWindow - 1);
    }
    parked = true;
    return cur;
  }
#endif

  // Acts on the command `text` of `length` characters, its terminator included.
  void act_text(const unsigned char* text, std::size_t length) {
    const auto kind = static_cast<Kind>(t_.pair[pair_index(text)] & kKindBits);
    if (length < 5 || (kind != kPu && kind != kPd && kind != kPa)) {
      sink_.act_bare(kind);
      return;
    }
    if (t_.pairs_case_neutral) {
      sink_.act_read(kind, read_pair({reinterpret_cast<const char*>(text), length}));
      return;
    }
    std::array<char, kLastPosition + 1> upper{};
    for (std::size_t i = 0; i < length; ++i) upper[i] = upper_1252(static_cast<char>(text[i]));
    sink_.act_read(kind, read_pair({upper.data(), length}));
  }

  const ByteTables& t_ = tables();
  Sink sink_;
};

// A chunk's walk from a known state on keeps what it adds to the figures as terms, each sum's
// in its order.
struct TermSums {
  StoreWriter<float> pen_up_terms;
  StoreWriter<float> polyline_terms;
  StoreWriter<float> frame_terms;
  // The first frame began before the chunk: its extent takes in the walk's before, so only
  // the chunk's widest points are kept (-inf and +inf while it has none).
  bool framed = false;
  float first_max_x = 0.0f;
  float first_min_x = 0.0f;

  [[gnu::always_inline]] void pen_up(PlotAnalysis&, float step) { pen_up_terms.push(step); }
  [[gnu::always_inline]] void polyline(PlotAnalysis&, float length) { polyline_terms.push(length); }
  [[gnu::always_inline]] void frame(PlotAnalysis&, float max_x, float min_x) {
    if (framed) [[likely]] {
      frame_terms.push(max_x - min_x);
      return;
    }
    framed = true;
    first_max_x = max_x;
    first_min_x = min_x;
  }
};

using TermWalk = BasicWalk<TermSums>;

// What the scan of one chunk gives the walk of the whole file. Its first commands, up to the
// first that lifts the pen once both points are known, depend on how the chunks before left the
// walk: they are kept as events. From there on the chunk is walked at once.
struct ChunkResult {
  EventStore prefix;
  bool walked = false;  // false: the whole chunk is in `prefix`
  TermStore pen_up;     // each step with the pen up
  TermStore polylines;  // each polyline's length as it was closed
  TermStore frames;     // each frame's extent but the first's
  // The walk as the chunk leaves it: points, pen, open polyline, extent, counts, first frame.
  TermWalk end;
};

// The walk of a chunk from a known state on: the pen up, no polyline open, at the points `c`
// and `n`, no widest points yet.
TermWalk begin_term_walk(ChunkResult& out, PlotPoint c, PlotPoint n) {
  TermWalk walk;
  walk.sums.pen_up_terms = StoreWriter<float>(out.pen_up);
  walk.sums.polyline_terms = StoreWriter<float>(out.polylines);
  walk.sums.frame_terms = StoreWriter<float>(out.frames);
  walk.c = c;
  walk.n = n;
  walk.max_x = -std::numeric_limits<float>::infinity();
  walk.min_x = std::numeric_limits<float>::infinity();
  return walk;
}

void finish_term_walk(TermWalk& walk, ChunkResult& out) {
  walk.sums.pen_up_terms.finish();
  walk.sums.polyline_terms.finish();
  walk.sums.frame_terms.finish();
  out.walked = true;
  out.end = walk;
}

// Adds two sums' terms, each in its order, the two side by side.
void add_in_order(float& a, std::span<const float> a_terms, float& b,
                  std::span<const float> b_terms) {
  float x = a;
  float y = b;
  const std::size_t both = std::min(a_terms.size(), b_terms.size());
  for (std::size_t i = 0; i < both; ++i) {
    x += a_terms[i];
    y += b_terms[i];
  }
  for (std::size_t i = both; i < a_terms.size(); ++i) x += a_terms[i];
  for (std::size_t i = both; i < b_terms.size(); ++i) y += b_terms[i];
  a = x;
  b = y;
}

std::int32_t add_counts(std::int32_t a, std::int32_t b) {
  const std::int64_t sum = std::int64_t{a} + b;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(sum, std::numeric_limits<std::int32_t>::max()));
}

// Continues `walk` through one chunk as one scan would have walked it.
void take_chunk(Walk& walk, const ChunkResult& chunk) {
  walk.act_events(chunk.prefix.items());
  if (!chunk.walked) return;
  const TermWalk& end = chunk.end;
  add_in_order(walk.r.pen_up_mm, chunk.pen_up.items(), walk.r.pen_down_mm, chunk.polylines.items());
  if (end.sums.framed) {
    float max_x = walk.max_x;
    float min_x = walk.min_x;
    if (end.sums.first_max_x > max_x) max_x = end.sums.first_max_x;
    if (end.sums.first_min_x < min_x) min_x = end.sums.first_min_x;
    walk.r.paper_mm += max_x - min_x;
    for (const float term : chunk.frames.items()) walk.r.paper_mm += term;
    walk.max_x = end.max_x;
    walk.min_x = end.min_x;
  } else {
    if (end.max_x > walk.max_x) walk.max_x = end.max_x;
    if (end.min_x < walk.min_x) walk.min_x = end.min_x;
  }
  walk.r.pen_selections = add_counts(walk.r.pen_selections, end.r.pen_selections);
  walk.r.frame_advances = add_counts(walk.r.frame_advances, end.r.frame_advances);
  walk.c = end.c;
  walk.n = end.n;
  walk.pen_down = end.pen_down;
  walk.poly_count = end.poly_count;
  walk.poly_last = end.poly_last;
  walk.poly_length = end.poly_length;
}

// Reads up to `size` bytes, retrying interrupted calls; 0 at the end or on an error. A
// negative `offset` reads on from the descriptor's position.
std::size_t read_some(int fd, unsigned char* into, std::size_t size, std::int64_t offset) {
  for (;;) {
    const ssize_t got = offset < 0 ? ::read(fd, into, size) : ::pread(fd, into, size, offset);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

// Room for one block of the file and the unfinished command in front of it.
class BlockBuffer {
 public:
  BlockBuffer()
      : bytes_(std::make_unique_for_overwrite<unsigned char[]>(kFront + kReadSize + kBack)) {}
  unsigned char* block() { return bytes_.get() + kFront; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;
};

// The scan of a file from `from` (or, when negative, from the descriptor's position on,
// reading it as a stream) up to the command that starts at the offset `stop`. A scan that a
// sink halted goes on with the next sink from where it halted.
class FileScan {
 public:
  FileScan(int fd, std::int64_t from, std::int64_t stop, BlockBuffer& buffer)
      : fd_(fd), from_(from), stop_(stop), offset_(from), block_(buffer.block()) {}

  enum class End {
    reached_stop,  // the next command starts at `stop` or behind it
    end_of_file,
    too_long,  // a command reached 127 characters without an end: the analysis stops
    halted,
  };

  template <class Sink>
  End run(Scanner<Sink>& scanner) {
    for (;;) {
      if (at_end_) {
        // At the end of the file an unfinished command is not acted on.
        cmd_ = scanner.scan_bytes(cmd_, end_, stop_at_);
        if (cmd_ == nullptr) return End::too_long;
        if (scanner.halted()) return End::halted;
        return stop_inside_ && stop_ < offset_ ? End::reached_stop : End::end_of_file;
      }
      if (!unscanned_) read_block();
      if (at_end_) continue;
      unscanned_ = false;
      cmd_ = scanner.scan(cmd_, end_, stop_at_);
      if (cmd_ == nullptr) return End::too_long;
      if (stop_inside_ && cmd_ >= stop_at_) return End::reached_stop;
      if (scanner.halted()) {
        // The rest of the block is for the next sink.
        unscanned_ = true;
        return End::halted;
      }
    }
  }

 private:
  // The command left unfinished by one block moves in front of the next, so that every
  // command lies in one piece.
  void read_block() {
    const auto pending = static_cast<std::size_t>(end_ - cmd_);
    std::memmove(block_ - pending, cmd_, pending);
    cmd_ = block_ - pending;
    const std::size_t got = read_some(fd_, block_, kReadSize, from_ < 0 ? -1 : offset_);
    end_ = block_ + got;
    if (from_ >= 0) offset_ += static_cast<std::int64_t>(got);
    stop_inside_ = from_ >= 0 && stop_ <= offset_;
    stop_at_ = stop_inside_ ? end_ - (offset_ - stop_) : end_;
    at_end_ = got == 0;
  }

  const int fd_;
  const std::int64_t from_;
  const std::int64_t stop_;
  std::int64_t offset_;  // of `end_` in the file
  unsigned char* const block_;
  const unsigned char* cmd_ = block_;
  const unsigned char* end_ = block_;
  const unsigned char* stop_at_ = block_;
  bool stop_inside_ = false;
  bool unscanned_ = false;  // the data from `cmd_` to `end_` waits for a scan
  bool at_end_ = false;
};

void analyse_stream(int fd, AnalysisState& state, PlotAnalysis& results) {
  Walk walk;
  walk.n = state.n;
  Scanner<Walk> scanner(walk);
  BlockBuffer buffer;
  FileScan(fd, -1, std::numeric_limits<std::int64_t>::max(), buffer).run(scanner);
  scanner.sink().finish(results, state.n);
}

// Where the command after the first terminator at or behind `offset` starts; nothing when
// there is none within kStartSearch bytes. A command always starts there, whatever came
// before, which is what lets a file be scanned in chunks side by side.
constexpr std::size_t kStartSearch = 64 * 1024;
std::optional<std::int64_t> command_start_after(int fd, std::int64_t offset) {
  const ByteTables& t = tables();
  std::array<unsigned char, 4096> bytes{};
  for (std::size_t searched = 0; searched < kStartSearch; searched += bytes.size()) {
    const std::size_t got = read_some(fd, bytes.data(), bytes.size(), offset);
    for (std::size_t i = 0; i < got; ++i) {
      if (t.terminator[bytes[i]]) return offset + static_cast<std::int64_t>(i) + 1;
    }
    if (got < bytes.size()) return std::nullopt;
    offset += static_cast<std::int64_t>(got);
  }
  return std::nullopt;
}

// One chunk of a file as scanned by a worker: its commands that act, and how its scan ended.
struct ChunkScan {
  ChunkResult result;
  FileScan::End end = FileScan::End::reached_stop;
  bool failed = false;  // out of memory: the file is analysed in one scan instead
  std::size_t chunk = std::numeric_limits<std::size_t>::max();  // which chunk it holds
};

// A regular file cut into chunks at command starts. Workers scan the chunks side by side into
// a ring of slots, a few chunks ahead of the walk, which takes them in file order, so that
// every figure is summed in the order one scan would sum it.
class ChunkedAnalysis {
 public:
  ChunkedAnalysis(int fd, std::vector<std::int64_t> starts, unsigned workers)
      : fd_(fd), starts_(std::move(starts)), slots_(2 * std::size_t{workers}) {}

  // False when the chunks could not be scanned (no thread, no memory); nothing is touched then.
  bool run(unsigned workers, AnalysisState& state, PlotAnalysis& results) {
    std::vector<std::thread> threads;
    try {
      for (unsigned i = 0; i < workers; ++i)
        threads.emplace_back([this, &state] { work(state.n); });
    } catch (...) {
      // Fewer workers do too; none, and the caller scans the file alone.
    }
    if (threads.empty()) return false;
    Walk walk;
    walk.n = state.n;
    bool scanned = true;
    for (std::size_t k = 0; k < starts_.size(); ++k) {
      ChunkScan& slot = slots_[k % slots_.size()];
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return slot.chunk == k; });
      }
      const bool last = slot.failed || slot.end != FileScan::End::reached_stop;
      if (slot.failed) {
        scanned = false;
      } else {
        take_chunk(walk, slot.result);
      }
      {
        const std::lock_guard lock(mutex_);
        walked_ = k + 1;
        quit_ = last;
      }
      changed_.notify_all();
      if (last) break;
    }
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads) thread.join();
    if (!scanned) return false;
    walk.finish(results, state.n);
    return true;
  }

 private:
  // The file's first chunk starts in a known state; any other is recorded as events up to the
  // first command from which its state is known, and walked from there.
  FileScan::End scan_chunk(std::size_t k, PlotPoint first_n, ChunkResult& result,
                           BlockBuffer& buffer) const {
    const std::int64_t stop =
        k + 1 < starts_.size() ? starts_[k + 1] : std::numeric_limits<std::int64_t>::max();
    FileScan scan(fd_, starts_[k], stop, buffer);
    PlotPoint c{};
    PlotPoint n = first_n;
    Scanner<EventSink> prefix{EventSink(result.prefix)};
    if (k > 0) {
      const FileScan::End end = scan.run(prefix);
      prefix.sink().finish();
      result.walked = false;
      if (end != FileScan::End::halted) return end;
      c = prefix.sink().current();
      n = prefix.sink().point_n();
    } else {
      prefix.sink().finish();
    }
    Scanner<TermWalk> walker(begin_term_walk(result, c, n));
    const FileScan::End end = scan.run(walker);
    finish_term_walk(walker.sink(), result);
    return end;
  }

  void work(PlotPoint first_n) {
    BlockBuffer buffer;
    for (;;) {
      std::size_t k = 0;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
          return quit_ || next_ >= starts_.size() || next_ < walked_ + slots_.size();
        });
        if (quit_ || next_ >= starts_.size()) return;
        k = next_++;
      }
      ChunkScan& slot = slots_[k % slots_.size()];
      FileScan::End end = FileScan::End::end_of_file;
      bool failed = false;
      try {
        end = scan_chunk(k, first_n, slot.result, buffer);
      } catch (...) {
        failed = true;
      }
      {
        const std::lock_guard lock(mutex_);
        slot.end = end;
        slot.failed = failed;
        slot.chunk = k;
      }
      changed_.notify_all();
    }
  }

  const int fd_;
  const std::vector<std::int64_t> starts_;
  std::vector<ChunkScan> slots_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;    // the next chunk to scan
  std::size_t walked_ = 0;  // chunks the walk has taken
  bool quit_ = false;
};

// A file below this size is scanned alone: threads would take longer to start than the scan.
constexpr std::int64_t kChunkedMin = 8 * 1024 * 1024;
constexpr std::size_t kChunkBytes = 512 * 1024;
constexpr unsigned kMaxWorkers = 8;

// The analysis of `fd`, whose facts are `st`: in chunks by `split.workers` threads where the
// file is regular and long enough, else in one scan.
void analyse_described(int fd, const struct stat& st, AnalysisState& state, PlotAnalysis& results,
                       AnalysisSplit split) {
  const std::int64_t from = S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
  const auto chunk = static_cast<std::int64_t>(split.chunk_bytes);
  if (split.workers == 0 || chunk == 0 || from < 0 || st.st_size - from < 2 * chunk) {
    analyse_stream(fd, state, results);
    return;
  }
  std::vector<std::int64_t> starts{from};
  try {
    for (std::int64_t at = from + chunk; at < st.st_size; at += chunk) {
      const std::optional<std::int64_t> start = command_start_after(fd, at);
      if (start && *start > starts.back()) starts.push_back(*start);
    }
    const auto workers = static_cast<unsigned>(std::min<std::size_t>(split.workers, starts.size()));
    ChunkedAnalysis chunked(fd, std::move(starts), workers);
    if (chunked.run(workers, state, results)) {
      // As a scan leaves it, the descriptor stands at the end.
      ::lseek(fd, 0, SEEK_END);
      return;
    }
  } catch (...) {
    // Out of memory for the chunks: one scan needs none of it.
  }
  analyse_stream(fd, state, results);
}

// How the programs split a file: only one of kChunkedMin or more, on a machine with more than
// one core.
AnalysisSplit chosen_split(const struct stat& st) {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 2 || st.st_size < kChunkedMin) return {};
  return {kChunkBytes, std::min(cores, kMaxWorkers)};
}

}  // namespace

bool analyse_plot_file_split(int fd, AnalysisState& state, PlotAnalysis& results,
                             AnalysisSplit split) {
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) split = {};
  analyse_described(fd, st, state, results, split);
  return true;
}

bool analyse_plot_file(int fd, AnalysisState& state, PlotAnalysis& results) {
  if (fd < 0) return false;
  struct stat st {};
  const AnalysisSplit split = ::fstat(fd, &st) == 0 ? chosen_split(st) : AnalysisSplit{};
  analyse_described(fd, st, state, results, split);
  return true;
}

bool analyse_plot_file(const SpoolDir& spool, std::string_view name, AnalysisState& state,
                       PlotAnalysis& results) {
  const UniqueFd fd = spool.open_read(name);
  if (!fd) return false;
  // A directory opens on this platform but is no file to analyse.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  analyse_described(fd.get(), st, state, results, chosen_split(st));
  return true;
}

void read_coordinate_pair(std::string_view command, float& x, float& y) {
  const PairRead pair = read_pair(command);
  if (pair.has_x) x = pair.value.x;
  if (pair.has_y) y = pair.value.y;
}

float polyline_length(std::span<const PlotPoint> points) {
  float sum = 0.0f;
  for (std::size_t i = 1; i < points.size(); ++i) sum += point_distance(points[i - 1], points[i]);
  return sum;
}

float point_distance(PlotPoint a, PlotPoint b) {
  const float dx = b.x - a.x;
  const float dy = b.y - a.y;
  const float square = dx * dx + dy * dy;
  // Never negative; the test spares the library call that a negative square would need, and a
  // NaN is its own root.
  return square >= 0.0f ? std::sqrt(square) : square;
}

}  // namespace kwart
