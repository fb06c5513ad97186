/*
 * Checks how entries of a plot queue are turned into job figures, time estimates and window texts.
 * Most tests write plot files and their job files into a temporary spool directory, read them
 * through a SpoolDir and compare either the returned JobData or the texts left in a Window. The
 * display functions build on the reader, the estimate and the text formatters, which have tables
 * of their own here, so a fault low down shows up in several groups. The figures follow one rule:
 * the plot file gives size and creation time, the job file gives the rest, and -1 stands for a
 * size or length that is not known.
 */
#include "common/job_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_ids.h"
#include "common/dir_list.h"
#include "common/job_display.h"
#include "common/settings.h"
#include "common/window_model.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::TempDir;

// Sets just the four values the estimate depends on; the other settings keep their defaults. The
// estimate is share * seconds * size / bytes plus (1 - share) * seconds * length / metres, so a
// share of 1 leaves the byte term alone and a share of 0 the length term alone.
Settings rates(float share, float seconds, float bytes, float metres) {
  Settings s;
  s.bytes_share = share;
  s.plot_seconds = seconds;
  s.plot_bytes = bytes;
  s.plot_metres = metres;
  return s;
}

// The detail and total fields, filled with marker texts so that a field the display should
// clear or keep can be told apart from one it never touched.
constexpr std::array detail_fields = {ctl::created_at, ctl::created_by, ctl::source,
                                      ctl::job_length, ctl::job_time,   ctl::scale,
                                      ctl::bundle};

// The id in each marker makes the texts differ from field to field, so a field that received
// another field's old text would be noticed too. The contents list is emptied first and then holds
// exactly one marker line, whatever it held before.
void mark_fields(Window& w) {
  for (int id : detail_fields) w.set_text(id, "old " + std::to_string(id));
  w.list(ctl::chain_list).reset();
  w.list(ctl::chain_list).add("old line");
}

// ---------------------------------------------------------------------------------------
// Job file name

TEST(JobFileName, ReplacesTheTextAfterTheLastDotOrAppendsTheExtension) {
  struct Row {
    std::string_view entry;
    std::string_view expected;
  };
  // Only the last dot counts: A.B.C becomes A.B.job. A dot at the very end has nothing after it to
  // replace, so A. becomes A.job with one dot, and a name without a dot, such as PLOT7, gets the
  // whole extension added.
  static constexpr std::array rows = {
      Row{"MODELL.PLT", "MODELL.job"},
      Row{"MODELL.001", "MODELL.job"},
      Row{"NAME.003", "NAME.job"},
      Row{"A.B.C", "A.B.job"},
      Row{"MODELL", "MODELL.job"},
      Row{"PLOT7", "PLOT7.job"},
      Row{"A.", "A.job"},
      Row{"t1.plt", "t1.job"},
  };
  for (const auto& [entry, expected] : rows) {
    EXPECT_EQ(job_file_name(entry), expected) << entry;
  }
}

// ---------------------------------------------------------------------------------------
// read_job_data

// A job file is read up to its first MiB: keys within it count, keys beyond it do not, and
// the line the limit cuts is not read at all (its value would be cut too).
TEST(ReadJobData, ReadsAtMostTheFirstMebibyteOfAJobFile) {
  // An expected length of -1 means that the key was not taken from the file.
  struct Row {
    std::string_view name;
    std::size_t filler;    // bytes of comment lines between the section and the key
    std::string_view key;  // the key line that follows them
    float length;
  };
  const std::string_view key = "PAPERLENGTH=2500\n";
  // These 7 bytes count towards the limit as well, so the key line of a row starts at offset head
  // + filler.
  const std::size_t head = std::string_view("[DATA]\n").size();
  // The key line is 17 bytes long. In the second row it starts 17 bytes before the limit, so its
  // newline is the last byte read. In the third it starts 6 bytes before the limit, which leaves
  // only PAPERL inside. In the last it starts 17 bytes past the limit, because the 7 bytes of the
  // section line come on top of the 10.
  const std::array rows = {
      Row{"key well inside", 1000, key, 2.5f},
      Row{"key line ends at the limit", job_file_read_limit - head - key.size(), key, 2.5f},
      Row{"key line cut by the limit", job_file_read_limit - head - 6, key, -1.0f},
      Row{"key beyond the limit", job_file_read_limit + 10, key, -1.0f},
  };
  for (const auto& [name, filler, key_line, length] : rows) {
    TempDir tmp;
    tmp.write("T.PLT", "IN;");
    // Comment lines of 64 bytes, the last one shortened to fill exactly.
    std::string job = "[DATA]\n";
    while (job.size() + 64 <= head + filler) job += ";" + std::string(62, 'c') + "\n";
    // The loop leaves a gap of 0 to 63 bytes, and the gap includes the newline. With a filler of
    // 1000, 15 full lines make 960 bytes and this line adds 39 semicolons and a newline for the
    // other 40.
    if (job.size() < head + filler) job += std::string(head + filler - job.size() - 1, ';') + "\n";
    // The rows at the limit differ from each other by a few bytes, so they prove something only if
    // the filler has exactly the intended size.
    ASSERT_EQ(job.size(), head + filler) << name;
    job += key_line;
    // Text after the key makes the file longer than the limit even in the row whose key line ends
    // exactly there.
    job += "; and more after it\n";
    tmp.write("T.job", job);
    EXPECT_FLOAT_EQ(read_job_data(tmp.spool(), "T.PLT").paper_length_m, length) << name;
  }
}

