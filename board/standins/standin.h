// Stand-in for the outside programs on the PC: one program under every
// outside program's name (build/standins/<name>, first in PATH in tests).
// It logs its command line and then does what its settings ask. A setting
// is the variable STANDIN_<NAME>_<KEY>, NAME the program name in capitals,
// other characters than letters and digits as "_" (ins.voip: INS_VOIP), or a
// file $BOARD_ROOT/standins/STANDIN_<NAME>_<KEY> that holds the value
// (standin_settings.h; a scenario's "standin" step writes it), which goes
// before the environment. STANDIN_LOG=file gets one line per run: pid, then
// every argument in double quotes (C escapes); and one line per decision
// that a setting made (see note below).
//
// Every key, what it does and its default is one row of the table in
// standin_table.cpp, which `standin --list` prints; a stand-in takes its
// defaults from there and a key that the table does not list is a fault of
// the stand-in (it ends with a message). A value that the key's row does
// not take (the check of ctrlsim's "standin" step) is one line of
// STANDIN_LOG, with the value in quotes and the values taken, and the
// setting keeps its default.
//
// ping, traceroute, axel and cmdftp run as the board's builds do: they
// report to test_ctrl with the line-mode id and test id of their command
// line (see standin_ping.cpp, standin_traceroute.cpp, standin_transfer.cpp);
// betaftpd serves until a signal ends it. The boot-loader environment
// tools fw_printenv, fw_setenv_file and eraseall work on files below the
// board root (standin_fwenv.cpp); their own result is the exit code unless
// STANDIN_NAME_EXIT says otherwise. pppd and pptp append
// STANDIN_NAME_LOGFILE to the log file that their options file names, and
// with RUN=session play a PPP session through the board's /etc/ppp/ip-up
// and ip-down (standin_pppd.cpp). udhcpc plays a DHCP client's lease through the
// board's client script, or hands over to busybox (standin_udhcpc.cpp).
// modemd owns slot 11 and answers xdsl_ctrl (standin_modemd.cpp). asterisk
// owns slot 9, reports a VoIP line to line_mode_ctrl and answers test_ctrl in
// a VoIP call (standin_asterisk.cpp). vlc owns slot 10 and plays an IP-TV
// test or a channel scan for test_ctrl (standin_vlc.cpp). tolp owns slot 12,
// reports ready to line_mode_ctrl and answers what it is sent with a report
// of it (standin_tolp.cpp).
#pragma once

#include "messages.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// Set by the handler of a signal that ends a run (ping's SIGINT) or a wait.
extern volatile sig_atomic_t stop_requested;

// The name the stand-in runs under ("pppd").
const std::string& program();

// A decision taken from a setting (a refused login, a chosen exit code, a
// dropped link): one line of STANDIN_LOG, "PID NAME: DECISION", which the
// test kit tells from a command line by the missing quote.
void note(const std::string& decision);

// The value of STANDIN_<NAME>_<key>; unset or not taken, the table's
// default, or, for a key whose default the program works out, the
// computed one.
std::string setting(const char* key, const std::string& computed = "");
long setting_number(const char* key, long computed = 0);
bool ignored(int sig);

// Sleeps; returns early (false) when a stop is requested.
bool pause_ms(long ms);

// STANDIN_NAME_RECEIVED=file: one line per message received,
// "TYPE T0.T1.T2 HEX" with the body bytes as hex.
void log_received(const tMsg* msg);

// Sends one message to a slot's FIFO (body as given, tCtrl as given).
void send(uint32_t slot, uint16_t type, const uint8_t ctrl[3], const std::vector<uint8_t>& body);

// The program's own run; the command line without argument 0.
void run_ping(const std::vector<std::string>& args);
void run_traceroute(const std::vector<std::string>& args);
// The transfer programs' runs give the program's exit code.
int run_axel(const std::vector<std::string>& args);
int run_cmdftp(const std::vector<std::string>& args);
[[noreturn]] void run_betaftpd();
// The environment tools' runs give the tool's exit code.
int run_fw_printenv(const std::vector<std::string>& args);
int run_fw_setenv_file(const std::vector<std::string>& args);
int run_eraseall(const std::vector<std::string>& args);
// The exit code of pppd's or pptp's run (standin_pppd.cpp).
int run_pppd(const std::vector<std::string>& args);
// RUN=lease plays a lease through the client script until SIGTERM;
// RUN=busybox becomes busybox's udhcpc (the exit code when it cannot be
// run); with no RUN it does nothing and gives 0.
int run_udhcpc(const std::vector<std::string>& args);
// modemd's message loop; it returns when the run is to end.
void run_modemd();
// The voice program's message loop: a VoIP line's run ends after its stop
// (its exit code), a VoIP call test's run only by a signal.
int run_asterisk(const std::vector<std::string>& args);
// The media player's message loop; it returns after the player's stop.
int run_vlc(const std::vector<std::string>& args);
// The remote display server's message loop; a signal ends it.
[[noreturn]] void run_tolp(const std::vector<std::string>& args);

} // namespace standin
