#include "server/plot_analysis.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/spool_dir.h"
#include "common/text_utils.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kwart {

namespace {

constexpr float kMmPerUnit = 0.025f;
// The command buffer holds 127 characters; a command that would need a 128th stops the scan.
constexpr std::size_t kCommandMax = 127;
constexpr std::size_t kReadSize = 64 * 1024;
// Longest number field that is read; the rest of a longer field is ignored.
constexpr std::size_t kNumberMax = 20;
// Zero bytes behind the data of each block: the masks are built 64 bytes at a time, and the
// reading of a pair may look up to 22 bytes past the start of its command.
constexpr std::size_t kPadding = 64;
constexpr std::size_t kMaskWords = (kCommandMax + kReadSize + 63) / 64 + 1;

// The mnemonics at which a new command begins. VS stands twice, as it always has; the second
// entry can never match first and changes nothing.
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

constexpr int command_code(char a, char b) {
  return (static_cast<unsigned char>(a) << 8) | static_cast<unsigned char>(b);
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_number_char(char c) {
  return is_digit(c) || c == '-';
}

bool is_ascii_letter(unsigned char b) {
  return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// Everything the scan needs to know of a raw byte, with the code page 1252 upper-casing
// folded in, so the scan never converts a byte it does not look at.
struct ByteTables {
  std::array<std::uint8_t, 256> terminator{};
  std::array<std::uint8_t, 256> may_be_letter{};
  std::array<char, 256> upper{};
  // Bit i set: the byte (upper-cased) is the first / second letter of mnemonic i.
  std::array<std::uint16_t, 256> first{};
  std::array<std::uint16_t, 256> second{};
  // True when upper-casing never changes whether a byte is a digit, sign, comma or blank;
  // then the coordinate reader may look at the raw bytes.
  bool pairs_case_neutral = true;
  // True when the terminators are exactly ";", CR and LF and every mnemonic letter is an
  // ASCII letter, which the vector mask builder assumes.
  bool masks_by_vector = true;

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
      terminator[b] = up == ';' || up == '\r' || up == '\n';
      may_be_letter[b] = (first[b] | second[b]) != 0;
      if (pair_class(raw) != pair_class(up)) pairs_case_neutral = false;
      const bool plain_terminator = raw == ';' || raw == '\r' || raw == '\n';
      if (terminator[b] != plain_terminator) masks_by_vector = false;
      if (may_be_letter[b] && !is_ascii_letter(static_cast<unsigned char>(b))) {
        masks_by_vector = false;
      }
    }
  }
};

const ByteTables& tables() {
  static const ByteTables t;
  return t;
}

// Where commands may end, one bit per byte of a block: bit q of word q / 64 stands for the
// byte at index q.
struct ScanMasks {
  // The byte is a terminator.
  std::array<std::uint64_t, kMaskWords> terminators;
  // The byte and the one before it may be a mnemonic (both may be its letters); the tables
  // decide.
  std::array<std::uint64_t, kMaskWords> pairs;
};

// Builds the masks of `words` * 64 bytes from `base`.
void build_masks(const ByteTables& t, const unsigned char* base, std::size_t words, ScanMasks& m) {
  std::uint64_t carry = 0;  // letter bit of the byte before the word
  for (std::size_t k = 0; k < words; ++k) {
    const unsigned char* b = base + k * 64;
    std::uint64_t ends = 0;
    std::uint64_t letters = 0;
#if defined(__SSE2__)
    if (t.masks_by_vector) {
      const __m128i semicolon = _mm_set1_epi8(';');
      const __m128i cr = _mm_set1_epi8('\r');
      const __m128i lf = _mm_set1_epi8('\n');
      const __m128i case_bit = _mm_set1_epi8(0x20);
      // Moves 'a'..'z' (with the case bit set) to the lowest signed bytes -128..-103.
      const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80 - 'a'));
      const __m128i bound = _mm_set1_epi8(static_cast<char>(-128 + 26));
      for (int j = 0; j < 4; ++j) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * j));
        const __m128i term =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, semicolon), _mm_cmpeq_epi8(v, cr)),
                         _mm_cmpeq_epi8(v, lf));
        const __m128i letter = _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(v, case_bit), bias), bound);
        ends |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(term))} << (16 * j);
        letters |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(letter))} << (16 * j);
      }
    } else
