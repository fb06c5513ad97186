#include "common/window_model.h"

#include <gtest/gtest.h>

#include "common/control_ids.h"

namespace kwart {
namespace {

ListBox list_of(std::initializer_list<const char*> items) {
  ListBox list;
  for (const char* item : items) list.add(item);
  return list;
}

TEST(ListBox, InsertAddRemoveAndTextGiveListBoxResults) {
  ListBox list = list_of({"A.PLT", "B.PLT"});
  EXPECT_EQ(list.insert(0, "C.PLT"), 0);
  EXPECT_EQ(list.insert(-1, "D.PLT"), 3);
  EXPECT_EQ(list.insert(5, "E.PLT"), LB_ERR);
  EXPECT_EQ(list.items(), (std::vector<std::string>{"C.PLT", "A.PLT", "B.PLT", "D.PLT"}));
  EXPECT_EQ(list.remove(4), LB_ERR);
  EXPECT_EQ(list.remove(-1), LB_ERR);
  EXPECT_EQ(list.remove(1), 3);
  EXPECT_EQ(list.text(0), "C.PLT");
  EXPECT_EQ(list.text(3), std::nullopt);
}

TEST(ListBox, FindExactIgnoresCaseAndSearchesFromTheHead) {
  ListBox list = list_of({"--------- Stop", "a.plt", "B.PLT", "--------- Stop", "A.PLT"});
  EXPECT_EQ(list.find_exact("A.PLT"), 1);
  EXPECT_EQ(list.find_exact("--------- STOP"), 0);
  EXPECT_EQ(list.find_exact("A.PL"), LB_ERR);
  EXPECT_EQ(list.find_exact("a.plt", 1), 4);  // after the start, then wrapping
  EXPECT_EQ(list.find_exact("b.plt", 3), 2);
  EXPECT_TRUE(list.contains("b.PlT"));
  list.remove(2);
  EXPECT_FALSE(list.contains("B.PLT"));
  EXPECT_TRUE(list.contains("A.plt"));  // one of two equal entries is still there
  list.remove(0);
  list.remove(0);
  EXPECT_TRUE(list.contains("a.PLT"));
  list.reset();
  EXPECT_FALSE(list.contains("A.PLT"));
  EXPECT_EQ(list.count(), 0);
}

TEST(ListBox, SelectionFollowsItsEntryAndIsLostWithIt) {
  ListBox list = list_of({"A", "B", "C"});
  EXPECT_EQ(list.selection(), LB_ERR);
  list.select(1);
  list.insert(0, "X");
  EXPECT_EQ(list.selection(), 2);
  list.remove(0);
  EXPECT_EQ(list.selection(), 1);
  list.remove(1);
  EXPECT_EQ(list.selection(), LB_ERR);
  EXPECT_EQ(list.select(7), LB_ERR);
  EXPECT_EQ(list.selection(), LB_ERR);
}

TEST(Window, ControlsKeepTextsChecksAndFlags) {
  Window window;
  window.set_text(ctl::current_job, "T1.PLT");
  window.set_check(ctl::hide_output, BST_INDETERMINATE);
  window.enable(ctl::plot_now, false);
  window.show(ctl::command_text, false);
  EXPECT_EQ(window.text(ctl::current_job), "T1.PLT");
  EXPECT_EQ(window.text(ctl::current_job, 4), "T1.");
  EXPECT_EQ(window.text(ctl::source), "");
  EXPECT_EQ(window.check(ctl::hide_output), BST_INDETERMINATE);
  EXPECT_FALSE(window.enabled(ctl::plot_now));
  EXPECT_TRUE(window.enabled(ctl::close));
  EXPECT_FALSE(window.visible(ctl::command_text));
  window.end(0);
  EXPECT_TRUE(window.ended());
}

}  // namespace
}  // namespace kwart
