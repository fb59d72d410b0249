/*
 * Carries frames between the controller's device and the task queues in one endless loop. A frame
 * read from the device is checked, converted to a message, shown to the display-image watch and
 * then either consumed as a DPRAM command or sent to the task of its routing class. A message from
 * the own queue gets a little-endian head and is written as one frame. Both directions share the
 * descriptor, so init_drv_comm has to run before drv_comm. The watch keeps its state between
 * frames and queues a completion message when an image's last segment passes.
 */
#include "c161_comm.h"

#include "board_path.h"
#include "busrelay_ioctl.h"
#include "byte_order.h"
#include "error_report.h"
#include "msg_types.h"
#include "processes.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

// Has to stay a string literal macro: drv_comm_msg joins it to its format string at compile time.
#define C161_SRC "../ppc_base/source/c161_comm"

namespace c161_comm {
int fd = -1;
} // namespace c161_comm

using c161_comm::fd;

namespace {

constexpr uint16_t REPORT_LOG_STDERR = REPORT_SYSLOG | REPORT_STDERR;

// Routing classes above the table go to common_ctrl.
const uint32_t a1eMsgTypeID2DestinationProcessId[NOF_MSG_TYPE_IDS] = {
    COMMON_CTRL,    // MSG_TYPE_ID_COMMON
    LINE_MODE_CTRL, // MSG_TYPE_ID_LINE_MODE
    TEST_CTRL,      // MSG_TYPE_ID_TEST
    XDSL_CTRL,      // MSG_TYPE_ID_XDSL
    LINE_MODE_CTRL, // MSG_TYPE_ID_VOIP_LINE
    LINE_MODE_CTRL, // MSG_TYPE_ID_5
    LINE_MODE_CTRL, // MSG_TYPE_ID_OAM_LOOPBACK
    LINE_MODE_CTRL, // MSG_TYPE_ID_7
    LINE_MODE_CTRL, // MSG_TYPE_ID_REMOTE_DISPLAY
};

} // namespace

uint32_t destination_of_routing_class(uint8_t routing_class)
{
    return routing_class < NOF_MSG_TYPE_IDS ? a1eMsgTypeID2DestinationProcessId[routing_class] : COMMON_CTRL;
}

