// The listing kept from tick to tick must give what a full listing gives at every moment:
// the same records, facts and order, whatever happened to the directory in between.
#include "server/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/control_ids.h"
#include "common/job_display.h"
#include "common/job_file.h"
#include "common/settings.h"
#include "common/window_model.h"
#include "server/dir_records.h"
#include "server/refused_names.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

struct Listing {
  std::size_t count = 0;
  std::vector<char> records;
  std::vector<RecordFacts> facts;
  std::vector<std::uint32_t> order;
};

constexpr std::size_t capacity = 400;

Listing listed(bool cached, ListingCache& cache, const SpoolDir& dir) {
  Listing l;
  l.records.assign(capacity * dir_record_length, '\0');
  l.facts.resize(capacity);
  l.count = cached ? list_files_cached(cache, dir, l.records, l.facts)
                   : list_dir_records(dir, 0, "*.*", l.records, l.facts);
  l.order.resize(std::min(l.count, capacity));
  EXPECT_TRUE(age_order(std::span(l.facts).first(l.order.size()), l.order));
  return l;
}

bool same_facts(const RecordFacts& a, const RecordFacts& b) {
  return a.time == b.time && a.size == b.size && a.write_time == b.write_time &&
         a.write_time_nsec == b.write_time_nsec;
}

// Adds, removals, replacements, writes in place and touches to a few equal times, in random
// order; after each step both listings and the sort over them must agree.
TEST(ListingCacheTest, GivesWhatAFullListingGivesThroughRandomChanges) {
  test::TempDir spool;
  const SpoolDir dir = spool.spool();
  ListingCache cache;
  std::mt19937 random(1996);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const auto name = [](int k) { return "F" + std::to_string(k) + (k % 3 == 0 ? ".job" : ".PLT"); };
  for (int k = 0; k < 60; ++k) {
    spool.write(name(k), "IN;");
    spool.set_mtime_epoch(name(k), 1700000000 + k % 4);
  }
  ::mkdir(spool.file("SUB").c_str(), 0755);
  std::size_t asked_steady = 0;
  for (int step = 0; step < 400; ++step) {
    const int k = pick(120);
    const std::string file = name(k);
    switch (pick(6)) {
      case 0:  // a new file or a replaced one
        spool.write(file, std::string(static_cast<std::size_t>(pick(50)), 'x'));
        spool.set_mtime_epoch(file, 1700000000 + pick(4));
        break;
      case 1:
        ::unlink(spool.file(file).c_str());
        break;
      case 2: {  // written in place: same inode, new size and time
        const int fd = ::open(spool.file(file).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
          (void)!::write(fd, "PU;", 3);
          ::close(fd);
        }
        break;
      }
      case 3:  // touched to one of a few times: many equal keys
        if (spool.exists(file)) spool.set_mtime_epoch(file, 1700000000 + pick(4));
        break;
      case 4:  // replaced by a rename, as the atomic writes do
        spool.write("tmp.swap", "IN;SP1;");
        spool.set_mtime_epoch("tmp.swap", 1700000000 + pick(4));
        ::rename(spool.file("tmp.swap").c_str(), spool.file(file).c_str());
        break;
      default:  // nothing changed
        break;
    }
    ListingCache unused;
    const Listing full = listed(false, unused, dir);
    const Listing kept = listed(true, cache, dir);
    ASSERT_EQ(kept.count, full.count) << "step " << step;
    ASSERT_EQ(std::memcmp(kept.records.data(), full.records.data(),
                          std::min(full.count, capacity) * dir_record_length),
              0)
        << "step " << step;
    for (std::size_t i = 0; i < full.order.size(); ++i) {
      ASSERT_TRUE(same_facts(kept.facts[i], full.facts[i])) << "step " << step << " record " << i;
      ASSERT_EQ(kept.order[i], full.order[i]) << "step " << step << " position " << i;
    }
    if (step > 0) {
      // A full listing (SIZE_MAX) would wrap the sum round instead of showing.
      ASSERT_NE(cache.last_asked(), SIZE_MAX) << "step " << step;
      asked_steady += cache.last_asked();
    }
  }
  // Each step changes one file at most: the kept listing asks about that one, not all.
  EXPECT_LT(asked_steady, 400u * 3u);
}

