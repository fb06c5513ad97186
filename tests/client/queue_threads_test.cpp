// A long queue's job and plot files are read, and its table is made, on several threads: the
// listing of kwartctl queue (text and JSON) is the same as one thread gives, whatever the
// directory holds, and every index of the work is done once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <istream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/kwartctl.h"
#include "client/parallel_slices.h"
#include "client/published_view.h"
#include "common/content_file.h"
#include "common/status_file.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::TempDir;

// Threads even for a few entries (as many as the machine has, up to four), or none at all.
constexpr SliceThreads threaded{.min_count = 1, .max_threads = 4};
constexpr SliceThreads serial{.min_count = SIZE_MAX, .max_threads = 1};

// Entries enough that each thread gets several, of the plain kind around the odd ones.
constexpr int plain_entries = 40;

std::string job_text(std::string_view user, int millimetres) {
  return "[DATA]\nUSER=" + std::string(user) + "\nPAPERLENGTH=" + std::to_string(millimetres) +
         "\n";
}

// The queue of a directory: plain entries P0.PLT ... with their job files, and what a row
// adds in between (its entries are published after every fourth plain one, in turn).
struct Queue {
  std::vector<std::string> entries;
};

void add_plain(const TempDir& dir, Queue& queue, int i) {
  const std::string name = "P" + std::to_string(i);
  dir.write(name + ".PLT", std::string(static_cast<std::size_t>(100 + i), 'x'));
  dir.write(name + ".job", job_text("plain" + std::to_string(i), 10 * i + 1));
  queue.entries.push_back(name + ".PLT");
}

void publish(const TempDir& dir, const Queue& queue) {
  std::string text;
  for (const std::string& entry : queue.entries) text += entry + "\n";
  dir.write("content.log", text);
}

void make_fifo(const TempDir& dir, std::string_view name) {
  ASSERT_EQ(::mkfifo(dir.file(name).c_str(), 0644), 0) << name;
}

struct Case {
  const char* what;
  // Writes the odd entries' files and gives their names, in queue order.
  std::vector<std::string> (*odd)(const TempDir& dir);
};

constexpr std::array cases{
    Case{"job files in other case than the plot files, and plot files in other case than the "
         "entries",
         [](const TempDir& dir) {
           dir.write("UPPER.PLT", "IN;");
           dir.write("UPPER.JOB", job_text("upper", 1500));
           dir.write("Mixed.plt", "IN;SP1;");
           dir.write("mIXED.jOB", job_text("mixed", 2500));
           // Both spellings: the exact one counts.
           dir.write("BOTH.PLT", "IN;");
           dir.write("BOTH.job", job_text("exact", 100));
           dir.write("BOTH.JOB", job_text("folded", 200));
           // The entry in other case than its plot file.
           dir.write("LOWER.PLT", "IN;PA1,1;");
           dir.write("lower.job", job_text("lower", 300));
           return std::vector<std::string>{"UPPER.PLT", "Mixed.plt", "BOTH.PLT", "lower.plt"};
         }},
    Case{"missing job and plot files",
         [](const TempDir& dir) {
           dir.write("NOJOB.PLT", "IN;");
           dir.write("NOPLOT.job", job_text("noplot", 700));
           return std::vector<std::string>{"NOJOB.PLT", "NOPLOT.PLT", "NOTHING.PLT"};
         }},
    Case{"job files that cannot be read",
         [](const TempDir& dir) {
           dir.write("LOCKED.PLT", "IN;");
           dir.write("LOCKED.job", job_text("locked", 900));
           ::chmod(dir.file("LOCKED.job").c_str(), 0);
           dir.write("DIRJOB.PLT", "IN;");
           ::mkdir(dir.file("DIRJOB.job").c_str(), 0755);
           dir.write("GARBAGE.PLT", "IN;");
           dir.write("GARBAGE.job", std::string("\0\xff[DATA\nUSER", 12));
           return std::vector<std::string>{"LOCKED.PLT", "DIRJOB.PLT", "GARBAGE.PLT"};
         }},
    Case{"a pipe in place of a job file, and one beside a job file in other case",
         [](const TempDir& dir) {
           dir.write("PIPED.PLT", "IN;");
           make_fifo(dir, "PIPED.job");
           dir.write("BESIDE.PLT", "IN;");
           make_fifo(dir, "BESIDE.job");
           dir.write("BESIDE.JOB", job_text("beside", 1200));
           make_fifo(dir, "PIPEPLOT.PLT");
           dir.write("PIPEPLOT.job", job_text("pipeplot", 1300));
           return std::vector<std::string>{"PIPED.PLT", "BESIDE.PLT", "PIPEPLOT.PLT"};
         }},
    Case{"stop markers, unsafe names and symbolic links",
         [](const TempDir& dir) {
           dir.write("LINKED.job", job_text("linked", 1400));
           ::symlink("P0.PLT", dir.file("LINKED.PLT").c_str());
           ::symlink("P1.job", dir.file("LINKTARGET.job").c_str());
           dir.write("LINKTARGET.PLT", "IN;");
           return std::vector<std::string>{std::string(stop_marker), "LINKED.PLT", "../P0.PLT",
                                           "LINKTARGET.PLT", std::string(stop_marker)};
         }},
};

