// The default OAM-loopback bridge and the xDSL status through the task's
// queue: the test plays xdsl_ctrl (its 248 and 263), oam_task, the
// controller and common_ctrl; the bridge's brctl2684 is the stand-in.
#include "lmc_fixture.h"

#include "byte_order.h"
#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"

#include <csignal>
#include <set>

using kit::Bytes;
using lmc_test::LineConfig;

namespace {

class OamBridge : public lmc_test::LineModeTask {
protected:
    kit::SlotQueue xdsl{XDSL_CTRL};
    kit::SlotQueue oam{OAM_TASK};
};

} // namespace

// Both records are activated while the bridge runs; each activation stops
// it and each refused configuration's report waits for it to come back.
// The report held while the other record's activation stops the bridge
// again reaches the controller and common_ctrl all the same, and the
// waiting activation runs after the bridge has ended.
TEST_F(OamBridge, HeldReportSurvivesTheOtherRecordsActivation)
{
    ASSERT_NO_FATAL_FAILURE(start_with_oam_bridge());
    LineConfig refused(37, PROT_IP);
    send(MSG_LINE_CONFIG, refused.bytes, 1);
    send(MSG_LINE_CONFIG, refused.bytes, 0);
    send(MSG_LINE_CONFIG_EXT, Bytes(LINE_CONFIG_EXT_LEN, 0), 1);
    send(MSG_LINE_CONFIG_EXT, Bytes(LINE_CONFIG_EXT_LEN, 0), 0);

    Bytes wrong_mode(LINE_STATUS_LEN, 0);
    wrong_mode[ST_CAUSE] = 1;
    std::set<uint8_t> shown, ended;
    for (int i = 0; i < 2; ++i) {
        auto to_controller = line_status(drv, 15000);
        ASSERT_TRUE(to_controller) << task->err();
        EXPECT_EQ(to_controller->body, wrong_mode);
        shown.insert(to_controller->ctrl[1]);
        auto to_common = line_status(common);
        ASSERT_TRUE(to_common);
        ended.insert(to_common->ctrl[1]);
    }
    EXPECT_EQ(shown, (std::set<uint8_t>{0, 1}));
    EXPECT_EQ(ended, (std::set<uint8_t>{0, 1}));

    // Up again after the last report; a second 248 is answered at once.
    send(MSG_XDSL_CTRL_READY, {0, 0, 0, 42}, 0, 3, 8);
    ASSERT_TRUE(drv.wait_for(MSG_XDSL_CTRL_READY));
    EXPECT_FALSE(task->wait(0)) << task->err();
}

TEST_F(OamBridge, StatisticsResetGoesToOamTaskAndXdslCtrl)
{
    start();
    send(MSG_XDSL_STAT_RESET, {}, 1, 1, 8);
    for (kit::SlotQueue* queue : {&oam, &xdsl}) {
        auto reset = queue->wait_for(MSG_XDSL_STAT_RESET);
        ASSERT_TRUE(reset);
        EXPECT_EQ(Bytes(reset->ctrl, reset->ctrl + 3), (Bytes{1, 1, 8}));
    }
}

