/*
 * Checks how kwart.ini becomes Settings and how Settings go back into the file. Most tests write
 * an ini text into a temporary directory, load it through the fixture and compare the fields;
 * several then save and read the file again, since units, limits and quoting must survive the
 * round trip. The output command is tested along two paths with different rules, once at load and
 * once when a command is committed. The remaining tests cover the helpers for flags, numbers,
 * serial settings and port paths, which read or write the same file without a Settings object.
 */
#include "common/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "common/ini_file.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  Settings load(std::string_view ini) {
    // An empty text writes no file, so load("") reads whatever the directory holds at that moment:
    // nothing in the first test, the file just saved in the command test.
    if (!ini.empty()) temp.write("kwart.ini", ini);
    Settings s;
    load_settings(dir, s);
    return s;
  }
  test::TempDir temp;
  // Depends on temp and must stay declared below it.
  SpoolDir dir = temp.spool();
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  Settings s = load("");
  // The second parallel port through the built-in output.
  EXPECT_EQ(s.command_text, "LPT2:");
  EXPECT_EQ(s.plotting_active, 0);
  EXPECT_EQ(s.hide_output, 1);
  EXPECT_EQ(s.analyse, 0);
  EXPECT_EQ(s.run_idle, 0);
  // Periods are held in milliseconds but stored in seconds: this 10000 is the PLOTTIMER=10 that
  // the save test expects.
  EXPECT_EQ(s.poll_period_ms, 10000);
  EXPECT_EQ(s.retry_period_ms, 30000);
  EXPECT_EQ(s.check_period_ms, 1000);
  EXPECT_FLOAT_EQ(s.bytes_share, 1.0f);
  EXPECT_FLOAT_EQ(s.plot_bytes, 1.0f);
  EXPECT_FLOAT_EQ(s.plot_seconds, 1.0f);
  // The file counts millimetres and the field metres, so the default of 1 mm appears as 0.001.
  EXPECT_FLOAT_EQ(s.plot_metres, 0.001f);
  EXPECT_TRUE(s.output.builtin());
  EXPECT_TRUE(s.show_command);
  EXPECT_FALSE(s.manager_mode);
  EXPECT_EQ(s.output.device, "LPT2:");
}

TEST_F(SettingsTest, StatisticsAreNormalisedToOneSecondAndSavedSo) {
  // All three figures are divided by the 100 seconds: 50000 bytes become 500, and 2000 mm become
  // 20 mm or 0.02 m.
  Settings s = load("[KWART]\nPLOTBYTES=50000\nPLOTSECONDS=100\nPLOTMMETER=2000\n");
  EXPECT_FLOAT_EQ(s.plot_bytes, 500.0f);
  EXPECT_FLOAT_EQ(s.plot_seconds, 1.0f);
  EXPECT_FLOAT_EQ(s.plot_metres, 0.02f);
  ASSERT_TRUE(save_settings(dir, s));
  // The file now holds the values for one second, so the next load finds PLOTSECONDS=1 and does
  // not divide them again.
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 0), 500);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTSECONDS", 0), 1);
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTMMETER", 0), 20);
}

TEST_F(SettingsTest, OneSecondOrLessIsNotNormalised) {
  // Zero must not become a divisor, and 1 would change nothing; in both cases 3000 mm are merely
  // converted to 3 metres.
  for (std::string_view seconds : {"1", "0"}) {
    Settings s =
        load("[KWART]\nPLOTBYTES=700\nPLOTMMETER=3000\nPLOTSECONDS=" + std::string(seconds) + "\n");
    EXPECT_FLOAT_EQ(s.plot_bytes, 700.0f) << seconds;
    EXPECT_FLOAT_EQ(s.plot_metres, 3.0f) << seconds;
  }
}