// A directory of the case with a server's kwart.ini (statistics, so every entry has an
// estimate) and, with `running`, a fresh status.log (so the entries have clock times).
void make_queue(const TempDir& dir, const Case& c, bool running) {
  dir.write("kwart.ini",
            "[KWART]\nACTIVE=1\nPLOTTIMER=60\nPLOTBYTES=2000\nPLOTSECONDS=100\nPLOTMMETER=5000\n");
  if (running) dir.write("status.log", status_file_text({ServerState::normal, "NOW.PLT", 90}));
  const std::vector<std::string> odd = c.odd(dir);
  Queue queue;
  std::size_t next_odd = 0;
  for (int i = 0; i < plain_entries; ++i) {
    add_plain(dir, queue, i);
    if (i % 4 == 3 && next_odd < odd.size()) queue.entries.push_back(odd[next_odd++]);
  }
  for (; next_odd < odd.size(); ++next_odd) queue.entries.push_back(odd[next_odd]);
  publish(dir, queue);
}

struct Listing {
  int code = -1;
  std::string out;
  std::string err;
  bool operator==(const Listing&) const = default;
};

Listing kwartctl_queue(const TempDir& dir, bool json, const SliceThreads& threads) {
  std::vector<std::string_view> args{"-C", dir.path()};
  if (json) args.push_back("--json");
  args.push_back("queue");
  std::ostringstream out;
  std::ostringstream err;
  std::istringstream in;
  Listing listing;
  listing.code = kwartctl_main(args, out, err, in, false, PreviewRenderers{}, threads);
  listing.out = out.str();
  listing.err = err.str();
  return listing;
}

TEST(QueueThreads, ThreadsListTheQueueAsOneThreadDoes) {
  for (const Case& c : cases) {
    for (const bool running : {false, true}) {
      TempDir dir;
      make_queue(dir, c, running);
      for (const bool json : {false, true}) {
        const std::string row = std::string(c.what) + (running ? ", server running" : "") +
                                (json ? ", --json" : ", text");
        // The clock times move on with the seconds: one of the single-threaded listings made
        // around the threaded one was made in its second.
        const Listing before = kwartctl_queue(dir, json, serial);
        const Listing with_threads = kwartctl_queue(dir, json, threaded);
        const Listing after = kwartctl_queue(dir, json, serial);
        EXPECT_TRUE(with_threads == before || with_threads == after)
            << row << "\nthreads:\n"
            << with_threads.out << with_threads.err << "\none thread:\n"
            << after.out << after.err;
        EXPECT_NE(with_threads.out.find("plain39"), std::string::npos) << row;
      }
    }
  }
}

TEST(QueueThreads, TheOddEntriesReadAsTheirFilesSay) {
  TempDir dir;
  Queue queue;
  add_plain(dir, queue, 0);
  for (const Case& c : cases) {
    for (const std::string& entry : c.odd(dir)) queue.entries.push_back(entry);
  }
  publish(dir, queue);
  const PublishedQueue published = published_queue(dir.spool(), Settings{}, slice_runner(threaded));
  const auto row_of = [&](std::string_view name) -> const QueueRow* {
    for (const QueueRow& row : published.rows) {
      if (row.name == name) return &row;
    }
    return nullptr;
  };
  struct Expected {
    const char* entry;
    const char* user;
    std::int64_t size;  // -1: no plot file
  };
  constexpr std::array expected{
      Expected{"UPPER.PLT", "upper", 3},
      Expected{"Mixed.plt", "mixed", 7},
      Expected{"BOTH.PLT", "exact", 3},
      Expected{"lower.plt", "lower", 9},
      Expected{"NOJOB.PLT", "", 3},
      Expected{"NOPLOT.PLT", "noplot", -1},
      Expected{"NOTHING.PLT", "", -1},
      Expected{"DIRJOB.PLT", "", 3},
      Expected{"PIPED.PLT", "", 3},
      Expected{"BESIDE.PLT", "beside", 3},
      Expected{"PIPEPLOT.PLT", "pipeplot", -1},
      Expected{"LINKED.PLT", "linked", -1},
      Expected{"../P0.PLT", "", -1},
      Expected{"LINKTARGET.PLT", "", 3},
  };
  for (const Expected& e : expected) {
    const QueueRow* row = row_of(e.entry);
    ASSERT_NE(row, nullptr) << e.entry;
    EXPECT_EQ(row->data.user, e.user) << e.entry;
    EXPECT_EQ(row->data.size, e.size) << e.entry;
  }
}

