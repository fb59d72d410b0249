/*
 * Asks the DSL daemon about the line and turns its stored answers into reports. Each ifxa_dsl_cmd
 * call names a parser that fills a record in ifxa_answers, and the functions here then read that
 * record instead of the answer text. A failed query does not stop a report being built: checked
 * fields stay at zero or at open mode 18. The training values come from a driver file instead of a
 * command, but go through a parser in the same way.
 */
#include "ifxa_query.h"

#include "board_path.h"
#include "byte_order.h"
#include "ifxa_pipe.h"
#include "ifxa_records.h"
#include "ifxa_report.h"
#include "ifxa_state.h"
#include "qvdbg.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One row per open mode: the XTSE octet masks of that transmission mode.
struct tOpenModeRow {
    uint8_t open_mode;
    uint32_t xtse_mask[IFXA_XTSE_OCTETS];
};

// The row order matters, because the last matching row decides. The row index is not the open
// mode: mode 17 sits in row 15. The rows for 15 and 16 have empty masks and so can't match.
const tOpenModeRow ifxa_open_mode_map[] = {
    {0, {0x04, 0, 0, 0, 0, 0, 0, 0}},  {1, {0x10, 0, 0, 0, 0, 0, 0, 0}},  {2, {0, 0, 0x04, 0, 0, 0, 0, 0}},
    {3, {0, 0, 0x10, 0, 0, 0, 0, 0}},  {4, {0, 0, 0, 0, 0x04, 0, 0, 0}},  {5, {0, 0, 0, 0, 0x40, 0, 0, 0}},
    {8, {0, 0, 0, 0x10, 0, 0, 0, 0}},  {9, {0, 0, 0, 0x40, 0, 0, 0, 0}},  {6, {0, 0, 0, 0, 0, 0x04, 0, 0}},
    {7, {0, 0, 0, 0, 0, 0x01, 0, 0}},  {10, {0, 0, 0, 0, 0, 0x40, 0, 0}}, {11, {0, 0, 0, 0, 0, 0, 0x01, 0}},
    {12, {0, 0, 0, 0, 0, 0, 0x04, 0}}, {13, {0, 0x01, 0, 0, 0, 0, 0, 0}}, {14, {0x01, 0, 0, 0, 0, 0, 0, 0}},
    {17, {0, 0, 0, 0, 0x08, 0, 0, 0}}, {15, {}},                          {16, {}},
};

constexpr size_t TRAINING_READ_MAX = 4096;
constexpr uint32_t FAR_END_NUMBER_MIN = 0x9051;
constexpr uint32_t FAR_END_NUMBER_MAX = 0xAFFF;

// A failed command is answered with an assertion trace; the caller goes on.
bool query_ok(int result)
{
    if (result == 0)
        return true;
    ASSERT_HANDLER(__FILE__, __LINE__);
    return false;
}

uint8_t open_mode_in_use()
{
    uint8_t open_mode = IFXA_OPEN_MODE_NONE;
    const tIfxaXtseInUse& x = ifxa_answers.xtse;
    if (x.nReturn != 0)
        return open_mode;
    for (size_t row = 0; row < sizeof ifxa_open_mode_map / sizeof ifxa_open_mode_map[0]; ++row) {
        for (int j = 0; j < IFXA_XTSE_OCTETS; ++j) {
            if (ifxa_open_mode_map[row].xtse_mask[j] & x.XTSE[j]) {
                printf("Map open mode idx %d(octet %d)\n", int(row), j);
                open_mode = ifxa_open_mode_map[row].open_mode;
                // Leaves only the octet loop, so later rows are still tried and may replace the
                // mode. With 0x05 in the first octet, row 0 gives mode 0 and then row 14 gives 14.
                break;
            }
        }
    }
    return open_mode;
}

void send_inventory_record(const tIfxaInventory& inv)
{
    uint8_t record[IFXA_INVENTORY_LEN];
    record[0] = inv.end;
    memcpy(record + 1, inv.vendor_id, 6);
    // The last two vendor bytes swap places, which makes them a little-endian number in the
    // record: B2 06 is sent as 06 B2.
    record[7] = inv.vendor_id[7];
    record[8] = inv.vendor_id[6];
    ifxa_send_data(XDSL_IND_INVENTORY, record, sizeof record);
}

} // namespace