namespace {

struct StatusCase : kit::NamedRow {
    uint8_t protocol;
    Bytes oam_block;      // bytes 44-52 as xdsl_ctrl sends them
    Bytes unmapped_block; // bytes 53-61
    Bytes oam_shown;      // as the controller gets them
    Bytes unmapped_shown;
};

const Bytes NONE(9, 0xFF);

// Pairs {VCI, VPI}; the line's own PVC is 8/35.
const StatusCase status_cases[] = {
    {"FirstPairsSelected", PROT_EOA, {0, 0, 5, 0, 0, 0, 6, 0, 0}, {0, 0, 40, 0, 1, 0, 41, 0, 2},
     {0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"SecondPairsSelected", PROT_EOA, {1, 0, 5, 0, 0, 0x01, 0x02, 0, 3}, {1, 0, 40, 0, 1, 0, 41, 0, 2},
     {0, 0x02, 0x01, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 41, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"OamIndex5SelectsNone", PROT_EOA, {5, 0, 5, 0, 0, 0, 6, 0, 0}, {2, 0, 40, 0, 1, 0, 41, 0, 2}, NONE, NONE},
    {"OwnPvcGivesWayToTheOther", PROT_EOA, {0, 0, 5, 0, 0, 0, 6, 0, 0}, {0, 0, 35, 0, 8, 0, 41, 0, 2},
     {0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 41, 0, 2, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"OwnPvcStaysWithoutProtocol", PROT_NO_PROT, {0, 0, 5, 0, 0, 0, 6, 0, 0}, {0, 0, 35, 0, 8, 0, 41, 0, 2},
     {0, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, {0, 35, 0, 8, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
};

class XdslStatus : public OamBridge, public testing::WithParamInterface<StatusCase> {};

} // namespace

// The counters go to the controller little-endian and the pair blocks as
// the controller reads them; a status outside the ATM stop keeps the
// one-second poll going only while the record's xDSL part runs.
TEST_P(XdslStatus, ForwardedInTheControllersOrder)
{
    const StatusCase& c = GetParam();
    start();
    LineConfig config(13, c.protocol);
    config.byte(CFG_VPI, 8).le16(CFG_VCI, 35);
    send(MSG_LINE_CONFIG, config.bytes, 0);
    Bytes status(44);
    for (size_t i = 0; i < 11; ++i)
        put_be32(status.data() + 4 * i, uint32_t(0x01020300 + i));
    status.insert(status.end(), c.oam_block.begin(), c.oam_block.end());
    status.insert(status.end(), c.unmapped_block.begin(), c.unmapped_block.end());
    send(MSG_XDSL_STATUS, status, 0, 3, 8);
    auto shown = drv.wait_for(MSG_XDSL_STATUS);
    ASSERT_TRUE(shown) << task->err();
    ASSERT_EQ(shown->body.size(), 62u);
    EXPECT_EQ(Bytes(shown->ctrl, shown->ctrl + 3), (Bytes{1, 0, 8}));
    for (size_t i = 0; i < 11; ++i)
        EXPECT_EQ(get_le32(shown->body.data() + 4 * i), uint32_t(0x01020300 + i)) << "counter " << i;
    EXPECT_EQ(Bytes(shown->body.begin() + 44, shown->body.begin() + 53), c.oam_shown);
    EXPECT_EQ(Bytes(shown->body.begin() + 53, shown->body.end()), c.unmapped_shown);
    EXPECT_FALSE(timer_of_kind(LMT_XDSL_POLL, 300)) << "no poll for a record without an xDSL part";
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, XdslStatus, testing::ValuesIn(status_cases), kit::RowName());

// A record deactivated while its activation waits for the bridge's end
// stays down when the bridge ends.
TEST_F(OamBridge, DeactivationCallsOffTheActivationWaitingForTheBridge)
{
    standins.set("brctl2684", "IGNORE", "TERM");
    ASSERT_NO_FATAL_FAILURE(start_with_oam_bridge());
    auto bridge = standins.wait_for_run("brctl2684");
    ASSERT_TRUE(bridge);
    LineConfig eth(14, PROT_IP);
    eth.address(CFG_LAN_ADDR, {192, 168, 1, 1}).address(CFG_LAN_MASK, {255, 255, 255, 0});
    send(MSG_LINE_CONFIG, eth.bytes, 0);
    send(MSG_LINE_CONFIG_EXT, Bytes(LINE_CONFIG_EXT_LEN, 0), 0);
    ASSERT_TRUE(common.wait_for(MSG_LINE_CONFIG));
    send(MSG_LINE_DEACTIVATE, {}, 0);
    auto ended = line_status(common);
    ASSERT_TRUE(ended) << task->err();
    EXPECT_EQ(ended->body[ST_CAUSE], 6);

    kill(bridge->pid, SIGKILL);
    EXPECT_FALSE(drv.wait_for(MSG_LINE_UP, 1000)) << "the called-off activation ran";
    for (const kit::StandinRun& run : standins.runs())
        EXPECT_NE(run.argv[0], "init_if");
}
