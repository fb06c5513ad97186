#include "common/change_request.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/recorded_pauses.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using namespace std::string_literals;

using test::RecordedPauses;

TEST(ChangeRequestFormat, EntryOfMoreThan252CharactersIsRefused) {
  const std::string fits(252, 'x');
  EXPECT_EQ(format_change_request({RequestKind::delete_job, fits}), "DEL " + fits);
  EXPECT_EQ(format_change_request({RequestKind::delete_job, fits + "y"}), std::nullopt);
  // The plotting requests carry no entry, so a long selection does not matter to them.
  EXPECT_EQ(format_change_request({RequestKind::plotting_on, fits + "y"}), "AT1 ");
}

TEST(ChangeRequestParse, CodeColumnsAndEntry) {
  struct Row {
    std::string_view name;
    std::string line;
    std::optional<RequestKind> kind;  // none: no request, the server ignores the line
    std::string entry;
  };
  const std::array rows = {
      Row{"entry", "DEL T1.PLT", RequestKind::delete_job, "T1.PLT"},
      Row{"up keeps its blank", "UP  T1.PLT", RequestKind::move_up, "T1.PLT"},
      Row{"plotting", "AT1 ", RequestKind::plotting_on, ""},
      Row{"code alone", "AT0", RequestKind::plotting_off, ""},
      Row{"short code", "UP", RequestKind::move_up, ""},
      Row{"empty line", "", std::nullopt, ""},
      Row{"CRLF", "TOP T1.PLT\r", RequestKind::move_to_head, "T1.PLT"},
      Row{"trailing fill", "DWN T1.PLT  \0\0 "s, RequestKind::move_down, "T1.PLT"},
      Row{"column 4 is skipped whatever it holds", "BRKxT1.PLT", RequestKind::insert_stop,
          "T1.PLT"},
      Row{"inner blanks kept", "DEL  A B .PLT", RequestKind::delete_job, " A B .PLT"},
      Row{"entry read as 256 characters", "DEL " + std::string(300, 'z'), RequestKind::delete_job,
          std::string(256, 'z')},
      Row{"plotting carries no entry", "AT1 T1.PLT", RequestKind::plotting_on, ""},
      Row{"unknown code", "XYZ T1.PLT", std::nullopt, ""},
      Row{"codes are upper case", "del T1.PLT", std::nullopt, ""},
      Row{"UP without its blank", "UPXT1.PLT", std::nullopt, ""},
  };
  for (const auto& [name, line, kind, entry] : rows) {
    const std::optional<ChangeRequest> request = parse_change_request(line);
    ASSERT_EQ(request.has_value(), kind.has_value()) << name;
    if (!request) continue;
    EXPECT_EQ(request->kind, *kind) << name;
    EXPECT_EQ(request->entry, entry) << name;
  }
}

TEST(ChangeRequestParse, RoundTripOfEveryFormattedRequest) {
  struct Row {
    std::string_view name;
    RequestKind kind;
    std::string_view code;
    bool names_entry;
  };
  static constexpr std::array rows = {
      Row{"delete", RequestKind::delete_job, "DEL ", true},
      Row{"up", RequestKind::move_up, "UP  ", true},
      Row{"top", RequestKind::move_to_head, "TOP ", true},
      Row{"down", RequestKind::move_down, "DWN ", true},
      Row{"stop", RequestKind::insert_stop, "BRK ", true},
      Row{"plotting on", RequestKind::plotting_on, "AT1 ", false},
      Row{"plotting off", RequestKind::plotting_off, "AT0 ", false},
  };
  const std::string longest(max_request_entry, 'e');
  const std::string too_long(max_request_entry + 1, 'e');
  ASSERT_EQ(longest.size(), 252u);
  for (const auto& [name, kind, code, names_entry] : rows) {
    EXPECT_EQ(names_an_entry(kind), names_entry) << name;
    for (const std::string& entry :
         {std::string("T1.PLT"), std::string("--------- Stop"), longest}) {
      const ChangeRequest request{kind, names_entry ? entry : std::string()};
      const std::optional<std::string> line = format_change_request(request);
      ASSERT_TRUE(line.has_value()) << name << " " << entry.size();
      EXPECT_EQ(*line, std::string(code) + request.entry) << name;
      EXPECT_EQ(parse_change_request(*line), request) << name << " " << entry.size();
    }
    // 253 characters do not fit a line; a plotting request has no entry to refuse.
    const std::optional<std::string> line = format_change_request({kind, too_long});
    if (names_entry) {
      EXPECT_EQ(line, std::nullopt) << name;
    } else {
      EXPECT_EQ(line, std::string(code)) << name;
    }
  }
}

