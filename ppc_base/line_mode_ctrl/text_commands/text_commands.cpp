// The text commands (41) whose word 1 begins with "LC-": word 2 names the
// record; the operator's activation and deactivation of the line mode and
// of its VoIP line are the dispatcher's own, every other command goes to
// the record's main machine.
#include "records/lmc_records.h"
#include "records/lmc_reports.h"
#include "states/lmc_states.h"
#include "text_commands/lmc_text.h"
#include "xdsl/lmc_xdsl.h"

#include "helpers.h"
#include "msg_types.h"
#include "text_command.h"
#include "voip/voip_line.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t LINE_ID_WORD = 2;

// A deactivation while the record's teardown runs is that teardown's.
bool teardown_runs(const line_mode_data* lm)
{
    return lm->state != LM_IDLE && lm->state != LM_LINE_UP && !lm->activating;
}

void line_deactivate_rcvd()
{
    if (teardown_runs(pLineMode))
        return;
    lmc_cancel_activation_after_bridge();
    lmc_stop_counter_timer();
    lmc_send_if_statistics();
    lmc_teardown_next();
}

} // namespace

std::string lmc_text_word(int k)
{
    char buf[TEXT_CMD_WORD_SLOT];
    const char* word = text_command_word(pLmcMsg, k, buf);
    return word == nullptr ? std::string() : std::string(word);
}

bool lmc_is_text_command(const char* command)
{
    return msg_type(pLmcMsg) == MSG_TEXT_COMMAND && lmc_text_word(1) == command;
}

uint32_t lmc_text_word_number(int k) { return uint32_t(strtoul(lmc_text_word(k).c_str(), nullptr, 10)); }

void lmc_text_word_addr(int k, uint8_t* addr) { ip_addr_str_to_numb(addr, lmc_text_word(k).c_str()); }

void lmc_text_command_rcvd()
{
    // An id that does not fit the byte names no record, rather than the
    // record of its low byte.
    std::string id = lmc_text_word(LINE_ID_WORD);
    int line_mode_id = atoi(id.c_str());
    if (id.empty() || line_mode_id < 0 || line_mode_id > UINT8_MAX || !lmc_select_line_mode(uint8_t(line_mode_id)))
        return;
    std::string command = lmc_text_word(1);
    if (command == "LC-line-activate")
        lmc_test_line_activate();
    else if (command == "LC-line-deactivate")
        line_deactivate_rcvd();
    else if (command == "LC-voip-line-activate")
        lmc_test_voip_line_activate();
    else if (command == "LC-voip-line-deactivate")
        lmc_voip_teardown_next();
    else
        lmc_line_mode_dispatch();
}
