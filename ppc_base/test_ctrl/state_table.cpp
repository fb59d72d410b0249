// The state table shared by all records, and the idle state.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"

#include "msg_types.h"
#include "result_codes.h"
#include "state_table.h"

// Pairs each record state with the handler that takes a message in that state, and decides what a
// record with no test running does with one. Handlers have no arguments: they work on pTestCtrlMsg
// and pTestCtrlData, so both must be set before the call.
constexpr tStateRow<tTestState, void (*)()> test_states[] = {
    {TEST_IDLE, state_test_idle},
    {PING_RUNNING, state_ping_running},
    {PING_ENDING, state_ping_ending},
    {PING_KILLING, state_ping_killing},
    {TRACEROUTE_RUNNING, state_traceroute_running},
    {TRACEROUTE_ENDING, state_traceroute_ending},
    {TRACEROUTE_KILLING, state_traceroute_killing},
    {UP_DOWNLOAD_RUNNING, state_up_download_running},
    {UP_DOWNLOAD_ENDING, state_up_download_ending},
    {UP_DOWNLOAD_KILLING, state_up_download_killing},
    {ATM_PING_RUNNING, state_atm_ping_running},
    {VPI_VCI_SCANNING, state_vpi_vci_scanning},
    {HOLD_TEST_RUNNING, state_hold_test_running},
    {FTP_SERVER_RUNNING, state_ftp_server_running},
    {FTP_SERVER_KILLING, state_ftp_server_killing},
    {ATM_BERT_RUNNING, state_atm_bert_running},
    {VOIP_WAIT, state_voip_wait},
    {VOIP_CALL, state_voip_call},
    {VOIP_PREPARE, state_voip_prepare},
    {IP_TV_RUNNING, state_ip_tv_running},
    {IP_TV_ENDING, state_ip_tv_ending},
    {IP_TV_KILLING, state_ip_tv_killing},
    {IP_TV_SCAN_RUNNING, state_ip_tv_scan_running},
    {IP_TV_SCAN_ENDING, state_ip_tv_scan_ending},
    {IP_TV_SCAN_KILLING, state_ip_tv_scan_killing},
    {MDI_RUNNING, state_mdi_running},
    {DMT_RUNNING, state_dmt_running},
    {DMT_KILLING, state_dmt_killing},
};

// Indexed by the record's state: DMT_KILLING, 27, picks the last of 28 entries.
constexpr std::array<void (*)(), NOF_TEST_STATES> a1fnTestState = state_table<NOF_TEST_STATES>(test_states);

void state_test_idle()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_START:
        // A refused start, such as type 30, ends in finish_test, which deletes the record and
        // leaves pTestCtrlData null; nothing after this call may use it.
        start_test_from_msg();
        break;
    case MSG_TEST_START_EXT:
        start_ext_test_from_msg();
        break;
    case MSG_TEST_STOP:
        // A type 0 start leaves its record idle, so a stop can still arrive here.
        send_msg_test_stop_refused(RESULT_TEST_ID_ERROR);
        break;
    case MSG_TEXT_COMMAND:
        // Checked again because creates_record() is skipped when the record already exists.
        if (is_text_command("TC-test-start"))
            msg_text_test_start_rcvd();
        break;
    default:
        break;
    }
}
