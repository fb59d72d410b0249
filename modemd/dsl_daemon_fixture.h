// Tests of modemd's daemon side: a private board root with the vendor's DSL
// package, the daemon's stand-in started by the test, and what a call
// printed.
#pragma once

#include "board_kit.h"
#include "dsl_kit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

class DslDaemonTest : public testing::Test {
protected:
    // The daemon, once its pipes are there.
    void start_daemon()
    {
        daemon = std::make_unique<kit::Program>(dsl.dir() + "/dsl_cpe_control_a",
                                                std::vector<std::string>{"-f", "ifxa_anx_a.bin"});
        ASSERT_TRUE(kit::eventually([&] { return dsl.pipes_exist(); }, 5000)) << daemon->err();
    }

    // Standard output of the call.
    static std::string printed(const std::function<void()>& fn)
    {
        testing::internal::CaptureStdout();
        fn();
        return testing::internal::GetCapturedStdout();
    }

    kit::BoardRoot root;
    kit::DslPackage dsl{root};
    std::unique_ptr<kit::Program> daemon;
};