namespace {

// Results of the wait on the own queue and the device.
enum : int {
    SOURCE_DEVICE = 0,
    SOURCE_QUEUE = 1,
};

// Commands of message 221.
enum : uint8_t {
    DPRAM_CMD_ECHO_AND_ENABLE = 0, // echo the frame, then request 1
    DPRAM_CMD_DISABLE = 2,         // request 0
};
constexpr uint8_t DPRAM_ECHO_MARK = 1;

constexpr int BUSY_RETRY_MS = 250;

// The display-image transfer watch: the open transfer (-1 = none) and what
// its start frame left for the completion message 209.
constexpr size_t DISPLAY_START_KEPT = 15;
constexpr size_t DISPLAY_SEGMENT_HEAD = 4;
constexpr uint16_t DISPLAY_SEGMENT_BYTES = 256;
// The transfer number is an int although it arrives as a byte, so that -1 can never equal a
// received number.
struct tDisplayWatch {
    int transfer = -1;
    uint8_t start_body[DISPLAY_START_KEPT] = {};
    uint8_t tctrl[MSG_CTRL_LEN] = {};
};
tDisplayWatch display_watch;

void drv_comm_sigterm(int)
{
    // A second SIGTERM is ignored while the process ends. _exit runs no exit handlers and flushes
    // no stdio buffers, which is why the printf calls in this program part are each followed by
    // fflush.
    signal(SIGTERM, SIG_IGN);
    _exit(0);
}

void sleep_ms(int ms)
{
    timespec delay{ms / 1000, long(ms % 1000) * 1000000L};
    // nanosleep stores the time still left in delay, so a sleep cut short by a signal continues
    // with the rest instead of starting again.
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

// Why a frame from the controller is outside the protocol, or nullptr when
// it is sound.
const char* frame_fault(const uint8_t* frame, size_t size)
{
    // This test comes first because the next one reads bytes 2 and 3. It also catches a read of
    // zero bytes.
    if (size < MSG_HEAD_LEN)
        return "shorter than its head";
    // The length field counts the three control bytes and the body but not the four bytes of type
    // and length: a 6-byte body has length 9 and a frame of 13 bytes.
    if (size_t(get_le16(frame + 2)) + 4 != size)
        return "length field disagrees with the bytes read";
    if (size - MSG_HEAD_LEN > CONTROLLER_BODY_MAX)
        return "body above the limit";
    return nullptr;
}

void send_msg_display_bitmap_done()
{
    // The control bytes are those of the start frame, not of the last segment. The message goes
    // through drv_comm's own queue and is written on a later turn of the loop.
    tMsg* msg = create_msg(MSG_DISPLAY_BITMAP_DONE, DISPLAY_START_KEPT);
    set_msg_tctrl(msg, display_watch.tctrl);
    memcpy(msg_body(msg), display_watch.start_body, DISPLAY_START_KEPT);
    snd_msg_np(DRV_COMM, &msg, 1);
}

void display_start_rcvd(const tMsg* msg)
{
    const uint8_t* body = msg_body(msg);
    size_t len = msg_body_len(msg);
    if (len < 1)
        return;
    // A start while a transfer is open replaces it, also when the number is the same. The old
    // transfer gets no completion message, just this line.
    if (display_watch.transfer != -1) {
        printf("VNC: The transfer of the last display bmp is aborted [#%d]\n", display_watch.transfer);
        fflush(stdout);
    }
    display_watch.transfer = body[0];
    memset(display_watch.start_body, 0, DISPLAY_START_KEPT);
    memcpy(display_watch.start_body, body, len < DISPLAY_START_KEPT ? len : DISPLAY_START_KEPT);
    // The completion message carries bytes 9 and 10 in the opposite order. Swapping the kept copy
    // leaves the frame that is routed on unchanged.
    std::swap(display_watch.start_body[9], display_watch.start_body[10]);
    memcpy(display_watch.tctrl, msg_tctrl(msg), MSG_CTRL_LEN);
}

void display_segment_rcvd(const tMsg* msg)
{
    const uint8_t* body = msg_body(msg);
    if (msg_body_len(msg) < DISPLAY_SEGMENT_HEAD)
        return;
    // With no transfer open the number is -1, so a segment without a start ends here as well. The
    // frame is still routed on by the caller.
    if (body[0] != display_watch.transfer) {
        printf("%s %s() : %d: segmentation error [#%d, %d]\n", C161_SRC, "filter_vnc_trafic", __LINE__,
               display_watch.transfer, body[0]);
        fflush(stdout);
        return;
    }
    // The count includes this segment, so the last one has at most 256 left.
    if (get_le16(body + 2) <= DISPLAY_SEGMENT_BYTES) {
        // A count of 512 means more segments follow; 256 or less completes the image. The message
        // must be built while the start data is still held.
        send_msg_display_bitmap_done();
        display_watch.transfer = -1;
    }
}

// The caller passes its own line number so that the report points at the command that failed.
void dpram_ctrl(int argument, int line)
{
    if (ioctl(fd, SPI_IOC_DPRAM_CTRL, &argument) != 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "Assertion at %s %s() #%d ", C161_SRC, "filter_dpram_ctrl", line);
}

} // namespace

bool fits_controller_frame(const tMsg* msg)
{
    // A body of 281 bytes is the longest that fits: with the 7-byte head it makes 288.
    return MSG_HEAD_LEN + msg_body_len(msg) <= MAX_LINUX_2_TRAVEN_MSG_LENGTH;
}

void init_drv_comm()
{
    // O_NONBLOCK gives the EAGAIN that block_write retries on and that drv_comm_drvio takes as
    // nothing to read.
    fd = open(board_path("/dev/spi0").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "%s %s(): Can't open %s", C161_SRC, __func__, board_path_text("/dev/spi0").c_str());
    struct sigaction sa {};
    sa.sa_handler = drv_comm_sigterm;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGTERM, &sa, nullptr) != 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "%s %s(): Cannot install SIGTERM handler!", C161_SRC, __func__);
}

int drv_comm()
{
    if (fd < 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "%s %s(): Can't open %s", C161_SRC, __func__, board_path_text("/dev/spi0").c_str());
    const int fds[] = {fd, -1};
    for (;;) {
        tMsg* msg = nullptr;
        switch (rcv_msg_extended_np(DRV_COMM, &msg, fds, -1)) {
        case SOURCE_DEVICE:
            drv_comm_drvio();
            break;
        case SOURCE_QUEUE:
            drv_comm_msg(msg);
            // drv_comm_msg does not release the message, whether it was written or dropped, so it
            // is released here.
            release_msg(&msg);
            break;
        default:
            error_report(REPORT_LOG_STDERR, SEV_NOTE_ERRNO, "%s:%d : unknown message source", C161_SRC, __LINE__);
            break;
        }
    }
}

