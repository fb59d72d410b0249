// The order of a test's result: the controller's queue has it before
// common_ctrl has its copy, so that a shutdown acknowledged for the test's
// end (105) follows the result there.
#include "test_ctrl_fixture.h"

#include "msg_types.h"

using tc::StartBody;

namespace {

class ResultOrder : public tc::TestCtrlTask {};

} // namespace

// common_ctrl's queue takes no more when the test ends: the result reaches
// the controller all the same, and the copy follows once common_ctrl reads.
TEST_F(ResultOrder, ControllerHasTheResultBeforeCommonCtrlsCopy)
{
    start();
    send(MSG_TEST_START, StartBody(tc::TYPE_HOLD).bytes, 0, 6);
    ASSERT_TRUE(common.wait_for(MSG_TEST_START));
    ASSERT_TRUE(drv.wait_for(MSG_HOLD_TEST_STARTED));
    kit::fill_slot(COMMON_CTRL, MSG_ECHO_REQ);
    send(MSG_TEST_STOP, {}, 0, 6);
    auto shown = result(drv);
    ASSERT_TRUE(shown) << "the result waited for common_ctrl's copy";
    auto counted = result(common);
    ASSERT_TRUE(counted) << task->err();
    EXPECT_EQ(counted->body, shown->body);
    EXPECT_EQ(tc::head6(*shown), (kit::Bytes{1, 6, 1, 0, 0, 0}));
}
