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

#include "common/control_ids.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using namespace std::string_literals;

struct RecordedPauses {
  std::vector<int> waits;
  Pause pause() {
    return [this](int ms) { waits.push_back(ms); };
  }
};

TEST(ChangeRequestFormat, LinePerControl) {
  struct Row {
    std::string_view name;
    int control;
    bool checked;
    std::string_view entry;
    std::optional<std::string_view> line;
  };
  static constexpr std::array rows = {
      Row{"delete", ctl::delete_job, false, "T1.PLT", "DEL T1.PLT"},
      Row{"up", ctl::move_up, true, "T1.PLT", "UP  T1.PLT"},
      Row{"top", ctl::move_to_head, false, "T1.PLT", "TOP T1.PLT"},
      Row{"down", ctl::move_down, false, "T1.PLT", "DWN T1.PLT"},
      Row{"stop", ctl::insert_stop, false, "--------- Stop", "BRK --------- Stop"},
      Row{"plotting on", ctl::plotting_active, true, "T1.PLT", "AT1 "},
      Row{"plotting off", ctl::plotting_active, false, "", "AT0 "},
      Row{"no request control", ctl::plot_now, false, "T1.PLT", std::nullopt},
      Row{"line break in entry", ctl::delete_job, false, "A\nAT0 ", std::nullopt},
      Row{"carriage return in entry", ctl::move_up, false, "A\r", std::nullopt},
  };
  for (const auto& [name, control, checked, entry, line] : rows) {
    std::optional<std::string> got = format_change_request(control, checked, entry);
    ASSERT_EQ(got.has_value(), line.has_value()) << name;
    if (line) {
      EXPECT_EQ(*got, *line) << name;
    }
  }
}

TEST(ChangeRequestFormat, EntryOfMoreThan252CharactersIsRefused) {
  const std::string fits(252, 'x');
  EXPECT_EQ(format_change_request(ctl::delete_job, false, fits), "DEL " + fits);
  EXPECT_EQ(format_change_request(ctl::delete_job, false, fits + "y"), std::nullopt);
  // The plotting requests carry no entry, so a long selection does not matter to them.
  EXPECT_EQ(format_change_request(ctl::plotting_active, true, fits + "y"), "AT1 ");
}

TEST(ChangeRequestParse, CodeColumnsAndEntry) {
  struct Row {
    std::string_view name;
    std::string line;
    std::string_view code;
    std::string entry;
  };
  const std::array rows = {
      Row{"entry", "DEL T1.PLT", "DEL", "T1.PLT"},
      Row{"up keeps its blank", "UP  T1.PLT", "UP ", "T1.PLT"},
      Row{"plotting", "AT1 ", "AT1", ""},
      Row{"code alone", "AT0", "AT0", ""},
      Row{"short code", "UP", "UP ", ""},
      Row{"empty line", "", "   ", ""},
      Row{"CRLF", "TOP T1.PLT\r", "TOP", "T1.PLT"},
      Row{"trailing fill", "DWN T1.PLT  \0\0 "s, "DWN", "T1.PLT"},
      Row{"column 4 is skipped whatever it holds", "BRKxT1.PLT", "BRK", "T1.PLT"},
      Row{"inner blanks kept", "DEL  A B .PLT", "DEL", " A B .PLT"},
      Row{"entry read as 256 characters", "DEL " + std::string(300, 'z'), "DEL",
          std::string(256, 'z')},
  };
  for (const auto& [name, line, code, entry] : rows) {
    ChangeRequest request = parse_change_request(line);
    EXPECT_EQ(request.code, code) << name;
    EXPECT_EQ(request.entry, entry) << name;
  }
}

TEST(ChangeRequestParse, RoundTripOfEveryFormattedRequest) {
  for (int control :
       {ctl::delete_job, ctl::move_up, ctl::move_to_head, ctl::move_down, ctl::insert_stop}) {
    const std::string entry(252, 'e');
    ChangeRequest request = parse_change_request(*format_change_request(control, false, entry));
    EXPECT_EQ(request.entry, entry) << control;
  }
}

Window client_window(const std::vector<std::string>& entries, int selection, bool checked) {
  Window window;
  ListBox& list = window.list(ctl::queue_list);
  for (const auto& entry : entries) list.add(entry);
  list.select(selection);
  window.set_check(ctl::plotting_active, checked ? BST_CHECKED : BST_UNCHECKED);
  return window;
}