// Covers the conversion from the file's millimetres to metres, and the values that stand for a
// missing key: length -1, scale "?" and bundle 0.
TEST(ReadJobData, ReadsTheDataSectionOfTheJobFile) {
  struct Row {
    std::string_view name;
    std::string_view job_file;  // empty: no job file
    float length;
    std::string_view scale;
    std::int32_t bundle;
  };
  // A paper length of 0 or less is treated like a missing one, so 1 mm, read as 0.001 m, is the
  // smallest that counts here. Section and key names match in any case, blanks around key and
  // value are dropped, and a scale is cut to 19 characters. Keys in a section other than DATA are
  // ignored.
  static constexpr std::array rows = {
      Row{"full", "[DATA]\nPAPERLENGTH=2500\nSCALE=1:1\nBUNDLE=3\n", 2.5f, "1:1", 3},
      Row{"no paper length", "[DATA]\nSCALE=1:50\nBUNDLE=2\n", -1.0f, "1:50", 2},
      Row{"paper length 0", "[DATA]\nPAPERLENGTH=0\n", -1.0f, "?", 0},
      Row{"negative paper length", "[DATA]\nPAPERLENGTH=-40\n", -1.0f, "?", 0},
      Row{"paper length 1 mm", "[DATA]\nPAPERLENGTH=1\n", 0.001f, "?", 0},
      Row{"bundle 0", "[DATA]\nBUNDLE=0\n", -1.0f, "?", 0},
      Row{"keys of other case, blanks", "[data]\n paperlength = 750 \nScale= 1:100 \n", 0.75f,
          "1:100", 0},
      Row{"scale of 25 characters", "[DATA]\nSCALE=1234567890123456789012345\n", -1.0f,
          "1234567890123456789", 0},
      Row{"keys in another section", "[OTHER]\nPAPERLENGTH=900\nBUNDLE=4\n", -1.0f, "?", 0},
      Row{"no job file", "", -1.0f, "?", 0},
  };
  for (const auto& [name, job_file, length, scale, bundle] : rows) {
    TempDir tmp;
    // The size comes from the plot file, so the same 1234 bytes are expected whatever the job file
    // says or whether there is one.
    tmp.write("T42.PLT", std::string(1234, 'x'));
    // An empty text in the table means that no job file is created, which is a different case from
    // a job file without content.
    if (!job_file.empty()) tmp.write("T42.job", job_file);
    SpoolDir dir = tmp.spool();
    const JobData data = read_job_data(dir, "T42.PLT");
    EXPECT_FLOAT_EQ(data.paper_length_m, length) << name;
    EXPECT_EQ(data.size, 1234) << name;
    EXPECT_EQ(data.scale, scale) << name;
    EXPECT_EQ(data.first_bundle, bundle) << name;
  }
}

// USER and SOURCE come with the figures from the one read of the job file; the queue's reader
// gives each entry what the single reader gives.
TEST(ReadJobData, GivesUserAndSourceWithTheFigures) {
  // The texts are owned strings because the 600-character values are built at run time; the table
  // is therefore const and not constexpr like most others.
  struct Row {
    std::string_view entry;
    std::string job_file;  // empty: no job file
    std::string user;
    std::string source;
    float length;
  };
  // Values of 600 characters come back as their first 511. A missing USER or SOURCE gives an empty
  // text, unlike the scale, whose missing value is "?". A USER key in the CHAIN section does not
  // count.
  const std::array rows = {
      Row{"FULL.PLT", "[DATA]\nUSER=Meier\nSOURCE=Vermessung Nord\nPAPERLENGTH=2500\n", "Meier",
          "Vermessung Nord", 2.5f},
      Row{"NONE.PLT", "[DATA]\nPAPERLENGTH=100\n", "", "", 0.1f},
      Row{"LONG.PLT",
          "[DATA]\nUSER=" + std::string(600, 'u') + "\nSOURCE=" + std::string(600, 's') + "\n",
          std::string(511, 'u'), std::string(511, 's'), -1.0f},
      Row{"OTHER.PLT", "[CHAIN]\nUSER=Falsch\n", "", "", -1.0f},
      Row{"NOJOB.PLT", "", "", "", -1.0f},
  };
  TempDir tmp;
  std::vector<std::string> entries;
  for (const Row& row : rows) {
    tmp.write(std::string(row.entry), "IN;");
    if (!row.job_file.empty()) tmp.write(job_file_name(row.entry), row.job_file);
    entries.emplace_back(row.entry);
  }
  SpoolDir dir = tmp.spool();
  const std::vector<JobData> all = read_jobs_data(dir, entries);
  // The loop below indexes the result by row, so a wrong count has to end the test here. Results
  // stand in the order of the entries passed in.
  ASSERT_EQ(all.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // The single reader is held against the table and the queue's reader against the single
    // reader, so both are tied to the same expected values.
    const JobData one = read_job_data(dir, row.entry);
    EXPECT_EQ(one.user, row.user) << row.entry;
    EXPECT_EQ(one.source, row.source) << row.entry;
    EXPECT_FLOAT_EQ(one.paper_length_m, row.length) << row.entry;
    // The plot files hold the three bytes "IN;".
    EXPECT_EQ(one.size, 3) << row.entry;
    EXPECT_EQ(all[i].user, one.user) << row.entry;
    EXPECT_EQ(all[i].source, one.source) << row.entry;
    EXPECT_FLOAT_EQ(all[i].paper_length_m, one.paper_length_m) << row.entry;
    EXPECT_EQ(all[i].size, one.size) << row.entry;
    EXPECT_EQ(all[i].scale, one.scale) << row.entry;
  }
}

// Sizes and bundle numbers differ between the three entries, so a job file matched to the wrong
// entry would give a visibly wrong bundle. NAME.003 and A.B.C lose their last extension, while
// PLOT7 keeps its whole name.
TEST(ReadJobData, FindsJobFilesOfEntriesWithoutOrWithNumberedExtensions) {
  TempDir tmp;
  tmp.write("PLOT7", "abc");
  tmp.write("PLOT7.job", "[DATA]\nBUNDLE=7\n");
  tmp.write("NAME.003", "abcd");
  tmp.write("NAME.job", "[DATA]\nBUNDLE=9\n");
  tmp.write("A.B.C", "ab");
  tmp.write("A.B.job", "[DATA]\nBUNDLE=5\n");
  SpoolDir dir = tmp.spool();
  struct Row {
    std::string_view entry;
    std::int32_t size;
    std::int32_t bundle;
  };
  static constexpr std::array rows = {
      Row{"PLOT7", 3, 7},
      Row{"NAME.003", 4, 9},
      Row{"A.B.C", 2, 5},
  };
  for (const auto& row : rows) {
    const JobData data = read_job_data(dir, row.entry);
    EXPECT_EQ(data.size, row.size) << row.entry;
    EXPECT_EQ(data.first_bundle, row.bundle) << row.entry;
  }
}

