/*
 * Runs one second of an open line: it asks the daemon for the line state, reports a change, and in
 * showtime sends the reports due in the current phase. The cycle that enters showtime sends only
 * the line info and inventory, and the phases start in a later one. The functions share the global
 * ifxa, whose phase the caller advances between cycles and whose transfer number ties together the
 * chunks of one table.
 */
#include "ifxa_poll.h"

#include "byte_order.h"
#include "ifxa_query.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "ifxa_tables.h"
#include "qvdbg.h"

#include <algorithm>
#include <cstring>

namespace {

// What showtime sends in each second of its cycle.
enum tPollAction : uint8_t {
    POLL_STATISTICS,
    POLL_INVENTORY_AND_BITS,
    POLL_SNR,
    POLL_HLOG,
    POLL_QLN,
};

constexpr uint32_t POLL_PHASES = 9;
const tPollAction ifxa_poll_actions[POLL_PHASES] = {
    POLL_STATISTICS, POLL_INVENTORY_AND_BITS, POLL_STATISTICS, POLL_SNR,        POLL_STATISTICS,
    POLL_HLOG,       POLL_STATISTICS,         POLL_QLN,        POLL_STATISTICS,
};

// Phase 9 and any beyond end the cycle: the quiet second, after which the
// caller's count starts it over at phase 1.
void run_phase()
{
    if (ifxa.phase >= POLL_PHASES) {
        ifxa.phase = 0;
        return;
    }
    switch (ifxa_poll_actions[ifxa.phase]) {
    case POLL_STATISTICS:
        ifxa_send_show_time_stats(1);
        break;
    case POLL_INVENTORY_AND_BITS:
        ifxa_send_inventory();
        ifxa_send_bit_allocation(0);
        ifxa_send_bit_allocation(1);
        break;
    case POLL_SNR:
        ifxa_send_snr();
        break;
    case POLL_HLOG:
        ifxa_send_hlog(0);
        ifxa_send_hlog(1);
        break;
    case POLL_QLN:
        ifxa_send_qln(1);
        break;
    }
}

void enter_showtime()
{
    if (ifxa.state == IFXA_STATE_SHOWTIME)
        ASSERT_HANDLER(__FILE__, __LINE__);
    // The state must change before the line info is collected, because outside showtime that
    // record holds only the line state and open mode 18. The training flag is set before the
    // inventory goes out, since a far end that does not qualify clears it again.
    ifxa.state = IFXA_STATE_SHOWTIME;
    boIfxaTrainingValues = 1;
    ifxa_clear_saved_stats();
    ifxa_clear_stat_baselines();
    ifxa_read_training_values();
    ifxa_send_line_info();
    ifxa_send_inventory();
    ifxa.phase = 0;
}

} // namespace

void ifxa_send_chunked(uint8_t sub_id, const uint8_t* table, size_t len)
{
    uint8_t chunk[IFXA_CHUNK_LEN];
    uint8_t index = 0;
    for (size_t offset = 0; offset < len; offset += IFXA_CHUNK_DATA, ++index) {
        // Counts this chunk too: a 514-byte table gives 514, 258 and 2, and its last chunk carries
        // 2 bytes followed by 254 zeros.
        size_t remaining = len - offset;
        memset(chunk, 0, sizeof chunk);
        chunk[0] = uint8_t(ifxa.transfer);
        chunk[1] = index;
        put_le16(chunk + 2, uint16_t(remaining));
        memcpy(chunk + 4, table + offset, std::min(remaining, IFXA_CHUNK_DATA));
        ifxa_send_data(sub_id, chunk, sizeof chunk);
    }
    // Advances once per table, even for an empty one that sent no chunk.
    ++ifxa.transfer;
}

void ifxa_send_line_state()
{
    uint8_t data[4];
    put_le32(data, ifxa.line_state);
    ifxa_send_data(XDSL_IND_LINE_STATE, data, sizeof data);
}

void ifxa_send_line_info()
{
    uint8_t record[IFXA_LINE_INFO_LEN];
    ifxa_collect_line_info(record);
    ifxa_send_data(XDSL_IND_LINE_INFO, record, sizeof record);
    ifxa_send_data(XDSL_IND_LINE_INFO_COPY, record, sizeof record);
}

void ifxa_send_line_info_end()
{
    uint8_t record[IFXA_LINE_INFO_LEN];
    ifxa_collect_line_info(record);
    ifxa_send_data(XDSL_IND_LINE_INFO_END, record, sizeof record);
}

// The line state query stores a changed state and sets the changed flag.
int ifxa_poll_cycle()
{
    int result = ifxa_query_line_state();
    if (result != 0)
        return result;
    if (ifxa.line_state_changed) {
        ifxa.line_state_changed = 0;
        if (ifxa.line_state == IFXA_LINE_SHOWTIME_TC_SYNC) {
            enter_showtime();
            return 0;
        }
        if (ifxa.state == IFXA_STATE_SHOWTIME) {
            // Showtime is left first, so the closing record is built without any query to the
            // daemon.
            ifxa.state = IFXA_STATE_OPEN;
            ifxa_send_line_info_end();
        }
        ifxa_send_line_state();
    }
    if (ifxa.state == IFXA_STATE_SHOWTIME)
        run_phase();
    return 0;
}
