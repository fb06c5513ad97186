#include "common/content_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_log.h"
#include "common/job_display.h"
#include "support/temp_dir.h"

namespace kwart {
namespace {

using namespace std::string_literals;

using Entries = std::vector<std::string>;

ListBox list_of(const std::vector<std::string>& entries) {
  ListBox list;
  for (const auto& entry : entries) list.add(entry);
  return list;
}

// A window's reload: the file's entries into `list`.
ContentRead reload(ListBox& list, const SpoolDir& dir, bool drop_unsafe_entries) {
  const ContentEntries content = read_content_file(dir, drop_unsafe_entries);
  show_queue_entries(list, content);
  return content.read;
}

TEST(StopMarker, SevenHyphensMakeAStopMarker) {
  struct Row {
    std::string_view entry;
    bool marker;
  };
  static constexpr std::array rows = {
      Row{"--------- Stop", true},
      Row{"-------", true},
      Row{"-------X.PLT", true},
      Row{"------", false},
      Row{"------X", false},
      Row{"T1.PLT", false},
      Row{"", false},
      Row{" -------", false},
  };
  for (const auto& [entry, marker] : rows) EXPECT_EQ(is_stop_marker(entry), marker) << entry;
  EXPECT_TRUE(is_stop_marker(stop_marker));
}

TEST(ContentFile, RoundTripKeepsOrderAndStopMarker) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  const std::vector<std::string> queue = {"T1.PLT", std::string(stop_marker), "T2.PLT"};
  write_content_file(queue, dir);
  EXPECT_EQ(temp.read("content.log"), "T1.PLT\n--------- Stop\nT2.PLT\n");

  for (bool drop_unsafe : {false, true}) {
    ListBox client = list_of({"stale"});
    reload(client, dir, drop_unsafe);
    EXPECT_EQ(client.items(), queue) << drop_unsafe;
  }
  EXPECT_TRUE(temp.exists("content.log"));  // reading leaves the file
}

TEST(ContentFile, EmptyQueueDeletesTheFile) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  write_content_file(Entries{"T1.PLT"}, dir);
  ASSERT_TRUE(temp.exists("content.log"));
  write_content_file(Entries{}, dir);
  EXPECT_FALSE(temp.exists("content.log"));

  ListBox client = list_of({"T1.PLT", "T2.PLT"});
  client.select(1);
  reload(client, dir, false);
  EXPECT_EQ(client.count(), 0);
  EXPECT_EQ(client.selection(), LB_ERR);

  write_content_file(Entries{}, dir);  // nothing to delete: no harm
  EXPECT_FALSE(temp.exists("content.log"));
}

TEST(ContentFile, SelectionAndTopIndexAreKeptByPosition) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  std::vector<std::string> entries;
  for (int i = 1; i <= 20; ++i) entries.push_back("J" + std::to_string(i) + ".PLT");
  ListBox client = list_of(entries);
  client.select(2);
  client.set_top_index(9);

  // The server has removed the first entry meanwhile.
  write_content_file(Entries(entries.begin() + 1, entries.end()), dir);
  reload(client, dir, false);
  EXPECT_EQ(client.count(), 19);
  EXPECT_EQ(client.selection(), 2);
  EXPECT_EQ(*client.text(2), "J4.PLT");  // another entry now stands at the selected index
  EXPECT_EQ(client.top_index(), 9);

  // A position that no longer exists leaves no selection.
  write_content_file(Entries{"A.PLT", "B.PLT"}, dir);
  reload(client, dir, false);
  EXPECT_EQ(client.selection(), LB_ERR);
  EXPECT_EQ(client.top_index(), 0);
}

TEST(ContentFile, ReaderLineRules) {
  struct Row {
    std::string_view name;
    std::string content;
    std::vector<std::string> entries;
  };
  const std::array rows = {
      Row{"CRLF", "A.PLT\r\nB.PLT\r\n", {"A.PLT", "B.PLT"}},
      Row{"trailing blanks and zero bytes", "A.PLT  \0 \0\nB.PLT\t\n"s, {"A.PLT", "B.PLT\t"}},
      Row{"last line without terminator", "A.PLT\nB.PLT", {"A.PLT", "B.PLT"}},
      Row{"empty line is an empty entry", "A.PLT\n\nB.PLT\n", {"A.PLT", "", "B.PLT"}},
      Row{"long line cut after 256", std::string(300, 'x') + "\nB\n", {std::string(256, 'x'), "B"}},
      Row{"empty file", "", {}},
  };
  for (const auto& [name, content, entries] : rows) {
    test::TempDir temp;
    SpoolDir dir = temp.spool();
    temp.write("content.log", content);
    ListBox client;
    reload(client, dir, false);
    EXPECT_EQ(client.items(), entries) << name;
  }
}

