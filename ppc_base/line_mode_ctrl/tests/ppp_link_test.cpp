// Which pppd a message of the pppd build comes from: its field holds the
// low 16 bits of the sender's pid, and process ids on this machine may
// exceed 65535.
#include "records/lmc_records.h"
#include "text_commands/lmc_text.h"

#include "msg_types.h"
#include "named_rows.h"

#include <gtest/gtest.h>

namespace {

struct PidCase : kit::NamedRow {
    pid_t stored;
    std::vector<uint8_t> body;
    bool matches;
};

const PidCase pid_cases[] = {
    {"SmallPid", 4660, {0x12, 0x34, 'x', 0}, true},
    {"PidAbove65535", 0x11171, {0x11, 0x71, 'x', 0}, true},
    {"AnotherPid", 0x11172, {0x11, 0x71, 'x', 0}, false},
    {"NoPidStored", 0, {0x00, 0x00, 'x', 0}, false},
    {"BodyTooShort", 0x12, {0x00}, false},
};

class PppdMsgSender : public testing::TestWithParam<PidCase> {};

TEST_P(PppdMsgSender, ComparesTheLow16BitsOnBothSides)
{
    const PidCase& c = GetParam();
    pLineMode = &tLineMode[0];
    pLineMode->pppd.program = c.stored;
    pLmcMsg = create_msg(MSG_PPPD_LOG, uint16_t(c.body.size()));
    std::copy(c.body.begin(), c.body.end(), msg_body(pLmcMsg));
    EXPECT_EQ(lmc_from_current_pppd(), c.matches);
    release_msg(&pLmcMsg);
    pLineMode->pppd.program = 0;
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, PppdMsgSender, testing::ValuesIn(pid_cases), kit::RowName());

} // namespace
