// The job data of a whole queue, read with one listing of the directory, must be what the
// entries give one by one: the same resolution of names in other case, the same defaults for
// what is missing or no file, and the whole of a job file that takes more than one read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini_file.h"
#include "common/job_file.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::TempDir;

// What a record tells, from the queue's reading and from a reading of the entry alone.
struct Told {
  std::int64_t size = 0;
  float paper_length_m = 0;
  std::string scale;
  std::int32_t first_bundle = 0;
  std::string user;
};

Told told(const JobData& data) {
  return {data.size, data.paper_length_m, data.scale, data.first_bundle, data.user};
}

Told told_alone(const SpoolDir& dir, std::string_view entry) {
  return told(read_job_data(dir, entry));
}

std::string job_text(std::string_view user, int paper_mm) {
  return "[DATA]\nUSER=" + std::string(user) + "\nPAPERLENGTH=" + std::to_string(paper_mm) +
         "\nSCALE=1:" + std::to_string(paper_mm) + "\nBUNDLE=3\n";
}

struct Case {
  std::string_view name;
  std::string_view entry;
  // Files to make: plot file, job file (empty: none); `job_kind` says what stands under the
  // job file's name.
  std::string_view plot_file;
  std::string_view job_file;
  enum Kind { file, directory, pipe, link, big } job_kind;
};

constexpr std::array kCases{
    Case{"exact names", "A1.PLT", "A1.PLT", "A1.job", Case::file},
    Case{"job file in upper case", "B1.PLT", "B1.PLT", "B1.JOB", Case::file},
    Case{"plot file in other case", "C1.PLT", "c1.plt", "C1.job", Case::file},
    Case{"chained entry", "D1.001", "D1.001", "D1.job", Case::file},
    Case{"no job file", "E1.PLT", "E1.PLT", "", Case::file},
    Case{"no plot file", "F1.PLT", "", "F1.job", Case::file},
    Case{"a directory under the job file's name", "G1.PLT", "G1.PLT", "G1.job", Case::directory},
    Case{"a pipe under the job file's name", "H1.PLT", "H1.PLT", "H1.job", Case::pipe},
    Case{"a link under the job file's name", "I1.PLT", "I1.PLT", "I1.job", Case::link},
    Case{"a job file of several blocks", "J1.PLT", "J1.PLT", "J1.job", Case::big},
};

TEST(JobRecords, AreWhatEachEntryGivesAlone) {
  TempDir tmp;
  tmp.write("target.ini", job_text("linked", 999));
  std::vector<std::string> entries;
  int paper = 100;
  for (const Case& c : kCases) {
    entries.emplace_back(c.entry);
    if (!c.plot_file.empty()) tmp.write(c.plot_file, std::string(paper, 'x'));
    const std::string job = job_text(std::string(c.name).substr(0, 8), paper);
    paper += 100;
    if (c.job_file.empty()) continue;
    const std::string path = tmp.file(c.job_file);
    switch (c.job_kind) {
      case Case::file:
        tmp.write(c.job_file, job);
        break;
      case Case::directory:
        ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << c.name;
        break;
      case Case::pipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << c.name;
        break;
      case Case::link:
        ASSERT_EQ(::symlink(tmp.file("target.ini").c_str(), path.c_str()), 0) << c.name;
        break;
      case Case::big:
        // The key after 100 KiB of comment lines: found only when every block is read.
        tmp.write(c.job_file, "[DATA]\n" + std::string(100 * 1024, ';') + "\n" + job.substr(7));
        break;
    }
  }
  const SpoolDir dir = tmp.spool();
  const std::vector<JobData> read = read_jobs_data(dir, entries);
  ASSERT_EQ(read.size(), entries.size());
  std::vector<Told> records;
  for (const JobData& record : read) records.push_back(told(record));
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    const Case& c = kCases[i];
    const Told alone = told_alone(dir, c.entry);
    EXPECT_EQ(records[i].size, alone.size) << c.name;
    EXPECT_EQ(records[i].paper_length_m, alone.paper_length_m) << c.name;
    EXPECT_EQ(records[i].scale, alone.scale) << c.name;
    EXPECT_EQ(records[i].first_bundle, alone.first_bundle) << c.name;
    EXPECT_EQ(records[i].user, alone.user) << c.name;
  }
  // The cases that hold a job file are read, the others give the defaults.
  EXPECT_EQ(records[1].user, "job file") << kCases[1].name;
  EXPECT_EQ(records[2].size, 300) << kCases[2].name;
  EXPECT_EQ(records[5].size, -1) << kCases[5].name;
  EXPECT_EQ(records[7].user, "") << kCases[7].name;
  EXPECT_EQ(records[8].user, "") << kCases[8].name;
  EXPECT_EQ(records[9].user, "a job fi") << kCases[9].name;
  EXPECT_FLOAT_EQ(records[9].paper_length_m, 1.0f) << kCases[9].name;
}

// Of two job files that differ only in case, neither under the exact name, the one that the
// directory resolves to is read, as for a single entry.
TEST(JobRecords, OtherCaseResolvesAsTheDirectoryDoes) {
  TempDir tmp;
  tmp.write("K1.PLT", "x");
  tmp.write("K1.Job", job_text("first", 100));
  tmp.write("K1.JOB", job_text("second", 200));
  const SpoolDir dir = tmp.spool();
  const std::vector<std::string> entries{"K1.PLT"};
  const std::vector<JobData> read = read_jobs_data(dir, entries);
  ASSERT_EQ(read.size(), 1u);
  const Told alone = told_alone(dir, "K1.PLT");
  ASSERT_FALSE(alone.user.empty());
  EXPECT_EQ(told(read[0]).user, alone.user);
  EXPECT_EQ(told(read[0]).paper_length_m, alone.paper_length_m);
}

}  // namespace
}  // namespace kwart
