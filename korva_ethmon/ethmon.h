// korva_ethmon: captures one RTP stream on the interface that carries the
// call's destination address and hands every frame to the VoIP module, which
// reports each second to test_ctrl. It takes no process slot and creates no
// queue: it only sends. Test control ends it with SIGTERM.
#pragma once

#include "ethmon_params.h"

#include <atomic>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <pcap/pcap.h>
#include <pthread.h>
#include <sys/types.h>

enum eEthmonState : int {
    ETHMON_INITIALIZE = 0,               // signals, MAC address
    ETHMON_RECV_MSG_FROM_ABOVE_INIT = 1, // nothing to do: the program only sends
    ETHMON_RECV_PACKET_INIT = 2,         // the capture thread and its filter
    ETHMON_MODULE_INIT = 3,              // the VoIP module
    ETHMON_RUNNING = 4,                  // waits for the signal that ends it
    NOF_ETHMON_STATES = 5,
};

constexpr size_t ETHMON_IF_NAME_LEN = 32;
constexpr size_t ETHMON_ADDR_TEXT_LEN = 16;

struct tEthmonProgram {
    tEthmonParams params;
    char acIfName[ETHMON_IF_NAME_LEN];
    char acAddrText[ETHMON_ADDR_TEXT_LEN]; // the -a address, once it parsed as IPv4
    uint8_t a1bMac[6];
    eEthmonState eEthmonCurrentState;
    pid_t pid;
    double start_time;
    // capture
    pthread_t capture_thread; // 0 when none
    pcap_t* capture;          // none when closed
    pthread_mutex_t capture_guard = PTHREAD_MUTEX_INITIALIZER; // the handle against a stop while the thread sets up
    uint8_t capture_stopping;
    std::atomic<uint8_t> capture_ready;
    std::atomic<uint8_t> capture_ended;
    // ending: the signal handler only records the signal and wakes the main flow
    volatile sig_atomic_t exit_signal;
    int wake_pipe[2] = {-1, -1};
};

extern tEthmonProgram ethmon;

int ethmon_cmdline_eval_parameters(int argc, char** argv);
void ethmon_cmdline_print_usage();
int ethmon_get_if_by_ip(const char* addr_text, char* if_name, size_t size);
int ethmon_get_hw_address(const char* if_name, uint8_t* mac);
void* ethmon_thread_receive(void*);
void ethmon_dispatch_packet(u_char* user, const pcap_pkthdr* header, const u_char* frame);
void ethmon_stop_receive();
void ethmon_handler_exit(int sig);
double ethmon_gettime_dbl();

// Waits up to the time for the signal that ends the program; true once it
// has come.
bool ethmon_wait_for_exit(int timeout_ms);
// Runs the start-up states and then waits in ETHMON_RUNNING; 0 when a
// signal ended the run, non-zero when a state failed.
int ethmon_run_states();
// Stops the capture and the module and prints the exit texts.
void ethmon_terminate();
