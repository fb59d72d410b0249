// The VPI/VCI scan (type 6): F4 probes of each VPI, an F5 scan of the VCIs
// of every VPI that answered, and at the end an F5 scan of the VPIs that
// did not. Each step is one loopback request to oam_task; its end report
// sends the next.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"
#include "test_ctrl_timer.h"

#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <cstdlib>
#include <cstring>

namespace {

// Parameter offsets (start message body offset - 1), little-endian.
enum : uint16_t {
    PAR_SCAN_FIRST_VPI = 0,
    PAR_SCAN_LAST_VPI = 1,
    PAR_SCAN_FIRST_VCI = 2,
    PAR_SCAN_LAST_VCI = 4,
    PAR_SCAN_TIMEOUT = 6,
    PAR_SCAN_CELLS = 8,
};

// Body of 241 and 240 (big-endian).
enum : uint16_t {
    PROGRESS_STATUS = 3,
    PROGRESS_VCI = 15,
    PROGRESS_VPI = 19,
    PROGRESS_LEN = 23,
    RESULT_CAUSE = 0,
    RESULT_LEN = 8,
};

constexpr uint32_t PROGRESS_SENT = 1;
constexpr size_t VPI_MAP_LEN = 256;

tVpiVciScanArea& scan() { return pTestCtrlData->family.scan; }

bool is_f4_vci(uint32_t vci) { return vci == a1cOamLoopbackCode[2] || vci == a1cOamLoopbackCode[3]; }

void send_vpi_msg(uint16_t type, uint16_t vpi)
{
    tMsg* msg = create_msg(type, 2);
    set_msg_tctrl(msg, pTestCtrlData->address);
    put_le16(msg_body(msg), vpi);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void send_vpi_vci_msg(uint16_t type, uint16_t vpi, uint16_t vci)
{
    tMsg* msg = create_msg(type, 4);
    set_msg_tctrl(msg, pTestCtrlData->address);
    put_le16(msg_body(msg), vpi);
    put_le16(msg_body(msg) + 2, vci);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void send_msg_vpi_vci_scan_result()
{
    tMsg* msg = create_msg(MSG_VPI_VCI_SCAN_RESULT, 1);
    set_msg_tctrl(msg, pTestCtrlData->address);
    msg_body(msg)[0] = scan().f5_reply_seen;
    snd_msg_np(DRV_COMM, &msg, 1);
}

void finish_scan(uint8_t code)
{
    free(scan().vpi_map);
    scan().vpi_map = nullptr;
    finish_test(code);
}

// The scan's verdict: only an answered F5 probe shows a live connection.
void finish_scan_by_f5_reply()
{
    send_msg_vpi_vci_scan_result();
    pTestCtrlData->ok = scan().f5_reply_seen;
    finish_scan(scan().f5_reply_seen ? RESULT_NONE : RESULT_NO_SCANNING_RESULT);
}

void send_msg_vpi_vci_scan_request()
{
    tVpiVciScanArea& s = scan();
    s.sent_reported = 0;
    s.reply_reported = 0;
    tAtmChannel channels[2];
    if (s.phase == SCAN_F4_PROBE) {
        channels[0] = {a1cOamLoopbackCode[3], s.vpi, 0, s.cells};
        channels[1] = {a1cOamLoopbackCode[2], s.vpi, 0, s.cells};
        if (s.vpi == s.last_vpi)
            s.vpi_range_done = 1;
    } else {
        channels[0] = {s.vci, s.vpi, a1cOamLoopbackCode[1], s.cells};
        channels[1] = {s.vci, s.vpi, a1cOamLoopbackCode[0], s.cells};
        if (s.vci == s.last_vci)
            s.vci_range_done = 1;
        else
            ++s.vci;
        if (s.phase == SCAN_F5_SILENT && s.vpi == s.last_vpi)
            s.vpi_range_done = 1;
    }
    send_msg_atm_ping_request_channels(s.cell_timeout_ms, channels, 2);
}

bool vpi_marked(uint16_t vpi) { return scan().vpi_map != nullptr && scan().vpi_map[vpi]; }

void skip_marked_vpis()
{
    while (scan().vpi <= scan().last_vpi && vpi_marked(scan().vpi))
        ++scan().vpi;
}

// The next VPI of the F5 scan of the silent VPIs, or the end past the last.
void next_silent_vpi()
{
    tVpiVciScanArea& s = scan();
    skip_marked_vpis();
    if (s.vpi > s.last_vpi) {
        finish_scan_by_f5_reply();
        return;
    }
    s.vci_range_done = 0;
    s.vci = s.first_vci;
    send_msg_vpi_vci_scan_request();
}

void begin_silent_vpis()
{
    scan().phase = SCAN_F5_SILENT;
    scan().vpi = scan().first_vpi;
    scan().vpi_range_done = 0;
    next_silent_vpi();
}

void next_f4_probe()
{
    scan().phase = SCAN_F4_PROBE;
    ++scan().vpi;
    scan().vci = scan().first_vci;
    send_msg_vpi_vci_scan_request();
}

void f4_probe_ended()
{
    tVpiVciScanArea& s = scan();
    if (s.f4_reply_seen) {
        if (s.vpi_map == nullptr) {
            s.vpi_map = static_cast<uint8_t*>(calloc(VPI_MAP_LEN, 1));
            if (s.vpi_map == nullptr)
                error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, SEV_FATAL_ERRNO,
                             TEST_CTRL_SRC " %s(): malloc delivers NULL", "vpi_vci_scanning_end_rcvd");
        }
        s.vpi_map[s.vpi] = 1;
        s.f4_reply_seen = 0;
        s.vci_range_done = 0;
        s.phase = SCAN_F5_ANSWERED;
        send_msg_vpi_vci_scan_request();
    } else if (!s.vpi_range_done) {
        next_f4_probe();
    } else {
        begin_silent_vpis();
    }
}

void vpi_vci_scanning_end_rcvd()
{
    if (!body_holds(RESULT_LEN))
        return;
    tVpiVciScanArea& s = scan();
    uint32_t cause = get_be32(msg_body(pTestCtrlMsg) + RESULT_CAUSE);
    if (cause != 0 || pTestCtrlData->timer_running) {
        // A step that ended as the stop went out ends the scan all the same.
        evaluate_atm_ping_cause(cause == 0 ? 2 : cause);
        finish_scan(pTestCtrlData->result_code);
        return;
    }
    switch (s.phase) {
    case SCAN_F4_PROBE:
        f4_probe_ended();
        break;
    case SCAN_F5_ANSWERED:
        if (!s.vci_range_done)
            send_msg_vpi_vci_scan_request();
        else if (!s.vpi_range_done)
            next_f4_probe();
        else
            begin_silent_vpis();
        break;
    default:
        if (!s.vci_range_done) {
            send_msg_vpi_vci_scan_request();
        } else if (s.vpi_range_done) {
            finish_scan_by_f5_reply();
        } else {
            ++s.vpi;
            next_silent_vpi();
        }
        break;
    }
}

// Each step reports at most one sent cell and one reply to the controller.
void vpi_vci_scanning_progress_rcvd()
{
    if (!body_holds(PROGRESS_LEN))
        return;
    tVpiVciScanArea& s = scan();
    const uint8_t* in = msg_body(pTestCtrlMsg);
    uint16_t vpi = uint16_t(get_be32(in + PROGRESS_VPI));
    uint16_t vci = uint16_t(get_be32(in + PROGRESS_VCI));
    bool f4 = is_f4_vci(get_be32(in + PROGRESS_VCI));
    if (get_be32(in + PROGRESS_STATUS) == PROGRESS_SENT) {
        pTestCtrlData->result_code = RESULT_VPI_VCI_SCANNING_TIMEOUT;
        if (!s.sent_reported) {
            if (f4)
                send_vpi_msg(MSG_VP_SCAN_SENT, vpi);
            else
                send_vpi_vci_msg(MSG_VC_SCAN_SENT, vpi, vci);
            s.sent_reported = 1;
        }
        return;
    }
    if (f4)
        s.f4_reply_seen = 1;
    else
        s.f5_reply_seen = 1;
    if (!s.reply_reported) {
        if (f4)
            send_vpi_msg(MSG_VP_SCAN_REPLY, vpi);
        else
            send_vpi_vci_msg(MSG_VC_SCAN_REPLY, vpi, vci);
        s.reply_reported = 1;
    }
}

} // namespace

// A range whose first value lies above its last, a time-out of 0 (cannot
// be timed) or steps of 0 cells (a step that runs until stopped) would
// never make a scan: such a test is refused at its start.
void start_vpi_vci_scanning_test()
{
    test_ctrl_data* data = pTestCtrlData;
    const uint8_t* par = data->parameters;
    tVpiVciScanArea& s = data->family.scan;
    s = {};
    s.first_vpi = par[PAR_SCAN_FIRST_VPI];
    s.last_vpi = par[PAR_SCAN_LAST_VPI];
    s.first_vci = get_le16(par + PAR_SCAN_FIRST_VCI);
    s.last_vci = get_le16(par + PAR_SCAN_LAST_VCI);
    s.cell_timeout_ms = get_le16(par + PAR_SCAN_TIMEOUT);
    s.cells = get_le32(par + PAR_SCAN_CELLS);
    data->result_code = RESULT_NO_VPI_VCI_SCANNING_ERROR;
    data->state = VPI_VCI_SCANNING;
    if (s.first_vpi > s.last_vpi || s.first_vci > s.last_vci || s.cell_timeout_ms == 0 || s.cells == 0) {
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                     TEST_CTRL_SRC " %s(): VPI %u to %u, VCI %u to %u, time-out %u ms, %u cells refused", __func__,
                     s.first_vpi, s.last_vpi, s.first_vci, s.last_vci, s.cell_timeout_ms, s.cells);
        finish_scan(RESULT_WRONG_TEST);
        return;
    }
    s.phase = SCAN_F4_PROBE;
    s.vpi = s.first_vpi;
    s.vci = s.first_vci;
    s.vci_range_done = 1;
    send_msg_vpi_vci_scan_request();
}

void state_vpi_vci_scanning()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_ATM_PING_PROGRESS:
        vpi_vci_scanning_progress_rcvd();
        break;
    case MSG_ATM_PING_RESULT:
        vpi_vci_scanning_end_rcvd();
        break;
    case MSG_TEST_STOP:
        atm_loopback_stop_rcvd();
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-stop"))
            atm_loopback_stop_rcvd();
        break;
    case MSG_TIMER_EXPIRED:
        if (is_test_timer_msg())
            finish_scan(RESULT_KORVA_STOP);
        break;
    default:
        break;
    }
}
