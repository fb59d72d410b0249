// The state table shared by all records, and the idle state.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"
#include "test_ctrl_text.h"

#include "msg_types.h"
#include "result_codes.h"

void (*const a1fnTestState[NOF_TEST_STATES])() = {
    state_test_idle,          // TEST_IDLE
    state_ping_running,       // PING_RUNNING
    state_ping_ending,        // PING_ENDING
    state_ping_killing,       // PING_KILLING
    state_traceroute_running, // TRACEROUTE_RUNNING
    state_traceroute_ending,  // TRACEROUTE_ENDING
    state_traceroute_killing, // TRACEROUTE_KILLING
    state_up_download_running, // UP_DOWNLOAD_RUNNING
    state_up_download_ending,  // UP_DOWNLOAD_ENDING
    state_up_download_killing, // UP_DOWNLOAD_KILLING
    state_atm_ping_running,   // ATM_PING_RUNNING
    state_vpi_vci_scanning,   // VPI_VCI_SCANNING
    state_hold_test_running,  // HOLD_TEST_RUNNING
    state_ftp_server_running, // FTP_SERVER_RUNNING
    state_ftp_server_killing, // FTP_SERVER_KILLING
    state_atm_bert_running,   // ATM_BERT_RUNNING
    state_voip_wait,          // VOIP_WAIT
    state_voip_call,          // VOIP_CALL
    state_voip_prepare,       // VOIP_PREPARE
    state_ip_tv_running,      // IP_TV_RUNNING
    state_ip_tv_ending,       // IP_TV_ENDING
    state_ip_tv_killing,      // IP_TV_KILLING
    state_ip_tv_scan_running, // IP_TV_SCAN_RUNNING
    state_ip_tv_scan_ending,  // IP_TV_SCAN_ENDING
    state_ip_tv_scan_killing, // IP_TV_SCAN_KILLING
    state_mdi_running,        // MDI_RUNNING
    state_dmt_running,        // DMT_RUNNING
    state_dmt_killing,        // DMT_KILLING
};

void state_test_idle()
{
    switch (msg_type(pTestCtrlMsg)) {
    case MSG_TEST_START:
        start_test_from_msg();
        break;
    case MSG_TEST_START_EXT:
        start_ext_test_from_msg();
        break;
    case MSG_TEST_STOP:
        send_msg_test_stop_refused(RESULT_TEST_ID_ERROR);
        break;
    case MSG_TEXT_COMMAND:
        if (is_text_command("TC-test-start"))
            msg_text_test_start_rcvd();
        break;
    default:
        break;
    }
}
