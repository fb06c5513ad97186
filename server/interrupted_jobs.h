// Chained jobs that a killed or crashed server left half done.
//
// The join deletes the sub-pictures once they are in the plot order file NAME.0$$, and the
// entry NAME.001 leaves the queue when its output starts; the plot order file itself is no
// queue entry. A server that died in between would leave the joined job out of the queue for
// good, so at start-up such a job is queued again.
#pragma once

#include "server/server.h"

namespace kwart {

// Puts NAME.001 at the head of the queue list for every plot order file NAME.0$$ that holds
// data, lies beside its job file and has no sub-picture left (the join had finished), unless
// the queue holds that entry already. Run once at start-up, after the queue of
// "content.log" was restored. Gives how many entries were queued.
int requeue_joined_chained_jobs(Server& server);

}  // namespace kwart
