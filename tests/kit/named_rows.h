// Tables of cases whose rows carry their own name: a row struct derives from
// kit::NamedRow (its name first, so a row reads {"Name", ...}), the table
// runs with TEST_P over testing::ValuesIn(rows), and kit::RowName() names each
// instance after its row. A failure, the log (the row printed by its name, not
// its bytes) and `ctest -R` then all name the row.
//
//   struct StopCase : kit::NamedRow {
//       int signal;
//   };
//   const StopCase stops[] = {{"Term", SIGTERM}, {"Kill", SIGKILL}};
//   INSTANTIATE_TEST_SUITE_P(Signals, Stops, testing::ValuesIn(stops), kit::RowName());
#pragma once

#include <concepts>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace kit {

struct NamedRow {
    const char* name;
};

// googletest's printer of a row, found through the row's base.
template <typename Row>
    requires std::derived_from<Row, NamedRow>
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows that have a name.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const
    {
        return std::string(info.param.name);
    }
};

} // namespace kit
