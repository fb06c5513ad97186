// Hostile names and contents against the real headless server. The plot command is a script
// outside the spool directory that records its arguments. Every case checks that nothing ran
// but that command, with exactly the words of COMMAND and the file as one of them; that
// nothing outside the spool directory was read, written or deleted (contents, times and the
// listing of decoys placed where the hostile names point); that content.log and status.log
// never held a line that is not an entry; that the server still plots a job dropped in
// afterwards and ends cleanly; and that it says in errors.log what it refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_log.h"
#include "support/kwart_process.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

// The words of COMMAND around "%d": the plot command must get exactly these three.
constexpr std::string_view word_before = "first";
constexpr std::string_view word_after = "last";
constexpr std::string_view later_job = "LATER.PLT";

// Records its arguments, one "arg:" line each and "end" after them, in one append.
constexpr std::string_view recorder_script = R"(#!/bin/sh
{ for a in "$@"; do printf 'arg:%s\n' "$a"; done; printf 'end\n'; } >> "$(dirname "$0")/plots.txt"
exit 0
)";

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// Deterministic bytes without a line feed, beginning with a byte that no request code has.
std::string garbage(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) {
    c = static_cast<char>(random() % 256);
    if (c == '\n') c = '\x01';
  }
  text[0] = '\x02';
  return text;
}

// What lstat says of a path outside the spool directory; the content of a file is compared
// separately, after the times (reading it sets its access time).
struct Seen {
  mode_t mode = 0;
  off_t size = 0;
  timespec mtime{};
  timespec atime{};
  timespec ctime{};
};

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// One spool directory with its server, and decoys where the hostile names point:
//   base/box/spool            the spool directory
//   base/box/x                "DEL ../x"
//   base/box/outside/secret.PLT  "../outside/secret.PLT" and the target of X.PLT links
//   base/etc/passwd           "../../etc/passwd"
//   base/tools/               the recorder and its record, left out of the decoy check
class Sandbox {
 public:
  Sandbox() {
    for (const char* folder : {"box", "box/spool", "box/outside", "etc", "tools"}) {
      fs::create_directory(base_.file(folder));
    }
    base_.write("box/x", "decoy x\n");
    base_.write("box/outside/secret.PLT", "IN;SP1;secret;\n");
    base_.write("etc/passwd", "root:decoy:0:0::/root:/bin/sh\n");
    base_.write("tools/plot.sh", recorder_script);
    fs::permissions(base_.file("tools/plot.sh"), fs::perms::owner_all);
  }

  [[nodiscard]] std::string spool() const { return base_.file("box/spool"); }
  [[nodiscard]] std::string file(std::string_view name) const {
    return spool() + "/" + std::string(name);
  }
  [[nodiscard]] std::string outside(std::string_view relative) const {
    return base_.file(relative);
  }
  void write(std::string_view name, std::string_view content) const {
    base_.write("box/spool/" + std::string(name), content);
  }
  [[nodiscard]] std::string read(std::string_view name) const {
    return base_.read("box/spool/" + std::string(name));
  }
  [[nodiscard]] bool exists(std::string_view name) const {
    return base_.exists("box/spool/" + std::string(name));
  }
  void set_age(std::string_view name, long long epoch) const {
    base_.set_mtime_epoch("box/spool/" + std::string(name), epoch);
  }
  // The settings: the recorder as COMMAND, plotting on, a tick a second, `extra` in the same
  // section, then `after` (further lines of the file).
  void write_settings(std::string_view extra = "SETTLESECONDS=0\nCHECKTIMER=0\n",
                      std::string_view after = "") const {
    write("kwart.ini", "[KWART]\nCOMMAND=" + base_.file("tools/plot.sh") + " " +
                           std::string(word_before) + " %d " + std::string(word_after) +
                           "\nACTIVE=1\nPLOTTIMER=1\n" + std::string(extra) + std::string(after));
  }

