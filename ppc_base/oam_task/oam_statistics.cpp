// The ATM statistics: the driver's block read and sent to xdsl_ctrl as 264.
#include "oam_task_data.h"

#include "cellgate_ioctl.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>

// Reads the driver's counters while the device is open, at start, stop and each request between; a
// failed read is printed and sends nothing.
void send_atm_statistics()
{
    uint8_t block[ATM_STATI_BLOCK_LEN];
    if (ioctl(oam_device(), QVATM_READ_ATM_STATI, block) != 0) {
        printf("OAM: ioctl( %X, QVATM_READ_ATM_STATI) failed: %s\n", unsigned(oam_device()), strerror(errno));
        return;
    }
    tMsg* msg = create_msg(MSG_ATM_STATISTICS, ATM_STATISTICS_LEN);
    // Control bytes kept from the start message, even when a later request prompted this report.
    set_msg_tctrl(msg, tOam.stat_ctrl);
    build_atm_statistics(msg_body(msg), block);
    snd_msg_np(XDSL_CTRL, &msg, 1);
}