TEST(ChangeRequestAppend, AppendsBehindEarlierRequests) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  RecordedPauses pauses;
  ASSERT_TRUE(append_change_request(dir, {RequestKind::move_up, "B.PLT"}, pauses.pause()));
  ASSERT_TRUE(append_change_request(dir, {RequestKind::delete_job, "A.PLT"}, pauses.pause()));
  ASSERT_TRUE(append_change_request(dir, {RequestKind::plotting_on, {}}, pauses.pause()));
  EXPECT_EQ(temp.read("changes.log"), "UP  B.PLT\nDEL A.PLT\nAT1 \n");
}

TEST(ChangeRequestAppend, OneRetryThenTheRequestIsDropped) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("changes.log").c_str(), 0755), 0);
  const ChangeRequest request{RequestKind::delete_job, "A.PLT"};
  RecordedPauses pauses;
  EXPECT_FALSE(append_change_request(dir, request, pauses.pause()));
  EXPECT_EQ(pauses.waits, std::vector<int>{1000});

  // The retry succeeds once the obstacle is gone.
  Pause clearing = [&](int) { std::filesystem::remove(temp.file("changes.log")); };
  ASSERT_TRUE(temp.exists("changes.log"));
  EXPECT_TRUE(append_change_request(dir, request, clearing));
  EXPECT_EQ(temp.read("changes.log"), "DEL A.PLT\n");
}

TEST(ChangeRequestAppend, NeverWritesThroughASymbolicLink) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("victim.txt", "keep");
  ASSERT_EQ(::symlink(temp.file("victim.txt").c_str(), temp.file("changes.log").c_str()), 0);
  RecordedPauses pauses;
  EXPECT_FALSE(append_change_request(dir, {RequestKind::delete_job, "A.PLT"}, pauses.pause()));
  EXPECT_EQ(temp.read("victim.txt"), "keep");
}

TEST(ChangeRequestTake, MissingFileGivesNothingWithoutPause) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  RecordedPauses pauses;
  EXPECT_EQ(take_change_requests(dir, pauses.pause()), std::nullopt);
  EXPECT_TRUE(pauses.waits.empty());
}

TEST(ChangeRequestTake, ReadsEveryLineInOrderAndDeletesTheFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("changes.log", "UP  B.PLT\r\nTOP C.PLT\nAT0 \nAT1 ");
  RecordedPauses pauses;
  auto lines = take_change_requests(dir, pauses.pause());
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, (std::vector<std::string>{"UP  B.PLT", "TOP C.PLT", "AT0 ", "AT1 "}));
  EXPECT_FALSE(temp.exists("changes.log"));
  EXPECT_TRUE(pauses.waits.empty());
  EXPECT_EQ(take_change_requests(dir, pauses.pause()), std::nullopt);
}

TEST(ChangeRequestTake, FindsTheFileInOtherCase) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("CHANGES.LOG", "DEL A.PLT\n");
  RecordedPauses pauses;
  auto lines = take_change_requests(dir, pauses.pause());
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, std::vector<std::string>{"DEL A.PLT"});
  EXPECT_FALSE(temp.exists("CHANGES.LOG"));
}

TEST(ChangeRequestTake, UnopenableFileIsRetriedOnceAndLeftInPlace) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("changes.log").c_str(), 0755), 0);
  RecordedPauses pauses;
  EXPECT_EQ(take_change_requests(dir, pauses.pause()), std::nullopt);
  EXPECT_EQ(pauses.waits, std::vector<int>{1000});
  EXPECT_TRUE(temp.exists("changes.log"));

  Pause replacing = [&](int) {
    std::filesystem::remove(temp.file("changes.log"));
    temp.write("changes.log", "BRK A.PLT\n");
  };
  auto lines = take_change_requests(dir, replacing);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, std::vector<std::string>{"BRK A.PLT"});
}