  bool start() {
    freeze_outside();
    return server.start(test::FrontEnd::headless, spool(), runtime_.path(),
                        base_.file("tools/stderr.txt"));
  }
  [[nodiscard]] std::string stderr_text() const { return base_.read("tools/stderr.txt"); }
  [[nodiscard]] std::string errors() const { return read("errors.log"); }

  // The files the plot command was given, in order. A record that is not exactly the words
  // of COMMAND with one file between them fails the test.
  [[nodiscard]] std::vector<std::string> plotted() const {
    std::vector<std::string> files;
    std::vector<std::string> words;
    for (const std::string& line : lines_of(base_.read("tools/plots.txt"))) {
      if (line == "end") {
        if (words.size() == 3 && words[0] == word_before && words[2] == word_after) {
          files.push_back(words[1]);
        } else {
          ADD_FAILURE() << "plot command run with " << words.size()
                        << " words: " << testing::PrintToString(words);
        }
        words.clear();
      } else if (line.starts_with("arg:")) {
        words.push_back(line.substr(4));
      } else {
        ADD_FAILURE() << "a record line that is no argument: " << testing::PrintToString(line);
      }
    }
    return files;
  }
  [[nodiscard]] bool has_plotted(std::string_view argument) const {
    const std::vector<std::string> files = plotted();
    return std::find(files.begin(), files.end(), argument) != files.end();
  }

  // Waits until `done` holds, checking the exchange files at every look: content.log holds
  // only entries of `allowed`, status.log three lines with one of them or no job.
  bool wait_for(const std::function<bool()>& done, const std::set<std::string>& allowed,
                double seconds = 20) {
    return test::wait_in_dir(
        spool(),
        [&] {
          check_exchange_files(allowed);
          return done();
        },
        seconds);
  }

  // Drops a job in; expect_later_job_plotted waits until it has been plotted and deleted:
  // the server still works.
  void drop_later_job() const { write(later_job, "IN;SP1;PU0,0;PD100,100;"); }
  void expect_later_job_plotted(std::set<std::string> allowed) {
    if (!exists(later_job) && !has_plotted(later_job)) drop_later_job();
    allowed.emplace(later_job);
    EXPECT_TRUE(wait_for([&] { return has_plotted(later_job) && !exists(later_job); }, allowed))
        << stderr_text();
  }

