#include "common/plot_analysis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/spool_dir.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

constexpr float kMmPerUnit = 0.025f;
// The command buffer holds 127 characters; a command that would need a 128th stops the scan.
constexpr std::size_t kCommandMax = 127;
constexpr std::size_t kReadSize = 64 * 1024;
// Longest number field that is read; the rest of a longer field is ignored.
constexpr std::size_t kNumberMax = 20;
// Bytes looked at in one go when searching for the end of a command.
constexpr std::size_t kWindow = 64;
// Bytes that the one-pass reading of a plain command may look at: the mnemonic, two numbers
// of a sign and at most 9 digits each, the comma and the terminator.
constexpr std::size_t kPlainWindow = 24;

// The mnemonics at which a new command begins, in the order they are tried. VS stands twice; the
// second entry can never match first and changes nothing.
constexpr std::array<std::array<char, 2>, 14> kMnemonics{{{'I', 'N'},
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
                                                          {'L', 'T'},
                                                          {'V', 'S'}}};

enum ByteKind : std::uint8_t { kPlain = 0, kTerminator = 1, kMnemonicEnd = 2 };

constexpr int command_code(char a, char b) {
  return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_number_char(char c) {
  return is_digit(c) || c == '-';
}

// Everything the scan needs to know of a raw byte, with the code page 1252 upper-casing
// folded in, so the inner loop never converts a byte it does not look at.
struct ByteTables {
  std::array<std::uint8_t, 256> kind{};
  std::array<char, 256> upper{};
  // Bit i set: the byte (upper-cased) is the first / second letter of mnemonic i.
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> second{};
  // True when upper-casing never changes whether a byte is a digit, sign, comma or blank;
  // then the coordinate reader may look at the raw bytes.
  bool pairs_case_neutral = true;

  ByteTables() {
    auto pair_class = [](char c) -> int {
      if (is_digit(c)) return c;
      if (c == '-' || c == '+' || c == ',' || c == ' ') return c;
      return 0;
    };
    for (int b = 0; b < 256; ++b) {
      const char raw = static_cast<char>(b);
      const char up = upper_1252(raw);
      upper[b] = up;
      for (std::size_t i = 0; i < kMnemonics.size(); ++i) {
        if (up == kMnemonics[i][0]) first[b] |= static_cast<std::uint16_t>(1u << i);
        if (up == kMnemonics[i][1]) second[b] |= static_cast<std::uint16_t>(1u << i);
      }
      if (up == ';' || up == '\r' || up == '\n') {
        kind[b] = kTerminator;
      } else if (second[b] != 0) {
        kind[b] = kMnemonicEnd;
      }
      if (pair_class(raw) != pair_class(up)) pairs_case_neutral = false;
    }
    for (int b = 0; b < 256; ++b) {
      const auto u = static_cast<unsigned char>(b);
      if ((kind[b] == kTerminator) != ascii_terminator(u) ||
          (first[b] != 0) != ascii_first_letter(u) || (second[b] != 0) != ascii_second_letter(u)) {
        ascii_letters = false;
      }
    }
  }

  // The terminators and the mnemonics' letters in either case, as the vector search finds
  // them.
  static constexpr bool ascii_terminator(unsigned char b) {
    return b == ';' || b == '\r' || b == '\n';
  }
  static constexpr bool ascii_first_letter(unsigned char b) {
    const unsigned char l = b | 0x20;
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')
               ? l == 'i' || l == 'p' || l == 'b' || l == 'f' || l == 's' || l == 'v' || l == 'l'
               : false;
  }
  static constexpr bool ascii_second_letter(unsigned char b) {
    const unsigned char l = b | 0x20;
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')
               ? l == 'n' || l == 'u' || l == 'd' || l == 'a' || l == 'r' || l == 'p' || l == 's' ||
                     l == 'g' || l == 'w' || l == 't'
               : false;
  }
  // True when the tables say exactly what the three functions above say, so the vector
  // search may stand for them.
  bool ascii_letters = true;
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

// Reads "-?digits" from `i` on; gives the digit count (0 when there are none or more than 9,
// which the general reader then judges) and leaves `i` behind the run.
[[gnu::always_inline]] inline int plain_number(const char* s, std::size_t n, std::size_t& i,
                                               std::int32_t& value) {
  const bool negative = i < n && s[i] == '-';
  if (negative) ++i;
  const std::size_t first = i;
  std::int32_t v = 0;
  while (i < n && is_digit(s[i])) {
    if (i - first == 9) return 0;
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  value = negative ? -v : v;
  return static_cast<int>(i - first);
}

// Takes the digits from position K of `s` on into `v`; gives the byte behind them, or nullptr
// at a 10th digit. Unrolled, so each step is one test and one multiply-add.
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

// Reads "-?digits" of 1 to 9 digits at `s`; gives the byte behind the run, or nullptr for a
// run of no digit or of more. Reads at most 11 bytes.
[[gnu::always_inline]] inline const unsigned char* short_unrolled(const unsigned char* s,
                                                                  std::int32_t& value) {
  // At most 9 digits: the value fits.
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

// Reads "-?digits" of 1 to 9 digits at `s`; gives the byte behind the run, or nullptr for a
// run of no digit or of more.
[[gnu::always_inline]] inline const unsigned char* short_number(const unsigned char* s,
                                                                std::int32_t& value) {
  const bool negative = *s == '-';
  if (negative) ++s;
  std::uint32_t v = 0;
  int digits = 0;
  for (std::uint32_t d = *s - static_cast<std::uint32_t>('0'); d <= 9;
       d = *++s - static_cast<std::uint32_t>('0')) {
    // At most 9 digits: the value fits.
    if (++digits > 9) return nullptr;
    v = v * 10 + d;
  }
  if (digits == 0) return nullptr;
  value = negative ? -static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v);
  return s;
}

// The pair as plot programs write it, "XY-123,456;" or "XY 123,456;", read in one pass.
// Gives false for any other shape, which read_coordinate_pair then reads; both read the same
// numbers. A digit run never passes the command's end: the command ends with its terminator,
// or the first letter of the next mnemonic stands behind it.
[[gnu::always_inline]] inline bool read_plain_pair(const unsigned char* text, std::size_t n,
                                                   PlotPoint& into) {
  // The mnemonic's letters are no digits; blanks before the first number change nothing
  // while a comma separates the numbers.
  const unsigned char* p = text + 2;
  while (*p == ' ') ++p;
  std::int32_t x = 0;
  std::int32_t y = 0;
  const unsigned char* q = short_number(p, x);
  if (q == nullptr || *q != ',') return false;
  q = short_number(q + 1, y);
  if (q == nullptr) return false;
  if (q >= text + n) return true;  // the second number must be followed by some other character
  if (*q == '-') return false;
  into.x = static_cast<float>(x) * kMmPerUnit;
  into.y = static_cast<float>(y) * kMmPerUnit;
  return true;
}

// One analysis in progress: the figures and the working state of the command table.
class Analyser {
 public:
  Analyser(PlotPoint& n, PlotAnalysis& results) : n_(n), r_(results) {}

  // Scans the bytes from `p` to `end`; `start` is the first byte of the command being
  // gathered (bytes from `start` to `p` were scanned before and hold no end of it). Gives
  // false when a command reached 127 characters without an end; otherwise `start` is where
  // the unfinished command begins. The byte before `p` and kWindow bytes behind `end` must be
  // readable.
  bool scan(const unsigned char*& start, const unsigned char* p, const unsigned char* end) {
    const unsigned char* s = start;
    // The window last searched and its ends, kept while the scan stays inside it.
    const unsigned char* w = nullptr;
    std::uint64_t term = 0;
    std::uint64_t pair = 0;
    while (p < end) {
      // At the start of a command the usual shapes are read in one pass each.
      if (p == s && fast_) {
        s = p = run_plain_commands(p, end);
        if (p == end) break;
      }
      if (w == nullptr || p >= w + kWindow) {
        // Ends of commands in the window at p: terminators, and second letters of mnemonics
        // whose first letter stands before them.
        w = p;
        find_ends(w, term, pair);
        const auto valid = static_cast<std::size_t>(end - w);
        if (valid < kWindow) {
          const std::uint64_t keep = (std::uint64_t{1} << valid) - 1;
          term &= keep;
          pair &= keep;
        }
      }
      std::uint64_t ends = (term | pair) & (~std::uint64_t{0} << (p - w));
      p = w + kWindow;
      while (ends != 0) {
        const int k = std::countr_zero(ends);
        ends &= ends - 1;
        const unsigned char* b = w + k;
        const auto at = static_cast<std::size_t>(b - s);
        if (at >= kCommandMax) {
          start = s;
          return false;
        }
        if ((term >> k) & 1) {
          // A lone terminator at the start of a command is skipped.
          if (at != 0) act_inline(s, at + 1, nullptr);
          s = p = b + 1;
          break;  // a fresh command: back to the one-pass reading
        }
        // The first three positions can only end their command with a terminator.
        if (at >= 3) {
          act_inline(s, at - 1, nullptr);
          s = b - 1;
        }
      }
      if (p - s > static_cast<std::ptrdiff_t>(kCommandMax) && p <= end) {
        start = s;
        return false;
      }
    }
    start = s;
    return end - s < static_cast<std::ptrdiff_t>(kCommandMax);
  }

  // Acts on the commands from `p` on for as long as they have the plain shape and the window
  // of each lies before `end`; gives where the first other command begins.
  const unsigned char* run_plain_commands(const unsigned char* p, const unsigned char* end) {
    const std::uint8_t* kind = t_.kind.data();
    while (end - p >= static_cast<std::ptrdiff_t>(kPlainWindow)) {
      if (kind[*p] == kTerminator) {
        ++p;
        continue;
      }
      const unsigned char* next = act_plain_command(p);
      if (next == nullptr) break;
      // A line end after the command is a lone terminator.
      if (next < end && kind[*next] == kTerminator) ++next;
      p = next;
    }
    return p;
  }

  // Acts on a command of the shape "XY-123,456;" at `p` (X and Y no terminators) in one pass,
  // which is how nearly every command of a plot file looks. Such a command can end only at
  // its terminator, and its pair reads as read_coordinate_pair reads it. Gives the byte after
  // the command, or nullptr for any other shape. Reads at most kPlainWindow bytes.
  const unsigned char* act_plain_command(const unsigned char* p) {
    // "PA" with two short numbers, most of any plot, goes straight to its action.
    if (p[0] == 'P' && p[1] == 'A') {
      std::int32_t x = 0;
      std::int32_t y = 0;
      const unsigned char* q = short_unrolled(p + 2, x);
      if (q != nullptr && *q == ',') {
        q = short_unrolled(q + 1, y);
        if (q != nullptr && t_.kind[*q] == kTerminator) {
          act_pa(PlotPoint{static_cast<float>(x) * kMmPerUnit, static_cast<float>(y) * kMmPerUnit});
          return q + 1;
        }
      }
    }
    if (t_.kind[p[1]] == kTerminator) return nullptr;
    if (t_.kind[p[2]] == kTerminator) {
      act_inline(p, 3, nullptr);
      return p + 3;
    }
    const char* s = reinterpret_cast<const char*>(p);
    std::size_t i = 2;
    std::int32_t x = 0;
    if (plain_number(s, kPlainWindow, i, x) == 0 || s[i] != ',') return nullptr;
    ++i;
    std::int32_t y = 0;
    if (plain_number(s, kPlainWindow, i, y) == 0 || t_.kind[p[i]] != kTerminator) return nullptr;
    const PlotPoint pair{static_cast<float>(x) * kMmPerUnit, static_cast<float>(y) * kMmPerUnit};
    act_inline(p, i + 1, &pair);
    return p + i + 1;
  }

  // Marks, for the kWindow bytes at `w`, the terminators in `term` and in `pair` the bytes
  // that end a mnemonic with the byte before them (w[-1] included).
  void find_ends(const unsigned char* w, std::uint64_t& term, std::uint64_t& pair) const {
#if defined(__SSE2__)
    if (t_.ascii_letters) [[likely]] {
      find_ends_sse2(w, term, pair);
    } else {
      find_ends_tables(w, term, pair);
    }
#else
    find_ends_tables(w, term, pair);
#endif
    // Candidates of two letters that are no mnemonic (such as "PP") end nothing.
    std::uint64_t candidates = pair;
    while (candidates != 0) {
      const int k = std::countr_zero(candidates);
      candidates &= candidates - 1;
      if ((t_.first[w[k - 1]] & t_.second[w[k]]) == 0) pair &= ~(std::uint64_t{1} << k);
    }
  }

  void find_ends_tables(const unsigned char* w, std::uint64_t& term, std::uint64_t& pair) const {
    term = 0;
    pair = 0;
    for (std::size_t k = 0; k < kWindow; ++k) {
      const std::uint64_t bit = std::uint64_t{1} << k;
      if (t_.kind[w[k]] == kTerminator) term |= bit;
      if ((t_.first[w[k - 1]] & t_.second[w[k]]) != 0) pair |= bit;
    }
  }

#if defined(__SSE2__)
  static void find_ends_sse2(const unsigned char* w, std::uint64_t& term, std::uint64_t& pair) {
    const __m128i case_bit = _mm_set1_epi8(0x20);
    auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    term = 0;
    pair = 0;
    for (int lane = 0; lane < 4; ++lane) {
      const auto* at = reinterpret_cast<const __m128i*>(w + 16 * lane);
      const __m128i v = _mm_loadu_si128(at);
      const __m128i before = _mm_or_si128(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 16 * lane - 1)), case_bit);
      const __m128i ends = _mm_or_si128(_mm_or_si128(eq(v, ';'), eq(v, '\r')), eq(v, '\n'));
      // Upper- and lower-case letters alike; no other byte gives these with the case bit set.
      const __m128i l = _mm_or_si128(v, case_bit);
      const __m128i second =
          _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_or_si128(eq(l, 'n'), eq(l, 'u')),
                                                 _mm_or_si128(eq(l, 'd'), eq(l, 'a'))),
                                    _mm_or_si128(_mm_or_si128(eq(l, 'r'), eq(l, 'p')),
                                                 _mm_or_si128(eq(l, 's'), eq(l, 'g')))),
                       _mm_or_si128(eq(l, 'w'), eq(l, 't')));
      const __m128i first = _mm_or_si128(
          _mm_or_si128(_mm_or_si128(eq(before, 'i'), eq(before, 'p')),
                       _mm_or_si128(eq(before, 'b'), eq(before, 'f'))),
          _mm_or_si128(_mm_or_si128(eq(before, 's'), eq(before, 'v')), eq(before, 'l')));
      const auto shift = 16 * lane;
      term |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(ends)))
              << shift;
      pair |= static_cast<std::uint64_t>(
                  static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_and_si128(first, second))))
              << shift;
    }
  }
