/*
 * Exercises SpoolDir on real temporary directories: which names it accepts, how it finds a file
 * whose name is stored in another case, and how it replaces files. Lookups first try the exact
 * name and then an index of the directory, so two long tests change the directory between lookups
 * and expect the answers to follow. Links and pipes are put in the way to show that the file
 * operations pass them over, while lstat_exact reports them. The last tests deal with atomic
 * writes, whose temporary files carry the writer's pid in their name so that leftovers of ended
 * processes can be told from files in use.
 */
#include "common/spool_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kwart {
namespace {

TEST(SpoolDir, UnsafeNamesAreNeverEntries) {
  struct Row {
    std::string_view name;
    bool safe;
  };
  // Both kinds of slash are refused, as are control characters and the two directory names. A
  // leading dot, blanks and bytes beyond ASCII are allowed. The \x1f escape ends at the dot, since
  // a dot is no hex digit.
  static constexpr std::array rows = {
      Row{"T1.PLT", true},      Row{"Plotauftrag 1.plt", true},
      Row{".hidden", true},     Row{"", false},
      Row{".", false},          Row{"..", false},
      Row{"../T1.PLT", false},  Row{"sub/T1.PLT", false},
      Row{"..\\T1.PLT", false}, Row{"T1\n.PLT", false},
      Row{"T1\x1f.PLT", false}, Row{"Ü.PLT", true},
  };
  for (const auto& [name, safe] : rows) EXPECT_EQ(is_safe_name(name), safe) << name;
}

TEST(SpoolDir, ResolvesExactNameFirstThenOtherCase) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("T1.PLT", "plot");
  temp.write("t1.job", "[DATA]");
  EXPECT_EQ(dir.resolve("T1.PLT"), "T1.PLT");
  EXPECT_EQ(dir.resolve("T1.job"), "t1.job");
  EXPECT_EQ(dir.resolve("t1.plt"), "T1.PLT");
  EXPECT_EQ(dir.resolve("T2.PLT"), std::nullopt);
  // Two names now differ in case alone, and an exact match has to win for both of them.
  temp.write("t1.plt", "other");
  EXPECT_EQ(dir.resolve("t1.plt"), "t1.plt");
  EXPECT_EQ(dir.resolve("T1.PLT"), "T1.PLT");
}

// The names in other case come from an index of the directory; every change of the directory
// shows, whether its time is old (the index is kept) or fresh (the index is made anew).
TEST(SpoolDir, OtherCaseFollowsEveryChangeOfTheDirectory) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  // Sets the directory's own time, which stands for its last change. An ASSERT in here leaves the
  // lambda only, not the test.
  const auto age_directory = [&](long long epoch) {
    const timespec times[2] = {{epoch, 0}, {epoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.path().c_str(), times, 0), 0);
  };
  temp.write("A.JOB", "[DATA]");
  for (const bool aged : {true, false}) {
    SCOPED_TRACE(aged ? "old directory time" : "fresh directory time");
    long long epoch = 1000000000;
    const auto changed = [&] {
      // In the old pass the time moves on by one second per change, so it differs after each step
      // and yet lies far in the past. In the fresh pass several changes can fall into the same
      // clock tick, so an equal time does not prove an unchanged directory.
      if (aged) age_directory(++epoch);
    };
    changed();
    EXPECT_EQ(dir.resolve("a.job"), "A.JOB");
    // Asked for before the file exists, so that a remembered "not there" would spoil the lookup
    // after the next write.
    EXPECT_EQ(dir.resolve("b.job"), std::nullopt);
    temp.write("B.JOB", "[DATA]");
    changed();
    EXPECT_EQ(dir.resolve("b.job"), "B.JOB");
    // A rename leaves the number of entries as it was, so a count would not give the change away.
    ASSERT_EQ(::rename(temp.file("A.JOB").c_str(), temp.file("C.JOB").c_str()), 0);
    changed();
    EXPECT_EQ(dir.resolve("a.job"), std::nullopt);
    EXPECT_EQ(dir.resolve("c.job"), "C.JOB");
    ASSERT_EQ(::unlink(temp.file("B.JOB").c_str()), 0);
    // The link points to a regular file in the same directory and still must not be found: the
    // entry itself counts, not its target.
    ASSERT_EQ(::symlink("C.JOB", temp.file("B.JOB").c_str()), 0);
    changed();
    EXPECT_EQ(dir.resolve("b.job"), std::nullopt);
    // Back to the start for the second pass.
    ASSERT_EQ(::unlink(temp.file("B.JOB").c_str()), 0);
    ASSERT_EQ(::rename(temp.file("C.JOB").c_str(), temp.file("A.JOB").c_str()), 0);
  }
}