TEST_F(SettingsTest, BuiltInOutputTestAtLoad) {
  struct Row {
    std::string_view command;
    bool builtin;
    std::string_view device;
  };
  // A command that fails the test leaves the device at "WINSPOOL:", whatever its own text was. One
  // that passes gives the device in upper case, while command_text keeps the spelling of the file.
  static constexpr std::array rows = {
      Row{"COM1:", true, "COM1:"},
      Row{"LPT2:", true, "LPT2:"},
      Row{"WINSPOOL:", true, "WINSPOOL:"},
      Row{"COM10:", false, "WINSPOOL:"},  // the fifth character is 0
      Row{"com1:", false, "WINSPOOL:"},   // upper case only at load
      Row{"lpt1:", false, "WINSPOOL:"},
      Row{"WINSPOOL:HP_Plotter", true, "WINSPOOL:HP_PLOTTER"},  // 19 characters
      Row{"WINSPOOL:HP_Plotter1", false, "WINSPOOL:"},          // 20 characters
      Row{"COM", false, "WINSPOOL:"},
      Row{"c:\\command.com /c copy %d lpt2:", false, "WINSPOOL:"},
  };
  for (const auto& [command, builtin, device] : rows) {
    Settings s = load("[KWART]\nCOMMAND=" + std::string(command) + "\n");
    EXPECT_EQ(s.command_text, command);
    EXPECT_EQ(s.output.builtin(), builtin) << command;
    EXPECT_EQ(s.output.device, device) << command;
    // No SHOWCMD stands in these files, so the value follows from the kind of output alone.
    EXPECT_EQ(s.show_command, builtin) << command;
  }
}

TEST_F(SettingsTest, AbsurdPeriodsAreHeldAtTheTimerLimit) {
  // 2147483 is the largest number of whole seconds whose milliseconds fit a signed 32-bit integer,
  // whose maximum is 2147483647. The sign is kept when the value is held at the limit.
  Settings s = load("[KWART]\nPLOTTIMER=99999999999\nCHECKTIMER=-99999999999\n");
  EXPECT_EQ(s.poll_period_ms, 2147483000);
  EXPECT_EQ(s.check_period_ms, -2147483000);
}

TEST_F(SettingsTest, ABuiltInCommandSetsShowCommandForTheNextSave) {
  // SHOWCMD=0 is overruled while loading because COM1: is built in, and the save then stores the
  // overruled value. The fallback of -1 tells a missing key from a stored 0.
  Settings s = load("[KWART]\nCOMMAND=COM1:\nSHOWCMD=0\n");
  ASSERT_TRUE(save_settings(dir, s));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "SHOWCMD", -1), 1);
}

TEST_F(SettingsTest, CommittedCommandIsTestedInUpperCaseAndCut) {
  struct Row {
    std::string_view command;
    bool builtin;
    std::string_view device;
  };
  // At commit the text is turned to upper case before the test, so "lpt1:" is built in here though
  // it is not at load. A built-in device is cut to 19 characters: "WINSPOOL:" takes 9 and leaves
  // 10 for "A VERY LON". An external command also ends up in the device, in upper case.
  static constexpr std::array rows = {
      Row{"lpt1:", true, "LPT1:"},
      Row{"com2:", true, "COM2:"},
      Row{"winspool:", true, "WINSPOOL:"},
      Row{"WINSPOOL:a very long printer name", true, "WINSPOOL:A VERY LON"},
      Row{"copy %d lpt1:", false, "COPY %D LPT1:"},
  };
  for (const auto& [command, builtin, device] : rows) {
    auto result = output_target_at_commit(command);
    ASSERT_TRUE(result) << command;
    EXPECT_EQ(result->builtin(), builtin) << command;
    EXPECT_EQ(result->device, device) << command;
  }
  // Without the colon there is no result at all, which is different from a result that is not
  // built in.
  EXPECT_FALSE(output_target_at_commit("COM1"));
}

TEST_F(SettingsTest, FlagsReadMinusOneAsTheDefault) {
  struct Row {
    std::string_view value;
    bool fallback;
    bool expected;
  };
  // -1 stands for "use the fallback". Other numbers count as true unless they are 0, and text that
  // is no number gives false even where the fallback is true.
  static constexpr std::array rows = {
      Row{"-1", false, false}, Row{"-1", true, true}, Row{"5", false, true},
      Row{"0", true, false},   Row{"x", true, false},  // not a number reads as 0
  };
  for (const auto& [value, fallback, expected] : rows) {
    temp.write("kwart.ini", "[KWART]\nRETRYENDLESS=" + std::string(value) + "\n");
    EXPECT_EQ(read_setting_flag(dir, "KWART", "RETRYENDLESS", fallback), expected) << value;
  }
  // The key is gone now, and a missing key gives the fallback just as -1 does.
  temp.write("kwart.ini", "");
  EXPECT_TRUE(read_setting_flag(dir, "KWART", "RETRYENDLESS", true));
}

