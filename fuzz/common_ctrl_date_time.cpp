// common_ctrl's date and time (13) with any tCtrl and any body, handed to its
// handler as common_ctrl's loop hands it. The handler sets the clock (below
// the board root: the record in /var), keeps the boot loader's MAC address
// in step through the environment tools in /home, which are the stand-ins of
// build-fuzz/standins, on an environment in /dev/mtd/2 that every input
// starts from, passes the message on to line_mode_ctrl and acknowledges it
// after 100 ms. The wait and the tools (up to five programs an input) make
// this target slow; common_ctrl_msg takes every other message.
//
// What is sound: a body shorter than the date and time changes nothing and
// is not answered; a whole one is passed on unchanged, acknowledged once,
// leaves a well-formed clock record, and leaves "ethaddr" as the MAC address
// of the body with every other variable kept.
//
// Input: [0..2] tCtrl, then the body.
#include "common_ctrl.h"
#include "fuzz_kit.h"
#include "task_target.h"

#include "board_clock.h"
#include "msg_types.h"
#include "processes.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

constexpr size_t DATE_TIME_LEN = 16;
constexpr size_t MAC_OFF = 5;
const char* const TOOLS[] = {"fw_printenv", "fw_setenv_file", "eraseall"};
constexpr const char* ENVIRONMENT_HEAD = "bootcmd=run boot\nethaddr=";
constexpr const char* ENVIRONMENT_TAIL = "\nbaudrate=115200\n";
constexpr const char* FIRST_MAC = "00:11:22:33:44:55";

std::string environment(const std::string& mac) { return ENVIRONMENT_HEAD + mac + ENVIRONMENT_TAIL; }

struct Board {
    const kit::BoardRoot& root = fuzz::board_root();
    kit::SlotQueues peers{DRV_COMM, LINE_MODE_CTRL};

    Board()
    {
        for (const char* tool : TOOLS)
            std::filesystem::create_symlink(std::string(KORVA_STANDIN_DIR) + "/" + tool,
                                            root(std::string("/home/") + tool));
        std::filesystem::create_directories(root("/dev/mtd"));
        init_messages_np();
        OwnProcessId = COMMON_CTRL;
    }

    void reset()
    {
        std::ofstream(root("/dev/mtd/2")) << environment(FIRST_MAC);
        unlink(root(BOARD_CLOCK_RECORD).c_str());
    }
};

std::string mac_text(const uint8_t* mac)
{
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return text;
}

bool well_formed_clock(const std::string& record)
{
    tm fields{};
    const char* end = strptime(record.c_str(), "%Y-%m-%d %H:%M:%S\n", &fields);
    return end != nullptr && *end == '\0';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Board board;
    if (size > MSG_CTRL_LEN + MAX_RCV_BODY_LEN)
        return -1;
    board.reset();
    kit::Bytes body(data + std::min(size, MSG_CTRL_LEN), data + size);
    tMsg* msg = create_msg(MSG_DATE_TIME, uint16_t(body.size()));
    if (size >= MSG_CTRL_LEN)
        set_msg_tctrl(msg, data);
    if (!body.empty())
        memcpy(msg_body(msg), body.data(), body.size());
    kit::RawMsg sent{MSG_DATE_TIME, uint16_t(MSG_CTRL_LEN + body.size()), {}, body};
    memcpy(sent.ctrl, msg_tctrl(msg), MSG_CTRL_LEN);
    fuzz::run_input([&] { msg_date_time_rcvd(&msg); });
    release_msg(&msg);

    std::vector<kit::RawMsg> acks = fuzz::drain_to_controller(board.peers.at(DRV_COMM));
    std::optional<kit::RawMsg> copy = board.peers.at(LINE_MODE_CTRL).read(0);
    std::string partition = kit::read_file(board.root("/dev/mtd/2"));
    bool clock_set = access(board.root(BOARD_CLOCK_RECORD).c_str(), F_OK) == 0;
    if (body.size() < DATE_TIME_LEN) {
        if (!acks.empty() || copy || clock_set || partition != environment(FIRST_MAC))
            fuzz::fail("a short date and time changes something or is answered");
        return 0;
    }
    if (acks.size() != 1 || acks[0].type != MSG_DATE_TIME_ACK)
        fuzz::fail("a date and time is not acknowledged once");
    if (!copy || copy->type != sent.type || memcmp(copy->ctrl, sent.ctrl, MSG_CTRL_LEN) != 0 ||
        copy->body != sent.body || board.peers.at(LINE_MODE_CTRL).read(0))
        fuzz::fail("line_mode_ctrl does not get the date and time unchanged, once");
    if (clock_set && !well_formed_clock(kit::read_file(board.root(BOARD_CLOCK_RECORD))))
        fuzz::fail("the clock record is not a date and time");
    if (partition != environment(mac_text(body.data() + MAC_OFF)))
        fuzz::fail("the boot loader's environment does not hold the body's MAC address, or lost a variable");
    return 0;
}
