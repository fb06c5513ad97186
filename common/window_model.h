// The window model: the controls of a dialog by id, as the window procedures see them.
//
// Edit texts, check states 0/1/2, enabled and visible flags, the state icon, and list boxes
// with the list-box semantics the programs rely on: index order, LB_ERR results, a
// case-insensitive exact search from the head, and a selection that the program moves
// without any notification. Front ends mirror the model into real widgets after each handler.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kwart {

inline constexpr int LB_ERR = -1;
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

class ListBox {
 public:
  [[nodiscard]] int count() const { return static_cast<int>(items_.size()); }
  // Appends (the lists are never sorted). Gives the new index.
  int add(std::string_view text);
  // Inserts before `index`; -1 appends. Gives the index, or LB_ERR when index > count.
  int insert(int index, std::string_view text);
  // Removes entry `index`. Gives the remaining count, or LB_ERR for a bad index.
  int remove(int index);
  // The entry's text, or nullopt (LB_ERR) for a bad index.
  [[nodiscard]] std::optional<std::string> text(int index) const;
  // First entry, searching from `start` + 1 to the end and then from the head (start -1:
  // from the head), that equals `text` without regard to ASCII case. LB_ERR when none.
  [[nodiscard]] int find_exact(std::string_view text, int start = -1) const;
  // Whether some entry equals `text` without regard to case; constant time.
  [[nodiscard]] bool contains(std::string_view text) const;
  void reset();
  // Grows with every change of the entries (not of the selection or the top index), so that a
  // reader can tell that the list is as it last saw it without comparing it entry by entry.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }

  // The selection (LB_ERR when none). Moving it by program never notifies the window.
  [[nodiscard]] int selection() const { return selection_; }
  // Selects `index`; -1 or an index that does not exist leaves no selection. Gives LB_ERR
  // when the index does not exist.
  int select(int index);
  [[nodiscard]] int top_index() const { return top_index_; }
  void set_top_index(int index);

  [[nodiscard]] const std::vector<std::string>& items() const { return items_; }

 private:
  void index_add(std::string_view text);
  void index_remove(std::string_view text);

  std::vector<std::string> items_;
  std::unordered_map<std::string, int> folded_counts_;
  std::uint64_t revision_ = 0;
  int selection_ = LB_ERR;
  int top_index_ = 0;
};

enum class StateIcon { program, error, question, warning };

struct Control {
  std::string text;
  int check = BST_UNCHECKED;
  bool enabled = true;
  bool visible = true;
  bool read_only = true;  // edit fields
  std::string tooltip;    // shown when the pointer rests on the control; empty: none
};

class Window {
 public:
  // Controls are created on first use; every id of the template may be addressed.
  Control& control(int id) { return controls_[id]; }
  [[nodiscard]] const Control* find_control(int id) const;

  [[nodiscard]] std::string text(int id) const;
  // The text as GetDlgItemText with a buffer of `buffer_size` gives it (at most size - 1).
  [[nodiscard]] std::string text(int id, std::size_t buffer_size) const;
  void set_text(int id, std::string_view text) { control(id).text = std::string(text); }
  [[nodiscard]] int check(int id) const;
  void set_check(int id, int state) { control(id).check = state; }
  [[nodiscard]] bool enabled(int id) const;
  void enable(int id, bool on) { control(id).enabled = on; }
  [[nodiscard]] bool visible(int id) const;
  void show(int id, bool on) { control(id).visible = on; }
  void set_read_only(int id, bool on) { control(id).read_only = on; }
  [[nodiscard]] std::string tooltip(int id) const;
  void set_tooltip(int id, std::string_view text) { control(id).tooltip = std::string(text); }

  ListBox& list(int id) { return lists_[id]; }
  [[nodiscard]] const ListBox* find_list(int id) const;

  [[nodiscard]] StateIcon state_icon() const { return state_icon_; }
  void set_state_icon(StateIcon icon) { state_icon_ = icon; }

  [[nodiscard]] const std::string& title() const { return title_; }
  void set_title(std::string_view title) { title_ = std::string(title); }

  // Window-level requests the front end carries out.
  void minimise() { minimised_ = true; }
  void restore_and_raise() {
    minimised_ = false;
    ++raise_requests_;
  }
  [[nodiscard]] bool minimised() const { return minimised_; }
  [[nodiscard]] int raise_requests() const { return raise_requests_; }
  void set_minimised(bool on) { minimised_ = on; }

  // EndDialog: the front end leaves its loop once the current handler returns.
  void end(int result) {
    ended_ = true;
    end_result_ = result;
  }
  [[nodiscard]] bool ended() const { return ended_; }
  [[nodiscard]] int end_result() const { return end_result_; }

 private:
  std::map<int, Control> controls_;
  std::map<int, ListBox> lists_;
  StateIcon state_icon_ = StateIcon::program;
  std::string title_;
  bool minimised_ = false;
  int raise_requests_ = 0;
  bool ended_ = false;
  int end_result_ = 0;
};

}  // namespace kwart
