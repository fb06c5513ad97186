// Which request a control of the client's window asks for, and the line it appends.
#include "client/change_request_window.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/control_ids.h"
#include "support/recorded_pauses.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using test::RecordedPauses;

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
    const std::optional<ChangeRequest> request = request_for_control(control, checked, entry);
    const std::optional<std::string> got = request ? format_change_request(*request) : std::nullopt;
    ASSERT_EQ(got.has_value(), line.has_value()) << name;
    if (line) {
      EXPECT_EQ(*got, *line) << name;
    }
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
    EXPECT_EQ(append_window_request(window, dir, control, pauses.pause()), appended) << name;
    EXPECT_EQ(temp.exists("changes.log"), appended) << name;
    if (appended) {
      EXPECT_EQ(temp.read("changes.log"), line) << name;
    }
    EXPECT_TRUE(pauses.waits.empty()) << name;
  }
}

}  // namespace
}  // namespace kwart
