// What common_ctrl hears of the line modes: each final report stands in the
// controller's queue before common_ctrl has its copy, so that a shutdown
// acknowledged for the line's end (105) follows the report there; and every
// line that common_ctrl counts is ended by exactly one report, also across
// a report that waits for the OAM bridge.
#include "lmc_fixture.h"

#include "msg_types.h"
#include "named_rows.h"
#include "records/lmc_records.h"

#include <csignal>

using kit::Bytes;
using lmc_test::eth_static_line;
using lmc_test::LineConfig;
using lmc_test::LineConfigExt;

namespace {

const Bytes WRONG_MODE{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
const Bytes DEACTIVATED_WHILE_UP{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Line mode 37: the validation refuses it.
LineConfig refused() { return LineConfig(37, PROT_IP); }

class LineCount : public lmc_test::LineModeTask {
protected:
    // The bridge's brctl2684 ends on its own; once the task has taken its
    // end (its supervisor reaped), the bridge is down and the next final
    // report waits for it to come back.
    void bridge_goes_down()
    {
        auto bridge = standins.wait_for_run("brctl2684");
        ASSERT_TRUE(bridge);
        pid_t supervisor = lmc_test::parent_of(bridge->pid);
        kill(bridge->pid, SIGKILL);
        ASSERT_TRUE(kit::eventually([&] { return kill(supervisor, 0) != 0; }, 5000)) << task->err();
    }

    // The types of what common_ctrl got, up to a pause.
    std::vector<uint16_t> copies()
    {
        std::vector<uint16_t> types;
        while (auto msg = common.read(500))
            types.push_back(msg->type);
        return types;
    }
};

struct OrderCase : kit::NamedRow {
    bool oam_bridge; // the report waits for the bridge to come back
};

const OrderCase order_cases[] = {{"SentAtOnce", false}, {"HeldForTheOamBridge", true}};

class ReportOrder : public LineCount, public testing::WithParamInterface<OrderCase> {};

} // namespace

// common_ctrl's queue takes no more when the line ends: the final report
// reaches the controller all the same, and the copy follows once
// common_ctrl reads.
TEST_P(ReportOrder, ControllerHasTheReportBeforeCommonCtrlsCopy)
{
    if (GetParam().oam_bridge)
        ASSERT_NO_FATAL_FAILURE(start_with_oam_bridge());
    else
        ASSERT_NO_FATAL_FAILURE(start());
    send(MSG_LINE_CONFIG, refused().bytes, 0);
    ASSERT_TRUE(common.wait_for(MSG_LINE_CONFIG));
    kit::fill_slot(COMMON_CTRL, MSG_ECHO_REQ);
    send(MSG_LINE_CONFIG_EXT, LineConfigExt().bytes, 0);
    auto shown = line_status(drv, 15000);
    ASSERT_TRUE(shown) << "the report waited for common_ctrl's copy";
    EXPECT_EQ(shown->body, WRONG_MODE);
    auto counted = line_status(common);
    ASSERT_TRUE(counted) << task->err();
    EXPECT_EQ(counted->body, shown->body);
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, ReportOrder, testing::ValuesIn(order_cases), kit::RowName());

namespace {

struct ControllerMsg {
    uint16_t type;
    Bytes body;
};

struct HeldCase : kit::NamedRow {
    bool line_up;                     // record 0's line runs (192.168.1.1), counted
    bool kept;                        // a configuration (10.0.0.2) kept aside while it runs
    std::vector<ControllerMsg> batch; // written at once while the bridge is down
    Bytes first_end;                  // the report that ends the first line
    std::vector<uint16_t> copies;     // what common_ctrl gets up to that report
};

const ControllerMsg NEXT_CONFIG{MSG_LINE_CONFIG, eth_static_line({10, 0, 0, 1}).bytes};
const ControllerMsg ACTIVATE{MSG_LINE_CONFIG_EXT, LineConfigExt().bytes};
const ControllerMsg DEACTIVATE{MSG_LINE_DEACTIVATE, {}};

const HeldCase held_cases[] = {
    {"RefusedLineThenTheNext", false, false, {{MSG_LINE_CONFIG, refused().bytes}, ACTIVATE, NEXT_CONFIG, ACTIVATE},
     WRONG_MODE, {MSG_LINE_CONFIG, MSG_LINE_CONFIG, MSG_LINE_STATUS}},
    {"DeactivatedLineThenTheNext", true, false, {DEACTIVATE, NEXT_CONFIG, ACTIVATE}, DEACTIVATED_WHILE_UP,
     {MSG_LINE_CONFIG, MSG_LINE_STATUS}},
    {"KeptConfigurationGivesWayToANewerOne", true, true, {DEACTIVATE, NEXT_CONFIG, ACTIVATE},
     DEACTIVATED_WHILE_UP, {MSG_LINE_CONFIG, MSG_LINE_STATUS}},
};

class HeldReport : public LineCount, public testing::WithParamInterface<HeldCase> {};

} // namespace

// The line's final report waits for the bridge to come back; a
// configuration and its activation request that come meanwhile are the
// next line's: counted anew, brought up with that configuration after the
// report, and ended by a report of its own. Every count that common_ctrl
// took (the running line's and each 5 it got) is ended by one report.
TEST_P(HeldReport, NextLineIsCountedAndEndedOnce)
{
    const HeldCase& c = GetParam();
    std::function<void()> seed;
    if (c.line_up)
        seed = [] { lmc_test::seed_line_up(eth_static_line({192, 168, 1, 1})); };
    ASSERT_NO_FATAL_FAILURE(start_with_oam_bridge(seed));
    if (c.kept) {
        send(MSG_LINE_CONFIG, eth_static_line({10, 0, 0, 2}).bytes, 0);
        ASSERT_TRUE(kit::eventually(
            [&] { return task->err().find("configuration kept for after its end") != std::string::npos; }, 5000))
            << task->err();
    }
    ASSERT_NO_FATAL_FAILURE(bridge_goes_down());
    Bytes batch;
    for (const ControllerMsg& msg : c.batch) {
        Bytes bytes = kit::encode(msg.type, msg.body, 1, 0, 8);
        batch.insert(batch.end(), bytes.begin(), bytes.end());
    }
    kit::write_to_slot(LINE_MODE_CTRL, batch);

    auto first_end = line_status(drv, 15000);
    ASSERT_TRUE(first_end) << task->err();
    EXPECT_EQ(first_end->body, c.first_end);
    ASSERT_TRUE(drv.wait_for(MSG_LINE_UP, 15000)) << "the next line did not come up\n" << task->err();
    EXPECT_EQ(lmc_test::init_if_lan_addresses(standins, "UP"), (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(copies(), c.copies);

    send(MSG_LINE_DEACTIVATE, {}, 0);
    ASSERT_TRUE(line_status(drv, 15000)) << task->err();
    EXPECT_TRUE(line_status(common)) << "the next line's end";
    EXPECT_TRUE(common.quiet(300));
}

INSTANTIATE_TEST_SUITE_P(LineModeCtrl, HeldReport, testing::ValuesIn(held_cases), kit::RowName());
