#include "common/output_target.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string_view>

#include "common/settings.h"

namespace kwart {
namespace {

TEST(OutputTarget, ADeviceNameGivesTheOutputThatServesIt) {
  struct Row {
    std::string_view name;
    OutputKind kind;
    std::string_view device;
  };
  static constexpr std::array rows = {
      Row{"WINSPOOL:", OutputKind::spooler, "WINSPOOL:"},
      Row{"WINSPOOL:HP_PLOTTER", OutputKind::named_printer, "WINSPOOL:HP_PLOTTER"},
      Row{"winspool:", OutputKind::command, "winspool:"},  // exact in case
      Row{"WINSPOOL", OutputKind::command, "WINSPOOL"},
      Row{"COM1:", OutputKind::serial_port, "COM1:"},
      Row{"COM9:", OutputKind::serial_port, "COM9:"},
      Row{"COMX:", OutputKind::serial_port, "COMX:"},  // a port that no path names
      Row{"COM1: ", OutputKind::serial_port, "COM1: "},
      Row{"COM1", OutputKind::command, "COM1"},      // no colon
      Row{"COM10:", OutputKind::command, "COM10:"},  // the fifth character is 0
      Row{"com1:", OutputKind::command, "com1:"},
      Row{" COM1:", OutputKind::command, " COM1:"},
      Row{"LPT2:", OutputKind::parallel_port, "LPT2:"},
      Row{"LPT2: /x", OutputKind::parallel_port, "LPT2: /x"},
      Row{"lpt2:", OutputKind::command, "lpt2:"},
      Row{"\\\\PLOTSRV\\HPGL", OutputKind::network_share, "\\\\PLOTSRV\\HPGL"},
      Row{std::string_view("COM1:\0junk", 10), OutputKind::serial_port, "COM1:"},
      Row{std::string_view("\0COM1:", 6), OutputKind::command, ""},
      Row{"", OutputKind::command, ""},
      Row{"c:\\command.com /c copy %d lpt2:", OutputKind::command,
          "c:\\command.com /c copy %d lpt2:"},
  };
  for (const auto& [name, kind, device] : rows) {
    const OutputTarget target = output_target_of(name);
    EXPECT_EQ(target.kind, kind) << name;
    EXPECT_EQ(target.device, device) << name;
    const bool builtin = kind != OutputKind::command && kind != OutputKind::network_share;
    EXPECT_EQ(target.builtin(), builtin) << name;
  }
}

TEST(OutputTarget, LoadAndCommitDecideTheKindTheRunnerDispatchesOn) {
  struct Row {
    std::string_view command;
    std::optional<OutputKind> at_load;  // nullopt: an external command
    OutputKind at_commit;
  };
  static constexpr std::array rows = {
      Row{"COM1:", OutputKind::serial_port, OutputKind::serial_port},
      Row{"com1:", std::nullopt, OutputKind::serial_port},  // the commit tests upper case
      Row{"LPT2:", OutputKind::parallel_port, OutputKind::parallel_port},
      Row{"WINSPOOL:", OutputKind::spooler, OutputKind::spooler},
      Row{"WINSPOOL:HP", OutputKind::named_printer, OutputKind::named_printer},
      // 20 characters: external at load, cut to 19 at the commit.
      Row{"WINSPOOL:HP_Plotter1", std::nullopt, OutputKind::named_printer},
      Row{"\\\\PLOTSRV\\HPGL", std::nullopt, OutputKind::command},
      Row{"cp %d /dev/lp0", std::nullopt, OutputKind::command},
  };
  for (const auto& [command, at_load, at_commit] : rows) {
    const std::optional<OutputTarget> loaded = output_target_at_load(command);
    ASSERT_EQ(loaded.has_value(), at_load.has_value()) << command;
    if (loaded) {
      EXPECT_EQ(loaded->kind, *at_load) << command;
    }
    const std::optional<OutputTarget> committed = output_target_at_commit(command);
    ASSERT_TRUE(committed) << command;
    EXPECT_EQ(committed->kind, at_commit) << command;
  }
}

}  // namespace
}  // namespace kwart
