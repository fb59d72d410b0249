// Every setting of every stand-in, in one table: the stand-ins take their
// defaults from it and refuse a key it does not list, ctrlsim refuses a
// scenario's setting of a program or key that it does not know, and
// `standin --list` prints it, so the list and the programs cannot drift
// apart.
#include "standin_table.h"

#include "standin_settings.h"

#include <cstdio>
#include <cstring>
#include <sstream>

namespace standin {

namespace {

// Every name that the stand-in runs under (board/standins/CMakeLists.txt).
const char* const standin_programs = STANDIN_PROGRAMS;

// A row's programs are blank-separated; "*" is every stand-in. The first
// row that names the program goes before a "*" row of the same key.
const tStandinSetting standin_table[] = {
    {"*", "IGNORE", "", "signals to ignore, comma-separated: TERM INT QUIT HUP USR1 USR2",
     list_of(one_of("TERM INT QUIT HUP USR1 USR2"), ',')},
    {"*", "SEND", "",
     "messages to send first, \"; \"-separated, each \"SLOT TYPE T0.T1.T2 DELAY_MS [HEX]\" (body bytes as hex, as "
     "they go into the FIFO); an item that does not read so is left out", any_text()},
    {"*", "RUN", "", "none: skip the program's own run (ping, traceroute, axel, cmdftp, betaftpd, modemd ...)",
     one_of("none")},
    {"*", "WAIT", "", "signal: after the run, wait until a signal arrives (SIGUSR1: then end with the exit code)",
     one_of("signal")},
    {"*", "EXIT", nullptr, "exit code (default: the run's own result, 0 when it has none)", number(0, 255)},
    {"modemd vlc", "RECEIVED", "", "file: one line per message received, \"TYPE T0.T1.T2 HEX\"", any_text()},
    {"ping traceroute axel cmdftp", "PACE_MS", "20", "milliseconds between two reports", milliseconds()},
    {"ping", "ANSWERS", "r",
     "one letter per request, r (reply) or t (timed out), the last one repeating", letters_of("r t")},
    {"ping", "ERROR", "0", "the error index of the end report (21)", number(0, 255)},
    {"ping", "ABORT", "", "1: the aborted report (47) in place of the end report (21)", one_of("1")},
    {"traceroute", "TARGET", nullptr,
     "the address that the host resolves to (default: the host when it is an address, else 192.0.2.1)", address()},
    {"traceroute", "HOPS", nullptr,
     "hop addresses, comma-separated, \"*\" for a hop without an answer; empty: no hop at all (default: the "
     "target alone)",
     or_empty(list_of(address("*"), ','))},
    {"axel", "RUN", "", "debian: Debian's axel makes the transfer, into a file below the board root", one_of("debian")},
    {"axel cmdftp", "PERCENT", "50,100",
     "the percentages to report, comma-separated; a run that does not reach 100 sends no end (48) and no value (49)",
     list_of(number(0, 100), ',')},
    {"axel cmdftp", "VALUE", "100", "the average kB/s of the value report (49)", number(0, 65535)},
    {"axel cmdftp", "HOST", nullptr, "the only server that the program reaches (default: any)", any_text()},
    {"axel cmdftp", "USER", nullptr, "the only user name that the server takes (default: any)", any_text()},
    {"axel cmdftp", "PASSWORD", nullptr, "the only password that the server takes (default: any)", any_text()},
    {"pppd pptp", "LOGFILE", "", "a line to append to the log file that the options file names, at the start",
     any_text()},
    {"pppd pptp", "RUN", "",
     "session: a PPP session as the board's build plays it: after UP_MS its log lines (PPPoE discovery 53, LCP, PAP "
     "and IPCP 52, its pid in bytes 0-1), then the board's /etc/ppp/ip-up with the link's addresses and the line-mode "
     "id; the link holds until SIGTERM: /etc/ppp/ip-down, exit code 5; unset: it ends at once", one_of("session")},
    {"pppd pptp", "UP_MS", "300", "RUN=session: milliseconds before the negotiation and ip-up", milliseconds()},
    {"pppd pptp", "LOCAL", "10.9.0.10", "RUN=session: the link's local address ($4 of ip-up, IPLOCAL)", address()},
    {"pppd pptp", "REMOTE", "10.9.0.1", "RUN=session: the link's remote address ($5 of ip-up, IPREMOTE)", address()},
    {"pppd pptp", "DNS1", "10.9.0.53", "RUN=session: the first DNS server that the peer names (DNS1; empty: none)",
     or_empty(address())},
    {"pppd pptp", "DNS2", "10.9.0.54", "RUN=session: the second DNS server that the peer names (DNS2; empty: none)",
     or_empty(address())},
    {"pppd pptp", "FAIL", "",
     "RUN=session: auth, the peer refuses the login (an Authnak line in the log file, exit code 16); pads, no PPPoE "
     "session (\"Timeout waiting for PADS packets\", exit code 1); end, pppd ends before ip-up (exit code 1); drop, "
     "the link drops DROP_MS after ip-up (ip-down, exit code 16)", one_of("auth pads end drop")},
    {"pppd pptp", "DROP_MS", "3000", "RUN=session, FAIL=drop: milliseconds from ip-up to the drop", milliseconds()},
    {"udhcpc", "RUN", "",
     "lease: the client runs its script (-s) as its own child, with deconfig at the start, each event of EVENTS "
     "after DELAY_MS, deconfig on SIGUSR2, and ends on SIGTERM; busybox: Debian's busybox udhcpc takes its place "
     "with the board's script; unset: the client does nothing", one_of("lease busybox")},
    {"udhcpc", "EVENTS", "bound", "RUN=lease: the script's events in order, comma-separated: bound, renew, nak",
     list_of(one_of("bound renew nak"), ',')},
    {"udhcpc", "DELAY_MS", "200", "RUN=lease: milliseconds before each event", milliseconds()},
    {"udhcpc", "IP", "192.168.1.50", "RUN=lease: the leased address ($ip)", address()},
    {"udhcpc", "SUBNET", "255.255.255.0", "RUN=lease: its netmask ($subnet)", address()},
    {"udhcpc", "ROUTER", "192.168.1.1", "RUN=lease: the routers, blank-separated ($router)",
     or_empty(list_of(address(), ' '))},
    {"udhcpc", "DNS", "192.0.2.53", "RUN=lease: the name servers, blank-separated ($dns)",
     or_empty(list_of(address(), ' '))},
    {"udhcpc", "LEASE", "600", "RUN=lease: the lease time in seconds ($lease)", number(0, 4294967295)},
    {"modemd", "READY", "", "never: no ready message (248)", one_of("never")},
    {"modemd", "END_ON", "-1", "a message type whose arrival ends the run (-1: none)", number(-1, 65535)},
    {"modemd", "INFO_CNF", "", "n: the information request (255) answered with 257 {n}; unset: unanswered",
     number(0, 255)},
    {"asterisk", "REGISTRATION", "after",
     "the order of ready (94) and registered (173): after, before, refused (173 {0, ...}) or never (94 only)",
     one_of("after before refused never")},
    {"asterisk", "RTP", "127.0.0.1:40000", "ADDRESS:PORT, the emulator's target in 199", address_and_port()},
    {"asterisk", "INCOMING", "", "L.T: an incoming call at the start, 103 to test_ctrl with tCtrl {2, L, T}",
     list_of(number(0, 255), '.', 2)},
    {"vlc", "READY", "", "never: no ready message (162)", one_of("never")},
    {"vlc", "PLAY", "", "\"TYPE HEX; TYPE HEX\": the messages of the played stream to test_ctrl, in order", any_text()},
    {"vlc", "ZAP", "", "\"120,-,80\": the zap time of channel 1, 2, ... (\"-\" or a channel past the list: no answer)",
     list_of(number(0, 65535, "-"), ',')},
    {"tolp", "READY", "", "never: no ready message (121)", one_of("never")},
    {"tolp", "ECHO", "", "on: every message received answered with a report of it (125)", one_of("on")},
};

// Compares whole blank-separated words, case-sensitively, so a name that is only part of a listed
// one does not match: "pppd pptp" names "pppd" but not "ppp". The "*" gets no special meaning
// here: a "*" row matches only when the program asked for is itself "*", and the functions below
// build on that.
bool names_program(const char* programs, const std::string& program)
{
    std::istringstream words(programs);
    std::string word;
    while (words >> word)
        if (word == program)
            return true;
    return false;
}

} // namespace

// One pass over the table, in which a row naming the program ends the search at once, while a "*"
// row is only remembered. For "pppd" and "RUN" the scan passes the "*" row, keeps it and returns
// the later "pppd pptp" row; for "ping" and "RUN" it runs to the end and returns the "*" row. The
// result points into the static table, so it stays valid and must not be freed.
const tStandinSetting* find_standin_setting(const std::string& program, const char* key)
{
    const tStandinSetting* common = nullptr;
    for (const tStandinSetting& row : standin_table) {
        if (strcmp(row.key, key) != 0)
            continue;
        // Asked for the program "*", this test already matches the "*" row, which is how
        // standin_value_fault() gets the shared row by itself.
        if (names_program(row.programs, program))
            return &row;
        // The null test keeps the first "*" row of a key; without it a later one would replace it.
        if (strcmp(row.programs, "*") == 0 && common == nullptr)
            common = &row;
    }
    return common;
}

// Tries the value against up to two rows and returns "" at the first that takes it; the text of
// the accepted values is collected on the way and used only when both refuse. A key without a row
// also ends in a non-empty text, so find_standin_setting() is the function that tells an unknown
// key from a refused value.
std::string standin_value_fault(const std::string& program, const char* key, const std::string& value)
{
    const tStandinSetting* own = find_standin_setting(program, key);
    // This lookup skips the program's own row, which would otherwise hide the shared one: for
    // pppd's RUN, own is the row of "session" and this is the row of "none".
    const tStandinSetting* common = find_standin_setting("*", key);
    std::string taken;
    bool may_be_empty = false;
    // When the program has no row of its own, the first lookup has already fallen back to the "*"
    // row and both pointers are equal. The second is then dropped, or the message would list the
    // same values twice.
    for (const tStandinSetting* row : {own, common == own ? nullptr : common}) {
        if (row == nullptr)
            continue;
        // A copy, because the table is const and the next step widens the rule for this check
        // only.
        tStandinValues values = row->values;
        // A default of "" means unset, so setting such a key to nothing is the same as leaving it
        // out: ABORT may be empty, PACE_MS with its default "20" may not. A null default is no
        // empty one; there the row's own values decide, and the null test has to come before the
        // dereference.
        values.may_be_empty = values.may_be_empty || (row->fallback != nullptr && *row->fallback == '\0');
        if (takes_value(values, value))
            return "";
        // Gathered over both rows, so that the message says "(or empty)" once at its end and not
        // after each row's values.
        may_be_empty = may_be_empty || values.may_be_empty;
        taken += (taken.empty() ? "" : " or ") + values_text(values);
    }
    return program + "'s " + key + " takes " + taken + (may_be_empty ? " (or empty)" : "") + ", not \"" + value +
           "\" (standin --list)";
}

// Both sides go through standin_variable() with the same empty key, so only the name part can make
// them differ and either spelling finds the program. The result is the spelling of the program
// list, not the caller's, and it is what names_program() needs to match a row.
std::string standin_program(const std::string& name)
{
    std::string variable = standin_variable(name, "");
    std::istringstream programs(standin_programs);
    std::string program;
    while (programs >> program)
        if (standin_variable(program, "") == variable)
            return program;
    return "";
}

std::string standin_table_text()
{
    std::string text = "Stand-in settings: STANDIN_<NAME>_<KEY>=VALUE in the environment, or a scenario's\n"
                       "\"standin NAME KEY=VALUE\" (NAME in capitals, other characters than letters and digits\n"
                       "as \"_\": ins.voip is INS_VOIP).\n"
                       "The stand-ins (\"*\" below is every one): " +
                       std::string(standin_programs) + "\n\n";
    // Holds a row's first line only. The padded columns, "default " and the newline take 51
    // characters, which leaves 44 for the default before the terminating NUL; snprintf would cut a
    // longer line and lose its newline, so a wider column or default needs a larger buffer.
    char line[96];
    for (const tStandinSetting& row : standin_table) {
        // The three cases stay apart in the list: null points to the description printed below, ""
        // shows as unset, and anything else is printed as it is. The null test comes first because
        // %s must not be given a null pointer.
        snprintf(line, sizeof line, "%-28s %-12s default %s\n", row.programs, row.key,
                 row.fallback == nullptr ? "(see below)" : *row.fallback ? row.fallback : "(unset)");
        text += line;
        // Appended as a string and not through the buffer, since many descriptions are longer than
        // it.
        text += "    " + std::string(row.what) + "\n";
    }
    return text;
}

} // namespace standin