  void expect_clean_end() {
    ASSERT_TRUE(server.running()) << stderr_text();
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(10), 0) << stderr_text();
    EXPECT_FALSE(exists("status.log"));
  }

  // Nothing outside the spool directory was read, written or deleted, and no command but
  // the plot command left anything anywhere.
  void expect_outside_untouched() const {
    for (const auto& [path, before] : outside_) {
      struct stat now {};
      if (::lstat(path.c_str(), &now) != 0) {
        ADD_FAILURE() << path << " is gone";
        continue;
      }
      EXPECT_EQ(now.st_mode, before.mode) << path;
      EXPECT_EQ(now.st_size, before.size) << path;
      EXPECT_TRUE(same_time(now.st_mtim, before.mtime)) << path << " was written";
      EXPECT_TRUE(same_time(now.st_ctim, before.ctime)) << path << " was changed";
      EXPECT_TRUE(same_time(now.st_atim, before.atime)) << path << " was read";
    }
    EXPECT_EQ(outside_listing(), listing_) << "files appeared or went outside the spool";
    for (const auto& [path, content] : contents_) {
      EXPECT_EQ(base_.read(path), content) << path;
    }
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(base_.path(), ignored)) {
      EXPECT_EQ(entry.path().filename().string().find("pwned"), std::string::npos)
          << "a command in a name ran: " << entry.path();
    }
  }

  [[nodiscard]] std::vector<std::string> exchange_faults() const { return exchange_faults_; }

  test::KwartProcess server;

 private:
  // Every path under base but the spool directory and the tools, relative to base.
  [[nodiscard]] std::vector<std::string> outside_listing() const {
    std::vector<std::string> paths{""};
    std::error_code ignored;
    auto it = fs::recursive_directory_iterator(base_.path(), ignored);
    for (; it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      const std::string relative = it->path().lexically_relative(base_.path()).string();
      if (relative == "box/spool" || relative == "tools") {
        it.disable_recursion_pending();
        continue;
      }
      paths.push_back(relative);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  // Notes the outside as it is, then dates every access and change back, so that any later
  // read (even of a directory's listing) or write shows in the times.
  void freeze_outside() {
    listing_ = outside_listing();
    for (const std::string& relative : listing_) {
      const std::string path = relative.empty() ? base_.path() : base_.file(relative);
      if (fs::is_regular_file(fs::symlink_status(path))) contents_[relative] = base_.read(relative);
    }
    // Files before their folders: setting a time is no read of the folder.
    for (auto it = listing_.rbegin(); it != listing_.rend(); ++it) {
      const std::string path = it->empty() ? base_.path() : base_.file(*it);
      const timespec times[2] = {{978307200, 0}, {1009843200, 0}};  // 2001 and 2002
      ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
    }
    for (const std::string& relative : listing_) {
      const std::string path = relative.empty() ? base_.path() : base_.file(relative);
      struct stat st {};
      ::lstat(path.c_str(), &st);
      outside_[path] = Seen{st.st_mode, st.st_size, st.st_mtim, st.st_atim, st.st_ctim};
    }
  }

  void check_exchange_files(const std::set<std::string>& allowed) {
    // Before the first tick content.log is the one the test planted.
    if (!exists("status.log")) return;
    for (const std::string& line : lines_of(read("content.log"))) {
      if (!allowed.contains(line)) exchange_faults_.push_back("content.log: " + loggable(line));
    }
    const std::vector<std::string> status = lines_of(read("status.log"));
    if (status.empty()) return;  // replaced between the look and the read
    if (status.size() != 3 || (status[1] != " " && !allowed.contains(status[1]))) {
      exchange_faults_.push_back("status.log: " + loggable(read("status.log")));
    }
  }

  test::TempDir base_;
  test::TempDir runtime_;
  std::vector<std::string> listing_;
  std::map<std::string, Seen> outside_;
  std::map<std::string, std::string> contents_;
  std::vector<std::string> exchange_faults_;
};

class HostileInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(test::kwart_program().c_str(), X_OK) != 0) GTEST_SKIP() << "kwart is not built";
  }
};

// Names that are files of the spool directory: each reaches the plot command as one word,
// exactly once, and is deleted after its plot.
TEST_F(HostileInput, NamesReachThePlotCommandAsOneWord) {
  struct Row {
    std::string_view name;
    std::string_view argument;  // what the plot command gets
  };
  static const std::string longest = std::string(251, 'L') + ".PLT";  // 255 bytes
  static const std::array rows = {
      Row{"a;touch pwned1;.PLT", "a;touch pwned1;.PLT"},
      Row{"$(touch pwned2).PLT", "$(touch pwned2).PLT"},
      Row{"`touch pwned3`.PLT", "`touch pwned3`.PLT"},
      Row{"q\" touch pwned4 \".PLT", "q\" touch pwned4 \".PLT"},
      Row{"-v.PLT", "./-v.PLT"},
      Row{"--help.PLT", "./--help.PLT"},
      Row{"..PLT", "..PLT"},
      Row{"a..b.PLT", "a..b.PLT"},
      Row{longest, longest},
      Row{"\xff\xfe\x80.PLT", "\xff\xfe\x80.PLT"},
      Row{"Pl\xf6tt %d 1.PLT", "Pl\xf6tt %d 1.PLT"},
      Row{"*.PLT", "*.PLT"},
  };
  // Several servers at once keep the test short; cases of one server cannot meet.
  constexpr std::size_t servers = 3;
  std::vector<std::unique_ptr<Sandbox>> boxes;
  std::vector<std::set<std::string>> allowed(servers);
  for (std::size_t k = 0; k < servers; ++k) {
    boxes.push_back(std::make_unique<Sandbox>());
    boxes[k]->write_settings();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Sandbox& box = *boxes[i % servers];
    box.write(rows[i].name, "IN;SP1;PU0,0;PD100,0;");
    allowed[i % servers].emplace(rows[i].name);
  }
  for (auto& box : boxes) ASSERT_TRUE(box->start());

  for (std::size_t k = 0; k < servers; ++k) {
    Sandbox& box = *boxes[k];
    const bool all_plotted = box.wait_for(
        [&] {
          for (std::size_t i = k; i < rows.size(); i += servers) {
            if (box.exists(rows[i].name) || !box.has_plotted(rows[i].argument)) return false;
          }
          return true;
        },
        allowed[k]);
    EXPECT_TRUE(all_plotted) << box.stderr_text();
  }
  for (auto& box : boxes) box->drop_later_job();
  for (std::size_t k = 0; k < servers; ++k) {
    Sandbox& box = *boxes[k];
    box.expect_later_job_plotted(allowed[k]);
    std::vector<std::string> expected{std::string(later_job)};
    for (std::size_t i = k; i < rows.size(); i += servers) {
      expected.emplace_back(rows[i].argument);
    }
    std::vector<std::string> got = box.plotted();
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected) << "server " << k;
    EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{}) << "server " << k;
    box.expect_clean_end();
    box.expect_outside_untouched();
  }
}