TEST_F(SettingsTest, NumbersAreWrittenPlainAndBeyondThirtyTwoBits) {
  struct Row {
    std::int64_t value;
    std::string_view text;
  };
  // 5000000000 does not fit 32 bits. The rows share one key and the whole file is compared, so a
  // write that added a second line instead of replacing the first would show.
  static constexpr std::array rows = {Row{0, "0"}, Row{123, "123"}, Row{-5, "-5"},
                                      Row{5000000000LL, "5000000000"}};
  for (const auto& [value, text] : rows) {
    ASSERT_TRUE(write_setting_number(dir, "KWART", "PLOTBYTES", value));
    EXPECT_EQ(temp.read("kwart.ini"), "[KWART]\nPLOTBYTES=" + std::string(text) + "\n");
    EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 0), value);
  }
}

TEST_F(SettingsTest, StatisticsOfManyGigabytesSurviveLoadAndSave) {
  // 3000000000 is 5859375 times 512, so a float holds it exactly and the saved integer comes back
  // without a rounding error.
  Settings s = load("[KWART]\nPLOTBYTES=3000000000\nPLOTSECONDS=1\nPLOTMMETER=1\n");
  EXPECT_FLOAT_EQ(s.plot_bytes, 3.0e9f);
  ASSERT_TRUE(save_settings(dir, s));
  EXPECT_EQ(ini_read_int(dir, "kwart.ini", "KWART", "PLOTBYTES", 0), 3000000000LL);
}

TEST_F(SettingsTest, SaveWritesEveryKeyAndKeepsOtherLines) {
  temp.write("kwart.ini",
             "; site settings\n[KWART]\nNAME=Halle 2\nEPN_MANAGER=1\nWINSPOOL_DEVNAM=HP\n"
             "[SERIALPORT]\nBAUDRATE=19200\n");
  Settings s;
  load_settings(dir, s);
  s.plotting_active = 1;
  s.hide_output = 2;
  s.run_idle = 2;
  s.min_seconds = 4;
  s.retry_endless = true;
  s.timeout_seconds = 60;
  ASSERT_TRUE(save_settings(dir, s));
  std::string ini = temp.read("kwart.ini");
  // rfind with position 0 matches at the very start only, so the comment line and the foreign keys
  // must still lead the file in their old order.
  EXPECT_EQ(ini.rfind("; site settings\n[KWART]\nNAME=Halle 2\nEPN_MANAGER=1\n", 0), 0u) << ini;
  EXPECT_NE(ini.find("[SERIALPORT]\nBAUDRATE=19200\n"), std::string::npos) << ini;
  for (std::string_view key :
       {"COMMAND=LPT2:", "ACTIVE=1", "HIDEOUT=2", "ANALYSE=0", "RUNIDLE=2", "PLOTBYTES=1",
        "PLOTSECONDS=1", "PLOTMMETER=1", "TIMECALCBYTES=100", "PLOTTIMER=10", "RETRYTIMER=30",
        "CHECKTIMER=1", "SHOWCMD=1", "MINSECONDS=4", "RETRYENDLESS=1", "TIMEOUTSEC=60"}) {
    // The line end belongs to the search text; without it ACTIVE=1 would also match ACTIVE=10.
    EXPECT_NE(ini.find(std::string(key) + "\n"), std::string::npos) << key;
  }
  EXPECT_EQ(read_server_name(dir), "Halle 2");
}