TEST(ListingCacheTest, AnUnchangedDirectoryIsListedWithoutAskingAnyFile) {
  test::TempDir spool;
  const SpoolDir dir = spool.spool();
  for (int k = 0; k < 50; ++k) spool.write("P" + std::to_string(k) + ".PLT", "IN;");
  ListingCache cache;
  const Listing first = listed(true, cache, dir);
  EXPECT_EQ(first.count, 50u);
  const Listing second = listed(true, cache, dir);
  EXPECT_EQ(second.count, 50u);
  EXPECT_EQ(cache.last_asked(), 0u);
  spool.write("P7.PLT", "IN;SP1;");
  const Listing third = listed(true, cache, dir);
  EXPECT_EQ(third.count, 50u);
  EXPECT_EQ(cache.last_asked(), 1u) << "only the file that was written again";
}

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

// The records of a listing as a sorted list of texts, for listings whose order may differ.
std::vector<std::string> record_texts(const Listing& l) {
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < std::min(l.count, capacity); ++k) {
    texts.emplace_back(l.records.data() + k * dir_record_length, dir_record_length);
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The names in the order of the date sort, without the server's own exchange files.
std::vector<std::string> sorted_names(const Listing& l) {
  std::vector<std::string> names;
  for (const std::uint32_t index : l.order) {
    const std::string_view name = record_long_name(
        std::span<const char>(l.records.data() + index * dir_record_length, dir_record_length));
    if (!is_own_exchange_file(name)) names.emplace_back(name);
  }
  return names;
}

// A spool directory with plot and job files of a few equal times, the exchange files, a
// directory, and a kept listing made of it.
struct Primed {
  Primed() {
    for (int k = 0; k < 30; ++k) {
      const std::string name = "P" + std::to_string(k) + (k % 2 ? ".PLT" : ".job");
      spool.write(name, std::string(static_cast<std::size_t>(k), 'x'));
      spool.set_mtime_epoch(name, 1700000000 + k % 3);
    }
    EXPECT_TRUE(dir.write_atomic("status.log", "    0\n \n                   0\n"));
    EXPECT_TRUE(dir.write_atomic("content.log", "P1.PLT\n"));
    ::mkdir(spool.file("other").c_str(), 0755);
    (void)listed(true, cache, dir);
    EXPECT_TRUE(cache.watching());
    (void)dir.resolve("p1.plt");  // the index of names in other case is made
  }

  test::TempDir spool;
  test::TempDir outside;
  const SpoolDir dir = spool.spool();
  ListingCache cache;
};

// The kept listing against a full one made now, and names in other case against a directory
// opened afresh (no watch: read each time).
void expect_as_full(const Primed& p, ListingCache& cache, bool same_order) {
  const Listing kept = listed(true, cache, p.dir);
  ListingCache unused;
  const Listing full = listed(false, unused, p.dir);
  ASSERT_EQ(kept.count, full.count);
  EXPECT_EQ(record_texts(kept), record_texts(full));
  EXPECT_EQ(sorted_names(kept), sorted_names(full));
  if (same_order) {
    EXPECT_EQ(std::memcmp(kept.records.data(), full.records.data(),
                          std::min(full.count, capacity) * dir_record_length),
              0);
    EXPECT_EQ(kept.order, full.order);
  }
  const SpoolDir afresh = p.spool.spool();
  for (const std::string_view probe : {"p1.plt", "P9.plt", "p7.PLT", "P15.plt", "NEW.plt", "in.plt",
                                       "p3.plt", "p5.plt", "link.plt", "sub.plt", "CONTENT.LOG",
                                       "Status.Log", "OTHER", "p0.JOB", "P1.Plt", "p1.PlT"}) {
    EXPECT_EQ(p.dir.resolve(probe), afresh.resolve(probe)) << probe;
  }
}

void rename_file(const std::string& from, const std::string& to) {
  ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
}

// Each sequence of changes between two listings: the kept listing must give what a full
// listing gives, and names in other case must resolve as in a directory read afresh.
TEST(KeptListingTest, GivesWhatAFullListingGivesAfterEachKindOfChange) {
  using Apply =
      void (*)(const test::TempDir& spool, const test::TempDir& outside, const SpoolDir& dir);
  struct Row {
    std::string_view name;
    Apply apply;
    bool reads_directory;  // a new name's place is only known from the directory
    bool same_order;       // else only the own exchange files may stand elsewhere
  };
  static constexpr std::array rows = {
      Row{"a new file",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            s.write("NEW.PLT", "IN;");
            s.set_mtime_epoch("NEW.PLT", 1700000001);
          },
          true, true},
      Row{"a file deleted",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            ASSERT_EQ(::unlink(s.file("P3.PLT").c_str()), 0);
          },
          false, true},
      Row{"a file renamed in",
          [](const test::TempDir& s, const test::TempDir& o, const SpoolDir&) {
            o.write("IN.PLT", "IN;SP1;");
            rename_file(o.file("IN.PLT"), s.file("IN.PLT"));
          },
          true, true},
      Row{"a file renamed out",
          [](const test::TempDir& s, const test::TempDir& o, const SpoolDir&) {
            rename_file(s.file("P5.PLT"), o.file("P5.PLT"));
          },
          false, true},
      Row{"a file replaced by a rename",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            s.write("swap.tmp", "IN;SP2;PD;");
            s.set_mtime_epoch("swap.tmp", 1700000002);
            rename_file(s.file("swap.tmp"), s.file("P7.PLT"));
          },
          true, true},
      Row{"a file renamed to other case",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            rename_file(s.file("P9.PLT"), s.file("p9.plt"));
          },
          true, true},
      Row{"a file written in place",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            const int fd = ::open(s.file("P11.PLT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "PU;", 3), 3);
            ::close(fd);
          },
          false, true},
      Row{"a file touched to another time",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            s.set_mtime_epoch("P13.PLT", 1600000000);
          },
          false, true},
      Row{"the exchange files replaced",
          [](const test::TempDir&, const test::TempDir&, const SpoolDir& d) {
            ASSERT_TRUE(d.write_atomic("status.log", "    2\nP1.PLT\n                  10\n"));
            ASSERT_TRUE(d.write_atomic("content.log", "P1.PLT\nP3.PLT\n"));
          },
          false, false},
      Row{"an exchange file deleted",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            ASSERT_EQ(::unlink(s.file("content.log").c_str()), 0);
          },
          false, true},
      Row{"a link and a directory made",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            ASSERT_EQ(::symlink("P1.PLT", s.file("LINK.PLT").c_str()), 0);
            ASSERT_EQ(::mkdir(s.file("SUB.PLT").c_str(), 0755), 0);
          },
          false, true},
      Row{"more files of one name in other case",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            for (const char* name : {"p1.PLT", "p1.pLt", "P1.plT", "p1.plT", "P1.pLT"}) {
              s.write(name, "IN;");
            }
          },
          true, true},
      Row{"a file deleted and made again under another case",
          [](const test::TempDir& s, const test::TempDir&, const SpoolDir&) {
            ASSERT_EQ(::unlink(s.file("P15.PLT").c_str()), 0);
            s.write("p15.PLT", "IN;");
          },
          true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Primed p;
    row.apply(p.spool, p.outside, p.dir);
    expect_as_full(p, p.cache, row.same_order);
    EXPECT_EQ(p.cache.last_read_directory(), row.reads_directory);
    EXPECT_NE(p.cache.last_asked(), SIZE_MAX) << "the watch kept track";
    // And once more with nothing changed.
    expect_as_full(p, p.cache, row.same_order);
    EXPECT_FALSE(p.cache.last_read_directory());
  }
}