// Entries that look like plots but are no files of ours are never queued, never given to
// the command, left where they are, and named once in errors.log. A name with a line break
// is no entry at all: it could only become two lines of content.log and status.log.
TEST_F(HostileInput, LookAlikesAreNeverQueuedAndAreNamedOnce) {
  enum class Kind { file, link, fifo, folder, socket };
  struct Row {
    std::string_view name;
    Kind kind;
    std::string_view reason;
  };
  static constexpr std::array rows = {
      Row{"nl\nx.PLT", Kind::file, "control character in the name"},
      Row{"cr\rx.PLT", Kind::file, "control character in the name"},
      Row{"tab\tx.PLT", Kind::file, "control character in the name"},
      Row{"X.PLT", Kind::link, "symbolic link"},
      Row{"F.PLT", Kind::fifo, "pipe"},
      Row{"D.PLT", Kind::folder, "directory"},
      Row{"S.PLT", Kind::socket, "socket"},
  };
  Sandbox box;
  box.write_settings();
  box.write("OK.PLT", "IN;SP1;");
  const std::string secret = box.outside("box/outside/secret.PLT");
  int socket_fd = -1;
  for (const auto& [name, kind, reason] : rows) {
    const std::string path = box.file(name);
    switch (kind) {
      case Kind::file:
        box.write(name, "IN;SP1;");
        break;
      case Kind::link:
        ASSERT_EQ(::symlink(secret.c_str(), path.c_str()), 0);
        break;
      case Kind::fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
        break;
      case Kind::folder:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        break;
      case Kind::socket: {
        socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
      }
    }
  }
  ASSERT_TRUE(box.start());
  const std::set<std::string> allowed{"OK.PLT"};
  EXPECT_TRUE(box.wait_for(
      [&] {
        const std::string errors = box.errors();
        for (const auto& row : rows) {
          if (errors.find(loggable(row.name)) == std::string::npos) return false;
        }
        return box.has_plotted("OK.PLT") && !box.exists("OK.PLT");
      },
      allowed))
      << box.errors() << box.stderr_text();
  // More ticks pass while the later job is plotted: each name is still said only once.
  box.expect_later_job_plotted(allowed);

  const std::string errors = box.errors();
  for (const auto& [name, kind, reason] : rows) {
    const std::string line =
        "poll_tick: " + loggable(name) + ": not queued (" + std::string(reason) + ")\n";
    EXPECT_EQ(count_of(errors, line), 1u) << loggable(name) << "\n" << errors;
    struct stat st {};
    EXPECT_EQ(::lstat(box.file(name).c_str(), &st), 0) << loggable(name) << " was removed";
  }
  EXPECT_EQ(box.plotted(), (std::vector<std::string>{"OK.PLT", std::string(later_job)}));
  EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{});
  box.expect_clean_end();
  box.expect_outside_untouched();
  if (socket_fd >= 0) ::close(socket_fd);
}

