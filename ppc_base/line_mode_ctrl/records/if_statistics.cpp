// The traffic counters of a running line mode: up to four interfaces from
// the outside driver /dev/sdrv2, sent to the controller every second from
// the first init_if success to the teardown.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"

#include "board_path.h"
#include "byte_order.h"
#include "msg_types.h"
#include "processes.h"
#include "sdrv_ioctl.h"

#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>

namespace {

constexpr uint32_t FIRST_REPORT_MS = 100;
constexpr uint32_t REPORT_MS = 1000;
constexpr uint16_t COUNTER_RECORD_LEN = 53;
constexpr uint16_t IF_STATISTICS_LEN = NOF_COUNTER_IFS * COUNTER_RECORD_LEN;

// The driver's words in the order of a counter record, after its
// interface byte.
const uint8_t a1bCounterWord[] = {
    SDRV_RX_PACKETS, SDRV_RX_ERRORS,  SDRV_RX_DROPPED, SDRV_RX_FIFO_ERRORS, SDRV_RX_FRAME_ERRORS,
    SDRV_RX_BYTES,   SDRV_TX_PACKETS, SDRV_TX_ERRORS,  SDRV_TX_DROPPED,     SDRV_TX_FIFO_ERRORS,
    SDRV_TX_CARRIER_ERRORS, SDRV_COLLISIONS, SDRV_TX_BYTES,
};
static_assert(1 + 4 * sizeof a1bCounterWord == COUNTER_RECORD_LEN, "a counter record is 53 bytes");

// The counters of one interface into the record; false when the driver
// has none for it (the interface is not there yet).
bool fill_record(int fd, uint32_t interface_id, uint8_t* record)
{
    uint8_t buffer[SDRV_IF_STATS_LEN] = {};
    strncpy(reinterpret_cast<char*>(buffer), interface_name(interface_id), SDRV_IF_STATS_LEN - 1);
    if (ioctl(fd, SDRV_IOC_IF_STATS, buffer) != 0)
        return false;
    record[0] = uint8_t(interface_id);
    for (size_t i = 0; i < sizeof a1bCounterWord; ++i) {
        uint32_t counter;
        memcpy(&counter, buffer + 4 * a1bCounterWord[i], sizeof counter);
        put_le32(record + 1 + 4 * i, counter);
    }
    return true;
}

} // namespace

// The report starts when the line's interfaces first come up, provided the
// line mode has counters at all.
void lmc_start_counters()
{
    line_mode_data* lm = pLineMode;
    if (lm->counter_if[0] == IF_NONE)
        return;
    if (lm->sdrv2_fd < 0)
        lm->sdrv2_fd = int16_t(open(board_path("/dev/sdrv2").c_str(), O_RDONLY | O_CLOEXEC));
    lmc_start_counter_timer(FIRST_REPORT_MS);
}

void lmc_statistics_tick()
{
    lmc_send_if_statistics();
    lmc_start_counter_timer(REPORT_MS);
}

// An interface whose counters fail is left out; the ones after it move up.
void lmc_send_if_statistics()
{
    line_mode_data* lm = pLineMode;
    tMsg* msg = create_msg(MSG_IF_STATISTICS, IF_STATISTICS_LEN);
    uint8_t* body = msg_body(msg);
    memset(body, 0, IF_STATISTICS_LEN);
    uint8_t* record = body;
    if (lm->sdrv2_fd >= 0)
        for (uint32_t interface_id : lm->counter_if)
            if (interface_id != IF_NONE && fill_record(lm->sdrv2_fd, interface_id, record))
                record += COUNTER_RECORD_LEN;
    set_msg_tctrl(msg, lm->address);
    snd_msg_np(DRV_COMM, &msg, 1);
}
