/*
 * Pins the text of the plot log byte for byte, first as plain formatting and then as lines
 * appended to a file. The formatting tests pass a fixed local time, an entry name, elapsed
 * milliseconds, analysis figures and the analyse setting, and compare the whole line with its tab
 * and CR LF. One test splits a line into fields and joins them again, so the two ways to the text
 * cannot drift apart. The file tests run write_plot_log in a temporary spool directory with a
 * virtual clock, which makes the stamps predictable.
 */
#include "common/plot_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/spool_dir.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

// The order is year, month, day, hour, minute, second, millisecond, weekday; the clock test
// further down reads such a value back part by part, with 1 for a Monday.
constexpr LocalTime kNow{2026, 12, 21, 14, 5, 0, 0, 1};
constexpr std::int64_t kHour = 3600 * 1000;

TEST(PlotLogLine, OutputTime) {
  struct Row {
    std::string_view name;
    std::int64_t elapsed_ms;
    std::string_view time;
  };
  // Hours are padded with a blank, minutes and seconds with a zero. 3 hours plus 125000 ms leave 2
  // minutes and 5 seconds, so "( 3:02:05)". From 100 hours on the two places for hours turn to
  // asterisks, while minutes and seconds still print.
  static constexpr std::array kRows{
      Row{"323 seconds", 323000, "( 0:05:23)"},
      Row{"milliseconds are dropped", 323999, "( 0:05:23)"},
      Row{"under a second", 999, "( 0:00:00)"},
      Row{"3 hours 2 minutes 5 seconds", 3 * kHour + 125000, "( 3:02:05)"},
      Row{"12 hours", 12 * kHour, "(12:00:00)"},
      Row{"widest hours", 99 * kHour + 3599000, "(99:59:59)"},
      Row{"100 hours are too wide", 100 * kHour, "(**:00:00)"},
      Row{"negative counts as nothing", -5000, "( 0:00:00)"},
  };
  for (const auto& [name, elapsed_ms, time] : kRows) {
    const std::string want = "21-12-2026 14:05 -> T1.PLT\t" + std::string(time) + "\r\n";
    EXPECT_EQ(format_plot_log_line(kNow, "T1.PLT", elapsed_ms, {}, 0), want) << name;
  }
}

TEST(PlotLogLine, AnalysisFigures) {
  struct Row {
    std::string_view name;
    PlotAnalysis analysis;
    std::string_view figures;
  };
  // Lengths go in as millimetres and come out as metres: 12340 gives 12.34. The fields are 7, 7,
  // 4, 2 and 6 characters wide, so 9999990 just fits as 9999.99, while 10000000 would need eight
  // characters and becomes seven asterisks.
  static constexpr std::array kRows{
      Row{"example",
          {12340, 3210, 2, 1, 1250},
          "L=  12.34m, Lpu=   3.21m, SP=   2, FR= 1, Lpap=  1.25m"},
      Row{"no pen and no frame",
          {0, 0, 0, 0, 0},
          "L=   0.00m, Lpu=   0.00m, SP=   0, FR= 0, Lpap=  0.00m"},
      Row{"widest figures",
          {9999990, 9999990, 9999, 99, 999990},
          "L=9999.99m, Lpu=9999.99m, SP=9999, FR=99, Lpap=999.99m"},
      Row{"too wide figures",
          {10000000, 10000000, 10000, 100, 1000000},
          "L=*******m, Lpu=*******m, SP=****, FR=**, Lpap=******m"},
  };
  for (const auto& [name, analysis, figures] : kRows) {
    const std::string want =
        "21-12-2026 14:05 -> T1.PLT\t( 0:05:23, " + std::string(figures) + ")\r\n";
    EXPECT_EQ(format_plot_log_line(kNow, "T1.PLT", 323000, analysis, 1), want) << name;
  }
}

// kwartctl analyse shows the figures without a line around them: the fields must be the
// line's own, each in its column.
TEST(PlotLogFields, AreTheLinesOwnFigures) {
  // The 10000 pen selections overflow their four places on purpose: one field turns to asterisks
  // and its neighbours keep their values.
  const PlotAnalysis analysis{9999990, 3210, 10000, 7, 1250};
  const PlotLogFields fields = plot_log_fields(kNow, "T1.PLT", 3 * 3600000 + 125000, analysis, 1);
  EXPECT_EQ(fields.stamp, "21-12-2026 14:05");
  EXPECT_EQ(fields.hours, " 3");
  EXPECT_EQ(fields.minutes, "02");
  EXPECT_EQ(fields.seconds, "05");
  ASSERT_TRUE(fields.figures.has_value());
  EXPECT_EQ(fields.figures->pen_down_m, "9999.99");
  EXPECT_EQ(fields.figures->pen_up_m, "   3.21");
  EXPECT_EQ(fields.figures->pen_selections, "****");
  EXPECT_EQ(fields.figures->frame_advances, " 7");
  EXPECT_EQ(fields.figures->paper_m, "  1.25");
  const std::string line = format_plot_log_line(kNow, "T1.PLT", 3 * 3600000 + 125000, analysis, 1);
  EXPECT_EQ(format_plot_log_line(fields), line);
  const std::string tail = format_plot_log_figures(*fields.figures);
  // The figures text brings its own leading comma and closing bracket, so nothing but CR LF may be
  // added after it.
  EXPECT_EQ(line, "21-12-2026 14:05 -> T1.PLT\t( 3:02:05" + tail + "\r\n");
  // With the setting at 0 the figures are absent, not filled with zeros, although an analysis was
  // passed.
  EXPECT_FALSE(plot_log_fields(kNow, "T1.PLT", 0, analysis, 0).figures.has_value());
}