// More events than the kernel queues: the watch loses track, and the listing reads the whole
// directory again, asking every file.
TEST(KeptListingTest, AnOverflowedWatchFallsBackToAFullListing) {
  Primed p;
  int queued = 16384;
  if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(f, "%d", &queued) != 1) queued = 16384;
    std::fclose(f);
  }
  // Alternating names: the kernel folds repeated equal events into one.
  for (int k = 0; k <= queued; ++k) {
    p.spool.set_mtime_epoch(k % 2 ? "P1.PLT" : "P2.job", 1700000000 + k);
  }
  p.spool.write("NEW.PLT", "IN;");
  ASSERT_EQ(::unlink(p.spool.file("P3.PLT").c_str()), 0);
  expect_as_full(p, p.cache, true);
  EXPECT_TRUE(p.cache.last_read_directory());
  EXPECT_GE(p.cache.last_asked(), 30u) << "every file asked again";
  // Kept again from then on.
  p.spool.set_mtime_epoch("P5.PLT", 1600000000);
  expect_as_full(p, p.cache, true);
  EXPECT_EQ(p.cache.last_asked(), 1u);
}

// A directory moved away ends its watch: the listing falls back to a full one and watches the
// directory anew.
TEST(KeptListingTest, AWatchThatEndedFallsBackToAFullListing) {
  Primed p;
  const std::string moved = p.outside.file("moved");
  rename_file(p.spool.path(), moved);
  ::symlink(moved.c_str(), p.spool.path().c_str());  // so that the fixture still finds it
  const Listing kept = listed(true, p.cache, p.dir);
  EXPECT_EQ(p.cache.last_asked(), SIZE_MAX) << "no watch to trust";
  ListingCache unused;
  const Listing full = listed(false, unused, p.dir);
  ASSERT_EQ(kept.count, full.count);
  EXPECT_EQ(record_texts(kept), record_texts(full));
  p.spool.write("NEW.PLT", "IN;");
  expect_as_full(p, p.cache, true);
  EXPECT_TRUE(p.cache.watching());
  EXPECT_EQ(::unlink(p.spool.path().c_str()), 0);
  rename_file(moved, p.spool.path());
}

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

