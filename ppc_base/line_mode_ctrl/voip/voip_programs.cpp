// The programs of the VoIP line under a supervisor, one row each. Their
// reports carry the record's tCtrl with routing class 4, so that they reach
// the VoIP machine.
#include "programs/line_programs.h"
#include "programs/lmc_programs.h"
#include "records/lmc_records.h"
#include "records/lmc_timers.h"
#include "voip/voip_line.h"

#include "msg_types.h"
#include "processes.h"
#include "result_codes.h"

#include <csignal>

namespace {

// Seconds allowed before a step's timer runs out. Both driver steps share DRIVER_S, while the STUN
// client and asterisk have separate limits for starting and stopping.
constexpr uint32_t DRIVER_S = 25;
constexpr uint32_t STUN_S = 8;
constexpr uint32_t STOP_S = 10;
constexpr uint32_t REGISTRATION_S = 30;
constexpr uint32_t SIP_STOP_S = 25;

// The three names identify the start function, the supervisor and the program. The two message
// types are the supervisor's start and end reports, which differ per program so that one program's
// end is not taken for another's.
const tLineProgram ins_vinetic_program = {"start_ins_vinetic_ctrl_process", "ins_vinetic_ctrl_process",
                                          "ins_vinetic_ctrl_process", MSG_INS_VINETIC_STARTED, MSG_INS_VINETIC_ENDED,
                                          MSG_TYPE_ID_VOIP_LINE, 0, 0, 0};
const tLineProgram rm_vinetic_program = {"start_rm_vinetic_ctrl_process", "rm_vinetic_ctrl_process",
                                         "rm_vinetic_ctrl_process", MSG_RM_VINETIC_STARTED, MSG_RM_VINETIC_ENDED,
                                         MSG_TYPE_ID_VOIP_LINE, 0, 0, 0};
const tLineProgram stun_client_program = {"start_stun_client_ctrl_process", "stun_client_ctrl_process",
                                          "start_stun_client_process", MSG_STUN_CLIENT_STARTED, MSG_STUN_CLIENT_ENDED,
                                          MSG_TYPE_ID_VOIP_LINE, 0, 0, 0};
const tLineProgram voip_line_program = {"start_voip_line_ctrl_process", "voip_line_ctrl_process",
                                        "start_voip_line_process", MSG_VOIP_LINE_STARTED, MSG_VOIP_LINE_ENDED,
                                        MSG_TYPE_ID_VOIP_LINE, 0, 0, 0};

// asterisk owns the VoIP process slot while it runs.
void asterisk_gone() { close_snd_msg_queue_np(EXT_VOIP_PROCESS); }

// Both texts are built from the record pLineMode points to at the call, so it must be set before a
// start. They are decimal: a test id of 7 becomes "7".
std::string line_mode_id_text() { return std::to_string(line_mode_id_of(pLineMode)); }
std::string test_id_text() { return std::to_string(pLineMode->address[2]); }

} // namespace

// The ids lambda reads pLineMode when called, not when the table is built, so one constant step
// serves whichever record is current. Its argument is unused, as each VoIP program has a single
// slot in the record. This step names no stopping state or stop signal, because the script is
// waited for and not stopped.
const tProgramStep ins_vinetic_step = {
    .program = &ins_vinetic_program,
    .ids = [](uint8_t) { return &pLineMode->voip.ins_voip; },
    .voip = 1,
    .starting_state = VOIP_DRIVER_LOADING,
    .timer_kind = VT_DRIVER,
    .timer_s = DRIVER_S,
    .fail_cause = RESULT_INS_VINETIC_START_ERROR,
    .loads_driver = 1,
    .timeout_cause = RESULT_INS_VINETIC_TIMEOUT,
    .timeout_text = "Can't start vinetic driver!",
};

// Counterpart of the loading step with the same timer and limit, but with loads_driver 0 and its
// own causes, so that a failed unload is reported apart from a failed load.
const tProgramStep rm_vinetic_step = {
    .program = &rm_vinetic_program,
    .ids = [](uint8_t) { return &pLineMode->voip.rm_voip; },
    .voip = 1,
    .starting_state = VOIP_DRIVER_UNLOADING,
    .timer_kind = VT_DRIVER,
    .timer_s = DRIVER_S,
    .fail_cause = RESULT_RM_VINETIC_START_ERROR,
    .loads_driver = 0,
    .timeout_cause = RESULT_RM_VINETIC_TIMEOUT,
    .timeout_text = "Can't stop vinetic driver!",
};

// SIGKILL cannot be caught, so the client ends without any cleanup of its own. The stop has its
// own timer kind and limit, 10 s against 8 s for the run.
const tProgramStep stun_client_step = {
    .program = &stun_client_program,
    .ids = [](uint8_t) { return &pLineMode->voip.natprobe; },
    .voip = 1,
    .starting_state = VOIP_STUN_RUNNING,
    .timer_kind = VT_STUN,
    .timer_s = STUN_S,
    .stopping_state = VOIP_STUN_STOPPING,
    .stop_signal = SIGKILL,
    .stop_timer_kind = VT_STOP,
    .stop_timer_s = STOP_S,
    .timeout_cause = RESULT_PROGRAM_NOT_STARTED,
    .timeout_text = "Can't stop stun client!",
};

// SIGTERM lets asterisk shut down by itself, hence the longer stop limit of 25 s. The gone hook
// closes the queue of the process slot, which only this program of the four holds.
const tProgramStep voip_line_step = {
    .program = &voip_line_program,
    .ids = [](uint8_t) { return &pLineMode->voip.asterisk; },
    .voip = 1,
    .starting_state = VOIP_SIP_STARTING,
    .timer_kind = VT_REGISTRATION,
    .timer_s = REGISTRATION_S,
    .stopping_state = VOIP_SIP_STOPPING,
    .stop_signal = SIGTERM,
    .stop_timer_kind = VT_DRIVER,
    .stop_timer_s = SIP_STOP_S,
    .gone = asterisk_gone,
    .timeout_cause = RESULT_PROGRAM_NOT_STARTED,
    .timeout_text = "Can't stop voip line!",
};

void lmc_start_ins_vinetic() { lmc_start_program_step(ins_vinetic_step, {"ins.voip"}); }

void lmc_start_rm_vinetic() { lmc_start_program_step(rm_vinetic_step, {"rm.voip"}); }

void lmc_start_stun_client()
{
    // The STUN server's text comes from the stored activation, so that must be in place before
    // this call.
    lmc_start_program_step(stun_client_step, {"natprobe", "-X", line_mode_id_text(), "-Y", test_id_text(),
                                               voip_activate_text(VA_STUN_SERVER, VA_HOST_LEN)});
}

// natprobe's stop runs on a timer only once its pid is known; a start
// reported later is stopped then.
void lmc_stop_stun_client()
{
    // The timer goes first in both branches, so the limit set for the run cannot expire during the
    // stop.
    lmc_stop_voip_timer();
    if (pLineMode->voip.natprobe.program != 0)
        lmc_stop_program_step(stun_client_step);
    else
        pLineMode->voip.state = stun_client_step.stopping_state;
}

void lmc_start_voip_line()
{
    // Unlike natprobe, asterisk gets no server argument here, only the record and test ids.
    lmc_start_program_step(voip_line_step,
                           {"asterisk", "-c", "-X", line_mode_id_text(), "-Y", test_id_text(), "-p"});
}
