/*
 * Keeps the plot history as a text file in the spool directory, one flat JSON object per line. On
 * the way in, append_history has history_line turn an entry into text and adds it at the end of
 * the file. On the way out, read_history splits the file and gives each non-blank line to
 * parse_history_line, which picks the members FlatReader found by their keys; sum_history then
 * totals such entries per group. Writer and reader share only the key names and the outcome words,
 * so both sides must change together. Nothing is held between calls: the file is opened anew for
 * each.
 */
#include "common/job_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "common/file_descriptor.h"
#include "common/text_encoding.h"
#include "common/text_utils.h"

namespace kwart {

namespace {

// These words are stored in the history file and looked up in both directions. Renaming one makes
// parse_history_line reject the lines already written with it.
constexpr std::array<std::pair<PlotOutcome, std::string_view>, 5> outcome_words = {{
    {PlotOutcome::plotted, "plotted"},
    {PlotOutcome::failed, "failed"},
    {PlotOutcome::cancelled, "cancelled"},
    {PlotOutcome::given_up, "given up"},
    {PlotOutcome::start_failure, "start failure"},
}};

// Shortest text that reads back the same; null for what JSON cannot hold.
std::string number(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer cannot run out and
  // the error code needs no look.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// A quoted JSON string. Names and texts of the workstations that are not UTF-8 are code page
// 1252; their letters are those of Latin-1, which is how they are read here.
std::string quoted(std::string_view bytes) {
  // Decided once for the whole text: a single invalid sequence makes every byte from 0x80 up count
  // as a letter of its own, so 0xE9 goes out as U+00E9.
  const bool is_utf8 = is_valid_utf8(bytes);
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else if (c >= 0x80 && !is_utf8) {
      append_utf8(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

// --- a reader for one flat object of strings, numbers and null --------------------------

struct FlatValue {
  // With neither flag set the value is a number, still unchecked text until number_of converts it.
  bool is_null = false;
  bool is_string = false;
  std::string text;  // a string's value, or a number's text
};

// Reads front to back in one pass, each helper moving pos_ past what it accepted. An object serves
// for one read(), since nothing sets pos_ back, and the text must outlive it because only a view
// is kept.
class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : text_(text) {}

  // Gives all members or, at the first thing out of place, nullopt. An empty object is accepted; a
  // comma before the closing brace is not, because a key must follow it. true, false, arrays and
  // inner objects fail as well.
  std::optional<std::map<std::string, FlatValue>> read() {
    std::map<std::string, FlatValue> members;
    skip_blanks();
    if (!take('{')) return std::nullopt;
    skip_blanks();
    if (take('}')) return finish(members);
    for (;;) {
      skip_blanks();
      std::string key;
      if (!read_string(key)) return std::nullopt;
      skip_blanks();
      if (!take(':')) return std::nullopt;
      skip_blanks();
      FlatValue value;
      if (peek() == '"') {
        value.is_string = true;
        if (!read_string(value.text)) return std::nullopt;
      } else if (text_.substr(pos_, 4) == "null") {
        // Only the four letters are compared here; "nullx" still fails, as neither a comma nor a
        // brace follows.
        value.is_null = true;
        pos_ += 4;
      } else {
        const std::size_t start = pos_;
        // Collects number characters without checking their order: "1-2" passes here, and
        // number_of later treats it as missing.
        while (pos_ < text_.size() &&
               std::string_view("+-.0123456789eE").find(text_[pos_]) != std::string_view::npos) {
          ++pos_;
        }
        if (pos_ == start) return std::nullopt;  // nested values are no history line
        value.text = std::string(text_.substr(start, pos_ - start));
      }
      // When a key occurs twice, the later value replaces the earlier one.
      members[key] = std::move(value);
      skip_blanks();
      if (take(',')) continue;
      if (take('}')) return finish(members);
      return std::nullopt;
    }
  }

 private:
  // Only blanks may follow the closing brace, so two objects run together on one line are refused.
  // The map is moved out of the caller's local.
  std::optional<std::map<std::string, FlatValue>> finish(std::map<std::string, FlatValue>& m) {
    skip_blanks();
    if (pos_ != text_.size()) return std::nullopt;
    return std::move(m);
  }
  // The '\0' at the end of the text matches nothing the callers ask for, so take() fails there
  // without a bounds check of its own.
  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_blanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
  }
  // from_chars stops at the first character that is no hex digit, so the pointer check is what
  // demands all four: "00e9" gives 0xE9, "12G4" stops after two and fails.
  bool read_hex4(std::uint32_t& code) {
    if (pos_ + 4 > text_.size()) return false;
    const auto r = std::from_chars(text_.data() + pos_, text_.data() + pos_ + 4, code, 16);
    if (r.ptr != text_.data() + pos_ + 4) return false;
    pos_ += 4;
    return true;
  }
  // Expects pos_ at the opening quote and appends the decoded text to `out`. An unknown escape or
  // a missing closing quote gives false, with `out` partly filled.
  bool read_string(std::string& out) {
    if (!take('"')) return false;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return false;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          std::uint32_t code = 0;
          if (!read_hex4(code)) return false;
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
            pos_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  // The next character to read. It must not pass text_.size(), or the substr calls would throw.
  std::size_t pos_ = 0;
};

// Absent, null, a string, malformed or out of range all give nullopt, so callers need one default
// for all of them. The whole text must be used up: "1.5.2" converts only as far as 1.5 and is
// refused.
std::optional<double> number_of(const std::map<std::string, FlatValue>& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end() || it->second.is_null || it->second.is_string) return std::nullopt;
  double value = 0;
  const std::string& t = it->second.text;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Absent, null and numbers all read as empty, which is how the null that history_line writes for
// an empty text comes back.
std::string string_of(const std::map<std::string, FlatValue>& m, const char* key) {
  const auto it = m.find(key);
  return it != m.end() && it->second.is_string ? it->second.text : std::string();
}

}  // namespace

std::string_view outcome_word(PlotOutcome outcome) {
  for (const auto& [value, word] : outcome_words) {
    if (value == outcome) return word;
  }
  return "failed";
}

// The match is exact, case included.
std::optional<PlotOutcome> outcome_from_word(std::string_view word) {
  for (const auto& [value, known] : outcome_words) {
    if (known == word) return value;
  }
  return std::nullopt;
}

// The fixed widths matter: sum_history compares such texts as strings and cuts the day and month
// off by length.
std::string iso_local_time(const LocalTime& t) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buffer;
}

// Values that mean "unknown" in the entry (negative bytes or paper, no drawing, no estimate) are
// written as null, and parse_history_line turns them back. The closing newline is part of the
// result, so that append_history can write line and ending together.
std::string history_line(const HistoryEntry& e) {
  auto optional_text = [](const std::string& text) {
    return text.empty() ? std::string("null") : quoted(text);
  };
  std::string line = "{\"entry\":" + quoted(e.entry);
  line += ",\"user\":" + quoted(e.user);
  line += ",\"source\":" + quoted(e.source);
  line += ",\"bytes\":" + (e.bytes >= 0 ? std::to_string(e.bytes) : std::string("null"));
  const auto figure = [&](double DrawingFeatures::*field) {
    return e.drawing ? number((*e.drawing).*field) : std::string("null");
  };
  line += ",\"pen_down_m\":" + figure(&DrawingFeatures::pen_down_m);
  line += ",\"pen_up_m\":" + figure(&DrawingFeatures::pen_up_m);
  line += ",\"pen_changes\":" + figure(&DrawingFeatures::pen_changes);
  line += ",\"frames\":" + figure(&DrawingFeatures::frames);
  line += ",\"runs\":" + figure(&DrawingFeatures::runs);
  // The key differs from the field's name; parse_history_line reads "vectors" back into segments.
  line += ",\"vectors\":" + figure(&DrawingFeatures::segments);
  line += ",\"paper_m\":" + (e.paper_m >= 0 ? number(e.paper_m) : std::string("null"));
  line += ",\"estimate_seconds\":" +
          (e.estimate_seconds ? number(*e.estimate_seconds) : std::string("null"));
  line += ",\"seconds\":" + number(e.seconds);
  line += ",\"outcome\":" + quoted(outcome_word(e.outcome));
  line += ",\"error\":" + optional_text(e.error);
  line += ",\"retries\":" + std::to_string(e.retries);
  line += ",\"device\":" + quoted(e.device);
  line += ",\"start\":" + optional_text(e.start);
  line += ",\"end\":" + optional_text(e.end);
  line += "}\n";
  return line;
}

// Only a known outcome and the presence of "entry" are required; any other member may be missing
// and then takes its default.
std::optional<HistoryEntry> parse_history_line(std::string_view line) {
  const auto members = FlatReader(line).read();
  if (!members) return std::nullopt;
  const auto outcome = outcome_from_word(string_of(*members, "outcome"));
  if (!outcome || !members->count("entry")) return std::nullopt;
  HistoryEntry e;
  e.outcome = *outcome;
  e.entry = string_of(*members, "entry");
  e.user = string_of(*members, "user");
  e.source = string_of(*members, "source");
  e.bytes = static_cast<std::int64_t>(number_of(*members, "bytes").value_or(-1));
  // pen_down_m alone decides whether there is a drawing, since history_line writes all six figures
  // as null without one. The other five fall back to 0.
  if (const auto down = number_of(*members, "pen_down_m")) {
    DrawingFeatures d;
    d.pen_down_m = *down;
    d.pen_up_m = number_of(*members, "pen_up_m").value_or(0);
    d.pen_changes = number_of(*members, "pen_changes").value_or(0);
    d.frames = number_of(*members, "frames").value_or(0);
    d.runs = number_of(*members, "runs").value_or(0);
    d.segments = number_of(*members, "vectors").value_or(0);
    e.drawing = d;
  }
  e.paper_m = number_of(*members, "paper_m").value_or(-1);
  e.estimate_seconds = number_of(*members, "estimate_seconds");
  e.seconds = std::max(0.0, number_of(*members, "seconds").value_or(0));
  e.error = string_of(*members, "error");
  // Clamped before the cast so that the value fits an int: -3 becomes 0 and 5e12 becomes
  // 1000000000.
  e.retries = static_cast<int>(std::clamp(number_of(*members, "retries").value_or(0), 0.0, 1e9));
  e.device = string_of(*members, "device");
  e.start = string_of(*members, "start");
  e.end = string_of(*members, "end");
  return e;
}

// True only when the whole line was written and the close succeeded. After false, part of the line
// may still stand in the file; the next call then ends it with a newline.
bool append_history(const SpoolDir& dir, const HistoryEntry& entry) {
  std::string line = history_line(entry);
  // Reading is needed for the look at the last byte below, while O_APPEND puts the write at the
  // end of the file even when another writer has added to it since. A symbolic link under this
  // name makes the open fail.
  UniqueFd fd(::openat(dir.fd(), std::string(history_file_name).c_str(),
                       O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd) return false;
  // A line that a crash or a full disk cut short must not swallow this one.
  struct stat st {};
  // Starts as a newline, so an empty file or a failed look adds nothing. If two writers both add
  // the newline, the blank line between is ignored by read_history.
  char last = '\n';
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
      ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    line.insert(line.begin(), '\n');
  }
  // One write, not write_all: a second write after a short one could land after another
  // writer's line and split this one.
  ssize_t wrote = -1;
  // An interrupted write that reports EINTR has written nothing, so repeating it cannot double the
  // line.
  do {
    wrote = ::write(fd.get(), line.data(), line.size());
  } while (wrote < 0 && errno == EINTR);
  // Closed by hand because some file systems report a failed write only here; release() keeps fd
  // from closing the descriptor again.
  const bool closed = ::close(fd.release()) == 0;
  return wrote == static_cast<ssize_t>(line.size()) && closed;
}

// `found` stays false when the file cannot be opened or read, which tells that from an empty
// history. Lines that do not parse are counted in `skipped` and do not stop the reading; blank
// ones are not counted.
HistoryRead read_history(const SpoolDir& dir) {
  HistoryRead result;
  const UniqueFd fd(::openat(dir.fd(), std::string(history_file_name).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return result;
  const std::optional<std::string> all = read_all(fd.get());
  if (!all) return result;
  result.found = true;
  for (const std::string_view line : split_lines(*all)) {
    if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
      if (auto entry = parse_history_line(line)) {
        result.entries.push_back(std::move(*entry));
      } else {
        ++result.skipped;
      }
    }
  }
  return result;
}

// The result is in ascending order of key, as the map holds it, so days and months come out in
// order of time whatever the order of the entries.
std::vector<HistorySum> sum_history(std::span<const HistoryEntry> entries, HistoryGrouping by,
                                    std::string_view since) {
  std::map<std::string, HistorySum> sums;
  for (const HistoryEntry& e : entries) {
    // Local times of one width compare as text.
    if (!since.empty() && std::string_view(e.start).substr(0, since.size()) < since) continue;
    std::string key;
    switch (by) {
      case HistoryGrouping::none:
        break;
      case HistoryGrouping::user:
        key = e.user;
        break;
      case HistoryGrouping::day:
        // "2024-03-05T14:00:00" gives "2024-03-05", and its first 7 characters below give
        // "2024-03". An empty start gives the empty key instead of an error.
        key = e.start.substr(0, 10);
        break;
      case HistoryGrouping::month:
        key = e.start.substr(0, 7);
        break;
    }
    HistorySum& sum = sums[key];
    sum.key = key;
    switch (e.outcome) {
      case PlotOutcome::plotted:
        ++sum.plots;
        // Unknown paper is -1 and must not be subtracted from the sum. Paper and hours count for
        // plotted entries only.
        if (e.paper_m > 0) sum.paper_m += e.paper_m;
        sum.hours += e.seconds / 3600.0;
        break;
      case PlotOutcome::cancelled:
        ++sum.cancelled;
        break;
      case PlotOutcome::failed:
      case PlotOutcome::given_up:
      case PlotOutcome::start_failure:
        ++sum.failures;
        break;
    }
  }
  std::vector<HistorySum> result;
  result.reserve(sums.size());
  for (auto& [key, sum] : sums) result.push_back(std::move(sum));
  // Without grouping the caller gets exactly one sum, all defaults when no entry counted; the
  // other groupings may give an empty list.
  if (result.empty() && by == HistoryGrouping::none) result.push_back({});
  return result;
}

}  // namespace kwart