// Neither file has the spelling that is asked for: the entry t1.plt has to find T1.PLT, and the
// derived name t1.job has to find t1.JOB.
TEST(ReadJobData, ResolvesPlotAndJobFileWithoutRegardToCase) {
  TempDir tmp;
  tmp.write("T1.PLT", "12345");
  tmp.write("t1.JOB", "[DATA]\nPAPERLENGTH=1200\nSCALE=1:2\n");
  SpoolDir dir = tmp.spool();
  const JobData data = read_job_data(dir, "t1.plt");
  EXPECT_EQ(data.size, 5);
  EXPECT_FLOAT_EQ(data.paper_length_m, 1.2f);
  EXPECT_EQ(data.scale, "1:2");
}

// A missing plot file does not stop the job file from being read: the size is -1 but the length
// still arrives. Callers must therefore treat the two figures as independently missing.
TEST(ReadJobData, MissingPlotFileGivesSizeMinusOne) {
  TempDir tmp;
  tmp.write("GONE.job", "[DATA]\nPAPERLENGTH=300\n");
  SpoolDir dir = tmp.spool();
  const JobData data = read_job_data(dir, "GONE.PLT");
  EXPECT_EQ(data.size, -1);
  EXPECT_FLOAT_EQ(data.paper_length_m, 0.3f);
}

