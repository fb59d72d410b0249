// The programs of the VoIP line under a supervisor. Their reports carry the
// record's tCtrl with routing class 4, so that they reach the VoIP machine.
#include "lmc_programs.h"
#include "lmc_records.h"
#include "lmc_timers.h"
#include "voip_line.h"

#include "msg_types.h"
#include "processes.h"
#include "supervisor.h"

#include <csignal>
#include <cstring>

namespace {

constexpr uint32_t DRIVER_S = 25;
constexpr uint32_t STUN_S = 8;
constexpr uint32_t STOP_S = 10;
constexpr uint32_t REGISTRATION_S = 30;
constexpr uint32_t PROGRAM_STOP_GRACE_S = 2;

struct tVoipProgram {
    const char* ctrl_function;
    const char* supervisor_function;
    const char* program_function;
    uint16_t started_type;
    uint16_t ended_type;
};

const tVoipProgram ins_vinetic_program = {"start_ins_vinetic_ctrl_process", "ins_vinetic_ctrl_process",
                                          "ins_vinetic_ctrl_process", MSG_INS_VINETIC_STARTED, MSG_INS_VINETIC_ENDED};
const tVoipProgram rm_vinetic_program = {"start_rm_vinetic_ctrl_process", "rm_vinetic_ctrl_process",
                                         "rm_vinetic_ctrl_process", MSG_RM_VINETIC_STARTED, MSG_RM_VINETIC_ENDED};
const tVoipProgram stun_client_program = {"start_stun_client_ctrl_process", "stun_client_ctrl_process",
                                          "start_stun_client_process", MSG_STUN_CLIENT_STARTED, MSG_STUN_CLIENT_ENDED};
const tVoipProgram voip_line_program = {"start_voip_line_ctrl_process", "voip_line_ctrl_process",
                                        "start_voip_line_process", MSG_VOIP_LINE_STARTED, MSG_VOIP_LINE_ENDED};

void start_voip_program(const tVoipProgram& program, tProgramIds* ids, const std::vector<std::string>& argv)
{
    tSupervision supervision{};
    supervision.source = LMC_SRC;
    supervision.ctrl_function = program.ctrl_function;
    supervision.supervisor_function = program.supervisor_function;
    supervision.program_function = program.program_function;
    supervision.owner = LINE_MODE_CTRL;
    memcpy(supervision.ctrl, pLineMode->address, sizeof supervision.ctrl);
    supervision.ctrl[0] = MSG_TYPE_ID_VOIP_LINE;
    supervision.started.type = program.started_type;
    supervision.ended.type = program.ended_type;
    supervision.stop_grace_s = PROGRAM_STOP_GRACE_S;
    ids->program = 0;
    ids->supervisor = start_supervised_program(supervision, argv);
}

std::string line_mode_id_text() { return std::to_string(line_mode_id_of(pLineMode)); }
std::string test_id_text() { return std::to_string(pLineMode->address[2]); }

} // namespace

void lmc_start_ins_vinetic()
{
    start_voip_program(ins_vinetic_program, &pLineMode->voip.ins_voip, {"ins.voip"});
    lmc_start_voip_timer(VT_DRIVER, DRIVER_S);
    pLineMode->voip.state = VOIP_DRIVER_LOADING;
}

void lmc_start_rm_vinetic()
{
    start_voip_program(rm_vinetic_program, &pLineMode->voip.rm_voip, {"rm.voip"});
    lmc_start_voip_timer(VT_DRIVER, DRIVER_S);
    pLineMode->voip.state = VOIP_DRIVER_UNLOADING;
}

void lmc_start_stun_client()
{
    start_voip_program(stun_client_program, &pLineMode->voip.natprobe,
                       {"natprobe", "-X", line_mode_id_text(), "-Y", test_id_text(),
                        voip_activate_text(VA_STUN_SERVER, VA_HOST_LEN)});
    lmc_start_voip_timer(VT_STUN, STUN_S);
    pLineMode->voip.state = VOIP_STUN_RUNNING;
}

void lmc_stop_stun_client()
{
    tVoipLine& voip = pLineMode->voip;
    lmc_stop_voip_timer();
    if (voip.natprobe.program != 0) {
        lmc_signal_program(voip.natprobe, SIGKILL);
        lmc_start_voip_timer(VT_STOP, STOP_S);
    }
    voip.state = VOIP_STUN_STOPPING;
}

void lmc_start_voip_line()
{
    start_voip_program(voip_line_program, &pLineMode->voip.asterisk,
                       {"asterisk", "-c", "-X", line_mode_id_text(), "-Y", test_id_text(), "-p"});
    lmc_start_voip_timer(VT_REGISTRATION, REGISTRATION_S);
    pLineMode->voip.state = VOIP_SIP_STARTING;
}