// A message longer than a frame to the controller can only come from a
// faulty program writing into drv_comm's queue (every task drops what a
// frame cannot hold): it is reported and dropped, so that one local write
// cannot end drv_comm and with it the system.
void drv_comm_msg(tMsg* msg)
{
    // Both values are taken out before the head is overwritten in place. Type 0x0102 leaves as 02
    // 01, and afterwards the head is in the controller's byte order, so the message should only be
    // released.
    uint16_t type = msg_type(msg);
    uint16_t length = msg_length(msg);
    size_t size = size_t(length) + 4;
    if (size > MAX_LINUX_2_TRAVEN_MSG_LENGTH) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE_ERRNO, C161_SRC " %s(): message size > %d (MAX_LINUX_2_TRAVEN_MSG_LENGTH)!!!",
                     __func__, int(MAX_LINUX_2_TRAVEN_MSG_LENGTH));
        return;
    }
    put_le16(msg, type);
    put_le16(msg + 2, length);
    // A short write counts as a failure too, since the device takes a message as one whole frame.
    if (block_write(fd, msg, size) != ssize_t(size))
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "%s %s(): write function", C161_SRC, __func__);
}

ssize_t block_write(int device, const void* buffer, size_t length)
{
    ssize_t written = write(device, buffer, length);
    // There is no limit on the retries, and the loop reads no frames from the device meanwhile. An
    // error other than EAGAIN goes back to the caller with errno set by the last write.
    for (int retry = 1; written < 0 && errno == EAGAIN; ++retry) {
        sleep_ms(BUSY_RETRY_MS);
        error_report(REPORT_LOG_STDERR, SEV_NOTE, "%s %s(): driver is busy %d ... try again", C161_SRC, __func__, retry);
        written = write(device, buffer, length);
    }
    return written;
}

void drv_comm_drvio()
{
    uint8_t frame[CONTROLLER_READ_MAX];
    ssize_t size = read(fd, frame, sizeof frame);
    if (size < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The device has thrown away a frame longer than the buffer; the link
    // itself is sound.
    if (size < 0 && errno == EIO) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, "%s %s(): frame from the controller lost: read error: %d", C161_SRC,
                     __func__, errno);
        return;
    }
    if (size < 0)
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "%s %s(): read error: %d", C161_SRC, __func__, errno);
    if (const char* fault = frame_fault(frame, size_t(size))) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, "%s %s(): frame of %d bytes from the controller dropped: %s", C161_SRC,
                     __func__, int(size), fault);
        return;
    }
    tMsg* msg = create_msg(get_le16(frame), uint16_t(size_t(size) - MSG_HEAD_LEN));
    // One copy fills the control bytes and the body, which lie next to each other: size - 4 is the
    // 3 control bytes plus the size - 7 of the body.
    memcpy(msg_tctrl(msg), frame + 4, size_t(size) - 4);
    filter_vnc_trafic(msg);
    if (msg_type(msg) == MSG_DPRAM_CTRL) {
        filter_dpram_ctrl(msg);
        release_msg(&msg);
        return;
    }
    uint8_t route = msg_tctrl(msg)[0];
    snd_msg_np(destination_of_routing_class(route), &msg, 1);
}

void filter_vnc_trafic(const tMsg* msg)
{
    switch (msg_type(msg)) {
    case MSG_DISPLAY_BITMAP_START:
        display_start_rcvd(msg);
        break;
    case MSG_DISPLAY_BITMAP_SEGMENT:
        display_segment_rcvd(msg);
        break;
    default:
        break;
    }
}

void filter_dpram_ctrl(tMsg* msg)
{
    if (msg_body_len(msg) < 1) {
        error_report(REPORT_LOG_STDERR, SEV_NOTE, "%s %s(): DPRAM control without a command dropped", C161_SRC, __func__);
        return;
    }
    uint8_t command = msg_body(msg)[0];
    switch (command) {
    case DPRAM_CMD_ECHO_AND_ENABLE:
        // Checked before the echo, because drv_comm_msg would merely drop the long message and the
        // enable request would then follow without its echo.
        if (!fits_controller_frame(msg)) {
            error_report(REPORT_LOG_STDERR, SEV_NOTE, "%s %s(): DPRAM control of %zu body bytes too long to echo, dropped",
                         C161_SRC, __func__, msg_body_len(msg));
            return;
        }
        msg_body(msg)[0] = DPRAM_ECHO_MARK;
        // The echo goes out before the request, since a refused request is fatal and would leave
        // the controller without it.
        drv_comm_msg(msg);
        dpram_ctrl(1, __LINE__);
        break;
    case DPRAM_CMD_DISABLE:
        dpram_ctrl(0, __LINE__);
        break;
    default:
        // Command 1 ends here as well: it is the mark in the echo, not a command.
        error_report(REPORT_LOG_STDERR, SEV_FATAL_ERRNO, "Unknown command %d: at %s %s() #%d ", command, C161_SRC, __func__,
                     __LINE__);
    }
}
