// The xDSL modem controller end to end: the controller simulator starts
// modemd through ctrlhost's xdsl_ctrl, opens an ADSL line that trains to
// showtime against the DSL daemon's stand-in, sees one whole poll cycle in
// message 252, closes the line and stops the program.
#include "board_build.h"
#include "board_devices.h"
#include "board_kit.h"
#include "ctrlsim_log.h"
#include "dsl_kit.h"
#include "msg_types.h"
#include "standin_kit.h"

#include <csignal>
#include <gtest/gtest.h>

namespace {

using kit::Bytes;

const Bytes XDSL_CTRL_0{3, 0, 8};

class XdslSystem : public testing::Test {
protected:
    void TearDown() override
    {
        if (ctrlhost && ctrlhost->running()) {
            ctrlhost->signal(SIGTERM);
            EXPECT_EQ(ctrlhost->wait(5000), 0);
        }
    }

    kit::BoardRoot root;
    kit::DslPackage dsl{root};
    kit::DevHost host;
    kit::Standins standins{root("/var/standins.log")};
    // After the stand-ins: the real modemd goes before its stand-in in PATH.
    kit::BoardProgramsInPath board_programs;
    std::unique_ptr<kit::Program> ctrlhost;
};

// The decoded 252 reports, in order, each one found after the last.
bool reports_in_order(const std::string& log, const std::vector<std::string>& reports, std::string* missing)
{
    size_t at = 0;
    for (const std::string& r : reports) {
        at = log.find(r, at);
        if (at == std::string::npos) {
            *missing = r;
            return false;
        }
        ++at;
    }
    return true;
}

} // namespace

TEST_F(XdslSystem, ScenarioOpensAnAdslLineToShowtimeAndClosesIt)
{
    ASSERT_TRUE(host.serving());
    ctrlhost = std::make_unique<kit::Program>(kit::board_command("ctrlhost"), std::vector<std::string>{"12345678901234567890"});
    kit::CtrlsimResult sim =
        kit::run_ctrlsim(kit::read_file(std::string(KORVA_SOURCE_DIR) + "/board/scenarios/xdsl.txt"));
    EXPECT_EQ(sim.status, 0) << sim.err << sim.out;
    std::string missing;
    EXPECT_TRUE(reports_in_order(sim.out,
                                 {"sub-id 0, line state 0x300 HANDSHAKE ", "sub-id 0, line state 0x500 TRAINING ",
                                  "sub-id 1, line state 0x801 SHOWTIME_TC_SYNC, open mode 4, trellis 1, latency path 1, full inits 3, "
                                  "failed full inits 1 ",
                                  "sub-id 5, line state 0x801 SHOWTIME_TC_SYNC", "sub-id 11, end 1, provider \"IFTN\"",
                                  "sub-id 11, end 0, provider \"IFTN\"", "sub-id 3, first downstream tone 33 ",
                                  "sub-id 2, data rate down 11264000, data rate up 1024000",
                                  "sub-id 8, transfer 0, chunk 0, remaining 1026 ",
                                  "sub-id 8, transfer 0, chunk 4, remaining 2 ",
                                  "sub-id 9, transfer 1, chunk 4, remaining 2 ",
                                  "sub-id 13, transfer 2, chunk 2, remaining 2 ", "sub-id 0, line state 0x0 NOT_INITIALIZED ",
                                  "sub-id 6, closed 0 "},
                                 &missing))
        << missing << "\n" << sim.out;
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_XDSL_CTRL_STATE, XDSL_CTRL_0, {1, 1, 0})), std::string::npos);
    EXPECT_NE(sim.out.find(kit::from_linux(MSG_SHUTDOWN_ACK, {0, 0, 0}, {0, 0, 0, 0})), std::string::npos);
    EXPECT_EQ(ctrlhost->wait(8000), 0) << ctrlhost->err();
    auto commands = dsl.commands();
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], "acs 0 ");
    EXPECT_EQ(commands.back(), "quit ");
}
