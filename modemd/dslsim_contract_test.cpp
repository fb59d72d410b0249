// The daemon's stand-in answers in the formats that modemd scans: the list
// answers of the line tables carry a header and one quoted list of 512
// values, all below the answer size limit; the line follows its script.
#include "ifxa_pipe.h"

#include "dsl_daemon_fixture.h"
#include "named_rows.h"

#include <cstdio>
#include <string>

namespace {

// Holds the last answer. The pipe functions take a plain function pointer, which cannot carry a
// variable of the test along.
std::string answer;

int keep(const char* text)
{
    answer = text;
    return 0;
}

// Values of the quoted list: blank-separated entries.
int list_entries(const std::string& text)
{
    // Fewer than two quotation marks give -1, which keeps a missing list apart from an empty one,
    // counted as 0.
    size_t open = text.find('"');
    size_t close = text.rfind('"');
    if (open == std::string::npos || close <= open)
        return -1;
    int entries = 0;
    bool in_entry = false;
    for (size_t i = open + 1; i < close; ++i) {
        bool blank = text[i] == ' ';
        // An entry is counted where a non-blank follows a blank or the opening quote, so repeated
        // or trailing blanks add nothing: "00 1F  A2 " gives 3.
        entries += !blank && !in_entry;
        in_entry = !blank;
    }
    return entries;
}

struct ListCase : kit::NamedRow {
    // The command comes first and the direction second, 1 for downstream; the test relies on that
    // position.
    std::vector<const char*> words;
    bool pairs; // "(index,value)" entries, else two hex digits
};

class DslsimLists : public DslDaemonTest, public testing::WithParamInterface<ListCase> {};

} // namespace

TEST_P(DslsimLists, HeaderAndFiveHundredTwelveValues)
{
    const ListCase& c = GetParam();
    start_daemon();
    std::vector<const char*> words = c.words;
    ifxa_pipe_transact(keep, int(words.size()), words.data());
    // Strictly below the limit, so that an answer that just fills the buffer is not taken for a
    // complete one.
    ASSERT_LT(answer.size(), IFXA_ANSWER_SIZE - 1);
    // Start values that the checks below reject, so a field that was not scanned cannot pass.
    int nReturn = -1;
    unsigned direction = 9, num = 0, delt = 0;
    unsigned short time = 0, group = 0, numdata = 0;
    if (c.pairs) {
        ASSERT_EQ(sscanf(answer.c_str(),
                         "nReturn=%d nDirection=%u nDeltDataType=%u nMeasurementTime=%hu nGroupSize=%hu nNumData=%hu",
                         &nReturn, &direction, &delt, &time, &group, &numdata),
                  6)
            << answer.substr(0, 120);
        num = numdata;
        // The first quotation mark must be the one directly before index 0, so the list starts at
        // its first value.
        EXPECT_EQ(answer.find("\"(0,"), answer.find('"'));
    } else {
        // A blank in the format matches any run of blanks, so the doubled one does not insist on
        // two.
        ASSERT_EQ(sscanf(answer.c_str(), "nReturn=%d nDirection=%u  nNumData=%u", &nReturn, &direction, &num), 3)
            << answer.substr(0, 120);
    }
    EXPECT_EQ(nReturn, 0);
    EXPECT_EQ(direction, std::string(words[1]) == "1" ? 1u : 0u);
    EXPECT_EQ(num, 512u);
    EXPECT_EQ(list_entries(answer), 512);
}

const ListCase list_cases[] = {
    {"BitsUpstream", {"g997bansg", "0"}, false},   {"BitsDownstream", {"g997bansg", "1"}, false},
    {"Snr", {"g997sansg", "1"}, false},            {"Qln", {"g997dqlng", "1", "1"}, true},
    {"HlogUpstream", {"g997dhlogg", "0", "1"}, true}, {"HlogDownstream", {"g997dhlogg", "1", "1"}, true},
};

INSTANTIATE_TEST_SUITE_P(Dslsim, DslsimLists, testing::ValuesIn(list_cases), kit::RowName());

class Dslsim : public DslDaemonTest {};

TEST_F(Dslsim, TheLineFollowsItsScriptAndStopsOnAcs)
{
    dsl.set("LINE", "300 801 801 300");
    start_daemon();
    std::vector<std::string> states;
    // Five queries against four entries: the fifth shows that the last state, 300, stays in force
    // once the script is used up.
    for (int i = 0; i < 5; ++i) {
        ifxa_dsl_cmd(keep, "lsg", nullptr);
        states.push_back(answer);
    }
    // Its own answer also lands in the shared variable; the next query replaces it before it is
    // stored.
    ifxa_dsl_cmd(keep, "acs", "0", nullptr);
    ifxa_dsl_cmd(keep, "lsg", nullptr);
    states.push_back(answer);
    EXPECT_EQ(states, (std::vector<std::string>{"nReturn=0 nLineState=0x300", "nReturn=0 nLineState=0x801",
                                                "nReturn=0 nLineState=0x801", "nReturn=0 nLineState=0x300",
                                                "nReturn=0 nLineState=0x300", "nReturn=0 nLineState=0x100"}));
}

TEST_F(Dslsim, QuitEndsItAndRemovesThePipes)
{
    start_daemon();
    ifxa_dsl_cmd(keep, "quit", nullptr);
    EXPECT_EQ(answer, "nReturn=0");
    EXPECT_EQ(daemon->wait(5000), 0);
    // ifxa_wait_for_pipes looks only at whether the pipes exist, so leftovers would make the next
    // start believe its daemon is ready.
    EXPECT_FALSE(dsl.pipes_exist());
}

TEST_F(Dslsim, ABadSettingEndsItWithItsReason)
{
    dsl.set("FAULTS", "lsg:sometimes");
    // Started directly, because start_daemon would insist on pipes that this run is not expected
    // to offer.
    kit::Program bad(dsl.dir() + "/dsl_cpe_control_a", {});
    EXPECT_EQ(bad.wait(5000), 2);
    EXPECT_EQ(bad.err(), "dslsim: DSLSIM_FAULTS does not read: \"lsg:sometimes\"\n");
}
