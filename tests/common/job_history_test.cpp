// The history file: lines that read back as written, appends that never touch what is there,
// and sums that skip what they cannot read.
#include "common/job_history.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace kwart {
namespace {

HistoryEntry sample_entry() {
  HistoryEntry e;
  e.entry = "PLAN \"7\"\\A.PLT";
  e.user = "M\xFCller";  // code page 1252, as workstations write it
  e.source = "line\none\ttab";
  e.bytes = 123456;
  e.drawing = DrawingFeatures{12.5, 3.25, 4, 2, 300, 1200};
  e.paper_m = 1.25;
  e.estimate_seconds = 600;
  e.seconds = 612.5;
  e.outcome = PlotOutcome::given_up;
  e.error = "error.log found";
  e.retries = 10;
  e.device = "COM1:";
  e.start = "2026-12-21T14:05:00";
  e.end = "2026-12-21T14:15:12";
  return e;
}

TEST(JobHistory, ALineReadsBackAsWritten) {
  const HistoryEntry e = sample_entry();
  const std::string line = history_line(e);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  const std::optional<HistoryEntry> back = parse_history_line(line);
  ASSERT_TRUE(back.has_value()) << line;
  EXPECT_EQ(back->entry, e.entry);
  EXPECT_EQ(back->user, "M\xC3\xBCller");  // as UTF-8
  EXPECT_EQ(back->source, e.source);
  EXPECT_EQ(back->bytes, e.bytes);
  ASSERT_TRUE(back->drawing.has_value());
  EXPECT_EQ(back->drawing->pen_down_m, 12.5);
  EXPECT_EQ(back->drawing->segments, 1200);
  EXPECT_EQ(back->paper_m, 1.25);
  EXPECT_EQ(back->estimate_seconds, 600);
  EXPECT_EQ(back->seconds, 612.5);
  EXPECT_EQ(back->outcome, PlotOutcome::given_up);
  EXPECT_EQ(back->error, e.error);
  EXPECT_EQ(back->retries, 10);
  EXPECT_EQ(back->device, "COM1:");
  EXPECT_EQ(back->start, e.start);
  EXPECT_EQ(back->end, e.end);

  HistoryEntry unknown;
  unknown.entry = "B.PLT";
  unknown.outcome = PlotOutcome::start_failure;
  const std::optional<HistoryEntry> none = parse_history_line(history_line(unknown));
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->bytes, -1);
  EXPECT_FALSE(none->drawing.has_value());
  EXPECT_FALSE(none->estimate_seconds.has_value());
  EXPECT_EQ(none->outcome, PlotOutcome::start_failure);
}

TEST(JobHistory, LinesThatAreNoHistoryAreRefused) {
  struct Row {
    std::string_view name;
    std::string_view line;
  };
  static constexpr std::array rows = {
      Row{"cut short", R"({"entry":"A.PLT","outcome":"plott)"},
      Row{"no outcome", R"({"entry":"A.PLT"})"},
      Row{"unknown outcome", R"({"entry":"A.PLT","outcome":"exploded"})"},
      Row{"no entry", R"({"outcome":"plotted"})"},
      Row{"nested", R"({"entry":"A.PLT","outcome":"plotted","x":{"y":1}})"},
      Row{"trailing text", R"({"entry":"A.PLT","outcome":"plotted"} x)"},
      Row{"not an object", R"(["A.PLT"])"},
      Row{"bad escape", R"({"entry":"A\qPLT","outcome":"plotted"})"},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(parse_history_line(row.line).has_value()) << row.name;
  }
}

TEST(JobHistory, AppendsAddLinesAndKeepWhatIsThere) {
  test::TempDir tmp;
  const SpoolDir dir = tmp.spool();
  EXPECT_FALSE(read_history(dir).found);
  tmp.write("history.jsonl", "{\"entry\":\"cut");  // a line a full disk cut off, no newline
  ASSERT_TRUE(append_history(dir, sample_entry()));
  HistoryEntry second = sample_entry();
  second.outcome = PlotOutcome::plotted;
  ASSERT_TRUE(append_history(dir, second));
  const std::string all = tmp.read("history.jsonl");
  EXPECT_EQ(all.rfind("{\"entry\":\"cut\n{", 0), 0u) << "nothing before is rewritten";
  const HistoryRead read = read_history(dir);
  EXPECT_TRUE(read.found);
  // The cut line is left out; both appended lines stand.
  EXPECT_EQ(read.skipped, 1u);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].outcome, PlotOutcome::given_up);
  EXPECT_EQ(read.entries[1].outcome, PlotOutcome::plotted);
}

}  // namespace
}  // namespace kwart
