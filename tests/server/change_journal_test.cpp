// Change requests survive a server that dies between taking "changes.log" and publishing the
// queue they changed: the next server applies each of them exactly once.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/change_request.h"
#include "common/content_file.h"
#include "queue_fixture.h"
#include "server/change_applier.h"
#include "server/queue_cycle.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;

class ChangeJournalTest : public test::ServerFixture {
 protected:
  Server& killed_server() {
    first = std::make_unique<Server>(
        ServerEnv{first_window, dir, clock, timers, prompter, errors, nullptr, [](int) {}});
    first->on_init();
    return *first;
  }
  // The next server's first poll tick, which applies what is left and publishes.
  Items queue_after_restart() {
    Window w;
    Server next(ServerEnv{w, dir, clock, timers, prompter, errors, nullptr, [](int) {}});
    EXPECT_TRUE(next.on_init());
    EXPECT_TRUE(poll_tick(next));
    timers.kill_timer(timer_id::poll);
    return w.list(ctl::queue_list).items();
  }

  Window first_window;
  std::unique_ptr<Server> first;
};

TEST_F(ChangeJournalTest, EveryTakenRequestIsAppliedOnceWhereverTheServerDied) {
  struct Row {
    std::string_view name;
    std::string_view requests;
    int died;  // 0 after the take, 1 after the mark, 2 after the publication, 3 inside a question
    Items queue;
  };
  const Items moved = {"A.PLT", "C.PLT", "--------- Stop", "B.PLT"};
  const std::array rows = {
      Row{"after the take", "UP  C.PLT\nBRK B.PLT\n", 0, moved},
      Row{"after the mark", "UP  C.PLT\nBRK B.PLT\n", 1, moved},
      Row{"after the publication", "UP  C.PLT\nBRK B.PLT\n", 2, moved},
      Row{"inside a delete question",
          "UP  C.PLT\nDEL B.PLT\nBRK C.PLT\n",
          3,
          {"A.PLT", "--------- Stop", "C.PLT"}},
  };
  for (const auto& row : rows) {
    write_settings("ACTIVE=0\n");
    for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) spool_file(name, "IN;");
    content_file("A.PLT\nB.PLT\nC.PLT\n");
    spool.write("changes.log", std::string(row.requests));

    Server& s = killed_server();
    ListBox& list = first_window.list(ctl::queue_list);
    if (row.died == 3) {
      // A poll tick inside the question publishes what the pass has done so far.
      prompter.answer(IDYES, [&] { publish_queue(s); });
    }
    apply_change_requests(s);
    EXPECT_FALSE(spool.exists("changes.log")) << row.name;
    EXPECT_TRUE(spool.exists("changes-taken.log")) << row.name << ": taken, not yet published";
    if (row.died >= 1 && row.died <= 2) {
      mark_change_journal(dir, s.state.journal_applied, content_file_text(list.items()));
    }
    if (row.died == 2) write_content_file(list.items(), dir);

    EXPECT_EQ(queue_after_restart(), row.queue) << row.name;
    EXPECT_EQ(spool.read("content.log"),
              content_file_text(first_window.list(ctl::queue_list).items()))
        << row.name << ": published as the first server had it";
    EXPECT_FALSE(spool.exists("changes-taken.log")) << row.name;
    EXPECT_EQ(queue_after_restart(), row.queue) << row.name << ": a second restart";
  }
}

TEST_F(ChangeJournalTest, RequestsTakenBeforeAPublicationJoinTheJournal) {
  write_settings("ACTIVE=0\n");
  for (auto name : {"A.PLT", "B.PLT", "C.PLT"}) spool_file(name, "IN;");
  content_file("A.PLT\nB.PLT\nC.PLT\n");
  Server& s = killed_server();
  spool.write("changes.log", "TOP C.PLT");  // a client that wrote no line end
  apply_change_requests(s);
  spool.write("changes.log", "DWN A.PLT\n");
  apply_change_requests(s);
  const std::optional<ChangeJournal> journal = read_change_journal(dir);
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->requests, (Items{"TOP C.PLT", "DWN A.PLT"}));
  EXPECT_EQ(journal->published, 0u);
  EXPECT_EQ(queue_after_restart(), (Items{"C.PLT", "B.PLT", "A.PLT"}));

  // A server that publishes deletes its journal.
  spool.write("changes.log", "TOP A.PLT\n");
  ASSERT_TRUE(poll_tick(s));
  EXPECT_FALSE(spool.exists("changes-taken.log"));
  EXPECT_EQ(spool.read("content.log"), "A.PLT\nC.PLT\nB.PLT\n");
}

}  // namespace
}  // namespace kwart