TEST(ContentFile, ServerDropsUnsafeEntriesAndLinks) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("T1.PLT", "plot");
  temp.write("outside.txt", "not a plot");
  ASSERT_EQ(::symlink(temp.file("outside.txt").c_str(), temp.file("LINK.PLT").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", temp.file("passwd.plt").c_str()), 0);
  temp.write("content.log",
             "T1.PLT\n../etc/passwd\n/etc/passwd\nsub\\X.PLT\nLINK.PLT\n--------- Stop\n"
             "..\n.\nA\x01"
             "B.PLT\n\npasswd.plt\n-------x/y\nGONE.PLT\n");

  ListBox server;
  reload(server, dir, true);
  // Stop markers stay whatever follows the hyphens; an entry whose files are gone is the
  // poll tick's business, not the reader's.
  EXPECT_EQ(server.items(),
            (std::vector<std::string>{"T1.PLT", "--------- Stop", "-------x/y", "GONE.PLT"}));

  ListBox client;
  reload(client, dir, false);
  EXPECT_EQ(client.count(), 13);
  EXPECT_EQ(*client.text(4), "LINK.PLT");
}

// The reader's values as the server takes them: the entries to queue, and apart from them the
// lines it refused, to be named in the error log.
TEST(ContentFile, ServerReadGivesTheEntriesAndTheDroppedLinesApart) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("A.PLT", "plot");
  temp.write("content.log", "A.PLT\n../up.PLT\n\n--------- Stop\n/abs.PLT\nA.PLT\n");
  const ContentEntries server = read_content_file(dir, true);
  EXPECT_EQ(server.read, ContentRead::read);
  EXPECT_EQ(server.entries, (Entries{"A.PLT", "--------- Stop", "A.PLT"}));
  EXPECT_EQ(server.dropped, (Entries{"../up.PLT", "/abs.PLT"})) << "the empty line is no name";

  const ContentEntries client = read_content_file(dir, false);
  EXPECT_EQ(client.entries.size(), 6u);
  EXPECT_TRUE(client.dropped.empty());

  // What the server writes of them reads back as the same list.
  write_content_file(server.entries, dir);
  EXPECT_EQ(read_content_file(dir, false).entries, server.entries);
  EXPECT_EQ(content_file_text(server.entries), "A.PLT\n--------- Stop\nA.PLT\n");
}

TEST(ContentFile, WriterReplacesThePreviousContent) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  temp.write("content.log", "OLD1.PLT\nOLD2.PLT\nOLD3.PLT\n");
  write_content_file(Entries{"NEW.PLT"}, dir);
  EXPECT_EQ(temp.read("content.log"), "NEW.PLT\n");
}

TEST(ContentFile, ReaderTellsMissingFromUnreadable) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ListBox list = list_of({"OLD.PLT"});
  EXPECT_EQ(reload(list, dir, false), ContentRead::missing);
  EXPECT_EQ(list.count(), 0);
  temp.write("content.log", "");
  EXPECT_EQ(reload(list, dir, false), ContentRead::read);
  ::unlink(temp.file("content.log").c_str());
  ASSERT_EQ(::mkdir(temp.file("content.log").c_str(), 0755), 0);
  EXPECT_EQ(reload(list, dir, false), ContentRead::unreadable);
  ::rmdir(temp.file("content.log").c_str());
  ASSERT_EQ(::mkfifo(temp.file("content.log").c_str(), 0644), 0);
  EXPECT_EQ(reload(list, dir, false), ContentRead::unreadable);
  EXPECT_EQ(list.count(), 0);
}