TEST(PlotLogLine, AnyAnalyseSettingButZeroAddsTheFigures) {
  const PlotAnalysis analysis{12340, 3210, 2, 1, 1250};
  const std::string off = format_plot_log_line(kNow, "T1.PLT", 323000, analysis, 0);
  EXPECT_EQ(off, "21-12-2026 14:05 -> T1.PLT\t( 0:05:23)\r\n");
  // The setting is compared with zero, not with 1, so 2 and -1 switch the figures on as well.
  for (int analyse : {1, 2, -1}) {
    EXPECT_EQ(format_plot_log_line(kNow, "T1.PLT", 323000, analysis, analyse),
              "21-12-2026 14:05 -> T1.PLT\t( 0:05:23, L=  12.34m, Lpu=   3.21m, SP=   2, FR= 1, "
              "Lpap=  1.25m)\r\n")
        << analyse;
  }
}

TEST(PlotLogLine, EntryStandsAtItsOwnLength) {
  // The 32 characters are neither cut nor padded to a column; the tab alone parts the name from
  // the time.
  const std::string entry = "a rather long plot file name.001";
  EXPECT_EQ(format_plot_log_line(kNow, entry, 0, {}, 0),
            "21-12-2026 14:05 -> " + entry + "\t( 0:00:00)\r\n");
}

TEST(LogStamp, LeadingZeros) {
  // The 59.999 seconds are dropped and do not round the stamp up to 09:08.
  EXPECT_EQ(format_log_stamp({2027, 1, 5, 9, 7, 59, 999, 2}), "05-01-2027 09:07");
  EXPECT_EQ(format_log_stamp({2026, 12, 31, 23, 59, 0, 0, 4}), "31-12-2026 23:59");
}

TEST(LogStamp, FromTheClock) {
  VirtualClock clock(1000, {2026, 12, 21, 14, 5, 7, 250, 1});
  EXPECT_EQ(log_stamp(clock), "21-12-2026 14:05");
  const LocalDate date = local_date(clock);
  EXPECT_EQ(date.year, 2026);
  EXPECT_EQ(date.month, 12);
  EXPECT_EQ(date.day, 21);
  EXPECT_EQ(date.weekday, 1);
  const LocalClockTime time = local_time(clock);
  EXPECT_EQ(time.hour, 14);
  EXPECT_EQ(time.minute, 5);
  EXPECT_EQ(time.second, 7);
  EXPECT_EQ(time.millisecond, 250);
}

class PlotLogFile : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Made from dir_, so it has to stay declared after it: members are initialised in order of
  // declaration.
  SpoolDir spool_ = dir_.spool();
  VirtualClock clock_{1000, kNow};
};

TEST_F(PlotLogFile, AppendsOneLinePerCall) {
  ASSERT_TRUE(write_plot_log(spool_, clock_, "T1.PLT", 323000, {}, 0));
  // 14:05:00 plus 323 seconds is 14:10:23, hence the stamp 14:10 on the second line.
  clock_.advance(323000);
  ASSERT_TRUE(write_plot_log(spool_, clock_, "T2.PLT", 5000, {12340, 3210, 2, 1, 1250}, 1));
  EXPECT_EQ(dir_.read("kwart.log"),
            "21-12-2026 14:05 -> T1.PLT\t( 0:05:23)\r\n"
            "21-12-2026 14:10 -> T2.PLT\t( 0:00:05, L=  12.34m, Lpu=   3.21m, SP=   2, FR= 1, "
            "Lpap=  1.25m)\r\n");
}

TEST_F(PlotLogFile, KeepsWhatTheLogHolds) {
  // The log already stands there in upper case; the new line must go to that file and not to a
  // second one beside it.
  dir_.write("KWART.LOG", "old line\r\n");
  ASSERT_TRUE(write_plot_log(spool_, clock_, "T1.PLT", 323000, {}, 0));
  EXPECT_EQ(dir_.read("KWART.LOG"), "old line\r\n21-12-2026 14:05 -> T1.PLT\t( 0:05:23)\r\n");
  EXPECT_FALSE(dir_.exists("kwart.log"));
}

TEST_F(PlotLogFile, DeletedLogIsCreatedAnew) {
  ASSERT_TRUE(write_plot_log(spool_, clock_, "T1.PLT", 1000, {}, 0));
  // A writer that held the log open between calls would put the next line into the deleted file,
  // where nobody could read it.
  ASSERT_TRUE(spool_.remove("kwart.log"));
  ASSERT_TRUE(write_plot_log(spool_, clock_, "T2.PLT", 2000, {}, 0));
  EXPECT_EQ(dir_.read("kwart.log"), "21-12-2026 14:05 -> T2.PLT\t( 0:00:02)\r\n");
}

TEST_F(PlotLogFile, LogThatCannotBeOpenedIsReported) {
  // A directory in the log's place fails to open for writing even for root, whom a read-only file
  // would not stop.
  ASSERT_EQ(::mkdir(dir_.file("kwart.log").c_str(), 0755), 0);
  EXPECT_FALSE(write_plot_log(spool_, clock_, "T1.PLT", 1000, {}, 0));
}

}  // namespace
}  // namespace kwart