TEST(ChangeRequestAppend, BuildsTheLineFromTheWindow) {
  struct Row {
    std::string_view name;
    int control;
    int selection;
    bool checked;
    bool appended;
    std::string_view line;
  };
  static constexpr std::array rows = {
      Row{"delete selected", ctl::delete_job, 1, false, true, "DEL B.PLT\n"},
      Row{"up", ctl::move_up, 2, false, true, "UP  C.PLT\n"},
      Row{"top", ctl::move_to_head, 0, false, true, "TOP A.PLT\n"},
      Row{"down", ctl::move_down, 0, false, true, "DWN A.PLT\n"},
      Row{"stop before", ctl::insert_stop, 1, false, true, "BRK B.PLT\n"},
      Row{"box checked", ctl::plotting_active, -1, true, true, "AT1 \n"},
      Row{"box unchecked", ctl::plotting_active, 2, false, true, "AT0 \n"},
      Row{"no selection", ctl::delete_job, -1, true, false, ""},
      Row{"other control", ctl::plot_now, 0, false, false, ""},
      Row{"entry too long", ctl::delete_job, 3, false, false, ""},
  };
  for (const auto& [name, control, selection, checked, appended, line] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    Window window =
        client_window({"A.PLT", "B.PLT", "C.PLT", std::string(253, 'L')}, selection, checked);
    RecordedPauses pauses;
    EXPECT_EQ(append_change_request(window, dir, control, pauses.pause()), appended) << name;
    EXPECT_EQ(temp.exists("changes.log"), appended) << name;
    if (appended) {
      EXPECT_EQ(temp.read("changes.log"), line) << name;
    }
    EXPECT_TRUE(pauses.waits.empty()) << name;
  }
}

TEST(ChangeRequestAppend, AppendsBehindEarlierRequests) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  Window window = client_window({"A.PLT", "B.PLT"}, 1, false);
  RecordedPauses pauses;
  ASSERT_TRUE(append_change_request(window, dir, ctl::move_up, pauses.pause()));
  window.list(ctl::queue_list).select(0);
  ASSERT_TRUE(append_change_request(window, dir, ctl::delete_job, pauses.pause()));
  window.set_check(ctl::plotting_active, BST_CHECKED);
  ASSERT_TRUE(append_change_request(window, dir, ctl::plotting_active, pauses.pause()));
  EXPECT_EQ(temp.read("changes.log"), "UP  B.PLT\nDEL A.PLT\nAT1 \n");
}

TEST(ChangeRequestAppend, OneRetryThenTheRequestIsDropped) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("changes.log").c_str(), 0755), 0);
  Window window = client_window({"A.PLT"}, 0, false);
  RecordedPauses pauses;
  EXPECT_FALSE(append_change_request(window, dir, ctl::delete_job, pauses.pause()));
  EXPECT_EQ(pauses.waits, std::vector<int>{1000});

  // The retry succeeds once the obstacle is gone.
  Pause clearing = [&](int) { std::filesystem::remove(temp.file("changes.log")); };
  ASSERT_TRUE(temp.exists("changes.log"));
  EXPECT_TRUE(append_change_request(window, dir, ctl::delete_job, clearing));
  EXPECT_EQ(temp.read("changes.log"), "DEL A.PLT\n");
}

TEST(ChangeRequestAppend, NeverWritesThroughASymbolicLink) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("victim.txt", "keep");
  ASSERT_EQ(::symlink(temp.file("victim.txt").c_str(), temp.file("changes.log").c_str()), 0);
  Window window = client_window({"A.PLT"}, 0, false);
  RecordedPauses pauses;
  EXPECT_FALSE(append_change_request(window, dir, ctl::delete_job, pauses.pause()));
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
    Window window = client_window({"NEW.PLT"}, 0, false);
    Pause none = [](int) {};
    ::_exit(append_change_request(window, dir, ctl::delete_job, none) ? 0 : 1);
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
        Window window = client_window({entry_name(w, k)}, 0, false);
        all = append_change_request(window, dir, ctl::delete_job, none) && all;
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
    ChangeRequest request = parse_change_request(line);
    ASSERT_EQ(request.code, "DEL") << line;
    int w = -1;
    int k = -1;
    ASSERT_EQ(std::sscanf(request.entry.c_str(), "W%d-%d.PLT", &w, &k), 2) << line;
    ASSERT_TRUE(w >= 0 && w < writers) << line;
    EXPECT_EQ(k, next[w]) << "writer " << w << " out of order or duplicated: " << line;
    next[w] = k + 1;
  }
  for (int w = 0; w < writers; ++w) EXPECT_EQ(next[w], requests_per_writer) << "writer " << w;
  EXPECT_EQ(received.size(), static_cast<std::size_t>(writers * requests_per_writer));
}

}  // namespace
}  // namespace kwart
