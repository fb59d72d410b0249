// The worker of a build without libpcap: every capture fails its set-up,
// reported as a worker that cannot open its interface.
#include "capture_worker.h"

#include "capture_context.h"
#include "error_report.h"
#include "processes.h"

#include <cstring>

int iatd_capture(uint8_t line_mode_id, uint8_t test_id, const uint8_t* body)
{
    tCaptureWorkerPart& w = pGlobal->worker;
    // Clearing the part first drops whatever an earlier capture left in this context.
    w = {};
    w.line_mode_id = line_mode_id;
    w.test_id = test_id;
    w.stats.window_packets = -1;
    char iface[CAP_IFACE_LEN] = {};
    // Copying one byte less than the zeroed buffer holds keeps the name terminated even when the
    // request's field is full.
    memcpy(iface, body + CAP_REQ_IFACE, CAP_IFACE_LEN - 1);
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, 1, "<!> Unable to open the adapter %s. msg: %s \n",
                 iface, "no libpcap in this build");
    return 0;
}

void tcpdump_worker(const tMsg* request)
{
    const uint8_t* body = msg_body(request);
    // Must come before iatd_capture, which writes its state through pGlobal.
    pGlobal = &tGlobal[body[CAP_REQ_CONTEXT]][msg_tctrl(request)[1]];
    // The result is ignored because this build's version returns 0 on every path.
    iatd_capture(msg_tctrl(request)[1], msg_tctrl(request)[2], body);
    error_report(REPORT_SYSLOG | REPORT_ONLINE | REPORT_STDERR, 1, "<!>Failure: iatd_capture()[%s]\n", "");
    tMsg* msg = create_capture_status(*pGlobal, CAPTURE_FAILED);
    snd_msg_np(TCPDUMP, &msg, 1);
    // The function is declared noreturn, so it has to finish here.
    end_process(WORKER_EXIT_FAILED);
}
