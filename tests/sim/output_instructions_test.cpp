#include "sim/output_instructions.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kwart::sim {
namespace {

TEST(DeviceControlFilter, TakesItsInstructionsOutOfTheStream) {
  struct Row {
    std::string_view name;
    std::string_view in;
    std::string_view passed;
    std::vector<DeviceQuery> queries;
  };
  const std::vector<Row> rows = {
      {"plain HP-GL passes", "IN;PA10,10;", "IN;PA10,10;", {}},
      {"buffer space and status",
       "\x1b.BIN;\x1b.O",
       "IN;",
       {DeviceQuery::buffer_space, DeviceQuery::extended_status}},
      {"set-up instructions lose their parameters",
       "\x1b.I81;;17:\x1b.N;19:\x1b.M500:IN;",
       "IN;",
       {}},
      {"plotter on and off say nothing", "\x1b.(\x1b.YSP1;\x1b.)", "SP1;", {}},
      {"PCL escapes go on to the interpreter", "\x1b%-1BIN;", "\x1b%-1BIN;", {}},
      {"error and buffer size", "\x1b.E\x1b.L", "", {DeviceQuery::error, DeviceQuery::buffer_size}},
  };
  for (const auto& row : rows) {
    DeviceControlFilter filter;
    std::string passed;
    std::vector<DeviceQuery> queries;
    for (char c : row.in) {
      const DeviceQuery q = filter.feed(c, passed);
      if (q != DeviceQuery::none) queries.push_back(q);
    }
    EXPECT_EQ(passed, row.passed) << row.name;
    EXPECT_EQ(queries, row.queries) << row.name;
  }
}

TEST(OutputInstructionScanner, FindsTheQuestionsButNotTheirLettersInTextOrEncodedData) {
  struct Row {
    std::string_view name;
    std::string_view in;
    std::vector<OutputQuery> queries;
  };
  const std::vector<Row> rows = {
      {"identification and status",
       "IN;OI;OS;",
       {OutputQuery::identification, OutputQuery::status}},
      {"without terminators", "SP1OIOE", {OutputQuery::identification, OutputQuery::error}},
      {"lower case", "oa;", {OutputQuery::position}},
      {"a label that says OI", "LBPOINT OS\x03OS;", {OutputQuery::status}},
      {"encoded data with O and S in it", "PE7<OSOI;OI;", {OutputQuery::identification}},
      {"letters inside other mnemonics", "PAOI;", {OutputQuery::identification}},
  };
  for (const auto& row : rows) {
    OutputInstructionScanner scanner;
    std::vector<OutputQuery> queries;
    for (char c : row.in) {
      const OutputQuery q = scanner.feed(c);
      if (q != OutputQuery::none) queries.push_back(q);
    }
    EXPECT_EQ(queries, row.queries) << row.name;
  }
}

}  // namespace
}  // namespace kwart::sim
