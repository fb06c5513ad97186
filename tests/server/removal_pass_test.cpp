// The removal pass of the poll tick: a queue entry whose file is gone leaves the queue at the
// next tick, also where the ticks before found nothing to remove and looked no entry up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/control_ids.h"
#include "queue_fixture.h"
#include "server/queue_cycle.h"

namespace kwart {
namespace {

using Items = std::vector<std::string>;

class RemovalPassTest : public test::ServerFixture {
 protected:
  void SetUp() override {
    write_settings("SETTLESECONDS=0\n");
    spool_file("A.PLT", "a", 1700000001);
    spool_file("B.PLT", "b", 1700000002);
    start();
    ASSERT_TRUE(poll_tick(server));
    ASSERT_TRUE(poll_tick(server));  // nothing changed: no entry needs a look
    ASSERT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  }
};

TEST_F(RemovalPassTest, AnEntryWhoseFileWentLeavesTheQueue) {
  ASSERT_EQ(::unlink(spool.file("A.PLT").c_str()), 0);
  EXPECT_TRUE(poll_tick(server));
  EXPECT_EQ(queue(), Items{"B.PLT"});
}

TEST_F(RemovalPassTest, AnEntryPutIntoTheQueueWithoutAFileLeavesIt) {
  // As an entry put back or moved in by a command, with no file and no name gone meanwhile.
  window.list(ctl::queue_list).insert(1, "GHOST.PLT");
  EXPECT_TRUE(poll_tick(server));
  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT"}));
  window.list(ctl::queue_list).add("GHOST2.PLT");
  spool_file("C.PLT", "c", 1700000003);
  EXPECT_TRUE(poll_tick(server));
  EXPECT_EQ(queue(), (Items{"A.PLT", "B.PLT", "C.PLT"}));
}

}  // namespace
}  // namespace kwart
