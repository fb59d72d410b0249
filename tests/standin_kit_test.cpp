// The test kit's reading of the stand-ins' log: the order in which the
// programs were started, also when the kernel's process ids wrapped
// between two of them.
#include "board_kit.h"
#include "named_rows.h"
#include "standin_kit.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

struct OrderCase : kit::NamedRow {
    std::vector<long> logged_pids;  // in the order the programs logged themselves
    std::vector<long> start_order;
};

long pid_max() { return atol(kit::read_file("/proc/sys/kernel/pid_max").c_str()); }

class StandinRuns : public testing::TestWithParam<OrderCase> {};

TEST_P(StandinRuns, StartOrderFollowsTheIdsAcrossTheirWrap)
{
    const OrderCase& c = GetParam();
    kit::BoardRoot root;
    std::string log = root.path() + "/standin.log";
    {
        std::ofstream out(log);
        for (long pid : c.logged_pids)
            out << (pid < 0 ? pid_max() + pid : pid) << " \"p" << (pid < 0 ? pid_max() + pid : pid) << "\"\n";
    }
    kit::Standins standins(log);
    std::vector<long> order;
    for (const kit::StandinRun& run : standins.runs_in_start_order())
        order.push_back(long(run.pid));
    std::vector<long> expected;
    for (long pid : c.start_order)
        expected.push_back(pid < 0 ? pid_max() + pid : pid);
    EXPECT_EQ(order, expected);
}

// A negative id stands for pid_max less its value: the top of the range.
const OrderCase order_cases[] = {
    {"OneRun", {400}, {400}},
    {"LoggedOutOfOrder", {402, 400, 401}, {400, 401, 402}},
    {"WrappedBetweenTwoRuns", {-3, 301, -2, 300}, {-3, -2, 300, 301}},
    {"WrappedAfterTheLast", {301, -1, 300}, {-1, 300, 301}},
};

INSTANTIATE_TEST_SUITE_P(Log, StandinRuns, testing::ValuesIn(order_cases), kit::RowName());

} // namespace
