// The environment of a program a test starts: the test's own, with the variables it names
// set anew, in the form posix_spawn and the exec family take. The strings live as long as
// the ChildEnv.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kwart::test {

class ChildEnv {
 public:
  // Each entry of `set` is "NAME=value" and replaces any NAME the test has; each name of
  // `drop` goes without a replacement.
  explicit ChildEnv(const std::vector<std::string>& set,
                    std::initializer_list<std::string_view> drop = {}) {
    auto replaced = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      for (const std::string& s : set) {
        if (std::string_view(s).substr(0, s.find('=') + 1) == name) return true;
      }
      for (std::string_view d : drop) {
        if (name.size() == d.size() + 1 && name.starts_with(d)) return true;
      }
      return false;
    };
    for (char** e = environ; *e; ++e) {
      if (!replaced(*e)) strings_.emplace_back(*e);
    }
    strings_.insert(strings_.end(), set.begin(), set.end());
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  ChildEnv(const ChildEnv&) = delete;
  ChildEnv& operator=(const ChildEnv&) = delete;

  [[nodiscard]] char** envp() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace kwart::test