// The names in other case are looked for one form at a time until many forms were asked for,
// then folded all at once; either way the first name of other case in directory order is
// found, and the listing handed to callers is the directory's, links left out, as it is now.
TEST(SpoolDir, ManyLookupsInOtherCaseAndTheSharedListingFollowTheDirectory) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  // The loop below asks for 302 different names, two new ones per round plus X.Job and l.job, so
  // that both ways of searching get their turn.
  constexpr int files = 150;
  for (int i = 0; i < files; ++i) temp.write("F" + std::to_string(i) + ".JOB", "[DATA]");
  temp.write("x.job", "[DATA]");
  // Matches "X.Job" as well as x.job does. Which of the two comes first depends on the file
  // system, so the expected name is taken from the listing later on.
  temp.write("x.JOB", "[DATA]");
  ASSERT_EQ(::symlink("x.job", temp.file("L.JOB").c_str()), 0);
  long long epoch = 1000000000;
  const auto age_directory = [&] {
    ++epoch;
    const timespec times[2] = {{epoch, 0}, {epoch, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, temp.path().c_str(), times, 0), 0);
  };
  const auto listed = [&] {
    std::vector<std::string> names;
    EXPECT_TRUE(dir.for_each_listed_name(
        [&](std::string_view name, unsigned char) { names.emplace_back(name); }));
    return names;
  };
  // An independent listing to compare with. is_symlink looks at the entry itself and does not
  // follow it.
  const auto directory_order = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(temp.path())) {
      if (!entry.is_symlink()) names.push_back(entry.path().filename().string());
    }
    return names;
  };
  age_directory();
  std::vector<std::string> names = listed();
  std::vector<std::string> expected = directory_order();
  // directory_iterator leaves out "." and "..", so they are taken out of the other list before the
  // two are compared.
  std::erase_if(names, [](const std::string& name) { return name == "." || name == ".."; });
  EXPECT_EQ(names, expected);
  const auto first_x = std::find_if(names.begin(), names.end(),
                                    [](const std::string& name) { return name[0] == 'x'; });
  ASSERT_NE(first_x, names.end());
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".job";
    EXPECT_EQ(dir.resolve(name), "F" + std::to_string(i) + ".JOB") << name;
    EXPECT_EQ(dir.resolve("g" + std::to_string(i) + ".job"), std::nullopt) << i;
    // Asked again in every round, so the answer may not change when the search goes over from one
    // way to the other.
    EXPECT_EQ(dir.resolve("X.Job"), *first_x) << i;
    EXPECT_EQ(dir.resolve("l.job"), std::nullopt) << i;
  }
  // One file goes and one comes, which leaves the number of entries equal. Both names were looked
  // up in the loop with the opposite result, so an answer kept from there would be wrong now.
  ASSERT_EQ(::unlink(temp.file("F0.JOB").c_str()), 0);
  temp.write("G0.JOB", "[DATA]");
  age_directory();
  EXPECT_EQ(dir.resolve("f0.job"), std::nullopt);
  EXPECT_EQ(dir.resolve("g0.job"), "G0.JOB");
  names = listed();
  EXPECT_EQ(std::count(names.begin(), names.end(), "G0.JOB"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "F0.JOB"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "L.JOB"), 0);
}

TEST(SpoolDir, SymbolicLinksAreNeverFiles) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("real.plt", "plot");
  ASSERT_EQ(::symlink("/etc/passwd", temp.file("LINK.PLT").c_str()), 0);
  EXPECT_FALSE(dir.exists("LINK.PLT"));
  EXPECT_FALSE(dir.exists("link.plt"));
  // -1 means that no descriptor was opened.
  EXPECT_EQ(dir.open_read("LINK.PLT").get(), -1);
  EXPECT_FALSE(dir.remove("LINK.PLT"));
  EXPECT_TRUE(temp.exists("LINK.PLT"));
  EXPECT_FALSE(dir.write_atomic("LINK.PLT", "x"));  // the link is no file to replace
  // This path leads out of the directory and straight back to a file that exists, so a refusal can
  // come from the name alone and not from a missing file.
  EXPECT_EQ(
      dir.read_file("../" + std::filesystem::path(temp.path()).filename().string() + "/real.plt"),
      std::nullopt);
}

