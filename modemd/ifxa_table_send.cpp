// The table commands of the poll cycle and their reports: a failed command
// is traced and the table goes out from what its records hold, except an SNR
// table and an HLOG table without any data.
#include "ifxa_poll.h"
#include "ifxa_pipe.h"
#include "ifxa_report.h"
#include "ifxa_tables.h"
#include "qvdbg.h"

namespace {

// Turns a command's result into a yes or no and traces each failure, so the callers only have to
// mark their record.
bool command_ok(int result)
{
    if (result == 0)
        return true;
    ASSERT_HANDLER(__FILE__, __LINE__);
    return false;
}

} // namespace

// Flag 0 only refreshes the upstream list. Any other flag refreshes the downstream list and sends
// both, so upstream has to be collected first for a current report.
void ifxa_send_bit_allocation(uint8_t flag)
{
    if (flag == 0) {
        if (!command_ok(ifxa_dsl_cmd(scan_g997bansg, "g997bansg", "0", nullptr)))
            ifxa_tables.bit_allocation[0].count = -1;
        return;
    }
    // Packing reads the bits and not the count, so the table is still sent after a failure.
    if (!command_ok(ifxa_dsl_cmd(scan_g997bansg, "g997bansg", "1", nullptr)))
        ifxa_tables.bit_allocation[1].count = -1;
    uint8_t body[IFXA_BIT_ALLOCATION_LEN];
    ifxa_pack_bit_allocation(body);
    ifxa_send_data(XDSL_IND_BIT_ALLOCATION, body, sizeof body);
}

void ifxa_send_snr()
{
    tIfxaSnr& r = ifxa_tables.snr[1];
    if (!command_ok(ifxa_dsl_cmd(scan_g997sansg, "g997sansg", "1", nullptr))) {
        r.count = -1;
        return;
    }
    // A status other than 0 means that no complete answer is stored, and no table goes out.
    if (r.status != 0)
        return;
    uint8_t table[IFXA_SNR_TABLE_LEN];
    ifxa_pack_snr(table);
    ifxa_send_chunked(XDSL_IND_SNR, table, sizeof table);
}

// Only downstream is collected and sent, so flag 0 has nothing to do.
void ifxa_send_qln(uint8_t flag)
{
    if (flag == 0)
        return;
    if (!command_ok(ifxa_dsl_cmd(scan_g997dqlng_1, "g997dqlng", "1", "1", nullptr)))
        ifxa_tables.qln[1].nNumData = 0xFFFF;
    uint8_t table[IFXA_QLN_TABLE_LEN];
    ifxa_pack_qln(table);
    ifxa_send_chunked(XDSL_IND_QLN, table, sizeof table);
}

void ifxa_send_hlog(uint8_t flag)
{
    if (flag == 0) {
        if (!command_ok(ifxa_dsl_cmd(scan_g997dhlogg_0, "g997dhlogg", "0", "1", nullptr)))
            ifxa_tables.hlog[0].nNumData = 0;
        return;
    }
    // A count of 0 marks the direction as empty for ifxa_pack_hlog. With both directions at 0 it
    // refuses, and nothing is sent.
    if (!command_ok(ifxa_dsl_cmd(scan_g997dhlogg_1, "g997dhlogg", "1", "1", nullptr)))
        ifxa_tables.hlog[1].nNumData = 0;
    uint8_t table[IFXA_HLOG_TABLE_LEN];
    if (ifxa_pack_hlog(table) == 0)
        ifxa_send_chunked(XDSL_IND_HLOG, table, sizeof table);
}
