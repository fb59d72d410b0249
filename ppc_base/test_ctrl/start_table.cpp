// The start table shared by all records, and the start of a test from 9 or
// 129 in an idle record.
#include "test_ctrl_records.h"
#include "test_ctrl_states.h"

#include "error_report.h"
#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"
#include "state_table.h"

#include <algorithm>
#include <cstring>

namespace {

void start_no_test() {}

void start_retired_test() { finish_test(RESULT_WRONG_TEST); }

// Takes the start message into the record. A body shorter than the start
// layout reads as zeros beyond its end; a test is started only when the
// body holds the fields its type reads (start_or_refuse).
uint8_t take_start_msg()
{
    test_ctrl_data* data = pTestCtrlData;
    uint8_t body[TEST_START_BODY_LEN] = {};
    memcpy(body, msg_body(pTestCtrlMsg), std::min<size_t>(msg_body_len(pTestCtrlMsg), sizeof body));
    data->ok = 0;
    data->test_type = body[0];
    memcpy(data->parameters, body + 1, TEST_PARAMETERS_LEN);
    data->program_ended = 1;
    data->program_pid = 0;
    data->exit_info_valid = 0;
    data->result_counted = 0;
    return body[0];
}

// common_ctrl counts the tests that run; a start that does nothing is not
// passed on, as no result would ever follow it.
bool counted_start(uint8_t type) { return type >= NOF_TEST_TYPES || a1fnTestStart[type].starts_test; }

// A start whose body ends before the fields its type reads would run the
// test on zeros in place of the fields it lacks (a ping to 0.0.0.0
// without end). A start that does nothing (an empty body reads as type 0)
// is never refused: common_ctrl has not counted it.
bool start_body_complete(uint8_t type)
{
    size_t needed = 1 + size_t(a1fnTestStart[type].parameters_len);
    if (!a1fnTestStart[type].starts_test || msg_body_len(pTestCtrlMsg) >= needed)
        return true;
    error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE,
                 TEST_CTRL_SRC " %s(): start of test type %u with %zu of %zu body bytes refused", __func__, type,
                 msg_body_len(pTestCtrlMsg), needed);
    return false;
}

bool start_accepted(uint8_t type) { return type < NOF_TEST_TYPES && start_body_complete(type); }

void start_or_refuse(uint8_t type, bool accepted)
{
    if (accepted)
        a1fnTestStart[type].start();
    else
        finish_test(RESULT_WRONG_TEST);
}

} // namespace

// The parameter lengths reach the end of the last field a type reads; a
// channel scan reads its list as far as its count says and refuses the
// channels that a short body leaves empty.
constexpr tStateRow<tTestType, tTestStartRow> test_starts[] = {
    {TEST_NONE_0, {start_no_test, 0, 0}}, // start_no_test_0
    {TEST_NONE_1, {start_no_test, 0, 0}}, // start_no_test_1
    {TEST_PING, {start_ping_test, 1, 60}},
    {TEST_TRACEROUTE, {start_traceroute_test, 1, 57}},
    {TEST_DOWNLOAD_4, {start_up_download_test, 1, 216}},
    {TEST_ATM_PING, {start_atm_ping_test, 1, 10}},
    {TEST_VPI_VCI_SCAN, {start_vpi_vci_scanning_test, 1, 12}},
    {TEST_HOLD, {start_hold_test, 1, 0}},
    {TEST_DOWNLOAD_8, {start_up_download_test, 1, 216}},
    {TEST_FTP_SERVER, {start_ftp_server_test, 1, 0}},
    {TEST_ATM_BERT, {start_atm_bert_test, 1, 12}},
    {TEST_VOIP_CALL, {start_voip_call_test, 1, 51}},
    {TEST_VOIP_WAIT, {start_voip_wait_test, 1, 0}},
    {TEST_HTTP_DOWNLOAD, {start_up_download_test, 1, 216}},
    {TEST_FTP_UPLOAD, {start_up_download_test, 1, 216}},
    {TEST_FTP_DOWNLOAD, {start_up_download_test, 1, 216}},
    {TEST_IP_TV, {start_ip_tv_test, 1, 158}},
    {TEST_IP_TV_SCAN, {start_ip_tv_scan_test, 1, 3}},
    {TEST_MDI, {start_mdi_test, 1, 10}},
    {TEST_RETIRED_19, {start_retired_test, 1, 0}},
    {TEST_NONE_20, {start_no_test, 0, 0}}, // start_no_test_20
    {TEST_NONE_21, {start_no_test, 0, 0}}, // start_no_test_21
    {TEST_DMT_LINE_QUALIFICATION, {start_dmt_line_qualification_test, 1, 0}},
};

constexpr std::array<tTestStartRow, NOF_TEST_TYPES> a1fnTestStart = state_table<NOF_TEST_TYPES>(test_starts);

void start_test_from_msg()
{
    uint8_t type = take_start_msg();
    if (counted_start(type))
        send_msg_copy(COMMON_CTRL, pTestCtrlMsg);
    start_or_refuse(type, start_accepted(type));
}

// The accepted 129 goes back to the controller unchanged; the starter reads
// its parameters from the record.
void start_ext_test_from_msg()
{
    uint8_t type = take_start_msg();
    if (type < NOF_TEST_TYPES && ext_start_refused_for_voip_test())
        return;
    if (counted_start(type))
        send_msg_copy(COMMON_CTRL, pTestCtrlMsg);
    bool accepted = start_accepted(type);
    if (accepted)
        forward_test_ctrl_msg(DRV_COMM);
    start_or_refuse(type, accepted);
}