TEST(SpoolDir, PipesAreNeverFiles) {
  // Opening a pipe would block the program until some other process opened its other end.
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkfifo(temp.file("T1.job").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(temp.file("PIPE.PLT").c_str(), 0644), 0);
  for (std::string_view name : {"T1.job", "t1.JOB", "PIPE.PLT"}) {
    // An ASSERT, so that the test stops here if a pipe passes for a file; going on would let
    // open_read hang.
    ASSERT_FALSE(dir.exists(name)) << name;
    EXPECT_EQ(dir.stat(name), std::nullopt) << name;
    EXPECT_FALSE(dir.remove(name)) << name;
    EXPECT_EQ(dir.open_read(name).get(), -1) << name;
    EXPECT_EQ(dir.read_file(name), std::nullopt) << name;
  }
  // Writing is tried with both flags because opening a pipe for writing can block as well, until a
  // reader appears.
  EXPECT_EQ(dir.open_write("T1.job", O_APPEND).get(), -1);
  EXPECT_EQ(dir.open_write("PIPE.PLT", O_TRUNC).get(), -1);
  EXPECT_TRUE(temp.exists("T1.job"));
}

// What stands under a name is told as it is (a link as a link, in the exact case only), and
// never for a name that reaches out of the directory.
TEST(SpoolDir, ExactLstatShowsLinksAndPipesButNothingOutside) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("T1.PLT", "plot");
  ASSERT_EQ(::symlink("/etc/passwd", temp.file("LINK.PLT").c_str()), 0);
  ASSERT_EQ(::mkfifo(temp.file("PIPE.PLT").c_str(), 0644), 0);
  const auto link = dir.lstat_exact("LINK.PLT");
  ASSERT_TRUE(link);
  EXPECT_TRUE(S_ISLNK(link->st_mode));
  const auto pipe = dir.lstat_exact("PIPE.PLT");
  ASSERT_TRUE(pipe);
  EXPECT_TRUE(S_ISFIFO(pipe->st_mode));
  EXPECT_TRUE(dir.lstat_exact("T1.PLT"));
  EXPECT_FALSE(dir.lstat_exact("t1.plt"));  // not resolved: the exact name only
  // "." is no entry by is_safe_name, yet it is accepted here and gives the directory itself.
  const auto self = dir.lstat_exact(".");
  ASSERT_TRUE(self);
  EXPECT_TRUE(S_ISDIR(self->st_mode));
  // The path leads back to T1.PLT, which exists, so only the check of the name can make the result
  // empty.
  const std::string outside =
      "../" + std::filesystem::path(temp.path()).filename().string() + "/T1.PLT";
  for (const std::string& name : {outside, std::string(".."), std::string("a\\b")}) {
    EXPECT_FALSE(dir.lstat_exact(name)) << name;
  }
}