// Runs the slices one after the other, doing `between` after the first half.
SliceRunner halves_with(std::function<void()> between) {
  return [between](std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
    work(0, count / 2);
    between();
    work(count / 2, count);
  };
}

TEST(QueueThreads, APlotFileThatVanishesAfterTheListingReadsAsMissing) {
  TempDir dir;
  Queue queue;
  // A job file in other case first: its look-up lists the directory in the first half.
  dir.write("FIRST.PLT", "IN;");
  dir.write("FIRST.JOB", job_text("first", 100));
  queue.entries.push_back("FIRST.PLT");
  for (int i = 0; i < 8; ++i) add_plain(dir, queue, i);
  // The last entry's plot file in other case than the entry: found through the listing.
  dir.write("LAST.PLT", "IN;SP1;");
  dir.write("last.job", job_text("last", 200));
  queue.entries.push_back("last.plt");
  publish(dir, queue);

  const PublishedQueue vanished = published_queue(dir.spool(), Settings{}, halves_with([&] {
                                                    ::unlink(dir.file("LAST.PLT").c_str());
                                                    ::unlink(dir.file("P7.PLT").c_str());
                                                  }));
  // One thread, on the directory as it was left.
  const PublishedQueue after = published_queue(dir.spool(), Settings{}, slice_runner(serial));
  EXPECT_EQ(queue_json(vanished, false), queue_json(after, false));
  ASSERT_EQ(vanished.rows.size(), 10u);
  EXPECT_EQ(vanished.rows[0].data.user, "first");
  EXPECT_EQ(vanished.rows[8].data.size, -1);
  EXPECT_EQ(vanished.rows[9].data.size, -1);
  EXPECT_EQ(vanished.rows[9].data.user, "last");
  EXPECT_EQ(vanished.total_bytes, 3 + 100 + 101 + 102 + 103 + 104 + 105 + 106);
}

TEST(QueueThreads, EveryIndexIsDoneOnceAndShortWorkStaysOnTheCallingThread) {
  struct Row {
    std::size_t count;
    SliceThreads threads;
    bool stays_on_caller;
  };
  const unsigned cores = std::thread::hardware_concurrency();
  constexpr std::array rows{
      Row{0, {}, true},
      Row{1, threaded, false},
      Row{7, threaded, false},
      Row{SliceThreads{}.min_count - 1, {}, true},
      Row{SliceThreads{}.min_count, {}, false},
      Row{5003, {.max_threads = 3}, false},
      Row{100, {.min_count = 101}, true},
      Row{64, {.min_count = 1, .max_threads = 64}, false},
  };
  for (const Row& row : rows) {
    std::vector<std::atomic<int>> done(row.count);
    std::mutex lock;
    std::set<std::thread::id> threads_seen;
    run_in_slices(
        row.count,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) ++done[i];
          const std::lock_guard<std::mutex> guard(lock);
          threads_seen.insert(std::this_thread::get_id());
        },
        row.threads);
    for (std::size_t i = 0; i < row.count; ++i) {
      ASSERT_EQ(done[i].load(), 1) << "count " << row.count << ", index " << i;
    }
    if (row.stays_on_caller || cores < 2 || row.count < 2) {
      EXPECT_LE(threads_seen.size(), 1u) << "count " << row.count;
      if (!threads_seen.empty()) {
        EXPECT_EQ(*threads_seen.begin(), std::this_thread::get_id()) << "count " << row.count;
      }
    } else {
      EXPECT_GT(threads_seen.size(), 1u) << "count " << row.count;
      EXPECT_LE(threads_seen.size(), std::min<std::size_t>(row.threads.max_threads, cores))
          << "count " << row.count;
    }
  }
}

}  // namespace
}  // namespace kwart