TEST(ReadJobData, SizesOfFourGigabytesAndMoreAreReadWhole) {
  TempDir tmp;
  struct Row {
    std::string_view name;
    std::int64_t size;
  };
  // Each size goes wrong in its own way if it passes through 32 bits, and the same sizes must
  // survive the reader, the details of one job and the sum over the queue.
  static constexpr std::array rows = {
      Row{"FOUR.PLT", (std::int64_t{4} << 30) + 5},  // the low 32 bits: 5
      Row{"THREE.PLT", std::int64_t{3} << 30},       // the low 32 bits: negative
      Row{"EXACT.PLT", std::int64_t{4} << 30},       // the low 32 bits: 0
  };
  // The spool directory is opened before the plot files exist, so files that appear later must be
  // found through it as well.
  SpoolDir dir = tmp.spool();
  Window w;
  std::int64_t total = 0;
  for (const auto& [name, size] : rows) {
    // The files get their length from ftruncate instead of from written data, so on file systems
    // with sparse files these gigabytes take up hardly any disk space.
    const int fd = ::open(tmp.file(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    EXPECT_EQ(read_job_data(dir, name).size, size) << name;
    w.list(ctl::queue_list).add(name);
    // The details are shown for the selected entry, so the one just added has to be selected
    // first.
    w.list(ctl::queue_list).select(w.list(ctl::queue_list).count() - 1);
    // With a share of 1 and 1 GiB a second the estimate is the size in GiB: 4, 3 and 4 seconds.
    // The 5 extra bytes of the first file vanish in the rounding, as they do in the shift by 30
    // bits below.
    show_job_details(w, dir, rates(1.0f, 1.0f, 1073741824.0f, 1.0f));
    EXPECT_EQ(w.text(ctl::job_time), duration_text(static_cast<std::int32_t>(size >> 30))) << name;
    total += size;
  }
  // 11 GiB and 5 bytes at 1 GiB a second.
  show_queue_totals(w, dir, rates(1.0f, 1.0f, 1073741824.0f, 1.0f));
  EXPECT_EQ(w.text(ctl::total_time), duration_text(static_cast<std::int32_t>(total >> 30)));
  EXPECT_EQ(w.text(ctl::total_time), "0:11");
}

// An entry is a file name and not a pattern. Read as a pattern, W?.PLT would find one of the two
// files and W*.PLT could find the 6 bytes of WX.PLT.
TEST(ReadJobData, WildcardCharactersInAnEntryMatchOnlyThemselves) {
  TempDir tmp;
  tmp.write("WX.PLT", "123456");
  tmp.write("W*.PLT", "12");
  SpoolDir dir = tmp.spool();
  Window w;
  w.list(ctl::queue_list).add("W?.PLT");
  w.list(ctl::queue_list).add("W*.PLT");
  EXPECT_EQ(read_job_data(dir, "W?.PLT").size, -1) << "W?.PLT does not exist";
  EXPECT_EQ(read_job_data(dir, "W*.PLT").size, 2);
  // At one byte a second the total equals the bytes counted: 0 for the missing W?.PLT and 2 for
  // W*.PLT.
  show_queue_totals(w, dir, rates(1.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(w.text(ctl::total_time), "0:02");
}

// The job is named by the current-job field, not by the queue. The queue holds a different entry,
// whose files do not exist, so taking the name from there would give a size of -1.
TEST(ReadJobData, CurrentJobDataReadsTheCurrentJobField) {
  TempDir tmp;
  tmp.write("RUN.PLT", "1234567");
  tmp.write("RUN.job", "[DATA]\nPAPERLENGTH=4000\nBUNDLE=2\n");
  SpoolDir dir = tmp.spool();
  Window w;
  w.list(ctl::queue_list).add("OTHER.PLT");
  w.set_text(ctl::current_job, "RUN.PLT");
  const std::optional<JobData> data = current_job_data(w, dir);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size, 7);
  EXPECT_FLOAT_EQ(data->paper_length_m, 4.0f);
  EXPECT_EQ(data->first_bundle, 2);
}

// An empty field means that there is no current job, and the result is then an empty optional. The
// selected queue entry, whose plot file exists, must not step in for it.
TEST(ReadJobData, GivesNoCurrentJobWhileTheFieldIsEmpty) {
  TempDir tmp;
  tmp.write("A.PLT", "abc");
  SpoolDir dir = tmp.spool();
  Window w;
  w.list(ctl::queue_list).add("A.PLT");
  w.list(ctl::queue_list).select(0);
  EXPECT_FALSE(current_job_data(w, dir)) << "empty current-job field";
}

// The file exists only under the name of 255 characters, so the size of 2 proves that the last
// character was dropped. Taking the text whole would give a name that matches no file.
TEST(ReadJobData, CurrentJobFieldIsReadUpTo255Characters) {
  TempDir tmp;
  const std::string name(255, 'L');
  tmp.write(name, "xy");
  SpoolDir dir = tmp.spool();
  Window w;
  w.set_text(ctl::current_job, name + "Z");  // the 256th character is cut off
  const std::optional<JobData> data = current_job_data(w, dir);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->size, 2);
}

// ---------------------------------------------------------------------------------------
// Time estimate

TEST(TimeEstimate, AddsTheRoundedByteAndLengthTerms) {
  struct Row {
    std::string_view name;
    float share, seconds, bytes, metres;
    std::int64_t size;
    float length;
    std::int32_t expected;
  };
  // Each term is rounded to whole seconds, halves upwards, before the two are added: two terms of
  // 0.5 give 1 + 1 = 2, where rounding the sum would give 1. Size and length of -1 count as 0.
  // Byte rates below 0.1 are raised to 0.1, so 3 bytes at rate 0 take 30 seconds, and length rates
  // below 0.001 are raised to 0.001. This keeps the divisions away from zero and negative
  // divisors.
  static constexpr std::array rows = {
      Row{"bytes only", 1.0f, 1.0f, 100.0f, 0.001f, 1000, 5.0f, 10},
      Row{"length only", 0.0f, 1.0f, 100.0f, 0.01f, 1000, 2.5f, 250},
      Row{"half and half", 0.5f, 2.0f, 100.0f, 0.02f, 1000, 2.0f, 10 + 100},
      Row{"byte term half rounds up", 1.0f, 1.0f, 4.0f, 0.001f, 10, 0.0f, 3},
      Row{"length term half rounds up", 0.0f, 1.0f, 1.0f, 0.5f, 0, 1.25f, 3},
      Row{"each term rounded apart", 0.5f, 1.0f, 1.0f, 1.0f, 1, 1.0f, 1 + 1},
      Row{"missing size counts 0", 1.0f, 1.0f, 10.0f, 0.001f, -1, 3.0f, 0},
      Row{"missing length counts 0", 0.0f, 1.0f, 10.0f, 0.001f, 500, -1.0f, 0},
      Row{"byte rate below 0.1", 1.0f, 1.0f, 0.0f, 0.001f, 3, 0.0f, 30},
      Row{"length rate below 0.001", 0.0f, 1.0f, 1.0f, 0.0f, 0, 0.002f, 2},
      Row{"negative rates", 0.5f, 1.0f, -5.0f, -1.0f, 1, 0.001f, 5 + 1},
  };
  for (const auto& [name, share, seconds, bytes, metres, size, length, expected] : rows) {
    EXPECT_EQ(time_estimate(rates(share, seconds, bytes, metres), size, length), expected) << name;
  }
}

// The byte estimate carries the same share factor and rounding as inside the full estimate, so
// subtracting it leaves just the length term: 0.5 * 2 * 2 / 0.02 = 100.
TEST(TimeEstimate, ByteEstimateIsTheByteTermAlone) {
  Settings s = rates(0.5f, 2.0f, 100.0f, 0.02f);
  EXPECT_EQ(byte_estimate(s, 1000), 10);
  EXPECT_EQ(byte_estimate(s, -1), 0);
  EXPECT_EQ(time_estimate(s, 1000, 2.0f) - byte_estimate(s, 1000), 100);
}

// At the lowest byte rate of 0.1, 2^40 bytes would take about 1.1e13 seconds, far beyond what 32
// bits hold.
TEST(TimeEstimate, SaturatesInsteadOfWrapping) {
  Settings s = rates(1.0f, 1.0f, 0.0f, 0.0f);
  constexpr std::int64_t huge = std::int64_t{1} << 40;
  EXPECT_EQ(time_estimate(s, huge, 0.0f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(byte_estimate(s, huge), std::numeric_limits<std::int32_t>::max());
  // Here both terms exceed the range by themselves, so their sum has to be limited too: two terms
  // already held at the maximum would overflow when added.
  Settings half = rates(0.5f, 1.0f, 0.0f, 0.0f);
  EXPECT_EQ(time_estimate(half, huge, 1.0e9f), std::numeric_limits<std::int32_t>::max());
}

TEST(TimeEstimate, IsTheSameBeforeAndAfterTheNormalisationOfTheStatistics) {
  struct Row {
    std::string_view ini;
  };
  static constexpr std::array rows = {
      Row{"[KWART]\nPLOTBYTES=50000\nPLOTSECONDS=100\nPLOTMMETER=2000\nTIMECALCBYTES=60\n"},
      Row{"[KWART]\nPLOTBYTES=123457\nPLOTSECONDS=37\nPLOTMMETER=9100\nTIMECALCBYTES=25\n"},
      Row{"[KWART]\nPLOTBYTES=8000000\nPLOTSECONDS=4000\nPLOTMMETER=64000\nTIMECALCBYTES=100\n"},
      Row{"[KWART]\nPLOTBYTES=900\nPLOTSECONDS=3\nPLOTMMETER=30\nTIMECALCBYTES=0\n"},
  };
  // Every size is combined with every length, so each term is checked alone, with the other at 0,
  // as well as together.
  static constexpr std::array sizes = {std::int64_t{0}, std::int64_t{1}, std::int64_t{777},
                                       std::int64_t{50000}, std::int64_t{1234567}};
  static constexpr std::array lengths = {0.0f, 0.25f, 1.0f, 2.5f, 17.3f};
  for (const auto& [ini] : rows) {
    TempDir tmp;
    tmp.write("kwart.ini", ini);
    SpoolDir dir = tmp.spool();
    Settings normalised;
    load_settings(dir, normalised);
    // The copy takes over all loaded settings, and read_plot_statistics then puts the figures of
    // the ini file back over the normalised ones. The two sets therefore differ in nothing but the
    // statistics.
    Settings raw = normalised;
    read_plot_statistics(dir, raw);
    // If both sets held the same seconds, the comparison below would prove nothing. The estimates
    // can agree although the figures differ because seconds enter only as a ratio to bytes and to
    // metres, so a factor common to all three cancels out.
    ASSERT_NE(raw.plot_seconds, normalised.plot_seconds) << ini;
    for (std::int64_t size : sizes) {
      for (float length : lengths) {
        EXPECT_EQ(time_estimate(raw, size, length), time_estimate(normalised, size, length))
            << ini << " size " << size << " length " << length;
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Durations

TEST(Duration, ShowsHoursMinutesSecondsWithoutBlanks) {
  struct Row {
    std::int32_t seconds;
    std::string_view expected;
  };
  // Hours appear from 3600 seconds on, and the leading part is not padded. Hours of more than four
  // digits become four asterisks while minutes and seconds stay exact: the largest value is 596523
  // hours, 14 minutes and 7 seconds. A negative time shows as 0:00 with its amount in brackets.
  // The amount of the smallest value, 2147483648, does not fit 32 signed bits, so it must not be
  // formed by negating in that type.
  static constexpr std::array rows = {
      Row{0, "0:00"},
      Row{7, "0:07"},
      Row{59, "0:59"},
      Row{309, "5:09"},
      Row{3599, "59:59"},
      Row{3600, "1:00:00"},
      Row{3909, "1:05:09"},
      Row{36000, "10:00:00"},
      Row{9999 * 3600 + 59 * 60 + 59, "9999:59:59"},
      Row{10000 * 3600, "****:00:00"},
      Row{std::numeric_limits<std::int32_t>::max(), "****:14:07"},
      Row{-135, "0:00  (2:15)"},
      Row{-1, "0:00  (0:01)"},
      Row{-3909, "0:00  (1:05:09)"},
      Row{std::numeric_limits<std::int32_t>::min(), "0:00  (****:14:08)"},
  };
  for (const auto& [seconds, expected] : rows) {
    EXPECT_EQ(duration_text(seconds), expected) << seconds;
    Window w;
    // The window variant must put the very same text into the given control.
    show_duration(w, ctl::remaining_time, seconds);
    EXPECT_EQ(w.text(ctl::remaining_time), expected) << seconds;
  }
}

// ---------------------------------------------------------------------------------------
// Lengths and dates

TEST(LengthText, RightAlignsTwoDecimalsOrFillsTheFieldWithAsterisks) {
  struct Row {
    float metres;
    int width;
    std::string_view expected;
  };
  // What counts is the width after rounding to two decimals: 99.999 becomes 100.00, which needs
  // six characters and so turns a field of five into asterisks, while 99.99 just fits. Small
  // positive lengths may show as 0.00.
  static constexpr std::array rows = {
      Row{2.5f, 5, " 2.50"},       Row{12.34f, 5, "12.34"},   Row{0.001f, 5, " 0.00"},
      Row{99.99f, 5, "99.99"},     Row{99.999f, 5, "*****"},  Row{100.0f, 5, "*****"},
      Row{0.0f, 6, "  0.00"},      Row{999.99f, 6, "999.99"}, Row{1000.0f, 6, "******"},
      Row{123456.0f, 6, "******"},
  };
  for (const auto& [metres, width, expected] : rows) {
    EXPECT_EQ(length_text(metres, width), expected) << metres << " in " << width;
  }
}

TEST(DatetimeText, WritesDayMonthYearAndTimeWithLeadingZeros) {
  std::string date, time;
  // The packed year counts from 1980, so 44 means 2024. The values stand in the order year, month,
  // day, hour, minute, second, while the text puts the day first.
  datetime_text(PackedTime{44, 3, 7, 9, 5, 1}, date, time);
  EXPECT_EQ(date, "07-03-2024");
  EXPECT_EQ(time, "09:05:01");
  // The strings still hold the first result, so the call must replace their content and not append
  // to it. The year is 1980 + 255 = 2235.
  datetime_text(PackedTime{255, 12, 31, 23, 59, 59}, date, time);
  EXPECT_EQ(date, "31-12-2235");
  EXPECT_EQ(time, "23:59:59");
}

// ---------------------------------------------------------------------------------------
// Details of the selected entry

struct DetailSpool {
  // Common set-up of the detail tests: a temporary directory, the spool opened on it, a window and
  // settings that weigh size and length equally.
  TempDir tmp;
  SpoolDir dir;
  Window w;
  // With these rates a job takes half a second per 100 bytes and half a second per centimetre of
  // paper.
  Settings settings = rates(0.5f, 1.0f, 100.0f, 0.01f);

  // Members are initialised in the order of their declaration, so tmp has to stay declared before
  // dir, which is made from it. The directory is still empty at this point; the tests write their
  // files afterwards.
  DetailSpool() : dir(tmp.spool()) {}
  // Adding an entry does not select it. A test that wants details shown has to select the entry
  // itself.
  void add(std::string_view entry) { w.list(ctl::queue_list).add(entry); }
  std::vector<std::string> chain() { return w.list(ctl::chain_list).items(); }
};

TEST(ShowJobDetails, FillsEveryFieldFromTheJobAndPlotFile) {
  DetailSpool s;
  s.tmp.write("T42.PLT", std::string(2000, 'p'));
  // The creation time on display is the modification time of the plot file. It has to be set after
  // the write, which would otherwise replace it with the current time.
  s.tmp.set_mtime("T42.PLT", 2024, 3, 7, 9, 5, 1);
  s.tmp.write("T42.job",
              "[DATA]\nUSER=Meier\nSOURCE=Vermessung Nord\nPAPERLENGTH=2500\nSCALE=1:1\n"
              "BUNDLE=3\n[CHAIN]\nNO001=Lageplan\nNO002=Schnitt A-A\nNO004=Detail\n");
  s.add("T42.PLT");
  s.w.list(ctl::queue_list).select(0);
  mark_fields(s.w);
  show_job_details(s.w, s.dir, s.settings);
  EXPECT_EQ(s.w.text(ctl::job_length), " 2.50");
  EXPECT_EQ(s.w.text(ctl::scale), "1:1");
  EXPECT_EQ(s.w.text(ctl::bundle), "3");
  // 0.5 * 2000 / 100 = 10 and 0.5 * 2.5 / 0.01 = 125.
  EXPECT_EQ(s.w.text(ctl::job_time), "2:15");
  EXPECT_EQ(s.w.text(ctl::created_at), "07-03-2024 09:05:01");
  EXPECT_EQ(s.w.text(ctl::created_by), "Meier");
  EXPECT_EQ(s.w.text(ctl::source), "Vermessung Nord");
  // The missing NO003 ends the contents list.
  EXPECT_EQ(s.chain(), (std::vector<std::string>{"Lageplan", "Schnitt A-A"}));
}

// Every field carries a marker beforehand, so an expected empty text means that the display
// cleared it, not merely that nothing was written.
TEST(ShowJobDetails, EmptiesTheFieldsThatTheJobFileLeavesOpen) {
  struct Row {
    std::string_view name;
    std::string_view job_file;
    std::string_view length, time, scale, bundle;
  };
  // Length and bundle go blank when missing, but the scale shows "?". A length of 0.1 m adds 0.5 *
  // 0.1 / 0.01 = 5 seconds to the 10 for the size. A length of 100 m no longer fits its field, yet
  // the estimate still uses it: 5000 + 10 seconds are 1:23:30.
  static constexpr std::array rows = {
      // Without a paper length the estimate rests on the size alone: 0.5 * 2000 / 100.
      Row{"no paper length", "[DATA]\nSCALE=1:5\nBUNDLE=2\n", "", "0:10", "1:5", "2"},
      Row{"bundle 0", "[DATA]\nPAPERLENGTH=100\nBUNDLE=0\n", " 0.10", "0:15", "?", ""},
      Row{"paper length of 100 m", "[DATA]\nPAPERLENGTH=100000\n", "*****", "1:23:30", "?", ""},
      Row{"no job file", "", "", "0:10", "?", ""},
  };
  for (const auto& [name, job_file, length, time, scale, bundle] : rows) {
    DetailSpool s;
    s.tmp.write("J.PLT", std::string(2000, 'p'));
    if (!job_file.empty()) s.tmp.write("J.job", job_file);
    s.add("J.PLT");
    s.w.list(ctl::queue_list).select(0);
    mark_fields(s.w);
    show_job_details(s.w, s.dir, s.settings);
    EXPECT_EQ(s.w.text(ctl::job_length), length) << name;
    EXPECT_EQ(s.w.text(ctl::job_time), time) << name;
    EXPECT_EQ(s.w.text(ctl::scale), scale) << name;
    EXPECT_EQ(s.w.text(ctl::bundle), bundle) << name;
    EXPECT_EQ(s.w.text(ctl::created_by), "") << name;
    EXPECT_EQ(s.w.text(ctl::source), "") << name;
    EXPECT_TRUE(s.chain().empty()) << name;
  }
}

// The entry and both of its files exist but nothing is selected, so falling back to the first
// entry would fill the fields and fail the test.
TEST(ShowJobDetails, WithoutSelectionEveryFieldAndTheContentsListAreEmpty) {
  DetailSpool s;
  s.tmp.write("A.PLT", "x");
  s.tmp.write("A.job", "[DATA]\nUSER=u\n[CHAIN]\nNO001=line\n");
  s.add("A.PLT");
  mark_fields(s.w);
  show_job_details(s.w, s.dir, s.settings);
  for (int id : detail_fields) EXPECT_EQ(s.w.text(id), "") << id;
  EXPECT_TRUE(s.chain().empty());
}

TEST(ShowJobDetails, KeepsTheCreationTimeWhenThePlotFileIsMissing) {
  DetailSpool s;
  s.tmp.write("GONE.job", "[DATA]\nUSER=Huber\nPAPERLENGTH=1500\n");
  s.add("GONE.PLT");
  s.w.list(ctl::queue_list).select(0);
  mark_fields(s.w);
  show_job_details(s.w, s.dir, s.settings);
  EXPECT_EQ(s.w.text(ctl::created_at), "old " + std::to_string(ctl::created_at));
  EXPECT_EQ(s.w.text(ctl::created_by), "Huber");
  EXPECT_EQ(s.w.text(ctl::job_length), " 1.50");
  EXPECT_EQ(s.w.text(ctl::job_time), "1:15");  // the missing size counts 0
}

// In manager mode user, source and contents are neither filled nor cleared, even though the job
// file has values for them, so the markers must still be there. The remaining fields are filled as
// in normal mode.
TEST(ShowJobDetails, ManagerModeLeavesUserSourceAndContentsAsTheyWere) {
  DetailSpool s;
  s.settings.manager_mode = true;
  s.tmp.write("M.PLT", std::string(2000, 'p'));
  s.tmp.set_mtime("M.PLT", 2023, 12, 31, 23, 59, 58);
  s.tmp.write("M.job",
              "[DATA]\nUSER=Meier\nSOURCE=Nord\nPAPERLENGTH=2500\nSCALE=1:1\nBUNDLE=3\n"
              "[CHAIN]\nNO001=Lageplan\n");
  s.add("M.PLT");
  s.w.list(ctl::queue_list).select(0);
  mark_fields(s.w);
  show_job_details(s.w, s.dir, s.settings);
  EXPECT_EQ(s.w.text(ctl::created_at), "31-12-2023 23:59:58");
  EXPECT_EQ(s.w.text(ctl::job_length), " 2.50");
  EXPECT_EQ(s.w.text(ctl::job_time), "2:15");
  EXPECT_EQ(s.w.text(ctl::scale), "1:1");
  EXPECT_EQ(s.w.text(ctl::bundle), "3");
  EXPECT_EQ(s.w.text(ctl::created_by), "old " + std::to_string(ctl::created_by));
  EXPECT_EQ(s.w.text(ctl::source), "old " + std::to_string(ctl::source));
  EXPECT_EQ(s.chain(), (std::vector<std::string>{"old line"}));
}

// The job file's name, its section names and its keys are all in lower case, so this covers
// matching by name and matching inside the file together, for the contents list as well.
TEST(ShowJobDetails, ReadsAJobFileWhoseNameDiffersInCase) {
  DetailSpool s;
  s.tmp.write("T1.PLT", std::string(1000, 'p'));
  s.tmp.write("t1.job", "[data]\nuser=Kurz\npaperlength=3000\n[chain]\nno001=Blatt 1\n");
  s.add("T1.PLT");
  s.w.list(ctl::queue_list).select(0);
  show_job_details(s.w, s.dir, s.settings);
  EXPECT_EQ(s.w.text(ctl::created_by), "Kurz");
  EXPECT_EQ(s.w.text(ctl::job_length), " 3.00");
  EXPECT_EQ(s.chain(), (std::vector<std::string>{"Blatt 1"}));
}

// Lines are fetched by number and not in file order, so NO001 comes first although NO002 stands
// before it. The third is cut to 511 characters, and the empty NO004 ends the list like a missing
// one, so NO005 is not reached.
TEST(ShowJobDetails, ContentsListEndsAtAnEmptyLineAndTakesLongLinesCut) {
  DetailSpool s;
  const std::string long_line(600, 'c');
  s.tmp.write("C.PLT", "x");
  s.tmp.write("C.job",
              "[CHAIN]\nNO002=second\nNO001=first\nNO003=" + long_line + "\nNO004=\nNO005=fifth\n");
  s.add("C.PLT");
  s.w.list(ctl::queue_list).select(0);
  show_job_details(s.w, s.dir, s.settings);
  EXPECT_EQ(s.chain(), (std::vector<std::string>{"first", "second", std::string(511, 'c')}));
}

// ---------------------------------------------------------------------------------------
// Queue totals

TEST(ShowQueueTotals, EmptyQueueShowsEmptyTotals) {
  TempDir tmp;
  SpoolDir dir = tmp.spool();
  Window w;
  // The old texts show that the totals are really cleared and were not just empty from the start.
  w.set_text(ctl::total_length, "old");
  w.set_text(ctl::total_time, "old");
  show_queue_totals(w, dir, rates(1.0f, 1.0f, 1.0f, 0.001f));
  EXPECT_EQ(w.text(ctl::total_length), "");
  EXPECT_EQ(w.text(ctl::total_time), "");
}

// The stop marker is an entry of the queue list but no job. The queue is therefore not empty and
// zeros are shown instead of blanks, while the marker itself adds neither size nor length.
TEST(ShowQueueTotals, StopMarkerAloneShowsZeroTotals) {
  TempDir tmp;
  SpoolDir dir = tmp.spool();
  Window w;
  w.list(ctl::queue_list).add("--------- Stop");
  show_queue_totals(w, dir, rates(1.0f, 1.0f, 1.0f, 0.001f));
  EXPECT_EQ(w.text(ctl::total_length), "  0.00");
  EXPECT_EQ(w.text(ctl::total_time), "0:00");
}

TEST(ShowQueueTotals, AddsSizesAndLengthsOfEveryJob) {
  TempDir tmp;
  tmp.write("A.PLT", std::string(1000, 'a'));
  tmp.write("A.job", "[DATA]\nPAPERLENGTH=2500\n");
  tmp.write("B.PLT", std::string(3000, 'b'));
  tmp.write("b.JOB", "[DATA]\nPAPERLENGTH=1250\n");  // job file in other case
  tmp.write("C.001", std::string(500, 'c'));         // no job file: size only
  tmp.write("D.job", "[DATA]\nPAPERLENGTH=750\n");   // plot file gone: length only
  tmp.write("E.PLT", std::string(10000, 'e'));
  tmp.write("E.job", "[DATA]\nPAPERLENGTH=0\n");  // no length
  SpoolDir dir = tmp.spool();
  Window w;
  for (std::string_view entry : {"A.PLT", "--------- Stop", "B.PLT", "C.001", "D.PLT", "E.PLT"})
    w.list(ctl::queue_list).add(entry);
  // Missing figures add 0 and not their -1: the sizes make 1000 + 3000 + 500 + 10000 and the
  // lengths 2.5 + 1.25 + 0.75. The estimate is made once from these sums. Adding up estimates
  // rounded job by job would give 299 seconds instead of 298.
  show_queue_totals(w, dir, rates(0.5f, 1.0f, 100.0f, 0.01f));
  EXPECT_EQ(w.text(ctl::total_length), "  4.50");
  // 0.5 * 14500 / 100 = 72.5 -> 73, and 0.5 * 4.5 / 0.01 = 225.
  EXPECT_EQ(w.text(ctl::total_time), "4:58");
}

// Totals kept up by a cache give, after every kind of change, what totals read anew give.
TEST(ShowQueueTotals, CachedTotalsFollowEveryChangeOfQueueAndJobFiles) {
  TempDir tmp;
  tmp.write("A.PLT", std::string(1000, 'a'));
  tmp.write("A.job", "[DATA]\nPAPERLENGTH=2500\n");
  tmp.write("B.PLT", std::string(3000, 'b'));
  tmp.write("b.JOB", "[DATA]\nPAPERLENGTH=1250\n");
  tmp.write("C.PLT", std::string(500, 'c'));
  SpoolDir dir = tmp.spool();
  Window cached;
  // One cache lives through all steps, so whatever it keeps from an earlier step could spoil a
  // later one.
  JobTotalsCache cache;
  const Settings settings = rates(0.5f, 1.0f, 100.0f, 0.01f);
  // A plain function pointer takes only lambdas without captures, so each change gets the
  // directory and the window as arguments.
  struct Step {
    std::string_view what;
    void (*change)(const TempDir&, Window&);
  };
  // The steps build on each other and their order matters. By the last one A.job says 12.5 m, B
  // has lost its job file and so adds no length, and C has gained one of 0.1 m.
  const std::array steps = {
      Step{"first totals", [](const TempDir&, Window&) {}},
      Step{"nothing changed", [](const TempDir&, Window&) {}},
      Step{"job file rewritten",
           [](const TempDir& t, Window&) {
             t.write("A.job", "[DATA]\nPAPERLENGTH=12500\n");
             // An explicit time makes the file's time stamp differ from that of the first write,
             // even if both writes fall into the same tick of the file system's clock.
             t.set_mtime_epoch("A.job", 1700000000);
           }},
      Step{"job file of other case removed",
           [](const TempDir& t, Window&) { ::unlink(t.file("b.JOB").c_str()); }},
      Step{"entry added with a job file",
           [](const TempDir& t, Window& w) {
             // C.PLT has been in the directory from the start; its job file and its place in the
             // queue are new together.
             t.write("C.job", "[DATA]\nPAPERLENGTH=100\n");
             w.list(ctl::queue_list).add("C.PLT");
           }},
      Step{"entry removed", [](const TempDir&, Window& w) { w.list(ctl::queue_list).remove(0); }},
      Step{"plot file grew",
           [](const TempDir& t, Window&) { t.write("C.PLT", std::string(90000, 'c')); }},
      Step{"queue emptied",
           [](const TempDir&, Window& w) {
             while (w.list(ctl::queue_list).count() > 0) w.list(ctl::queue_list).remove(0);
           }},
      Step{"queue filled again",
           [](const TempDir&, Window& w) {
             // A.PLT comes twice and has to be counted twice, even if its figures are looked up
             // once.
             for (std::string_view e : {"A.PLT", "--------- Stop", "B.PLT", "C.PLT", "A.PLT"})
               w.list(ctl::queue_list).add(e);
           }},
  };
  for (std::string_view entry : {"A.PLT", "--------- Stop", "B.PLT"})
    cached.list(ctl::queue_list).add(entry);
  for (const Step& step : steps) {
    step.change(tmp, cached);
    show_queue_totals(cached, dir, settings, cache);
    // A new window with the same entries, filled by the overload without a cache, gives the
    // reference for this step.
    Window fresh;
    for (const std::string& entry : cached.list(ctl::queue_list).items())
      fresh.list(ctl::queue_list).add(entry);
    show_queue_totals(fresh, dir, settings);
    EXPECT_EQ(cached.text(ctl::total_length), fresh.text(ctl::total_length)) << step.what;
    EXPECT_EQ(cached.text(ctl::total_time), fresh.text(ctl::total_time)) << step.what;
  }
  EXPECT_EQ(cached.text(ctl::total_length), " 25.10");  // A twice at 12.5 m, C at 0.1 m
}

// One length of 400 m would fit the six characters, but the sum of 1200.00 needs seven. The
// overflow affects only the display of the length: the time is still worked out from the 1200 m,
// which at 1 m a second gives 20:00.
TEST(ShowQueueTotals, TotalOf1000MetresOrMoreShowsAsterisks) {
  TempDir tmp;
  for (int i = 0; i < 3; ++i) {
    std::string base = "L" + std::to_string(i);
    tmp.write(base + ".PLT", "x");
    tmp.write(base + ".job", "[DATA]\nPAPERLENGTH=400000\n");
  }
  SpoolDir dir = tmp.spool();
  Window w;
  for (int i = 0; i < 3; ++i) w.list(ctl::queue_list).add("L" + std::to_string(i) + ".PLT");
  show_queue_totals(w, dir, rates(0.0f, 1.0f, 1.0f, 1.0f));
  EXPECT_EQ(w.text(ctl::total_length), "******");
  EXPECT_EQ(w.text(ctl::total_time), "20:00");
}

// The plot names start with P and the job files with p and another case of the extension, so none
// of the 400 job files can be found by its exact derived name. A single one missed would lower the
// total length by 0.01 m, which the two decimals still show.
TEST(ShowQueueTotals, ManyJobsWithJobFilesOfOtherCaseAreAllCounted) {
  TempDir tmp;
  constexpr int jobs = 400;
  Window w;
  for (int i = 0; i < jobs; ++i) {
    std::string base = "P" + std::to_string(i);
    tmp.write(base + ".PLT", "0123456789");
    tmp.write("p" + std::to_string(i) + ".JOB", "[DATA]\nPAPERLENGTH=10\n");
    w.list(ctl::queue_list).add(base + ".PLT");
  }
  SpoolDir dir = tmp.spool();
  show_queue_totals(w, dir, rates(0.5f, 1.0f, 10.0f, 0.01f));
  EXPECT_EQ(w.text(ctl::total_length), "  4.00");
  // 0.5 * 4000 / 10 = 200 and 0.5 * 4 / 0.01 = 200.
  EXPECT_EQ(w.text(ctl::total_time), "6:40");
}

}  // namespace
}  // namespace kwart
