// The board's own programs as the system tests start them. The system tests
// run twice: with the PC build of these programs, and with the board's build
// (MIPS32 big-endian) under qemu-user, so that every byte they put on the
// link, into a queue or into a file is also checked in the board's byte
// order. The environment says which build is under test:
//
//   BOARD_PROGRAMS   folder of the board's programs (unset: the PC build's
//                    bin/)
//   BOARD_LAUNCHER   the words that run one of them on this machine,
//                    separated by blanks, the first one a path
//                    ("/usr/bin/qemu-mips -L /usr/mips-linux-gnu"); unset or
//                    empty: they run as they are. The board's build also
//                    sets it for its own test programs, which run under it.
//
// The test itself, the device host, the controller simulator and the
// stand-ins are PC programs in both runs.
#pragma once

#include <string>
#include <vector>

namespace kit {

// The board's programs, by name: these are started through board_command
// and found through BoardProgramsInPath, never from the PC build directly.
bool is_board_program(const std::string& name);

// The first words of the argument vector that starts the program: the
// launcher's words, then the program's path.
std::vector<std::string> board_command(const std::string& program);

// True when the board's programs run under a launcher (qemu-user).
bool board_emulated();

// True in a build with AddressSanitizer. Its allocator keeps freed blocks in
// quarantine, so a process's memory there says nothing of how the C
// library's heap is used.
bool address_sanitized();

// Why live capture cannot run in the build under test, for the test to skip;
// nullptr where it can. Under qemu-user libpcap opens no interface: it asks
// for the interface's time stamp types and link state with ethtool requests
// and for the packet ring's header length with a packet socket option, and
// qemu-user translates none of them. Capture files and frames in memory run
// in both builds.
const char* live_capture_unavailable();

// While it lives, the board's programs stand first in PATH, so that one of
// them that starts another by name starts the build under test. Under
// qemu-user the PC's kernel cannot run a program of the board's build
// itself: the name then leads to a PC wrapper (board_wrapper) that runs the
// program through the launcher with the same arguments. The programs named
// in played are left to their stand-ins. Needs a kit::BoardRoot that lives
// longer.
class BoardProgramsInPath {
public:
    explicit BoardProgramsInPath(const std::vector<std::string>& played = {});
    ~BoardProgramsInPath();
    BoardProgramsInPath(const BoardProgramsInPath&) = delete;
    BoardProgramsInPath& operator=(const BoardProgramsInPath&) = delete;

private:
    std::string folder_;
    std::string previous_path_;
};

} // namespace kit