TEST(SpoolDir, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("KWART.INI", "old");
  ASSERT_TRUE(dir.write_atomic("kwart.ini", "new content"));
  EXPECT_EQ(temp.read("KWART.INI"), "new content");  // keeps the name that was there
  EXPECT_FALSE(temp.exists("kwart.ini"));
  int files = 0;
  // One entry in all means that the temporary file was renamed over the old one and not left
  // beside it.
  for (auto& entry : std::filesystem::directory_iterator(temp.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1);
  // A file cannot be renamed over a directory, so the write has to report failure.
  std::filesystem::create_directory(temp.file("status.log"));
  EXPECT_FALSE(dir.write_atomic("status.log", "x"));
}

// A pid that belonged to a process which has ended.
int ended_pid() {
  const pid_t child = ::fork();
  // _exit skips the exit handlers and buffers inherited from the test program. The waitpid that
  // follows is needed because an ended child keeps its pid until its parent has collected it.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return static_cast<int>(child);
}

TEST(SpoolDir, TemporaryFilesOfTheAtomicWritesAreRecognisedByName) {
  struct Row {
    std::string_view name;
    int owner;  // -1: no temporary file
  };
  // The accepted form is "~kw" or "~kwcp", the pid, an underscore, one to six digits and ".log" in
  // lower case. Seven digits after the underscore are too many, and 12345678901 does not fit an
  // int.
  static constexpr std::array rows = {
      Row{"~kw4194303_123456.log", 4194303},
      Row{"~kwcp17_0.log", 17},
      Row{"~kw17_0.LOG", -1},
      Row{"~kw17_.log", -1},
      Row{"~kw_5.log", -1},
      Row{"~kw17_1234567.log", -1},
      Row{"~kwx17_5.log", -1},
      Row{"~kw17_5.plt", -1},
      Row{"kw17_5.log", -1},
      Row{"~kw12345678901_5.log", -1},
  };
  for (const auto& [name, owner] : rows) {
    const std::optional<int> got = temp_file_owner(name);
    // -1 stands for an empty result, so one number per row covers both outcomes.
    EXPECT_EQ(got.value_or(-1), owner) << name;
  }
  // A name made here must be recognised by temp_file_owner; if the two disagreed, leftovers would
  // pile up.
  const std::string mine = temp_file_name("~kw", 42);
  EXPECT_EQ(temp_file_owner(mine), static_cast<int>(::getpid())) << mine;
  EXPECT_TRUE(mine.ends_with(".log")) << "never a job";
}

TEST(SpoolDir, TemporaryFilesOfEndedWritersAreRemovedOthersKept) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  const std::string dead = std::to_string(ended_pid());
  const std::string alive = std::to_string(::getpid());
  const std::array<std::string, 3> removed = {"~kw" + dead + "_1.log", "~kwcp" + dead + "_2.log",
                                              "~kw" + dead + "_999999.log"};
  // The first belongs to this running process and may still be in use. The others miss the
  // pattern: a plot extension, an ordinary file, and a letter inside the pid.
  const std::array<std::string, 4> kept = {"~kw" + alive + "_1.log", "~kw" + dead + "_1.plt",
                                           "kwart.ini", "~kw" + dead + "x_1.log"};
  for (const auto& name : removed) temp.write(name, "half");
  for (const auto& name : kept) temp.write(name, "keep");
  // Its name fits and its owner has ended, but a directory is no temporary file: it stays and is
  // not counted among the 3.
  ASSERT_EQ(::mkdir(temp.file("~kw" + dead + "_3.log").c_str(), 0700), 0);
  EXPECT_EQ(remove_abandoned_temp_files(dir), 3);
  for (const auto& name : removed) EXPECT_FALSE(temp.exists(name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(temp.exists(name)) << name;
  EXPECT_TRUE(std::filesystem::is_directory(temp.file("~kw" + dead + "_3.log")));
}

TEST(SpoolDir, AtomicWriteKeepsThePermissionsOfTheReplacedFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  // The usual umask of 022 would turn a new file's 0664 into 0644, so the mode has to be carried
  // over explicitly. With 0600 the replacement must not become readable to others.
  for (mode_t mode : {mode_t(0664), mode_t(0600), mode_t(0644)}) {
    temp.write("kwart.ini", "old");
    ASSERT_EQ(::chmod(temp.file("kwart.ini").c_str(), mode), 0);
    ASSERT_TRUE(dir.write_atomic("kwart.ini", "new"));
    struct stat st {};
    ASSERT_EQ(::stat(temp.file("kwart.ini").c_str(), &st), 0);
    // The mask cuts off the file type bits, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
  }
}

TEST(SpoolDir, StatGivesSizeAndDirectoryFlag) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("A.PLT", std::string(1234, 'x'));
  std::filesystem::create_directory(temp.file("SUB"));
  auto file = dir.stat("a.plt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 1234);
  EXPECT_FALSE(file->is_directory);
  // Directories are found in another case too, so a caller has to look at is_directory before
  // treating the result as a file.
  auto sub = dir.stat("sub");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(sub->is_directory);
  EXPECT_TRUE(dir.remove("A.plt"));
  EXPECT_FALSE(temp.exists("A.PLT"));
}

}  // namespace
}  // namespace kwart
