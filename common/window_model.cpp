#include "common/window_model.h"

#include <algorithm>

#include "common/text_utils.h"

namespace kwart {

void ListBox::index_add(std::string_view text) {
  ++folded_counts_[fold_ascii(text)];
}

void ListBox::index_remove(std::string_view text) {
  auto it = folded_counts_.find(fold_ascii(text));
  if (it != folded_counts_.end() && --it->second == 0) folded_counts_.erase(it);
}

int ListBox::add(std::string_view text) {
  return insert(-1, text);
}

int ListBox::insert(int index, std::string_view text) {
  if (index == -1) index = count();
  if (index < 0 || index > count()) return LB_ERR;
  items_.insert(items_.begin() + index, std::string(text));
  index_add(text);
  ++revision_;
  // The selection stays on its entry, as a list box does.
  if (selection_ != LB_ERR && selection_ >= index) ++selection_;
  return index;
}

int ListBox::remove(int index) {
  if (index < 0 || index >= count()) return LB_ERR;
  index_remove(items_[index]);
  items_.erase(items_.begin() + index);
  ++revision_;
  if (selection_ == index) {
    selection_ = LB_ERR;
  } else if (selection_ > index) {
    --selection_;
  }
  if (top_index_ >= count()) top_index_ = std::max(0, count() - 1);
  return count();
}

std::optional<std::string> ListBox::text(int index) const {
  if (index < 0 || index >= count()) return std::nullopt;
  return items_[index];
}

int ListBox::find_exact(std::string_view text, int start) const {
  if (!contains(text)) return LB_ERR;
  const int n = count();
  int first = (start < -1 || start >= n) ? 0 : start + 1;
  for (int k = 0; k < n; ++k) {
    int i = (first + k) % n;
    if (equal_fold_ascii(items_[i], text)) return i;
  }
  return LB_ERR;
}

bool ListBox::contains(std::string_view text) const {
  return folded_counts_.count(fold_ascii(text)) != 0;
}

void ListBox::reset() {
  items_.clear();
  folded_counts_.clear();
  ++revision_;
  selection_ = LB_ERR;
  top_index_ = 0;
}

int ListBox::select(int index) {
  if (index < 0 || index >= count()) {
    selection_ = LB_ERR;
    return index == -1 ? 0 : LB_ERR;
  }
  selection_ = index;
  return index;
}

void ListBox::set_top_index(int index) {
  if (index < 0 || index >= count()) return;
  top_index_ = index;
}

const Control* Window::find_control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : &it->second;
}

std::string Window::text(int id) const {
  const Control* c = find_control(id);
  return c ? c->text : std::string();
}

std::string Window::text(int id, std::size_t buffer_size) const {
  std::string t = text(id);
  if (buffer_size == 0) return {};
  if (t.size() > buffer_size - 1) t.resize(buffer_size - 1);
  return t;
}

std::string Window::tooltip(int id) const {
  const Control* c = find_control(id);
  return c ? c->tooltip : std::string();
}

int Window::check(int id) const {
  const Control* c = find_control(id);
  return c ? c->check : BST_UNCHECKED;
}

bool Window::enabled(int id) const {
  const Control* c = find_control(id);
  return c ? c->enabled : true;
}

bool Window::visible(int id) const {
  const Control* c = find_control(id);
  return c ? c->visible : true;
}

const ListBox* Window::find_list(int id) const {
  auto it = lists_.find(id);
  return it == lists_.end() ? nullptr : &it->second;
}

}  // namespace kwart
