// The DMT line qualification test: tonescan (a stand-in at the board
// root's /usr/appl/vinax) runs under its supervisor; the test ends once.
#include "test_ctrl_fixture.h"

#include "msg_types.h"
#include "named_rows.h"

#include <filesystem>

using kit::Bytes;
using tc::StartBody;

namespace {

constexpr uint8_t TYPE_DMT = 22;

class DmtTest : public tc::TestCtrlTask {
protected:
    // The tree has to exist before start(), because the sweep is launched by its path below the
    // board root.
    void SetUp() override
    {
        std::filesystem::create_directories(root("/usr/appl/vinax"));
        std::filesystem::create_symlink(std::string(KORVA_STANDIN_DIR) + "/standin", root("/usr/appl/vinax/tonescan"));
    }

    std::string tonescan = root("/usr/appl/vinax/tonescan");
};

// head holds the first six bytes of the result: ok first, then the result code, with the exit flag
// and the exit code in the last two. Exit code 2 therefore gives ok 0 and a last byte of 2.
struct EndCase : kit::NamedRow {
    const char* exit_code;
    Bytes head;
};

const EndCase end_cases[] = {
    {"SweepDone", "0", {1, 0, 1, 1, 1, 0}},
    {"SweepFailed", "2", {0, 0, 1, 1, 1, 2}},
};

class DmtEnd : public DmtTest, public testing::WithParamInterface<EndCase> {};

TEST_P(DmtEnd, EndsWithTheProgram)
{
    standins.set("tonescan", "EXIT", GetParam().exit_code);
    start();
    send(MSG_TEST_START, StartBody(TYPE_DMT).bytes, 0, 5);
    expect_result(GetParam().head);
    auto run = standins.wait_for_run(tonescan);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->argv, (std::vector<std::string>{tonescan, "7", "7"}));
    EXPECT_TRUE(drv.quiet(300)) << "one result";
}

INSTANTIATE_TEST_SUITE_P(TestCtrl, DmtEnd, testing::ValuesIn(end_cases), kit::RowName());

TEST_F(DmtTest, StopEndsTheSweep)
{
    standins.set("tonescan", "WAIT", "signal");
    start();
    send(MSG_TEST_START, StartBody(TYPE_DMT).bytes, 0, 5);
    // Waiting for the run makes sure the stop meets a live sweep.
    auto run = standins.wait_for_run(tonescan);
    ASSERT_TRUE(run);
    EXPECT_EQ(parent_of(parent_of(run->pid)), task->pid()) << "a supervised program";
    send(MSG_TEST_STOP, {}, 0, 5);
    // The sweep dies by signal, so both exit bytes stay 0 and ok is 0.
    expect_result({0, 6, 1, 1, 0, 0});
    EXPECT_TRUE(drv.quiet(300)) << "one result";
}

} // namespace