int ifxa_query_line_state()
{
    int result = ifxa_dsl_cmd(scan_lsg, "lsg", nullptr);
    // Called only for its trace; the caller gets the result itself.
    query_ok(result);
    return result;
}

void ifxa_collect_line_info(uint8_t* record)
{
    const tIfxaStoredAnswers& a = ifxa_answers;
    // Clearing first keeps the bytes of skipped fields, and the last four, at zero. The caller's
    // buffer must hold IFXA_LINE_INFO_LEN bytes.
    memset(record, 0, IFXA_LINE_INFO_LEN);
    put_le32(record, ifxa.line_state);
    record[4] = IFXA_OPEN_MODE_NONE;
    if (ifxa.state != IFXA_STATE_SHOWTIME)
        return;

    query_ok(ifxa_dsl_cmd(scan_lfsg, "lfsg", "0", nullptr));
    record[5] = uint8_t(a.line_feature.bTrellisEnable);

    query_ok(ifxa_dsl_cmd(scan_pmlictg, "pmlictg", nullptr));
    if (a.line_inits.nReturn == 0) {
        put_le16(record + 10, uint16_t(a.line_inits.nFullInits));
        put_le16(record + 12, uint16_t(a.line_inits.nFailedFullInits));
    }

    query_ok(ifxa_dsl_cmd(scan_g997fpsg_0, "g997fpsg", "0", "0", nullptr));
    query_ok(ifxa_dsl_cmd(scan_g997fpsg_1, "g997fpsg", "0", "1", nullptr));
    // Upstream comes first, so a valid downstream answer overwrites its path; upstream counts only
    // when downstream failed.
    for (const tIfxaFraming& f : a.framing)
        if (f.nReturn == 0)
            put_le32(record + 6, f.nLPATH);

    query_ok(ifxa_dsl_cmd(scan_g997xtusesg, "g997xtusesg", nullptr));
    record[4] = open_mode_in_use();
    if (record[4] > 17)
        ASSERT_HANDLER(__FILE__, __LINE__);
}

void ifxa_send_inventory()
{
    if (query_ok(ifxa_dsl_cmd(sscan_g997lig_0, "g997lig", "0", nullptr)))
        send_inventory_record(ifxa_answers.inventory[0]);
    if (ifxa_dsl_cmd(sscan_g997lig_1, "g997lig", "1", nullptr) != 0)
        return;
    const tIfxaInventory& far = ifxa_answers.inventory[1];
    uint32_t number = uint32_t(far.vendor_id[6]) << 8 | far.vendor_id[7];
    // The range includes both ends: 90 51 gives 0x9051 and keeps the flag, 90 50 clears it. The
    // flag is never set here, only cleared.
    if (memcmp(far.vendor_id + 2, "IFTN", 4) != 0 || number < FAR_END_NUMBER_MIN || number > FAR_END_NUMBER_MAX)
        boIfxaTrainingValues = 0;
    send_inventory_record(far);
}

// The driver's file may hold 4096 bytes: the text gets its terminating zero
// behind them.
void ifxa_read_training_values()
{
    // Marked invalid before anything can fail, so a missing or empty file does not leave the
    // values of an earlier showtime looking current.
    ifxa_answers.training.nReturn = -1;
    std::string path = board_path(IFXA_TRAINING_FILE);
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        printf("modemd: Can't open %s\n", path.c_str());
        return;
    }
    char text[TRAINING_READ_MAX + 1];
    lseek(fd, 0, SEEK_SET);
    ssize_t n = read(fd, text, TRAINING_READ_MAX);
    if (n > 0) {
        text[n] = '\0';
        scan_g997lsg_training(text);
    } else {
        printf("modemd: File #%d %s is empty %d <%s>\n", fd, path.c_str(), int(n), strerror(errno));
    }
    close(fd);
}
