// The remote display's machine: its start from the controller's
// configuration, the relay between the controller and tolp while it runs,
// and the stop of both servers.
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "remote_display/remote_display.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "run_command.h"

#include <cstring>

tVncServerData tVncServer{};

namespace {

// Fields of the bitmap messages that go to tolp in its byte order.
constexpr uint16_t bitmap_start_fields[] = {1, 3, 5, 7, 9};
constexpr uint16_t BITMAP_START_LEN = 11;
constexpr uint16_t BITMAP_SEGMENT_FIELD = 2;
constexpr uint16_t BITMAP_SEGMENT_MIN_LEN = 4;

void to_big_endian(uint8_t* field) { put_be16(field, get_le16(field)); }

std::string dotted(const uint8_t* addr)
{
    return std::to_string(addr[3]) + "." + std::to_string(addr[2]) + "." + std::to_string(addr[1]) + "." +
           std::to_string(addr[0]);
}

void run_vnc_if(const std::vector<std::string>& words)
{
    std::vector<const char*> argv;
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    argv.push_back(nullptr);
    run_command(argv.data());
}

// tolp may have ended: a relay then finds no reader and is dropped, so
// that the task neither waits for a reader nor writes into a closed pipe.
void relay_to_tolp()
{
    boReleaseLmcMsg = 0;
    send_to_outside_program(TOLP, &pLmcMsg);
}

// The controller's display messages, in tolp's byte order; a message too
// short for its fields is dropped.
void relay_display_msg()
{
    uint8_t* body = msg_body(pLmcMsg);
    switch (msg_type(pLmcMsg)) {
    case MSG_DISPLAY_BITMAP_START:
        if (!lmc_body_holds(BITMAP_START_LEN))
            return;
        for (uint16_t offset : bitmap_start_fields)
            to_big_endian(body + offset);
        break;
    case MSG_DISPLAY_BITMAP_SEGMENT:
        if (!lmc_body_holds(BITMAP_SEGMENT_MIN_LEN))
            return;
        to_big_endian(body + BITMAP_SEGMENT_FIELD);
        break;
    default:
        break;
    }
    relay_to_tolp();
}

void send_vnc_config()
{
    tMsg* msg = create_msg(MSG_REMOTE_DISPLAY_CONFIG, VNC_CONFIG_LEN);
    set_msg_tctrl(msg, tVncServer.address);
    memcpy(msg_body(msg), tVncServer.config, VNC_CONFIG_LEN);
    send_to_outside_program(TOLP, &msg);
}

void tolp_started()
{
    lmc_program_started(&tVncServer.tolp, 0);
}

void stop_both()
{
    lmc_stop_ssh_server();
    lmc_stop_vnc_server();
}

// tolp's end: its queue is no longer written, the controller learns of
// the end, and the display interface goes down. The display state stays.
void vnc_server_gone()
{
    if (!lmc_display_program_ended(&tVncServer.tolp))
        return;
    lmc_stop_vnc_timer();
    close_snd_msg_queue_np(TOLP);
    lmc_relay_to_controller();
    run_vnc_if({"vnc_if", "DOWN"});
}

void state_vnc_starting()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_REMOTE_DISPLAY_STARTED:
        tolp_started();
        break;
    case MSG_REMOTE_DISPLAY_READY:
        lmc_stop_vnc_timer();
        lmc_relay_to_controller();
        send_vnc_config();
        tVncServer.state = VNC_RUNNING;
        lmc_start_ssh_server();
        break;
    case MSG_REMOTE_DISPLAY_STOP:
        lmc_stop_vnc_timer();
        stop_both();
        break;
    case MSG_TIMER_EXPIRED:
        stop_both();
        break;
    case MSG_REMOTE_DISPLAY_ENDED:
        vnc_server_gone();
        break;
    default:
        break;
    }
}

void state_vnc_running()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_DISPLAY_BITMAP_START:
    case MSG_DISPLAY_BITMAP_SEGMENT:
    case MSG_DISPLAY_RELAY_A:
    case MSG_DISPLAY_RELAY_B:
        relay_display_msg();
        break;
    case MSG_DISPLAY_SERVER_REPORT:
        lmc_relay_to_controller();
        break;
    case MSG_REMOTE_DISPLAY_STOP:
        stop_both();
        break;
    case MSG_REMOTE_DISPLAY_ENDED:
        vnc_server_gone();
        break;
    default:
        break;
    }
}

// A tolp that outlives its stop's time-out is the display's own trouble:
// no line mode has anything to do with it, and its end, should it come,
// still takes the display down.
void state_vnc_stopping()
{
    switch (msg_type(pLmcMsg)) {
    case MSG_REMOTE_DISPLAY_STARTED:
        tolp_started();
        stop_both();
        break;
    case MSG_REMOTE_DISPLAY_ENDED:
        vnc_server_gone();
        break;
    case MSG_TIMER_EXPIRED:
        error_log("Can't kill VNC Server!");
        break;
    default:
        break;
    }
}

} // namespace

// The display starts from whatever state it is in. The two 16-bit fields
// are kept in tolp's byte order; the rest goes to tolp as it came.
void lmc_vnc_config()
{
    tVncServerData& vnc = tVncServer;
    if (!lmc_body_holds(VNC_CONFIG_LEN))
        return;
    memcpy(vnc.config, msg_body(pLmcMsg), VNC_CONFIG_LEN);
    to_big_endian(vnc.config + VNC_CFG_FIELD_A);
    to_big_endian(vnc.config + VNC_CFG_FIELD_B);
    run_vnc_if({"vnc_if", "UP", dotted(vnc.config + VNC_CFG_ADDRESS), dotted(vnc.config + VNC_CFG_NETMASK)});
    lmc_start_vnc_server();
}

void lmc_vnc_server_dispatch()
{
    switch (tVncServer.state) {
    case VNC_STARTING:
        state_vnc_starting();
        break;
    case VNC_RUNNING:
        state_vnc_running();
        break;
    case VNC_STOPPING:
        state_vnc_stopping();
        break;
    default:
        break;
    }
}