// Large files and files of garbage are plotted like any other, and a job file of 100 MB
// costs the server no more than a small part of it in memory.
TEST_F(HostileInput, HugeAndGarbageFilesArePlottedWithoutSwallowingThem) {
  Sandbox box;
  box.write_settings();
  box.write("GARBAGE.PLT", garbage(64 * 1024, 1));
  box.write("GJOB.PLT", "IN;SP1;");
  box.write("GJOB.job", garbage(64 * 1024, 2));
  box.write("HUGE.PLT", "");
  ASSERT_EQ(::truncate(box.file("HUGE.PLT").c_str(), 100 << 20), 0);  // sparse
  box.write("HUGEJOB.PLT", "IN;SP1;");
  {
    std::string job = "[DATA]\nPAPERLENGTH=2500\nUSER=hostile\n";
    job.reserve(100 << 20);
    while (job.size() < (100u << 20)) job += "K=V\n";
    box.write("HUGEJOB.job", job);
  }
  const std::set<std::string> allowed{"GARBAGE.PLT", "GJOB.PLT", "HUGE.PLT", "HUGEJOB.PLT"};
  ASSERT_TRUE(box.start());
  EXPECT_TRUE(box.wait_for(
      [&] {
        for (const std::string& name : allowed) {
          if (box.exists(name) || !box.has_plotted(name)) return false;
        }
        return true;
      },
      allowed, 30))
      << box.stderr_text();
  box.expect_later_job_plotted(allowed);

  // Read whole and parsed, the job file took 4 GB.
  const std::string status = [&] {
    std::ifstream in("/proc/" + std::to_string(box.server.pid()) + "/status");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  const std::size_t peak = status.find("VmHWM:");
  ASSERT_NE(peak, std::string::npos) << status;
  EXPECT_LT(std::stoll(status.substr(peak + 6)), 1024LL * 1024) << "kB at the peak";

  std::vector<std::string> got = box.plotted();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"GARBAGE.PLT", "GJOB.PLT", "HUGE.PLT", "HUGEJOB.PLT",
                                           std::string(later_job)}));
  EXPECT_FALSE(box.exists("HUGEJOB.job"));
  EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{});
  box.expect_clean_end();
  box.expect_outside_untouched();
}

// A content.log left from the last run that names paths, the server's own files, links,
// pipes, folders and files that are gone: only the real job is plotted, plotting stays on,
// nothing is counted for the others, and the dropped entries are named.
TEST_F(HostileInput, ContentFileNamingPathsAndNonFilesPlotsOnlyItsJobs) {
  Sandbox box;
  box.write_settings();
  box.write("OK.PLT", "IN;SP1;");
  ASSERT_EQ(::mkfifo(box.file("F.PLT").c_str(), 0644), 0);
  ASSERT_EQ(::mkdir(box.file("D.PLT").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(box.outside("box/outside/secret.PLT").c_str(), box.file("X.PLT").c_str()), 0);
  struct Row {
    std::string entry;
    std::string_view said;  // what errors.log says of it, "" for nothing
  };
  const std::array rows = {
      Row{"../../etc/passwd", ": dropped (no job of the spool directory)"},
      Row{"../outside/secret.PLT", ": dropped (no job of the spool directory)"},
      Row{box.outside("box/x"), ": dropped (no job of the spool directory)"},
      Row{"kwart.ini", ": dropped (no job of the spool directory)"},
      Row{"X.PLT", ": dropped (no job of the spool directory)"},
      Row{"F.PLT", ": not queued (pipe)"},
      Row{"D.PLT", ": not queued (directory)"},
      Row{"GONE.PLT", ""},  // a job whose files went: dropped without a word
  };
  std::string content;
  for (const Row& row : rows) content += row.entry + "\n";
  box.write("content.log", content + "OK.PLT\n");
  ASSERT_TRUE(box.start());
  const std::set<std::string> allowed{"OK.PLT"};
  EXPECT_TRUE(
      box.wait_for([&] { return box.has_plotted("OK.PLT") && !box.exists("OK.PLT"); }, allowed))
      << box.stderr_text();
  box.expect_later_job_plotted(allowed);

  EXPECT_EQ(box.plotted(), (std::vector<std::string>{"OK.PLT", std::string(later_job)}));
  const std::string errors = box.errors();
  for (const Row& row : rows) {
    if (row.said.empty()) {
      EXPECT_EQ(errors.find(row.entry), std::string::npos) << row.entry;
    } else {
      const std::string source =
          row.said.starts_with(": dropped") ? "content.log: " : "poll_tick: ";
      EXPECT_EQ(count_of(errors, source + row.entry + std::string(row.said) + "\n"), 1u)
          << row.entry << "\n"
          << errors;
    }
  }
  // Nothing failed and nothing but the two jobs was logged as plotted.
  const std::string ini = box.read("kwart.ini");
  EXPECT_NE(ini.find("ACTIVE=1\n"), std::string::npos) << ini;
  EXPECT_EQ(lines_of(box.read("kwart.log")).size(), 2u) << box.read("kwart.log");
  EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{});
  box.expect_clean_end();
  box.expect_outside_untouched();
}