TEST(ChangeRequestTake, LockHeldByAWriterCountsAsAFailedOpen) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("changes.log", "DWN A.PLT\n");
  int held = ::open(temp.file("changes.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  RecordedPauses pauses;
  EXPECT_EQ(take_change_requests(dir, pauses.pause()), std::nullopt);
  EXPECT_EQ(pauses.waits, std::vector<int>{1000});
  EXPECT_EQ(temp.read("changes.log"), "DWN A.PLT\n");

  Pause releasing = [&](int) { ::close(held); };
  auto lines = take_change_requests(dir, releasing);
  ASSERT_TRUE(lines.has_value());
  EXPECT_EQ(*lines, std::vector<std::string>{"DWN A.PLT"});
  EXPECT_FALSE(temp.exists("changes.log"));
}

// Waits (yielding, bounded) until /proc/locks shows `pid` blocked on a lock.
bool wait_until_blocked_on_lock(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  const std::string needle = " " + std::to_string(pid) + " ";
  while (std::chrono::steady_clock::now() < give_up) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
      if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos) {
        return true;
      }
    }
    ::sched_yield();
  }
  return false;
}

TEST(ChangeRequestConcurrency, WriterBlockedWhileTheServerDeletesStartsANewFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("changes.log", "DEL OLD.PLT\n");
  // Play the server: hold the lock while the client tries to append.
  const int held = ::open(temp.file("changes.log").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The inherited descriptor shares the lock: a child that kept it would wait on itself.
    ::close(held);
    Pause none = [](int) {};
    ::_exit(append_change_request(dir, {RequestKind::delete_job, "NEW.PLT"}, none) ? 0 : 1);
  }
  const bool blocked = wait_until_blocked_on_lock(child);
  ASSERT_EQ(::unlink(temp.file("changes.log").c_str()), 0);
  ::close(held);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(blocked);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The request went to a new file, not to the deleted one.
  EXPECT_EQ(temp.read("changes.log"), "DEL NEW.PLT\n");
}

TEST(ChangeRequestConcurrency, EveryRequestArrivesExactlyOnceInWriterOrder) {
  constexpr int writers = 4;
  constexpr int requests_per_writer = 250;
  test::TempDir temp;
  SpoolDir dir = temp.spool();

  auto entry_name = [](int writer, int k) {
    return "W" + std::to_string(writer) + "-" + std::to_string(k) + ".PLT";
  };
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Pause none = [](int) {};
      bool all = true;
      for (int k = 0; k < requests_per_writer; ++k) {
        all = append_change_request(dir, {RequestKind::delete_job, entry_name(w, k)}, none) && all;
      }
      ::_exit(all ? 0 : 1);
    }
    children.push_back(child);
  }

  // This process is the server: it takes while the writers append.
  std::vector<std::string> received;
  Pause none = [](int) {};
  int running = writers;
  while (running > 0) {
    if (auto lines = take_change_requests(dir, none)) {
      received.insert(received.end(), lines->begin(), lines->end());
    }
    int status = 0;
    pid_t done = ::waitpid(-1, &status, WNOHANG);
    if (done > 0) {
      --running;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << done;
    }
  }
  if (auto lines = take_change_requests(dir, none)) {
    received.insert(received.end(), lines->begin(), lines->end());
  }
  EXPECT_FALSE(temp.exists("changes.log"));

  std::vector<int> next(writers, 0);
  for (const std::string& line : received) {
    const std::optional<ChangeRequest> request = parse_change_request(line);
    ASSERT_TRUE(request && request->kind == RequestKind::delete_job) << line;
    int w = -1;
    int k = -1;
    ASSERT_EQ(std::sscanf(request->entry.c_str(), "W%d-%d.PLT", &w, &k), 2) << line;
    ASSERT_TRUE(w >= 0 && w < writers) << line;
    EXPECT_EQ(k, next[w]) << "writer " << w << " out of order or duplicated: " << line;
    next[w] = k + 1;
  }
  for (int w = 0; w < writers; ++w) EXPECT_EQ(next[w], requests_per_writer) << "writer " << w;
  EXPECT_EQ(received.size(), static_cast<std::size_t>(writers * requests_per_writer));
}

}  // namespace
}  // namespace kwart