#endif

  void finish() {
    r_.paper_mm += max_x_ - min_x_;
  }

 private:
  // `parsed`, when given, is the pair of the text, read already.
  [[gnu::always_inline]] void act_inline(const unsigned char* text, std::size_t length,
                                         const PlotPoint* parsed) {
    const int code = command_code(t_.upper[text[0]], t_.upper[text[1]]);
    const bool has_pair = length >= 5;
    switch (code) {
      case command_code('I', 'N'):
        c_ = PlotPoint{};
        poly_count_ = 0;
        poly_length_ = 0.0f;
        break;
      case command_code('P', 'D'):
        if (!pen_down_) {
          poly_last_ = c_;
          poly_count_ = 1;
          poly_length_ = 0.0f;
          pen_down_ = true;
        }
        if (has_pair) {
          read_pair(text, length, parsed, n_);
          c_ = n_;
          append(c_);
          widen(c_.x);
        }
        break;
      case command_code('P', 'A'):
        if (has_pair) {
          PlotPoint pair = c_;
          read_pair(text, length, parsed, pair);
          act_pa(pair);
        }
        break;
      case command_code('P', 'U'):
        close_polyline();
        if (has_pair) {
          read_pair(text, length, parsed, n_);
          r_.pen_up_mm += point_distance(c_, n_);
          c_ = n_;
        }
        pen_down_ = false;
        break;
      case command_code('S', 'P'):
        close_polyline();
        count(r_.pen_selections);
        pen_down_ = false;
        break;
      case command_code('F', 'R'):
      case command_code('P', 'G'):
        close_polyline();
        r_.paper_mm += max_x_ - min_x_;
        max_x_ = 0.0f;
        min_x_ = 0.0f;
        count(r_.frame_advances);
        pen_down_ = false;
        break;
      default:
        break;
    }
  }

  // PA with its pair read; a pair that cannot be read is the current point itself.
  [[gnu::always_inline]] void act_pa(PlotPoint pair) {
    n_ = c_;
    c_ = pair;
    if (pen_down_) {
      append(c_);
      widen(c_.x);
    } else {
      r_.pen_up_mm += point_distance(n_, c_);
    }
  }

  [[gnu::always_inline]] void read_pair(const unsigned char* text, std::size_t length,
                                        const PlotPoint* parsed, PlotPoint& into) const {
    if (parsed) {
      into = *parsed;
      return;
    }
    if (t_.pairs_case_neutral) {
      if (!read_plain_pair(text, length, into)) {
        read_coordinate_pair({reinterpret_cast<const char*>(text), length}, into.x, into.y);
      }
      return;
    }
    std::array<char, kCommandMax> upper{};
    for (std::size_t i = 0; i < length; ++i) upper[i] = t_.upper[text[i]];
    read_coordinate_pair({upper.data(), length}, into.x, into.y);
  }

  // The polyline is summed as it grows, in the order polyline_length sums it, so it needs no
  // store of its points and has no limit on their number.
  void append(PlotPoint p) {
    if (poly_count_ > 0) {
      poly_length_ += point_distance(poly_last_, p);
      poly_count_ = 2;
    } else {
      poly_count_ = 1;
    }
    poly_last_ = p;
  }

  void close_polyline() {
    if (pen_down_ && poly_count_ >= 2) r_.pen_down_mm += poly_length_;
    poly_count_ = 0;
    poly_length_ = 0.0f;
  }

  void widen(float x) {
    if (x > max_x_) max_x_ = x;
    if (x < min_x_) min_x_ = x;
  }

  static void count(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) ++counter;
  }

  const ByteTables& t_ = tables();
  // The one-pass reading tests the raw letters, which stand for the upper-cased ones only
  // while upper-casing keeps them as they are.
  const bool fast_ = t_.pairs_case_neutral && t_.upper['P'] == 'P' && t_.upper['A'] == 'A';
  PlotPoint& n_;
  PlotAnalysis& r_;
  PlotPoint c_{};
  bool pen_down_ = false;
  // Points in the polyline: 0, 1, or 2 standing for "2 or more".
  int poly_count_ = 0;
  PlotPoint poly_last_{};
  float poly_length_ = 0.0f;
  float max_x_ = 0.0f;
  float min_x_ = 0.0f;
};