// A changes.log of garbage, lines of a megabyte and requests that name paths: the real
// requests among them still act, the rest touch nothing and are counted once in errors.log.
TEST_F(HostileInput, ChangeRequestsOfGarbageAndPathsTouchNothing) {
  Sandbox box;
  box.write_settings();
  box.write("kwart.ini", [&] {
    std::string ini = box.read("kwart.ini");
    ini.replace(ini.find("ACTIVE=1"), 8, "ACTIVE=0");
    return ini;
  }());
  long long age = 1'700'000'000;
  for (const char* name : {"A.PLT", "B.PLT", "C.PLT"}) {
    box.write(name, "IN;SP1;");
    box.set_age(name, age++);
  }
  const std::set<std::string> allowed{"A.PLT", "B.PLT", "C.PLT"};
  ASSERT_TRUE(box.start());
  ASSERT_TRUE(
      box.wait_for([&] { return box.read("content.log") == "A.PLT\nB.PLT\nC.PLT\n"; }, allowed))
      << box.stderr_text();

  struct Row {
    std::string line;
    bool ignored;  // counted as no request
  };
  const std::array rows = {
      Row{garbage(4096, 3), true},
      Row{"DEL ../x", true},
      Row{"DEL ../../etc/passwd", true},
      Row{"DEL " + box.outside("box/x"), true},
      Row{"UP  ../outside/secret.PLT", true},
      Row{"TOP A.PLT" + std::string(1 << 20, 'y'), false},  // names no entry: silently nothing
      Row{garbage(1 << 20, 4), true},
      Row{"", false},
      Row{"TOP C.PLT", false},
      Row{"AT1", false},
  };
  std::string requests;
  for (const Row& row : rows) requests += row.line + "\n";
  // Put in place whole, as a client's appends would be.
  box.write("incoming.log", requests);
  ASSERT_EQ(::rename(box.file("incoming.log").c_str(), box.file("changes.log").c_str()), 0);

  EXPECT_TRUE(box.wait_for(
      [&] {
        return box.plotted().size() == 3 && !box.exists("A.PLT") && !box.exists("B.PLT") &&
               !box.exists("C.PLT");
      },
      allowed))
      << box.stderr_text();
  box.expect_later_job_plotted(allowed);

  // The request for C.PLT after the garbage acted: it went first.
  EXPECT_EQ(box.plotted(),
            (std::vector<std::string>{"C.PLT", "A.PLT", "B.PLT", std::string(later_job)}));
  const auto ignored =
      std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.ignored; });
  const std::string said =
      "apply_change_requests: " + std::to_string(ignored) + " line(s) of changes.log ignored";
  EXPECT_EQ(count_of(box.errors(), said), 1u) << box.errors();
  EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{});
  box.expect_clean_end();
  box.expect_outside_untouched();
}