// A directory in place of the file can be neither replaced nor deleted.
TEST(ContentFile, AWriterThatKeepsFailingReportsOnceAndOnceMoreWhenItWorksAgain) {
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ASSERT_EQ(::mkdir(temp.file("content.log").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(temp.file("content.log/x").c_str(), 0755), 0);
  ErrorLog log;
  WriteHealth health;
  WriteReport report{health, log};
  for (int tick = 0; tick < 3; ++tick) write_content_file(Entries{"A.PLT"}, dir, &report);
  write_content_file(Entries{}, dir, &report);  // nor can it be deleted
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("content.log: kann nicht geschrieben werden"), std::string::npos)
      << log.lines()[0];

  ::rmdir(temp.file("content.log/x").c_str());
  ::rmdir(temp.file("content.log").c_str());
  write_content_file(Entries{"A.PLT"}, dir, &report);
  write_content_file(Entries{"A.PLT"}, dir, &report);
  EXPECT_EQ(temp.read("content.log"), "A.PLT\n");
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_NE(log.lines()[1].find("content.log: wird wieder geschrieben"), std::string::npos);
  // An empty queue without a file to delete is no failure.
  write_content_file(Entries{}, dir, &report);
  write_content_file(Entries{}, dir, &report);
  EXPECT_EQ(log.lines().size(), 2u);
}

}  // namespace
}  // namespace kwart

namespace kwart {
namespace {

ino_t inode_of(const test::TempDir& temp, std::string_view name) {
  struct stat st {};
  EXPECT_EQ(::stat(temp.file(name).c_str(), &st), 0) << name;
  return st.st_ino;
}

// The server writes the file only when the queue changed or the file is not the one it wrote
// last; each write replaces the file, so a new inode tells that it was written.
TEST(ContentFileMemo, WritesOnlyWhenTheQueueOrTheFileChanged) {
  struct Row {
    std::string_view what;
    std::string_view tamper;  // "" nothing, "delete", "rewrite" (same size), "touch"
    std::vector<std::string> queue;
    bool written;
  };
  const std::array rows = {
      Row{"same queue, file untouched", "", {"A.PLT", "B.PLT"}, false},
      Row{"entry added", "", {"A.PLT", "B.PLT", "C.PLT"}, true},
      Row{"order changed", "", {"B.PLT", "A.PLT", "C.PLT"}, true},
      Row{"file deleted by someone", "delete", {"B.PLT", "A.PLT", "C.PLT"}, true},
      Row{"file rewritten by someone with as many bytes",
          "rewrite",
          {"B.PLT", "A.PLT", "C.PLT"},
          true},
      Row{"file touched by someone", "touch", {"B.PLT", "A.PLT", "C.PLT"}, true},
      Row{"same queue again", "", {"B.PLT", "A.PLT", "C.PLT"}, false},
  };
  test::TempDir temp;
  SpoolDir dir = temp.spool();
  ContentMemo memo;
  write_content_file(Entries{"A.PLT", "B.PLT"}, dir, nullptr, &memo);
  ASSERT_EQ(temp.read("content.log"), "A.PLT\nB.PLT\n");
  for (const Row& row : rows) {
    if (row.tamper == "delete") ::unlink(temp.file("content.log").c_str());
    if (row.tamper == "rewrite") temp.write("content.log", "B.PLT\nA.PLT\nX.PLT\n");
    if (row.tamper == "touch") temp.set_mtime_epoch("content.log", 1000000000);
    const ino_t before = row.tamper == "delete" ? 0 : inode_of(temp, "content.log");
    write_content_file(row.queue, dir, nullptr, &memo);
    std::string want;
    for (const auto& entry : row.queue) want += entry + "\n";
    EXPECT_EQ(temp.read("content.log"), want) << row.what;
    EXPECT_EQ(inode_of(temp, "content.log") != before, row.written) << row.what;
  }
  // An empty queue still deletes the file, and the next queue is written anew.
  write_content_file(Entries{}, dir, nullptr, &memo);
  EXPECT_FALSE(temp.exists("content.log"));
  write_content_file(Entries{"B.PLT", "A.PLT", "C.PLT"}, dir, nullptr, &memo);
  EXPECT_EQ(temp.read("content.log"), "B.PLT\nA.PLT\nC.PLT\n");
}

}  // namespace
}  // namespace kwart