// Names that look like jobs but are no files, found while the directory is watched: each is
// said once while it stays, again when it came back, and nothing is said for a tick in which
// nothing changed.
TEST(RefusedNamesWatched, SaysEachNewRefusedNameOnceFromTheChangedNamesAlone) {
  test::TempDir spool;
  const SpoolDir dir = spool.spool();
  const std::shared_ptr<DirWatch> watch = DirWatch::open(dir);
  ASSERT_NE(watch, nullptr);
  ASSERT_EQ(::mkfifo(spool.file("F.PLT").c_str(), 0644), 0);
  RefusedNames state;
  ErrorLog log;
  const auto look = [&] { report_refused_names(dir, false, 0, state, log, watch); };
  look();
  EXPECT_EQ(log.lines(), std::vector<std::string>{"poll_tick: F.PLT: not queued (pipe)"});
  ASSERT_EQ(::symlink("F.PLT", spool.file("L.PLT").c_str()), 0);
  ASSERT_EQ(::mkdir(spool.file("D.PLT").c_str(), 0755), 0);
  spool.write("OK.PLT", "IN;");
  ASSERT_TRUE(dir.write_atomic("status.log", "    0\n \n                   0\n"));
  look();
  ASSERT_EQ(log.lines().size(), 3u);
  std::vector<std::string> said(log.lines().begin() + 1, log.lines().end());
  std::sort(said.begin(), said.end());
  EXPECT_EQ(said, (std::vector<std::string>{"poll_tick: D.PLT: not queued (directory)",
                                            "poll_tick: L.PLT: not queued (symbolic link)"}));
  look();
  EXPECT_EQ(log.lines().size(), 3u) << "nothing changed";
  ASSERT_EQ(::unlink(spool.file("F.PLT").c_str()), 0);
  look();
  ASSERT_EQ(::mkfifo(spool.file("F.PLT").c_str(), 0644), 0);
  look();
  ASSERT_EQ(log.lines().size(), 4u);
  EXPECT_EQ(log.lines().back(), "poll_tick: F.PLT: not queued (pipe)") << "came back";
}

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

// The queue totals from the kept listing are those of a listing of their own, also after a
// job file changed in place and one in other case came.
TEST(KeptListingTotals, AreTheFiguresOfAFreshListing) {
  test::TempDir spool;
  const SpoolDir dir = spool.spool();
  spool.write("P1.PLT", std::string(1000, 'x'));
  spool.write("P1.JOB", "[DATA]\nPAPERLENGTH=1250\n");
  spool.write("P2.PLT", std::string(2000, 'x'));
  spool.write("p2.job", "[DATA]\nPAPERLENGTH=333\n");
  spool.write("P3.PLT", std::string(3000, 'x'));
  spool.write("P4.PLT", std::string(4000, 'x'));
  spool.write("P4.job", "[DATA]\nPAPERLENGTH=4000\n");
  Settings settings;
  Window kept_window;
  Window fresh_window;
  for (Window* w : {&kept_window, &fresh_window}) {
    for (const char* entry : {"p1.plt", "P2.PLT", "--------- Stop", "P3.PLT", "P4.PLT"}) {
      w->list(ctl::queue_list).add(entry);
    }
  }
  ListingCache cache;
  JobTotalsCache totals;
  const auto expect_same = [&](std::string_view step) {
    SCOPED_TRACE(step);
    (void)listed(true, cache, dir);
    ASSERT_TRUE(cache.kept());
    const ListedFileLookup lookup = [&](std::string_view name) {
      return cache.find_file(dir, name);
    };
    show_queue_totals(kept_window, dir, settings, totals, lookup);
    show_queue_totals(fresh_window, dir, settings);
    EXPECT_FALSE(fresh_window.text(ctl::total_length).empty());
    EXPECT_EQ(kept_window.text(ctl::total_length), fresh_window.text(ctl::total_length));
    EXPECT_EQ(kept_window.text(ctl::total_time), fresh_window.text(ctl::total_time));
  };
  expect_same("first");
  const int fd = ::open(spool.file("P4.job").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "[DATA]\nPAPERLENGTH=9\n", 21), 21);
  ::close(fd);
  spool.write("p3.Job", "[DATA]\nPAPERLENGTH=70000\n");
  expect_same("a job file written in place, one in other case came");
  ASSERT_EQ(::unlink(spool.file("P1.JOB").c_str()), 0);
  expect_same("a job file went");
}

}  // namespace
}  // namespace kwart