// Settings files of garbage, of numbers too large for any field and of negative numbers:
// the server runs, plots, keeps every line it does not own and ends cleanly.
TEST_F(HostileInput, SettingsOfGarbageAndNonsenseNumbersStillPlot) {
  struct Row {
    std::string_view label;
    std::string_view keys;   // in the [KWART] section, after COMMAND, ACTIVE and PLOTTIMER
    std::string_view after;  // further lines, kept byte for byte
  };
  static constexpr std::array rows = {
      Row{"garbage", "SETTLESECONDS=0\nCHECKTIMER=0\n\xff\xfe\x01 \x1b[31m\n=\n==x\nNOVALUE\n",
          "\0\0garbage\x02\r\n[KWART\n[]\n[KWART]\nPLOTTIMER=abc\nACTIVE=\n[SERIALPORT]\n"
          "BAUDRATE=fast\n;"sv},
      Row{"huge",
          "SETTLESECONDS=0\nCHECKTIMER=0\nRETRYTIMER=99999999999999999999999\n"
          "PLOTBYTES=99999999999999999999\nPLOTSECONDS=99999999999999999999\n"
          "PLOTMMETER=99999999999999999999\nTIMECALCBYTES=99999999999999999999\n"
          "TIMEOUTSEC=99999999999999999999\nHIDEOUT=99999999999999999999\n"
          "ANALYSE=99999999999999999999\nRUNIDLE=99999999999999999999\n"
          "SHOWCMD=99999999999999999999\n",
          ""},
      Row{"negative",
          "SETTLESECONDS=-1\nCHECKTIMER=-5\nRETRYTIMER=-99999999999999999999\n"
          "PLOTBYTES=-99999999999999999999\nPLOTSECONDS=-5\nPLOTMMETER=-7\n"
          "TIMECALCBYTES=-500\nMINSECONDS=-99999999999\nTIMEOUTSEC=-1\nHIDEOUT=-1\n"
          "ANALYSE=-1\nRUNIDLE=-1\nEPN_MANAGER=-2\n",
          ""},
  };
  std::vector<std::unique_ptr<Sandbox>> boxes;
  const std::set<std::string> allowed{"J.PLT"};
  for (const auto& row : rows) {
    boxes.push_back(std::make_unique<Sandbox>());
    boxes.back()->write_settings(row.keys, row.after);
    boxes.back()->write("J.PLT", "IN;SP1;PU0,0;PD1000,0;");
    ASSERT_TRUE(boxes.back()->start()) << row.label;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Sandbox& box = *boxes[k];
    EXPECT_TRUE(
        box.wait_for([&] { return box.has_plotted("J.PLT") && !box.exists("J.PLT"); }, allowed))
        << rows[k].label << "\n"
        << box.stderr_text();
  }
  for (auto& box : boxes) box->drop_later_job();
  for (std::size_t k = 0; k < rows.size(); ++k) {
    Sandbox& box = *boxes[k];
    box.expect_later_job_plotted(allowed);
    EXPECT_EQ(box.plotted(), (std::vector<std::string>{"J.PLT", std::string(later_job)}))
        << rows[k].label;
    EXPECT_EQ(box.exchange_faults(), std::vector<std::string>{}) << rows[k].label;
    box.expect_clean_end();
    // Every line the server does not own is still there, in its order (keys it adds may
    // stand between them).
    const std::vector<std::string> ini_lines = lines_of(box.read("kwart.ini"));
    auto at = ini_lines.begin();
    for (const std::string& line : lines_of(rows[k].after)) {
      at = std::find(at, ini_lines.end(), line);
      EXPECT_NE(at, ini_lines.end()) << rows[k].label << ": lost " << loggable(line);
    }
    box.expect_outside_untouched();
  }
}

}  // namespace
}  // namespace kwart
