// The network programs of a line mode under their supervisors: their start
// and stop, their started and ended messages, and their command lines.
#pragma once

#include "records/lmc_records.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Program modes of ipmasq and wan_ip_alias, phases of init_if.
enum : uint8_t {
    MODE_START = 0,
    MODE_STOP = 1,
    PHASE_PRE_UP = 0,
    PHASE_UP_MAC = 1,
    PHASE_UP = 2,
    PHASE_DOWN = 3,
};

// Supervised programs.
void lmc_start_br2684(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps);
void lmc_stop_br2684(uint8_t pvc);
void lmc_start_atmarpd();
void lmc_stop_atmarpd();
void lmc_run_init_if(uint32_t phase);
void lmc_run_ipmasq(uint32_t mode);
void lmc_run_wan_ip_alias(uint32_t mode);
void lmc_run_renew_gw();
void lmc_take_back_late_ipmasq_start();
void lmc_start_dhcpc();
void lmc_stop_dhcpc();
void lmc_write_udhcpd_conf();
void lmc_stop_dhcpd();
void lmc_start_pppd();
void lmc_start_pptp();
void lmc_stop_pppd();
void lmc_start_clear_stat();
void lmc_write_dnsproxy_conf();
void lmc_stop_dnsproxy();
void lmc_igmpproxy_delay();
void start_igmpproxy_ctrl_process();
void lmc_stop_igmpproxy();
void lmc_ipmasq_result(uint32_t mode, uint32_t status);

// The started and ended messages of the programs: the pid of a started
// message is taken only when it is the child of that program's supervisor;
// an ended message counts only when its supervisor has ended with it.
bool lmc_program_started(tProgramIds* ids, size_t pid_offset);
bool lmc_program_ended(tProgramIds* ids);
void lmc_started_while_stopping(tProgramIds* ids, size_t pid_offset, int sig);
void lmc_signal_program(const tProgramIds& ids, int sig);
// A program that outlived the wait for its stop or end is killed and its
// supervisor reaped, its ids cleared: left running, it would overlap the
// record's next line.
void lmc_end_program(tProgramIds* ids);
bool lmc_program_runs(const tProgramIds& ids);
uint32_t lmc_ended_status(size_t offset);
bool exited_normally(uint32_t status);
uint8_t exit_code_of(uint32_t status);

// Argument vectors (program_args.cpp).
std::vector<std::string> br2684_argv(uint8_t pvc, uint8_t vpi, uint16_t vci, uint8_t encaps);
std::vector<std::string> init_if_argv(uint32_t phase);
std::vector<std::string> ipmasq_argv(uint32_t mode);
std::vector<std::string> wan_ip_alias_argv(uint32_t mode);
std::vector<std::string> renew_gw_argv();
std::vector<std::string> udhcpc_argv();
std::vector<std::string> pppd_argv();
std::vector<std::string> pptp_argv();
// A DHCP client option text of the extended configuration.
std::string dhcp_option_text(uint16_t offset);