TEST_F(SettingsTest, SettleSecondsAreReadWithinTheirLimitsAndNeverWritten) {
  struct Row {
    std::string_view line;
    int seconds;
  };
  // A missing key gives 2. Negative numbers and text that is no number end at 0, and the upper
  // limit is 86400 seconds, one day. The key is found in lower case too, and blanks around the
  // value do not matter.
  static constexpr std::array rows = {
      Row{"", 2},
      Row{"SETTLESECONDS=0\n", 0},
      Row{"settleseconds= 7 \n", 7},
      Row{"SETTLESECONDS=-3\n", 0},
      Row{"SETTLESECONDS=x\n", 0},
      Row{"SETTLESECONDS=9999999999\n", 86400},
  };
  for (const auto& [line, seconds] : rows) {
    EXPECT_EQ(load("[KWART]\n" + std::string(line)).settle_seconds, seconds) << line;
  }

  // Saving leaves a stored value as it stands and adds none where there was none.
  Settings kept = load("[KWART]\nSETTLESECONDS= 7 \n");
  // The field now differs from the file, so a save that wrote this key would replace the 7 and its
  // blanks.
  kept.settle_seconds = 3;
  ASSERT_TRUE(save_settings(dir, kept));
  EXPECT_NE(temp.read("kwart.ini").find("\nSETTLESECONDS= 7 \n"), std::string::npos);
  Settings fresh = load("[KWART]\n");
  ASSERT_TRUE(save_settings(dir, fresh));
  EXPECT_EQ(temp.read("kwart.ini").find("SETTLESECONDS"), std::string::npos);
}

TEST_F(SettingsTest, CommandReadsBackAsSavedEvenInQuotes) {
  static constexpr std::array<std::string_view, 6> commands = {
      "\"/opt/plot tools/send\" \"%d\"",  // would lose its outer quotes on the next start
      "'/opt/plot' '%d'",                 // single quotes go as double ones do
      "'plot %d\"",
      "\"plot %d\"",
      "plot \"%d\"",
      "copy %d lpt2:",
  };
  for (std::string_view command : commands) {
    Settings saved;
    saved.command_text = std::string(command);
    ASSERT_TRUE(save_settings(dir, saved)) << command;
    // Nothing is written here before loading, so the text read is the one that save_settings has
    // just stored.
    EXPECT_EQ(load("").command_text, command) << command;
  }
}

TEST_F(SettingsTest, SerialSettingsAndPortPaths) {
  // No kwart.ini exists yet, so these are the built-in values.
  SerialSettings defaults = read_serial_settings(dir);
  EXPECT_EQ(defaults.flow, 0u);
  EXPECT_EQ(defaults.baud_rate, 9600u);
  EXPECT_EQ(defaults.parity, 0);
  EXPECT_EQ(defaults.data_bits, 8);
  EXPECT_EQ(defaults.stop_bits, 0);
  // PARITY=258 is 256 + 2, so 2 remains of it.
  temp.write("kwart.ini",
             "[SERIALPORT]\nFLOW=4\nBAUDRATE=19200\nPARITY=258\nDATABIT=7\nSTOPBIT=2\n"
             "[PORTS]\nCOM2=/dev/ttyUSB0\n");
  SerialSettings serial = read_serial_settings(dir);
  EXPECT_EQ(serial.flow, 4u);
  EXPECT_EQ(serial.baud_rate, 19200u);
  EXPECT_EQ(serial.parity, 2);  // low 8 bits
  EXPECT_EQ(serial.data_bits, 7);
  EXPECT_EQ(serial.stop_bits, 2);
  // Port numbers start at 1 and device numbers at 0, so COM1: is ttyS0 and LPT2: is lp1. An entry
  // under PORTS replaces the derived path, as for COM2:. COM0: would lead to -1 and has no path,
  // nor has WINSPOOL:.
  EXPECT_EQ(port_device_path(dir, "COM1:"), "/dev/ttyS0");
  EXPECT_EQ(port_device_path(dir, "COM2:"), "/dev/ttyUSB0");
  EXPECT_EQ(port_device_path(dir, "LPT2:"), "/dev/lp1");
  EXPECT_EQ(port_device_path(dir, "WINSPOOL:"), std::nullopt);
  EXPECT_EQ(port_device_path(dir, "COM0:"), std::nullopt);
}

}  // namespace
}  // namespace kwart
