/*
 * Runs kwartctl_main inside the test process and checks its exit code, both output streams and the
 * files it leaves behind. A fixture prepares a spool directory with settings, a published queue,
 * job files and a server status; the command line is then run on it with string streams in place
 * of the terminal. JSON output goes through a small reader defined here, so checks address members
 * by key and not by text layout. An input buffer with a callback lets a test change the spool
 * between a question and its answer. Expected times and lengths follow from file sizes and
 * settings chosen to make the sums easy.
 */
#include "client/kwartctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

#include "common/job_history.h"
#include "common/status_file.h"
#include "common/version.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

// --- a small JSON reader, enough to check what kwartctl prints --------------------------

struct Json {
  // The default kind is null, so a freshly made Json already stands for the JSON value null. Which
  // of the fields below holds the value depends on the kind; the others keep their defaults.
  enum class Kind { null, boolean, number, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  double number = 0.0;
  std::string string;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // An absent key yields a shared null value instead of a failure, so lookups can be chained, as
  // in json["total"]["size"]. The price is that is_null() holds both for a member printed as null
  // and for one not printed. The result refers into this object and ends with it.
  const Json& operator[](std::string_view key) const {
    static const Json missing;
    for (const auto& [name, value] : members) {
      if (name == key) return value;
    }
    return missing;
  }
  const Json& operator[](std::size_t index) const {
    static const Json missing;
    return index < items.size() ? items[index] : missing;
  }
  [[nodiscard]] bool is_null() const { return kind == Kind::null; }
};

// A recursive descent reader over one text, with pos_ as the next unread byte. Failure is passed
// up as nullopt, and a reader that has failed is not used further. It keeps a view, so the text
// must outlive the reader; the Json it returns owns copies of its strings.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Accepts exactly one value with blanks around it. Whatever else follows is an error, so a stray
  // message printed after the JSON makes the test fail instead of passing unnoticed.
  std::optional<Json> document() {
    std::optional<Json> value = parse_value();
    skip_blanks();
    if (!value || pos_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  void skip_blanks() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string::npos)
      ++pos_;
  }
  // Moves on only when the whole word matches, so callers can try alternatives one after another.
  // At the end of the text substr gives an empty view, which matches no word used here; pos_ must
  // not go beyond the end, or substr would throw.
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }
  // Returns the decoded text without its quotes, and nullopt when there is no opening quote, when
  // the text ends before the closing one, or on an unknown escape.
  std::optional<std::string> parse_string() {
    if (!take("\"")) return std::nullopt;
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_++];
      if (c == '"') return out;
      // JSON wants control characters escaped, so a raw one is an error. The cast matters where
      // char is signed: a UTF-8 byte such as 0xC3 would be negative there and be taken for a
      // control character.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= text_.size()) return std::nullopt;
      const char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        // Turns four hex digits into UTF-8 of one, two or three bytes. For 00FC the middle branch
        // applies: 0xFC >> 6 is 3, giving 0xC3, and 0xFC & 0x3F is 0x3C, giving 0xBC.
        case 'u': {
          if (pos_ + 4 > text_.size()) return std::nullopt;
          const unsigned long cp =
              std::strtoul(std::string(text_.substr(pos_, 4)).c_str(), nullptr, 16);
          pos_ += 4;
          if (cp < 0x80) {
            out += static_cast<char>(cp);
          } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }
  // Chooses the kind by the first byte after blanks. Numbers come last because they have no single
  // opening character: what is no word, string or container must be readable by strtod, or the
  // value is an error.
  std::optional<Json> parse_value() {
    skip_blanks();
    Json value;
    if (pos_ >= text_.size()) return std::nullopt;
    const char c = text_[pos_];
    if (take("null")) return value;
    if (take("true") || take("false")) {
      value.kind = Json::Kind::boolean;
      // Both words end in "e", so the letter before it decides: "true" has a "u" there and "false"
      // an "s". pos_ already stands behind the word.
      value.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
      return value;
    }
    if (c == '"') {
      std::optional<std::string> s = parse_string();
      if (!s) return std::nullopt;
      value.kind = Json::Kind::string;
      value.string = *s;
      return value;
    }
    if (c == '[' || c == '{') {
      const bool object = c == '{';
      ++pos_;
      value.kind = object ? Json::Kind::object : Json::Kind::array;
      skip_blanks();
      // The empty container is dealt with before the loop. Inside the loop a value must follow,
      // which also makes a comma directly before the closing bracket an error: "[1,]" fails
      // because "]" starts no value.
      if (take(object ? "}" : "]")) return value;
      for (;;) {
        skip_blanks();
        std::string key;
        if (object) {
          std::optional<std::string> k = parse_string();
          skip_blanks();
          // A failed key is noticed here and not directly after parse_string; skipping blanks in
          // between does no harm, as the whole parse ends with nullopt anyway.
          if (!k || !take(":")) return std::nullopt;
          key = *k;
        }
        std::optional<Json> item = parse_value();
        if (!item) return std::nullopt;
        if (object) {
          value.members.emplace_back(key, *item);
        } else {
          value.items.push_back(*item);
        }
        skip_blanks();
        if (take(",")) continue;
        if (take(object ? "}" : "]")) return value;
        return std::nullopt;
      }
    }
    // strtod needs a terminating zero, which a string_view does not promise, so the rest of the
    // text is copied. The distance it read in the copy is then added to pos_.
    const std::string rest(text_.substr(pos_));
    char* end = nullptr;
    value.number = std::strtod(rest.c_str(), &end);
    // strtod leaves end at the start when it found no number, which is the only sign of failure
    // looked at here.
    if (end == rest.c_str()) return std::nullopt;
    value.kind = Json::Kind::number;
    pos_ += static_cast<std::size_t>(end - rest.c_str());
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The view is needed just for the duration of the call, so the output of a temporary Result may be
// passed in directly, as many tests do.
std::optional<Json> parse_json(std::string_view text) {
  return JsonReader(text).document();
}

// An input stream that runs an action when the confirmation is read, before the answer.
class AnswerBuffer : public std::streambuf {
 public:
  // An empty callback is allowed and skipped. The buffer points into answer_ once it has been read
  // from, so the object has to stay where it is while a stream uses it.
  AnswerBuffer(std::string answer, std::function<void()> while_asked)
      : answer_(std::move(answer)), while_asked_(std::move(while_asked)) {}

 protected:
  // Called by the stream when it has no characters left. The first call runs the action and then
  // lays out the answer, so the action falls between the question and the reply. Later calls
  // report end of input, and so does the first one if the answer is empty. If the command reads
  // nothing, the action does not run.
  int_type underflow() override {
    if (!served_) {
      served_ = true;
      if (while_asked_) while_asked_();
      setg(answer_.data(), answer_.data(), answer_.data() + answer_.size());
    }
    return gptr() < egptr() ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }

 private:
  std::string answer_;
  std::function<void()> while_asked_;
  bool served_ = false;
};

// --- fixture ------------------------------------------------------------------------------

struct Result {
  // A value that no test expects, so a Result whose code was not filled in cannot pass for a real
  // run.
  int code = -1;
  std::string out;
  std::string err;
};

// GoogleTest builds a new fixture object for each test, so files left in the spool by one test are
// not seen by another. Within a test they stay, which is why the table-driven tests below remove
// or rewrite files between rows.
class KwartctlTest : public ::testing::Test {
 protected:
  // Runs kwartctl on the spool directory; `input` answers a question on a "terminal".
  Result run(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
             std::function<void()> while_asked = {}) const {
    // The directory option goes in front of the words under test, and into a copy, since args is
    // taken by value.
    args.insert(args.begin(), {"-C", spool.path()});
    return run_bare(args, std::move(input), std::move(while_asked));
  }
  // Passes the arguments as they are, without a spool directory. Tests of the -C option itself, or
  // of another directory, call this one.
  static Result run_bare(const std::vector<std::string>& args,
                         std::optional<std::string> input = std::nullopt,
                         std::function<void()> while_asked = {}) {
    // These views point into args, which lives until the call has returned.
    std::vector<std::string_view> views(args.begin(), args.end());
    std::ostringstream out;
    std::ostringstream err;
    AnswerBuffer answer(input.value_or(""), std::move(while_asked));
    std::istream in(&answer);
    Result result;
    // The last argument says whether somebody can be asked. It depends on whether an input was
    // given and not on its text: "" is a terminal whose input ends at once, while nullopt is no
    // terminal.
    result.code = kwartctl_main(views, out, err, in, input.has_value());
    result.out = out.str();
    result.err = err.str();
    return result;
  }

  // Writes the whole settings file, so settings from an earlier call in the same test are gone and
  // what is not named falls back to its default. The lines are given without the section name.
  void write_settings(std::string_view lines) const {
    spool.write("kwart.ini", "[KWART]\n" + std::string(lines));
  }
  // Writes the queue in the order given, one entry to a line, as the server would publish it. An
  // empty list leaves an empty file, which is a different case from a missing one.
  void publish(const std::vector<std::string>& entries) const {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    spool.write("content.log", text);
  }
  // A just written status.log is what makes the server count as running; no process is started.
  // The state is normal with no current job.
  void server_running() const {
    spool.write("status.log", status_file_text({ServerState::normal, "", 0}));
  }
  // Makes the plot file and the .job file beside it, whose name has the part from the last dot
  // replaced: T1.PLT gets T1.job. The content is of no interest, but the size is: with
  // PLOTBYTES=100 and PLOTSECONDS=1, 1000 bytes are estimated at 10 seconds.
  void job(std::string_view entry, std::size_t bytes, std::string_view data) const {
    spool.write(entry, std::string(bytes, 'x'));
    std::string name(entry.substr(0, entry.rfind('.')));
    spool.write(name + ".job", "[DATA]\n" + std::string(data));
  }
  // A missing changes.log reads as empty text, so "no request was sent" can be compared like the
  // other outcomes. Tests that care about the file's absence ask spool.exists instead.
  std::string changes() const {
    return spool.exists("changes.log") ? spool.read("changes.log") : "";
  }

  test::TempDir spool;
};

// --- status -------------------------------------------------------------------------------

// The lines of `status` for a server without plotting and an empty queue.
std::string status_lines(std::string_view server, std::string_view job = "-",
                         std::string_view remaining = "-") {
  // Fits when no queue is published and ACTIVE is not set, since those lines are fixed here.
  return "server:      " + std::string(server) +
         "\nplotting:    off\ncurrent job: " + std::string(job) +
         "\nremaining:   " + std::string(remaining) + "\nqueue:       empty\ntotal:       -\n";
}

TEST_F(KwartctlTest, StatusShowsStateJobAndRemainingTime) {
  struct Row {
    std::string_view name;
    std::optional<std::string_view> file;
    int code;
    std::string_view server;
    std::string_view job;
    std::string_view remaining;
  };
  // The files are spelled out byte by byte to pin the format: state, job and seconds left, a line
  // for each. 309 seconds show as 5:09 and 3600 as 1:00:00. With -75 the time left is 0:00 and the
  // overrun of 1:15 stands in brackets. Trailing blanks and carriage returns must not reach the
  // output.
  static constexpr std::array rows = {
      Row{"idle", "    0\n \n                   0\n", 0, "normal", "-", "-"},
      Row{"plotting", "    0\nT1.PLT\n                 309\n", 0, "normal", "T1.PLT", "5:09"},
      Row{"stopped", "    1\n \n                   0\n", 0, "stopped after a failure", "-", "-"},
      Row{"retrying without status.ini", "    2\nT2.PLT\n                3600\n", 0,
          "retrying after a failure", "T2.PLT", "1:00:00"},
      Row{"overdue", "    3\nT3.PLT  \r\n                 -75\r\n", 0, "overdue", "T3.PLT",
          "0:00  (1:15)"},
      Row{"unknown state counts as normal", "    9\n \n                   0\n", 0, "normal", "-",
          "-"},
      Row{"not running", std::nullopt, 3, "not running", "-", "-"},
      Row{"caught half written", "    0\nT1.PLT\n", 1, "", "", ""},
      Row{"garbage", "abc\nT1.PLT\nxyz\n", 1, "", "", ""},
  };
  // status.log is removed ahead of every row, because the "not running" row writes none and would
  // otherwise find the one from the row before.
  for (const auto& [name, file, code, server, job, remaining] : rows) {
    ::unlink(spool.file("status.log").c_str());
    if (file) spool.write("status.log", *file);
    const Result r = run({"status"});
    EXPECT_EQ(r.code, code) << name;
    // An unreadable status gives exit code 1 and nothing on standard output; the message naming
    // the file goes to the error stream. "Not running" is code 3 and still prints the full set of
    // lines.
    EXPECT_EQ(r.out, code == 1 ? std::string() : status_lines(server, job, remaining)) << name;
    if (code == 1) {
      EXPECT_NE(r.err.find("status.log"), std::string::npos) << name;
    }
  }
}

TEST_F(KwartctlTest, StatusAsJson) {
  spool.write("status.log", status_file_text({ServerState::overdue, "T1.PLT", -75}));
  Result r = run({"status", "--json"});
  ASSERT_EQ(r.code, 0);
  std::optional<Json> json = parse_json(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_TRUE((*json)["running"].boolean);
  EXPECT_EQ((*json)["state"].number, 3);
  EXPECT_EQ((*json)["server"].string, "overdue");
  EXPECT_EQ((*json)["current_job"].string, "T1.PLT");
  EXPECT_EQ((*json)["remaining_seconds"].number, -75);
  EXPECT_EQ((*json)["remaining"].string, "0:00  (1:15)");

  spool.write("status.log", status_file_text({ServerState::normal, "", 0}));
  // Here the option stands before the command and above it stands behind; both orders are
  // accepted.
  json = parse_json(run({"--json", "status"}).out);
  ASSERT_TRUE(json);
  // With no job, the members are null and not "" or 0, so a script can tell an idle server from a
  // job with no time left.
  EXPECT_TRUE((*json)["current_job"].is_null());
  EXPECT_TRUE((*json)["remaining_seconds"].is_null());

  ::unlink(spool.file("status.log").c_str());
  r = run({"status", "--json"});
  // The exit code tells that no server runs, yet a complete JSON document is printed for it.
  EXPECT_EQ(r.code, 3);
  json = parse_json(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_FALSE((*json)["running"].boolean);
}

// status.log is rewritten every poll tick: one older than three poll periods and a few
// seconds comes from a server that is gone or hung.
TEST_F(KwartctlTest, StatusOfAServerThatStoppedRewritingItsFileIsNotResponding) {
  struct Row {
    std::string_view name;
    std::string_view settings;
    long long age_seconds;
    bool responding;
  };
  // With PLOTTIMER=60 three periods are 180 seconds, so 150 passes and 200 does not. A period of 0
  // is taken as 1, making three periods 3 seconds; as 9 must fail, the grace has to be under 6. A
  // negative age puts the file's time in the future, which counts as fresh.
  static constexpr std::array rows = {
      Row{"just written", "", 0, true},
      Row{"three default periods and the grace", "", 35, true},
      Row{"older than that", "", 40, false},
      Row{"killed an hour ago", "", 3600, false},
      Row{"a slow poll period gives more time", "PLOTTIMER=60\n", 150, true},
      Row{"but not for ever", "PLOTTIMER=60\n", 200, false},
      Row{"a zero period counts as one second", "PLOTTIMER=0\n", 9, false},
      Row{"written by a clock ahead of ours", "", -600, true},
  };
  for (const auto& [name, settings, age, responding] : rows) {
    write_settings(settings);
    spool.write("status.log", status_file_text({ServerState::normal, "T1.PLT", 90}));
    // The time is set after the write, since writing the file would set it to now again.
    spool.set_mtime_epoch("status.log", static_cast<long long>(::time(nullptr)) - age);

    Result r = run({"status"});
    EXPECT_EQ(r.code, responding ? 0 : 3) << name;
    const std::string first = r.out.substr(0, r.out.find('\n'));
    if (responding) {
      EXPECT_EQ(first, "server:      normal") << name;
      EXPECT_NE(r.out.find("current job: T1.PLT\n"), std::string::npos) << name;
    } else {
      // rfind from position 0 is a test for a prefix. The text is compared just up to the age,
      // because that depends on how long the test has been running.
      EXPECT_EQ(first.rfind("server:      not responding (status.log not rewritten for ", 0), 0u)
          << name << ": " << first;
      // What the dead server was doing is no current job.
      EXPECT_NE(r.out.find("current job: -\nremaining:   -\n"), std::string::npos) << name;
    }

    std::optional<Json> json = parse_json(run({"status", "--json"}).out);
    ASSERT_TRUE(json) << name;
    EXPECT_EQ((*json)["server_running"].boolean, responding) << name;
    EXPECT_EQ((*json)["server"].string, responding ? "normal" : "not responding") << name;

    // The queue command judges the server by the same age: it gives the same exit code and warns
    // on the error stream exactly when the server is not responding.
    r = run({"queue"});
    EXPECT_EQ(r.code, responding ? 0 : 3) << name;
    EXPECT_EQ(r.err.find("does not respond") != std::string::npos, !responding) << name;
  }
}

// The two jobs have 1200 bytes together, which at 100 bytes a second is 0:12, and 2500 + 1250 mm
// of paper are 3.75 m. The stop marker is counted apart from the jobs, and T0.PLT, being plotted
// already, is in neither the count nor the totals.
TEST_F(KwartctlTest, StatusShowsPlottingRetriesQueueAndTotals) {
  write_settings("ACTIVE=1\nPLOTBYTES=100\nPLOTSECONDS=1\n");
  job("T1.PLT", 1000, "PAPERLENGTH=2500\n");
  job("T2.PLT", 200, "PAPERLENGTH=1250\n");
  publish({"T1.PLT", "--------- Stop", "T2.PLT"});
  spool.write("status.log", status_file_text({ServerState::retrying, "T0.PLT", 30}));
  // The details file holds the retries made and their limit, in this order; status.log alone could
  // say only that the server is retrying.
  spool.write("status.ini", status_details_text({3, 10}));

  Result r = run({"status"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "server:      retrying 3 of 10\n"
            "plotting:    on\n"
            "current job: T0.PLT\n"
            "remaining:   0:30\n"
            "queue:       2 jobs, 1 stop\n"
            "total:       0:12, 3.75 m\n");

  std::optional<Json> json = parse_json(run({"status", "--json"}).out);
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["plotting_active"].boolean);
  EXPECT_EQ((*json)["server"].string, "retrying");
  EXPECT_EQ((*json)["retry_count"].number, 3);
  EXPECT_EQ((*json)["retry_limit"].number, 10);
  EXPECT_EQ((*json)["queue_length"].number, 2);
  EXPECT_EQ((*json)["stop_markers"].number, 1);
  // The totals under the same names as in queue --json.
  const std::optional<Json> queue = parse_json(run({"queue", "--json"}).out);
  ASSERT_TRUE(queue);
  for (std::string_view key : {"size", "paper_length_m", "estimate_seconds"}) {
    EXPECT_EQ((*json)["total"][key].number, (*queue)["total"][key].number) << key;
  }
  EXPECT_EQ((*json)["total"]["estimate"].string, "0:12");

  // Plotting switched off (by "off" or a stop marker) is said so; endless retries have no
  // limit.
  write_settings("ACTIVE=0\n");
  // A limit of 0 means retries without end. The text says so in words and the JSON gives null, so
  // that 0 is not mistaken for "no retries allowed".
  spool.write("status.ini", status_details_text({12, 0}));
  r = run({"status"});
  EXPECT_NE(r.out.find("server:      retrying 12 (no limit)\nplotting:    off\n"),
            std::string::npos)
      << r.out;
  json = parse_json(run({"status", "--json"}).out);
  ASSERT_TRUE(json);
  EXPECT_FALSE((*json)["plotting_active"].boolean);
  EXPECT_TRUE((*json)["retry_limit"].is_null());

  // The tenth retry failed too: the server has given up.
  spool.write("status.log", status_file_text({ServerState::stopped, "", 0}));
  // With the server stopped, a count that has reached the limit means that it gave up. The second
  // pair, 0 of 10, is a stop without retries, and the message must then not mention any.
  spool.write("status.ini", status_details_text({10, 10}));
  r = run({"status"});
  EXPECT_EQ(r.out.rfind("server:      stopped after a failure (gave up after 10 retries)\n", 0), 0u)
      << r.out;
  spool.write("status.ini", status_details_text({0, 10}));
  r = run({"status"});
  EXPECT_EQ(r.out.rfind("server:      stopped after a failure\n", 0), 0u) << r.out;
}

TEST_F(KwartctlTest, AContentFileThatCannotBeReadIsAFailureNotAnEmptyQueue) {
  server_running();
  // A directory under this name exists but cannot be read as a file. Unlike taking away read
  // permission, this also works when the tests run as root.
  ASSERT_EQ(::mkdir(spool.file("content.log").c_str(), 0755), 0);
  for (std::string_view command : {"queue", "status"}) {
    const Result r = run({std::string(command)});
    EXPECT_EQ(r.code, 1) << command;
    EXPECT_EQ(r.out.find("queue is empty"), std::string::npos) << command;
    EXPECT_NE(r.err.find("content.log"), std::string::npos) << command << ": " << r.err;
  }
}

// --- queue --------------------------------------------------------------------------------

TEST_F(KwartctlTest, QueueListsEntriesWithCreatorLengthTimeAndTotals) {
  // ACTIVE is not set, so plotting is off and the listing below has no clock times behind the
  // durations.
  write_settings("PLOTBYTES=100\nPLOTSECONDS=1\n");
  job("T1.PLT", 1000, "USER=meier\nPAPERLENGTH=2500\n");
  job("LONGNAME.PLT", 50000, "USER=schulze-wagner\n");
  job("T3.PLT", 100, "PAPERLENGTH=1250\n");
  // The third entry is published in lower case while its files are in upper case, so finding its
  // user and size shows that case is ignored. GONE.PLT has no files at all and must still be
  // listed.
  publish({"T1.PLT", "--------- Stop", "longname.plt", "T3.PLT", "GONE.PLT"});
  server_running();

  const Result r = run({"queue"});
  EXPECT_EQ(r.code, 0) << r.err;
  // 50000 bytes at 100 a second are 500 seconds, or 8:20. The total adds 10 + 500 + 1 + 0 = 511
  // seconds, or 8:31, and 2.50 + 1.25 m; a job without PAPERLENGTH leaves its length blank. The
  // marker takes a position number but has no figures.
  EXPECT_EQ(r.out,
            "pos  entry         user             length      time\n"
            "  1  T1.PLT        meier            2.50 m      0:10\n"
            "  2  --------- Stop\n"
            "  3  longname.plt  schulze-wagner               8:20\n"
            "  4  T3.PLT                         1.25 m      0:01\n"
            "  5  GONE.PLT                                   0:00\n"
            "total                               3.75 m      8:31\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(KwartctlTest, QueueWithoutServerShowsTheLastPublishedQueue) {
  publish({"T1.PLT"});
  Result r = run({"queue"});
  // Code 3 and the warning tell that no server runs, while the queue is still printed from the
  // file it left.
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("\n  1  T1.PLT"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("no server"), std::string::npos);

  ::unlink(spool.file("content.log").c_str());
  // Now the other way round: a running server and no content.log. A missing file is an empty queue
  // and a success, in contrast to one that exists but cannot be read.
  server_running();
  r = run({"queue"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "queue is empty\n");
  std::optional<Json> json = parse_json(run({"queue", "--json"}).out);
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["entries"].items.empty());
  EXPECT_TRUE((*json)["total"].is_null());
}

TEST_F(KwartctlTest, QueueAsJson) {
  write_settings("PLOTBYTES=100\nPLOTSECONDS=1\n");
  job("T1.PLT", 1000, "USER=meier\nPAPERLENGTH=2500\n");
  job("M\xFC"
      "LLER.PLT",
      200, "USER=J\xFCrgen \"JJ\"\n");
  publish({"T1.PLT", "--------- Stop",
           "M\xFC"
           "LLER.PLT"});
  server_running();

  const Result r = run({"--json", "queue"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::optional<Json> json = parse_json(r.out);
  ASSERT_TRUE(json) << r.out;
  EXPECT_TRUE((*json)["server_running"].boolean);
  // Refers into the parsed document, so json must not be assigned again while entries is in use.
  const Json& entries = (*json)["entries"];
  ASSERT_EQ(entries.items.size(), 3u);
  EXPECT_EQ(entries[0]["position"].number, 1);
  EXPECT_EQ(entries[0]["name"].string, "T1.PLT");
  EXPECT_EQ(entries[0]["user"].string, "meier");
  EXPECT_EQ(entries[0]["size"].number, 1000);
  // Compared as float, with a tolerance of a few units in the last place, because the metres are
  // derived from 2500 mm and printed as decimal text.
  EXPECT_FLOAT_EQ(static_cast<float>(entries[0]["paper_length_m"].number), 2.5f);
  EXPECT_EQ(entries[0]["estimate_seconds"].number, 10);
  EXPECT_TRUE(entries[1]["stop_marker"].boolean);
  // Code page 1252 names and texts come out as UTF-8.
  EXPECT_EQ(entries[2]["name"].string, "M\xC3\xBCLLER.PLT");
  // The quotes in the name check escaping too: they must be escaped in the output for the reader
  // to accept the document and give them back.
  EXPECT_EQ(entries[2]["user"].string, "J\xC3\xBCrgen \"JJ\"");
  EXPECT_TRUE(entries[2]["paper_length_m"].is_null());
  // 1000 + 200 bytes; at 100 bytes a second that is 12 seconds. The stop marker adds nothing.
  EXPECT_EQ((*json)["total"]["size"].number, 1200);
  EXPECT_EQ((*json)["total"]["estimate_seconds"].number, 12);
  EXPECT_EQ((*json)["total"]["estimate"].string, "0:12");
}

// The terminal column (0-based, in characters of UTF-8 text) where `needle` starts in `line`.
std::size_t display_column(std::string_view line, std::string_view needle) {
  // find works in bytes, so its result has to be converted before it can be compared between lines
  // with different numbers of umlauts.
  const std::size_t at = line.find(needle);
  if (at == std::string_view::npos) return std::string_view::npos;
  // In UTF-8 the bytes after the first of a character have the form 10xxxxxx; leaving them out
  // counts characters. In "J\xC3\xA4ger x" the x is at byte 7 but in column 6. One character is
  // taken as one column, which holds for the Latin letters used here.
  return static_cast<std::size_t>(std::count_if(line.begin(), line.begin() + at, [](char ch) {
    return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
  }));
}

// A newline at the end closes the last line and does not start another, empty one: "a\nb\n" and
// "a\nb" both give two lines. An empty text gives none.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

TEST_F(KwartctlTest, QueueColumnsAlignByDisplayWidthUnderAHeader) {
  struct Row {
    std::string_view name;
    std::string_view entry;  // bytes as the workstation wrote them
    std::string_view user;
    std::string_view shown_entry;  // as the terminal gets it
    std::string_view shown_user;
  };
  // The same name is given once as UTF-8 and once in code page 1252, and both must be shown alike.
  // The byte 0xE4 would open a three-byte sequence in UTF-8, but the R behind it cannot continue
  // one, so the text is not UTF-8 and needs converting.
  static constexpr std::array rows = {
      Row{"UTF-8 umlaut", "M\xC3\xA4RZ.PLT", "J\xC3\xA4ger", "M\xC3\xA4RZ.PLT", "J\xC3\xA4ger"},
      Row{"UTF-8 Slovak", "\xC5\xA0T\xC3\x9DL.PLT", "Ko\xC5\xA1\xC3\xBD", "\xC5\xA0T\xC3\x9DL.PLT",
          "Ko\xC5\xA1\xC3\xBD"},
      Row{"code page 1252", "M\xE4RZ.PLT", "J\xE4ger", "M\xC3\xA4RZ.PLT", "J\xC3\xA4ger"},
      Row{"plain", "PLAIN.PLT", "meier", "PLAIN.PLT", "meier"},
  };
  write_settings("PLOTBYTES=100\nPLOTSECONDS=1\n");
  server_running();
  for (const Row& row : rows) {
    job(row.entry, 1000, "USER=" + std::string(row.user) + "\nPAPERLENGTH=2500\n");
    job("LONGER_NAME.PLT", 500, "USER=schulze\nPAPERLENGTH=1000\n");
    publish({std::string(row.entry), "LONGER_NAME.PLT"});
    const Result r = run({"queue"});
    ASSERT_EQ(r.code, 0) << row.name << ": " << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    // The header, two entries and the total. The lines are addressed by index below, hence the
    // ASSERT.
    ASSERT_EQ(lines.size(), 4u) << row.name << ":\n" << r.out;
    EXPECT_EQ(lines[0], "pos  entry            user      length      time") << row.name;
    EXPECT_NE(lines[1].find(row.shown_entry), std::string::npos) << row.name << ": " << lines[1];
    // user, length and time stand in the header's columns on every line.
    EXPECT_EQ(display_column(lines[1], "2.50 m"), display_column(lines[2], "1.00 m")) << row.name;
    // The times are set to the right, but "0:10" is as wide as the word "time", so their starting
    // columns can be compared. The same goes for the lengths, which are all six characters wide.
    EXPECT_EQ(display_column(lines[1], "0:10"), display_column(lines[0], "time")) << row.name;
    EXPECT_EQ(display_column(lines[2], "schulze"), display_column(lines[0], "user")) << row.name;
    EXPECT_EQ(display_column(lines[1], row.shown_user), display_column(lines[0], "user"))
        << row.name;
    EXPECT_EQ(display_column(lines[3], "3.50 m"), display_column(lines[1], "2.50 m")) << row.name;
  }
}

TEST_F(KwartctlTest, QueueShowsTheJobBeingPlottedFirst) {
  struct Row {
    std::string_view name;
    std::string_view status;  // status.log
    std::string_view settings;
    std::string_view first_after_header;  // the line after the header, up to the time
  };
  // Row holds views, so these texts need names of their own that outlive the table. They are made
  // at run time, which is also why the table here is not constexpr.
  const std::string plotting = status_file_text({ServerState::normal, "CUR.PLT", 30});
  const std::string unknown = status_file_text({ServerState::normal, "CUR.PLT", 0});
  const std::string idle = status_file_text({ServerState::normal, "", 0});
  job("T1.PLT", 1000, "USER=meier\n");
  publish({"T1.PLT"});
  // With no statistics, 0 seconds left means unknown and is shown as "?". In the last row there is
  // no current job, and the first queue entry follows the header directly.
  const std::array rows = {
      Row{"plotting with statistics", plotting, "ACTIVE=1\nPLOTBYTES=100\nPLOTSECONDS=1\n",
          "plotting  CUR.PLT                      0:30  now - "},
      Row{"without statistics", unknown, "ACTIVE=1\n",
          "plotting  CUR.PLT                         ?"},
      Row{"nothing being plotted", idle, "ACTIVE=1\nPLOTBYTES=100\nPLOTSECONDS=1\n",
          "  1  T1.PLT  meier               0:10  "},
  };
  for (const Row& row : rows) {
    spool.write("status.log", std::string(row.status));
    write_settings(row.settings);
    const Result r = run({"queue"});
    ASSERT_EQ(r.code, 0) << row.name << ": " << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_GE(lines.size(), 3u) << row.name << ":\n" << r.out;
    EXPECT_EQ(lines[0].rfind("pos", 0), 0u) << row.name << ":\n" << r.out;
    // Only the beginning is compared, since the clock times behind it change with the time of the
    // run.
    EXPECT_EQ(lines[1].rfind(row.first_after_header, 0), 0u) << row.name << ":\n" << r.out;
  }
  // Even with an empty queue the job being plotted is shown.
  spool.write("status.log", plotting);
  // An empty content.log, so the current job is the one thing left to show; the command must not
  // stop at "queue is empty".
  publish({});
  const Result r = run({"queue"});
  EXPECT_NE(r.out.find("plotting  CUR.PLT"), std::string::npos) << r.out;
}

TEST_F(KwartctlTest, StatusAndQueueJsonNameSharedFactsAlike) {
  job("T1.PLT", 1000, "USER=meier\n");
  job("T2.PLT", 1000, "USER=meier\n");
  publish({"T1.PLT", "--------- Stop", "T2.PLT"});
  write_settings("PLOTBYTES=100\nPLOTSECONDS=1\n");
  server_running();
  std::optional<Json> status = parse_json(run({"--json", "status"}).out);
  std::optional<Json> queue = parse_json(run({"--json", "queue"}).out);
  ASSERT_TRUE(status && queue);
  for (std::string_view key : {"running", "server_running"}) {
    EXPECT_TRUE((*queue)[key].boolean) << key;
    EXPECT_EQ((*queue)[key].boolean, (*status)[key].boolean) << key;
  }
  for (std::string_view key : {"queue_length", "stop_markers"}) {
    // The kind is checked as well, because a member that is missing would read as the number 0.
    EXPECT_EQ((*queue)[key].kind, Json::Kind::number) << key;
    EXPECT_EQ((*queue)[key].number, (*status)[key].number) << key;
  }
  EXPECT_EQ((*queue)["queue_length"].number, 2);
  EXPECT_EQ((*queue)["stop_markers"].number, 1);
  EXPECT_EQ((*queue)["total"]["estimate_seconds"].number,
            (*status)["total"]["estimate_seconds"].number);
}

// --- requests -----------------------------------------------------------------------------

TEST_F(KwartctlTest, RequestsAreAppendedForEntriesOfThePublishedQueue) {
  struct Row {
    std::string_view name;
    // A fixed-size array keeps the table constexpr. Slots that are not filled are empty views and
    // are left out when the arguments are put together.
    std::array<std::string_view, 3> args;
    std::string_view line;
    std::string_view message;  // what happened, in words
  };
  // The marker begins with dashes and would be read as an option; "--" ends the options so that it
  // can be named.
  static constexpr std::array rows = {
      Row{"up", {"up", "T2.PLT"}, "UP  T2.PLT\n", "requested: move T2.PLT up\n"},
      Row{"down", {"down", "T1.PLT"}, "DWN T1.PLT\n", "requested: move T1.PLT down\n"},
      Row{"top", {"top", "T2.PLT"}, "TOP T2.PLT\n", "requested: move T2.PLT to the head\n"},
      Row{"pause", {"pause", "T1.PLT"}, "BRK T1.PLT\n", "requested: stop before T1.PLT\n"},
      // The entry as the server published it, found without regard to case.
      Row{"other case", {"top", "t2.plt"}, "TOP T2.PLT\n", "requested: move T2.PLT to the head\n"},
      Row{"stop marker after --",
          {"up", "--", "--------- Stop"},
          "UP  --------- Stop\n",
          "requested: move --------- Stop up\n"},
      Row{"on", {"on"}, "AT1 \n", "requested: plotting on\n"},
      Row{"off", {"off"}, "AT0 \n", "requested: plotting off\n"},
  };
  publish({"T1.PLT", "T2.PLT", "--------- Stop"});
  server_running();
  // The file is removed for each row, since requests are appended and the comparison is with one
  // line.
  for (const auto& [name, args, line, message] : rows) {
    ::unlink(spool.file("changes.log").c_str());
    std::vector<std::string> words;
    for (std::string_view arg : args) {
      if (!arg.empty()) words.emplace_back(arg);
    }
    const Result r = run(words);
    EXPECT_EQ(r.code, 0) << name << ": " << r.err;
    EXPECT_EQ(changes(), line) << name;
    EXPECT_EQ(r.out, message) << name;
    EXPECT_EQ(r.err, "") << name;
  }

  // Requests follow each other in the file.
  ::unlink(spool.file("changes.log").c_str());
  // Two runs without removing the file between them: the second must add to it and keep the order,
  // as the order of requests matters to the result.
  run({"off"});
  run({"top", "T2.PLT"});
  EXPECT_EQ(changes(), "AT0 \nTOP T2.PLT\n");
}

TEST_F(KwartctlTest, RequestWithoutServerIsSentWithAWarning) {
  publish({"T1.PLT"});
  // Sending succeeds with code 0, because the request waits in the file; the warning tells that
  // nobody is reading it yet. The published queue shows that the directory has been in use, so no
  // --force is needed.
  const Result r = run({"top", "T1.PLT"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(changes(), "TOP T1.PLT\n");
  EXPECT_NE(r.err.find("no server"), std::string::npos);
}

TEST_F(KwartctlTest, BadRequestsAndArgumentsAreRefusedWithTheirExitCode) {
  struct Row {
    std::string_view name;
    std::array<std::string_view, 3> args;
    int code;
  };
  // Published like a normal entry, so that its length is what gets it refused and not its absence
  // from the queue.
  const std::string too_long(253, 'L');
  publish({"T1.PLT", too_long});
  server_running();
  // Code 2 is for a command line that is wrong in itself, code 1 for a proper request that cannot
  // be carried out. "@long" is replaced by the name above, which is made at run time and so cannot
  // stand in a constexpr table.
  static constexpr std::array rows = {
      Row{"entry not published", {"up", "T9.PLT"}, 1},
      Row{"delete of an entry not published", {"delete", "-y", "T9.PLT"}, 1},
      Row{"entry too long for a request", {"top", "@long"}, 1},
      Row{"missing entry", {"up"}, 2},
      Row{"two entries", {"up", "T1.PLT", "T2.PLT"}, 2},
      Row{"operand to status", {"status", "now"}, 2},
      Row{"operand to on", {"on", "T1.PLT"}, 2},
      Row{"unknown command", {"plot", "T1.PLT"}, 2},
      Row{"unknown option", {"--fast", "up", "T1.PLT"}, 2},
      Row{"entry looks like an option", {"up", "--------- Stop"}, 2},
      Row{"analyse without files", {"analyse"}, 2},
      Row{"no command", {}, 2},
  };
  for (const auto& [name, args, code] : rows) {
    std::vector<std::string> words;
    for (std::string_view arg : args) {
      if (arg == "@long") {
        words.push_back(too_long);
      } else if (!arg.empty()) {
        words.emplace_back(arg);
      }
    }
    const Result r = run(words);
    EXPECT_EQ(r.code, code) << name;
    EXPECT_NE(r.err, "") << name;
    // Asks for the file itself, because changes() would not tell an empty changes.log from none.
    EXPECT_FALSE(spool.exists("changes.log")) << name;
  }

  // run() would put a good directory in front, so these two pass their own: one that does not
  // exist, and a -C with no value behind it.
  EXPECT_EQ(run_bare({"-C", spool.file("missing"), "status"}).code, 2);
  EXPECT_EQ(run_bare({"status", "-C"}).code, 2);
}

TEST_F(KwartctlTest, RequestsToADirectoryNoServerEverUsedNeedForce) {
  struct Row {
    std::string_view name;
    std::string_view present;  // a file that a server leaves, or none
    bool force;
    int code;
    std::string_view changes;
  };
  static constexpr std::array rows = {
      Row{"never served", "", false, 1, ""},
      Row{"never served, forced", "", true, 0, "AT1 \n"},
      Row{"settings there", "kwart.ini", false, 0, "AT1 \n"},
      Row{"status there", "status.log", false, 0, "AT1 \n"},
      Row{"queue there", "content.log", false, 0, "AT1 \n"},
  };
  // A new directory for each row, as a file left by one row would count as the trace of a server
  // in the next.
  for (const Row& row : rows) {
    test::TempDir dir;
    // An empty file is enough: what counts is that it is there and not what it says.
    if (!row.present.empty()) dir.write(row.present, "");
    std::vector<std::string> args = {"-C", dir.path()};
    if (row.force) args.emplace_back("--force");
    args.emplace_back("on");
    const Result r = run_bare(args);
    EXPECT_EQ(r.code, row.code) << row.name << ": " << r.err;
    EXPECT_EQ(dir.exists("changes.log") ? dir.read("changes.log") : "", row.changes) << row.name;
    if (row.code != 0) {
      EXPECT_NE(r.err.find("no server has ever run"), std::string::npos) << row.name << r.err;
      EXPECT_NE(r.err.find("--force"), std::string::npos) << row.name << r.err;
      EXPECT_EQ(r.out, "") << row.name;
    }
  }
  // Entry commands are refused the same way before the entry is looked for.
  test::TempDir dir;
  // There is no published queue here either. The message must be the one about --force, which
  // shows that the directory is checked before the entry is looked up.
  const Result r = run_bare({"-C", dir.path(), "up", "T1.PLT"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
}

// --- delete -------------------------------------------------------------------------------

TEST_F(KwartctlTest, DeleteWithYesSendsTheRequestAndDeletesTheFiles) {
  // Y stands for a plot in several parts: the entry names the first, and the other numbered files
  // and the .job file belong to it. The T1 files are there to show that nothing else is removed.
  for (std::string_view name : {"Y.001", "Y.002", "Y.100", "Y.job", "T1.PLT", "T1.job"}) {
    spool.write(name, "x");
  }
  publish({"Y.001", "T1.PLT", "--------- Stop"});
  server_running();

  // Given in lower case, while the request and the messages use the name as published.
  Result r = run({"delete", "-y", "y.001"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(changes(), "DEL Y.001\n");
  EXPECT_EQ(r.out, "requested: delete Y.001\ndeleted: Y.001\n");
  for (std::string_view gone : {"Y.001", "Y.002", "Y.100", "Y.job"}) {
    EXPECT_FALSE(spool.exists(gone)) << gone;
  }
  EXPECT_TRUE(spool.exists("T1.PLT"));

  // A stop marker has no files, so just the request is sent. It is appended to the one from the
  // first run.
  r = run({"--yes", "delete", "--", "--------- Stop"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(changes(), "DEL Y.001\nDEL --------- Stop\n");
  EXPECT_TRUE(spool.exists("T1.PLT"));
  EXPECT_TRUE(spool.exists("T1.job"));
}

TEST_F(KwartctlTest, DeleteAsksOnATerminal) {
  struct Row {
    std::string_view name;
    std::optional<std::string_view> answer;  // nullopt: not a terminal
    int code;
    bool deleted;
  };
  // Case and blanks around the answer do not matter. Anything but a yes, the end of input
  // included, leaves the job alone and is no error. With nobody to ask and no -y the command
  // refuses with code 2 instead of taking consent for granted.
  static constexpr std::array rows = {
      Row{"yes", "y\n", 0, true},        Row{"German yes", " Ja \n", 0, true},
      Row{"no", "n\n", 0, false},        Row{"just enter", "\n", 0, false},
      Row{"end of input", "", 0, false}, Row{"no terminal and no -y", std::nullopt, 2, false},
  };
  server_running();
  for (const auto& [name, answer, code, deleted] : rows) {
    // Made again for each row, because a row that answered yes has deleted them.
    job("T1.PLT", 10, "");
    publish({"T1.PLT"});
    ::unlink(spool.file("changes.log").c_str());
    std::optional<std::string> input;
    if (answer) input = std::string(*answer);
    const Result r = run({"delete", "T1.PLT"}, input);
    EXPECT_EQ(r.code, code) << name;
    EXPECT_EQ(spool.exists("T1.PLT"), !deleted) << name;
    EXPECT_EQ(spool.exists("T1.job"), !deleted) << name;
    EXPECT_EQ(changes(), deleted ? "DEL T1.PLT\n" : "") << name;
    // The question goes to the error stream, so standard output holds nothing but results.
    if (answer) {
      EXPECT_NE(r.err.find("[y/N]"), std::string::npos) << name;
    }
  }
}

TEST_F(KwartctlTest, DeleteLooksTheEntryUpAgainAfterTheQuestion) {
  job("T1.PLT", 10, "");
  publish({"T1.PLT", "T2.PLT"});
  server_running();
  // The server takes the job while the question is open.
  const Result r = run({"delete", "T1.PLT"}, "y\n", [this] { publish({"T2.PLT"}); });
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(spool.exists("T1.PLT"));
  EXPECT_FALSE(spool.exists("changes.log"));
  EXPECT_NE(r.err.find("no longer"), std::string::npos);
}

// --- analyse ------------------------------------------------------------------------------

// The lines that do not begin with a blank.
std::string unindented_lines(std::string_view text) {
  std::string lines;
  while (!text.empty()) {
    // Finds the last character of the line, newline included. The text is not empty here, so
    // size() - 1 is valid and serves a last line without a newline. " b\nc" after "a\n" gives
    // "a\nc" in all.
    const std::size_t end = std::min(text.find('\n'), text.size() - 1);
    if (text.front() != ' ') lines += text.substr(0, end + 1);
    text.remove_prefix(end + 1);
  }
  return lines;
}

TEST_F(KwartctlTest, AnalysePrintsThePlotLogFiguresAndTheEstimate) {
  // One byte a second, so the estimate in seconds is the file size: 33 bytes for A.PLT and 21 for
  // B.HPG, shown as 0:33 and 0:21.
  write_settings("PLOTBYTES=1\nPLOTSECONDS=1\n");
  // 4000 plotter units are 100 mm, drawn down once and travelled up once; two pens.
  const std::string plot = "IN;SP1;PU0,0;PD4000,0;PU0,0;SP2;\n";
  spool.write("A.PLT", plot);
  test::TempDir elsewhere;
  elsewhere.write("B.HPG", "IN;SP1;PD40000,0;PG;\n");

  // The first file is looked up in the spool without regard to case, the second is given by its
  // path outside it. Both are printed as typed, so "a.plt" stays in lower case. 40000 units are
  // 1.00 m, and PG is the one frame advance.
  Result r = run({"analyse", "a.plt", elsewhere.file("B.HPG")});
  EXPECT_EQ(r.code, 0) << r.err;
  // The interpreter's figures follow each file's line, indented; the lines stay as they were.
  EXPECT_EQ(unindented_lines(r.out),
            "a.plt, L=   0.10m, Lpu=   0.10m, SP=   2, FR= 0, Lpap=  0.10m)  0:33\n" +
                elsewhere.file("B.HPG") +
                ", L=   1.00m, Lpu=   0.00m, SP=   1, FR= 1, Lpap=  1.00m)  0:21\n");

  // The fields of the plot-log line in words below it.
  for (std::string_view words :
       {"  pen-down path (L):    0.10 m\n", "  pen-up path (Lpu):    0.10 m\n",
        "  pen selections (SP):  2\n", "  frame advances (FR):  0\n",
        "  paper length (Lpap):  0.10 m\n", "  estimated time:       0:33\n"}) {
    EXPECT_NE(r.out.find(words), std::string::npos) << words << r.out;
  }

  r = run({"--json", "analyse", "A.PLT"});
  ASSERT_EQ(r.code, 0);
  std::optional<Json> json = parse_json(r.out);
  ASSERT_TRUE(json) << r.out;
  // The JSON form is an array with an element for each file, even when a single one is given.
  const Json& a = (*json)[0];
  EXPECT_EQ(a["file"].string, "A.PLT");
  EXPECT_EQ(a["pen_down_mm"].number, 100.0);
  EXPECT_EQ(a["pen_up_mm"].number, 100.0);
  EXPECT_EQ(a["pen_selections"].number, 2);
  EXPECT_EQ(a["frame_advances"].number, 0);
  EXPECT_EQ(a["paper_mm"].number, 100.0);
  EXPECT_EQ(a["size"].number, static_cast<double>(plot.size()));
  EXPECT_EQ(a["estimate_seconds"].number, 33);
}

TEST_F(KwartctlTest, AnalyseReportsFilesItCannotMeasure) {
  spool.write("A.PLT", "IN;PD400,0;");
  ASSERT_EQ(::mkdir(spool.file("SUB.PLT").c_str(), 0755), 0);
  // The two bad names come first, so the line for A.PLT shows that a failure does not end the run.
  // The exit code is 1 even though one file could be measured.
  const Result r = run({"analyse", "MISSING.PLT", "SUB.PLT", "A.PLT"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("MISSING.PLT: cannot be opened"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("SUB.PLT: is not a plain file"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("A.PLT, L=", 0), 0u) << r.out;

  std::optional<Json> json = parse_json(run({"analyse", "--json", "MISSING.PLT"}).out);
  ASSERT_TRUE(json);
  // In JSON the failure is part of the file's element, with the same words as in the text message.
  EXPECT_EQ((*json)[0]["error"].string, "cannot be opened");
}

// --- clock times of the queue ---------------------------------------------------------------

// Seconds of "YYYY-MM-DDThh:mm:ss", the fields read as UTC: enough to take differences.
std::int64_t iso_seconds(const std::string& text) {
  // Text that does not have all six fields, the empty string of a null member included, gives -1.
  std::tm t{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6) {
    return -1;
  }
  // std::tm counts years from 1900 and months from 0.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<std::int64_t>(::timegm(&t));
}

// The current job has 30 seconds left, T1 takes 10 and T2 takes 5. So T1 starts at 30 from now, T2
// at 40, and the queue reaches the marker at 45. T3 stands behind the marker and has no times,
// since nobody knows when plotting will go on.
TEST_F(KwartctlTest, QueueTimesRunFromTheJobBeingPlottedToTheNextStop) {
  job("T1.PLT", 1000, "USER=meier\n");
  job("T2.PLT", 500, "USER=meier\n");
  job("T3.PLT", 100, "USER=meier\n");
  publish({"T1.PLT", "T2.PLT", "--------- Stop", "T3.PLT"});
  spool.write("status.log", status_file_text({ServerState::normal, "CUR.PLT", 30}));

  struct Row {
    std::string_view name;
    std::string_view settings;
    bool times;  // the first two entries have times
    bool known;  // with estimates
  };
  static constexpr std::array rows = {
      Row{"plotting", "ACTIVE=1\nPLOTBYTES=100\nPLOTSECONDS=1\n", true, true},
      Row{"plotting off", "ACTIVE=0\nPLOTBYTES=100\nPLOTSECONDS=1\n", false, true},
      Row{"no statistics", "ACTIVE=1\n", true, false},
  };
  for (const Row& row : rows) {
    write_settings(row.settings);
    // Taken before the run, so the start cannot be less than 30 seconds after it; the 2 seconds
    // above that allow for the clock moving on meanwhile.
    const std::int64_t now = iso_seconds(iso_local_time(local_time_of(std::time(nullptr))));
    const Result r = run({"queue", "--json"});
    ASSERT_EQ(r.code, 0) << row.name << r.err;
    std::optional<Json> json = parse_json(r.out);
    ASSERT_TRUE(json) << row.name << r.out;
    const Json& e = (*json)["entries"];
    ASSERT_EQ(e.items.size(), 4u) << row.name;
    EXPECT_TRUE(e[3]["start"].is_null()) << row.name << ": after the stop";
    EXPECT_TRUE(e[3]["end"].is_null()) << row.name;
    if (!row.times) {
      EXPECT_TRUE(e[0]["start"].is_null()) << row.name;
      continue;
    }
    const std::int64_t start = iso_seconds(e[0]["start"].string);
    EXPECT_GE(start - now, 30) << row.name;
    EXPECT_LE(start - now, 32) << row.name;
    // The start of T1 depends on the current job alone and is known. Its own length is not, so its
    // end and with it everything later is unknown.
    if (!row.known) {
      EXPECT_EQ(e[0]["estimate"].string, "?") << row.name;
      EXPECT_TRUE(e[0]["estimate_seconds"].is_null()) << row.name;
      EXPECT_TRUE(e[0]["end"].is_null()) << row.name;
      EXPECT_TRUE(e[1]["start"].is_null()) << row.name << ": unknown after an unknown end";
      EXPECT_EQ((*json)["total"]["estimate"].string, "?") << row.name;
      EXPECT_TRUE((*json)["total"]["end"].is_null()) << row.name;
      const Result text = run({"queue"});
      EXPECT_NE(text.out.find("      ?  "), std::string::npos) << row.name << text.out;
      continue;
    }
    EXPECT_EQ(iso_seconds(e[0]["end"].string) - start, 10) << row.name;
    EXPECT_EQ(e[1]["start"].string, e[0]["end"].string) << row.name;
    EXPECT_EQ(iso_seconds(e[1]["end"].string) - start, 15) << row.name;
    // The queue stops at the marker once T2 is plotted.
    EXPECT_EQ((*json)["total"]["end"].string, e[1]["end"].string) << row.name;
    EXPECT_TRUE((*json)["total"]["end_at_stop"].boolean) << row.name;
    // Each run counts from the second it runs in: the text is held against a JSON listing of
    // its own second, one that a listing taken after the text still agrees with.
    Result text;
    std::string same_second = r.out;
    for (int attempt = 0; attempt < 10; ++attempt) {
      text = run({"queue"});
      const Result after = run({"queue", "--json"});
      if (after.out == same_second) break;
      same_second = after.out;
    }
    const std::optional<Json> listed = parse_json(same_second);
    ASSERT_TRUE(listed) << row.name << same_second;
    const Json& t = (*listed)["entries"];
    // The first 11 characters are the date and the "T"; what is left is hh:mm:ss, as the text
    // listing shows it.
    EXPECT_NE(
        text.out.find(t[0]["start"].string.substr(11) + " - " + t[0]["end"].string.substr(11)),
        std::string::npos)
        << row.name << text.out;
    EXPECT_NE(text.out.find("ends " + t[1]["end"].string.substr(11) + " (at the stop)"),
              std::string::npos)
        << row.name << text.out;
  }
}

TEST_F(KwartctlTest, StatusWithoutStatisticsShowsAnUnknownTimeLeft) {
  spool.write("status.log", status_file_text({ServerState::normal, "T1.PLT", 0}));
  EXPECT_EQ(run({"status"}).out, status_lines("normal", "T1.PLT", "?"));
  // The unknown time is null as a number but "?" as text, so a script need not interpret the sign.
  std::optional<Json> json = parse_json(run({"status", "--json"}).out);
  ASSERT_TRUE(json);
  EXPECT_TRUE((*json)["remaining_seconds"].is_null());
  EXPECT_EQ((*json)["remaining"].string, "?");
  // With statistics a 0 is a job about to end.
  write_settings("PLOTBYTES=100\n");
  EXPECT_EQ(run({"status"}).out, status_lines("normal", "T1.PLT", "0:00"));
}

// --- history ------------------------------------------------------------------------------

HistoryEntry history_entry(std::string_view user, std::string_view start, PlotOutcome outcome,
                           double seconds, double paper_m) {
  // The end is set to the start: the hours in the sums come from seconds, not from the difference
  // of the two times.
  HistoryEntry e;
  e.entry = "A.PLT";
  e.user = std::string(user);
  e.start = std::string(start);
  e.end = std::string(start);
  e.outcome = outcome;
  e.seconds = seconds;
  e.paper_m = paper_m;
  return e;
}

TEST_F(KwartctlTest, HistorySumsPlotsPaperHoursAndFailures) {
  std::string lines;
  lines +=
      history_line(history_entry("meier", "2026-11-30T23:00:00", PlotOutcome::plotted, 1800, 1.5));
  lines +=
      history_line(history_entry("meier", "2026-12-01T08:00:00", PlotOutcome::plotted, 3600, 2.0));
  lines +=
      history_line(history_entry("schulze", "2026-12-01T09:00:00", PlotOutcome::failed, 60, 2.0));
  // The line is no complete JSON. It must be skipped and reported while the lines behind it still
  // count.
  lines += "{\"entry\":\"cut short";  // a line a full disk cut off
  lines += "\n";
  lines +=
      history_line(history_entry("schulze", "2026-12-02T09:00:00", PlotOutcome::plotted, 900, 0.5));
  lines +=
      history_line(history_entry("meier", "2026-12-02T10:00:00", PlotOutcome::given_up, 0, -1));
  lines +=
      history_line(history_entry("meier", "2026-12-02T11:00:00", PlotOutcome::cancelled, 5, 1));
  spool.write("history.jsonl", lines);

  Result r = run({"history"});
  EXPECT_EQ(r.code, 0);
  // Paper and hours count plotted jobs only: 1.5 + 2.0 + 0.5 = 4.00 m and 1800 + 3600 + 900 = 6300
  // seconds, or 1.75 hours. Failed and given up together are the 2 failures. The -1 m of the
  // given-up job must not lower the sum.
  EXPECT_EQ(r.out,
            "total  plots   paper m    hours  failures  cancelled\n"
            "total      3      4.00     1.75         2          1\n");
  EXPECT_NE(r.err.find("1 line of history.jsonl cannot be read"), std::string::npos) << r.err;

  r = run({"history", "--by", "user", "--csv"});
  // meier has 1800 + 3600 seconds, or 1.5 hours, and 3.5 m; schulze has 900 seconds, or 0.25
  // hours. The CSV has more decimals than the table and no total line.
  EXPECT_EQ(r.out,
            "user,plots,paper_m,hours,failures,cancelled\n"
            "meier,2,3.500,1.5000,1,1\n"
            "schulze,1,0.500,0.2500,1,0\n");

  // The day given is included. The November plot drops out, leaving 3600 + 900 = 4500 seconds, or
  // 1.25 hours, in a single group.
  r = run({"history", "--by", "month", "--since", "2026-12-01", "--json"});
  std::optional<Json> json = parse_json(r.out);
  ASSERT_TRUE(json) << r.out;
  const Json& groups = (*json)["groups"];
  ASSERT_EQ(groups.items.size(), 1u);
  EXPECT_EQ(groups[0]["month"].string, "2026-12");
  EXPECT_EQ(groups[0]["plots"].number, 2);
  EXPECT_EQ(groups[0]["failures"].number, 2);
  EXPECT_DOUBLE_EQ(groups[0]["hours"].number, 1.25);

  r = run({"history", "--by", "day"});
  EXPECT_NE(r.out.find("2026-12-02      1      0.50     0.25         1          1"),
            std::string::npos)
      << r.out;

  // A date or grouping that is not understood is a usage error, not an empty result.
  EXPECT_EQ(run({"history", "--since", "yesterday"}).code, 2);
  EXPECT_EQ(run({"history", "--by", "week"}).code, 2);
  ::unlink(spool.file("history.jsonl").c_str());
  // A missing history is no failure: the command says so and ends with 0.
  r = run({"history"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out.rfind("no history yet", 0), 0u) << r.out;
}

// --- help and version ---------------------------------------------------------------------

TEST(Kwartctl, HelpAndVersion) {
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  const std::array<std::string_view, 1> help = {"--help"};
  EXPECT_EQ(kwartctl_main(help, out, err, in, false), 0);
  EXPECT_EQ(out.str().rfind("Usage: kwartctl", 0), 0u);
  EXPECT_NE(out.str().find("Exit codes"), std::string::npos);

  // Only the output is cleared between the runs. err is kept, so the last check covers both.
  out.str("");
  const std::array<std::string_view, 1> version = {"--version"};
  EXPECT_EQ(kwartctl_main(version, out, err, in, false), 0);
  EXPECT_EQ(out.str(), "kwartctl " + std::string(program_version) + "\n");
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace kwart
