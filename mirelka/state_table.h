// Tables indexed by a state (or a type): one named row per state, in the
// enum's order. state_table turns the rows into the table that the machine
// indexes, and refuses to build when a row is missing or out of place, so a
// state added to the enum cannot go without its handler.
//
//   constexpr tStateRow<tMyState, void (*)()> my_rows[] = {
//       {MY_IDLE, state_idle},
//       {MY_RUNNING, state_running},
//   };
//   constexpr auto a1fnMyState = state_table<NOF_MY_STATES>(my_rows);
#pragma once

#include <array>
#include <cstddef>

template <typename State, typename Handler> struct tStateRow {
    State state;
    Handler handler;
};

template <auto NofStates, typename State, typename Handler, size_t N>
constexpr std::array<Handler, N> state_table(const tStateRow<State, Handler> (&rows)[N])
{
    static_assert(N == size_t(NofStates), "a state table has one row for each state");
    std::array<Handler, N> table{};
    for (size_t i = 0; i < N; ++i) {
        // Reached only when a row is wrong: not a constant, so the table
        // does not build.
        if (size_t(rows[i].state) != i)
            throw "a state table's rows stand in the order of their states";
        table[i] = rows[i].handler;
    }
    return table;
}