#endif
    {
      for (int j = 0; j < 64; ++j) {
        ends |= std::uint64_t{t.terminator[b[j]]} << j;
        letters |= std::uint64_t{t.may_be_letter[b[j]]} << j;
      }
    }
    m.terminators[k] = ends;
    m.pairs[k] = letters & ((letters << 1) | carry);
    carry = letters >> 63;
  }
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

// Reads "-?digits" with 1 to 7 digits at `i`, the digits found and converted eight bytes at a
// time without a branch on their count; leaves `i` behind the digits. Looks at 9 bytes.
// Gives false for any other run, which the general reader then judges.
[[gnu::always_inline]] inline bool short_number(const char* s, std::size_t& i,
                                                std::int32_t& value) {
  const bool negative = s[i] == '-';
  const std::size_t first = negative ? i + 1 : i;
  std::uint64_t word = 0;
  std::memcpy(&word, s + first, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  // Digits become 0..9; any other byte has a high nibble, or a low nibble that spills
  // when 6 is added.
  const std::uint64_t t = word ^ 0x3030303030303030ULL;
  const std::uint64_t odd =
      (t & 0xF0F0F0F0F0F0F0F0ULL) |
      (((t & 0x0F0F0F0F0F0F0F0FULL) + 0x0606060606060606ULL) & 0x1010101010101010ULL);
  const std::uint64_t flags =
      (((odd & 0x7F7F7F7F7F7F7F7FULL) + 0x7F7F7F7F7F7F7F7FULL) | odd) & 0x8080808080808080ULL;
  if (flags == 0) return false;
  const int digits = std::countr_zero(flags) / 8;
  if (digits == 0) return false;
  // The digits as the last of eight behind leading zeros, then three multiplications.
  std::uint64_t v = t << (8 * (8 - digits));
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
       (((v >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
      32;
  const auto magnitude = static_cast<std::int32_t>(v & 0xFFFFFFFFULL);
  value = negative ? -magnitude : magnitude;
  i = first + static_cast<std::size_t>(digits);
  return true;
}

// The pair as plot programs write it, "XY-123,456;", read in one pass; `s` must be followed
// by at least 22 readable bytes. Gives false for any other shape, which read_coordinate_pair
// then reads; both read the same numbers.
[[gnu::always_inline]] inline bool read_plain_pair(const char* s, std::size_t n, PlotPoint& into) {
  // The mnemonic's letters are no digits, so the first number starts at position 3 or the
  // text is of another shape.
  std::size_t i = 2;
  std::int32_t x = 0;
  if (!short_number(s, i, x) || i >= n || s[i] != ',') return false;
  ++i;
  std::int32_t y = 0;
  if (!short_number(s, i, y) || i > n) return false;
  if (i == n) return true;  // the second number must be followed by some other character
  if (s[i] == '-') return false;
  into.x = static_cast<float>(x) * kMmPerUnit;
  into.y = static_cast<float>(y) * kMmPerUnit;
  return true;
}

// One analysis in progress: the figures and the working state of the command table.
class Analyser {
 public:
  Analyser(PlotPoint& n, PlotAnalysis& results) : n_(n), r_(results) {}

  // Scans the `n` bytes at `base`, whose masks are built, from the command that begins at
  // index `s` (bytes of it before were scanned already). Gives false when a command reached
  // 127 characters without an end; otherwise `s` is where the unfinished command begins.
  bool scan(const unsigned char* base, std::size_t n, const ScanMasks& m, std::size_t& s) {
    const std::size_t words = (n + 63) / 64;
    std::size_t k = s / 64;
    std::uint64_t ends = k < words ? m.terminators[k] & (~std::uint64_t{0} << (s % 64)) : 0;
    for (;;) {
      while (ends == 0) {
        if (++k >= words) return scan_rest(base, n, m, s);
        ends = m.terminators[k];
      }
      const std::size_t q = k * 64 + static_cast<std::size_t>(std::countr_zero(ends));
      // A mnemonic ends the command before it from position 4 on, if it comes first.
      if (q > s + 3) {
        const std::size_t at = next_mnemonic(base, m, s + 3, q);
        if (at < q) {
          if (at - s >= kCommandMax) return false;
          act(base + s, at - 1 - s);
          s = at - 1;
          continue;
        }
      }
      if (q - s >= kCommandMax) return false;
      if (q != s) act_inline(base + s, q - s + 1);  // a lone terminator is no command
      s = q + 1;
      ends &= ends - 1;
    }
  }

  void finish() { r_.paper_mm += max_x_ - min_x_; }

 private:
  // No terminator follows `s` in this block; only mnemonics can end commands here.
  bool scan_rest(const unsigned char* base, std::size_t n, const ScanMasks& m, std::size_t& s) {
    for (;;) {
      const std::size_t at = next_mnemonic(base, m, s + 3, n);
      if (at >= n) break;
      if (at - s >= kCommandMax) return false;
      act(base + s, at - 1 - s);
      s = at - 1;
    }
    return n - s < kCommandMax;
  }

  // Index of the first mnemonic's second letter in [from, to), or `to`.
  std::size_t next_mnemonic(const unsigned char* base, const ScanMasks& m, std::size_t from,
                            std::size_t to) const {
    while (from < to) {
      std::size_t k = from / 64;
      const std::size_t last = (to - 1) / 64;
      std::uint64_t bits = m.pairs[k] & (~std::uint64_t{0} << (from % 64));
      while (bits == 0) {
        if (k == last) return to;
        bits = m.pairs[++k];
      }
      const std::size_t at = k * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      if (at >= to) return to;
      if ((t_.first[base[at - 1]] & t_.second[base[at]]) != 0) return at;
      from = at + 1;
    }
    return to;
  }

  [[gnu::noinline]] void act(const unsigned char* text, std::size_t length) {
    act_inline(text, length);
  }
  [[gnu::always_inline]] void act_inline(const unsigned char* text, std::size_t length) {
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
          read_pair(text, length, n_);
          c_ = n_;
          append(c_);
          widen(c_.x);
        }
        break;
      case command_code('P', 'A'):
        if (has_pair) {
          n_ = c_;
          read_pair(text, length, c_);
          if (pen_down_) {
            append(c_);
            widen(c_.x);
          } else {
            r_.pen_up_mm += point_distance(n_, c_);
          }
        }
        break;
      case command_code('P', 'U'):
        close_polyline();
        if (has_pair) {
          read_pair(text, length, n_);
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

  // `text` lies in the scan buffer, whose padding lets read_plain_pair look ahead.
  void read_pair(const unsigned char* text, std::size_t length, PlotPoint& into) const {
    if (t_.pairs_case_neutral) {
      const char* raw = reinterpret_cast<const char*>(text);
      if (!read_plain_pair(raw, length, into)) read_coordinate_pair({raw, length}, into.x, into.y);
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
  // two reads is scanned as one contiguous run, and zero bytes behind it.
  auto buffer = std::make_unique<unsigned char[]>(kCommandMax + kReadSize + kPadding);
  auto masks = std::make_unique<ScanMasks>();
  const ByteTables& t = tables();
  unsigned char* const block = buffer.get() + kCommandMax;
  std::size_t pending = 0;
  for (;;) {
    const std::size_t got = read_some(fd, block, kReadSize);
    if (got == 0) break;
    std::memset(block + got, 0, kPadding);
    unsigned char* const base = block - pending;
    const std::size_t n = pending + got;
    build_masks(t, base, (n + 63) / 64, *masks);
    std::size_t start = 0;
    if (!analyser.scan(base, n, *masks, start)) break;
    pending = n - start;
    // An unfinished command is always shorter than the command buffer.
    std::memmove(block - pending, base + start, pending);
  }
  analyser.finish();
  return true;
}

bool analyse_plot_file(const SpoolDir& spool, std::string_view name, AnalysisState& state,
                       PlotAnalysis& results) {
  const int fd = spool.open_read(name);
  if (fd < 0) return false;
  // A directory opens on this platform but is no file to analyse.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  analyse_plot_file(fd, state, results);
  ::close(fd);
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
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace kwart
