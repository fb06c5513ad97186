#include "common/alt_name.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

namespace kwart {
namespace {

TEST(AltName, ValidShortNamesFollowLengthAndBlankRules) {
  struct Row {
    std::string_view name;
    bool valid;
  };
  static constexpr std::array rows = {
      Row{"Plot1.plt", true},    Row{"ABCDEFGH.TXT", true},
      Row{"README", true},       Row{"ABCDEFGH", true},
      Row{"ABCDEFGHI", false},   Row{"ABCDEFGHI.TXT", false},
      Row{"ABCDEFGHI.T", false}, Row{"AB.TEXT", false},
      Row{"Plot 1.plt", false},  Row{"a+b.plt", true},
      Row{".ab", true},          Row{".profile", false},
      Row{"AB.C.D", true},       Row{"verylongname.job", false},
  };
  for (const auto& [name, valid] : rows) EXPECT_EQ(is_valid_8_3_name(name), valid) << name;
}

TEST(AltName, GeneratedForLongBlankedAndNonAsciiNames) {
  struct Row {
    std::string_view name;
    std::string_view alternate;  // empty: none
  };
  static constexpr std::array rows = {
      Row{"verylongname.job", "VERYLO~1.JOB"},
      Row{"Plotauftrag 1.plt", "PLOTAU~1.PLT"},
      Row{"ABCDEFGHI", "ABCDEF~1"},
      Row{"a b.c", "AB~1.C"},
      Row{"my.file.name.txt", "MYFILE~1.TXT"},  // dots inside the base are dropped
      Row{"archive.tar.gz", "ARCHIV~1.GZ"},
      Row{"x.html", "X~1.HTM"},
      Row{".profile", "PROFIL~1"},  // leading dots are ignored
      Row{".config.json", "CONFIG~1.JSO"},
      Row{"..job", "_~1.JOB"},  // dots and an extension: the extension stays one
      Row{"...log", "_~1.LOG"},
      Row{"..ini", "_~1.INI"},
      Row{"....a", "_~1.A"},
      Row{"..jobs", "JOBS~1"},  // more than an extension holds: leading dots ignored
      Row{"plan+entwurf.plt", "PLAN_E~1.PLT"},
      Row{"M\xc3\xbcller.plt", "M_LLER~1.PLT"},  // one UTF-8 character, one "_"
      Row{"M\xfcller.plt", "M_LLER~1.PLT"},      // a lone byte of code page 1252 likewise
      Row{"T\x7f.PLT", "T_~1.PLT"},              // short but not printable ASCII
      Row{"\xe4.plt", "_~1.PLT"},
      Row{" .txt", "_~1.TXT"},  // nothing of the base left
      Row{"a.t x", "A~1.TX"},
      Row{"{x}(1)!~&.@#$%", "{X}(1)~1.@#$"},
      Row{"Plot1.plt", ""},
      Row{"README", ""},
      Row{"a+b.plt", ""},
      Row{"...", ""},
      Row{"", ""},
  };
  for (const auto& [name, alternate] : rows) {
    auto got = alternate_name(name);
    if (alternate.empty()) {
      EXPECT_EQ(got, std::nullopt) << name;
    } else {
      EXPECT_EQ(got.value_or("<none>"), alternate) << name;
    }
  }
}

TEST(AltName, ShortPathNameIsTheAlternateOrTheNameItself) {
  EXPECT_EQ(short_path_name("verylongname.job"), "VERYLO~1.JOB");
  EXPECT_EQ(short_path_name("Plot1.plt"), "Plot1.plt");
}

}  // namespace
}  // namespace kwart
