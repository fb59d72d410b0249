/*
 * Endlessly drains the task's own queue, so senders don't block on a full one.
 */
#include "idle_task.h"

#include "messages.h"
#include "processes.h"

int idle_task()
{
    for (;;) {
        tMsg* msg = rcv_msg_np(OwnProcessId, 0);
        release_msg(&msg);
    }
}