// Reads up to `size` bytes, retrying interrupted calls; 0 at the end or on an error.
std::size_t read_some(int fd, unsigned char* into, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, into, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return 0;
  }
}

}  // namespace

bool analyse_plot_file(int fd, AnalysisState& state, PlotAnalysis& results) {
  if (fd < 0) return false;
  results = PlotAnalysis{};
  Analyser analyser(state.n, results);

  // Room for an unfinished command in front of each block read, so a command split across
  // two reads is scanned as one contiguous run, and a window's room on both sides for the
  // search that looks at a byte before and up to a window behind.
  auto buffer = std::make_unique<unsigned char[]>(kWindow + kCommandMax + kReadSize + kWindow);
  unsigned char* const block = buffer.get() + kWindow + kCommandMax;
  std::size_t pending = 0;
  for (;;) {
    const std::size_t got = read_some(fd, block, kReadSize);
    if (got == 0) break;
    const unsigned char* start = block - pending;
    if (!analyser.scan(start, block, block + got)) break;
    pending = static_cast<std::size_t>(block + got - start);
    // An unfinished command is always shorter than the command buffer.
    std::memmove(block - pending, start, pending);
  }
  analyser.finish();
  return true;
}

bool analyse_plot_file(const SpoolDir& spool, std::string_view name, AnalysisState& state,
                       PlotAnalysis& results) {
  const UniqueFd fd = spool.open_read(name);
  if (!fd) return false;
  // A directory opens on this platform but is no file to analyse.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  analyse_plot_file(fd.get(), state, results);
  return true;
}

void read_coordinate_pair(std::string_view command, float& x, float& y) {
  const std::size_t n = command.size();
  std::size_t a = 0;
  while (a < n && !is_number_char(command[a])) ++a;
  if (a == n) return;
  std::size_t d = command.find(',');
  if (d == std::string_view::npos) d = command.find(' ');
  if (d == std::string_view::npos) return;
  std::size_t e = d + 1;
  while (e < n && is_number_char(command[e])) ++e;
  // The second number must be followed by some other character.
  if (e == d + 1 || e == n) return;
  if (a >= d) return;
  std::int32_t number = 0;
  if (read_whole_number(command.substr(a, d - a), number)) {
    x = static_cast<float>(number) * kMmPerUnit;
  }
  if (read_whole_number(command.substr(d + 1, e - d - 1), number)) {
    y = static_cast<float>(number) * kMmPerUnit;
  }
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
