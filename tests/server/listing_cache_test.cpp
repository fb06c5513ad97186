// The listing kept from tick to tick must give what a full listing gives at every moment:
// the same records, facts and order, whatever happened to the directory in between.
#include "server/listing_cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/dir_records.h"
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
    if (step > 0) asked_steady += cache.last_asked();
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
