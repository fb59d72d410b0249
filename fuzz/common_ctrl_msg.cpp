// common_ctrl's handlers: any sequence of the messages it takes (every type
// of its handler table, and any other type) with any tCtrl and any body, and
// of status records as one read of /dev/sdrv1 gives them, taken through the
// task's own loop (serve_common_ctrl) from its queue and from a FIFO in place
// of the device. Every input starts the task afresh (init_common_ctrl). The
// target owns the queues of every other slot, so that a beep may go to any of
// them, and empties them after every step.
//
// Date and time (13) is not taken here: its handler waits 100 ms before the
// acknowledgement and runs the boot loader's environment tools, so it has
// its own target, common_ctrl_date_time. An input that holds it is refused.
//
// A shutdown acknowledgement ends common_ctrl (end_process): the rest of
// that input is not taken. Every message to drv_comm has to fit one frame to
// the controller.
//
// Input: steps until the input ends, each
//   [0] selector: a type of the handler table, another type (u16 LE
//       follows), or status records (u16 LE length, 0 to 4096, follows)
//   [1..3] tCtrl, [4..5] body length (LE, 0 to 398), the body
#include "common_ctrl.h"
#include "fuzz_kit.h"
#include "task_target.h"

#include "msg_types.h"
#include "processes.h"

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint16_t HANDLED_TYPES[] = {
    MSG_LINE_CONFIG, MSG_LINE_STATUS,    MSG_TEST_START,   MSG_TEST_RESULT,    MSG_TEXT_FILE_REQ, MSG_ECHO_REQ,
    MSG_FILE_CHUNK_REQ, MSG_SHUTDOWN_REQ, MSG_TEST_START_EXT, MSG_BEEP,      MSG_BEEP_DEST,
};
constexpr size_t NOF_HANDLED = sizeof HANDLED_TYPES / sizeof HANDLED_TYPES[0];
constexpr uint8_t SELECT_OTHER_TYPE = NOF_HANDLED;
constexpr uint8_t SELECT_STATUS_RECORDS = NOF_HANDLED + 1;
constexpr uint8_t NOF_SELECTORS = NOF_HANDLED + 2;
constexpr size_t STATUS_READ_MAX = 4096;

struct Task {
    const kit::BoardRoot& root = fuzz::board_root();
    fuzz::Peers peers{COMMON_CTRL};
    int device = -1;     // the status device's other end
    int own_reader = -1; // empties what an ended run left in common_ctrl's queue
    struct stat device_st {};

    Task()
    {
        std::string path = root("/dev/sdrv1");
        if (mkfifo(path.c_str(), 0600) != 0)
            abort();
        device = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (device < 0 || fstat(device, &device_st) != 0)
            abort();
        own_reader = fuzz::become_slot(COMMON_CTRL);
    }

    // init_common_ctrl opens /dev/sdrv1 at every start: the descriptor of the
    // start before is closed, as the end of that process would close it.
    void close_earlier_device()
    {
        std::vector<int> earlier;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            int fd = std::stoi(entry.path().filename().string());
            struct stat st;
            if (fd != device && fstat(fd, &st) == 0 && st.st_dev == device_st.st_dev &&
                st.st_ino == device_st.st_ino)
                earlier.push_back(fd);
        }
        for (int fd : earlier)
            close(fd);
    }

    void empty_queues()
    {
        fuzz::discard_own_queue(own_reader);
        fuzz::discard(device);
        peers.empty([](uint32_t, const kit::RawMsg&) {});
    }
};

// A step: one message into common_ctrl's queue or one write of status
// records, as one write each; false when the input is refused.
bool write_step(Task& task, fuzz::InputReader& in)
{
    uint8_t selector = uint8_t(in.byte() % NOF_SELECTORS);
    if (selector == SELECT_STATUS_RECORDS) {
        kit::Bytes records = in.bytes(in.le16() % (STATUS_READ_MAX + 1));
        if (!records.empty() && write(task.device, records.data(), records.size()) != ssize_t(records.size()))
            abort();
        return true;
    }
    uint16_t type = selector == SELECT_OTHER_TYPE ? in.le16() : HANDLED_TYPES[selector];
    if (type == MSG_DATE_TIME)
        return false;
    uint8_t ctrl[3] = {in.byte(), in.byte(), in.byte()};
    kit::Bytes body = in.bytes(in.le16() % (MAX_RCV_BODY_LEN + 1));
    kit::write_to_slot(COMMON_CTRL, kit::encode(type, body, ctrl[0], ctrl[1], ctrl[2]));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Task task;
    task.close_earlier_device();
    fuzz::InputReader in(data, size);
    bool refused = false;
    fuzz::run_input([&] {
        init_common_ctrl();
        while (!in.empty() && !refused) {
            refused = !write_step(task, in);
            while (serve_common_ctrl(0)) {
            }
            task.empty_queues();
        }
    });
    task.empty_queues();
    return refused ? -1 : 0;
}
