#include "hostile_stream.h"

#include "board_build.h"
#include "byte_order.h"
#include "c161_comm.h"
#include "controller_frames.h"
#include "link_wire.h"
#include "msg_types.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace hostile {

// A frame as drv_comm passes it on.
struct Routed {
    uint16_t type;
    uint32_t slot; // DRV_COMM for the frames it takes itself
    Bytes body;
    uint8_t line_mode_id; // tCtrl[1]
};

namespace {

// The longest body that a task can pass on to the controller.
constexpr size_t LONGEST_BODY_OUT = MAX_LINUX_2_TRAVEN_MSG_LENGTH - MSG_HEAD_LEN;

// Commands of message 221 that drv_comm knows.
constexpr uint8_t DPRAM_ECHO_AND_ENABLE = 0;
constexpr uint8_t DPRAM_DISABLE = 2;

constexpr size_t FILE_REQ_LEN = 105;
constexpr size_t LINE_CONFIG_BODY_LEN = 206;
constexpr size_t LINE_CONFIG_EXT_BODY_LEN = 192;
constexpr size_t FILE_REQ_PATH_LEN = 100;

// What drv_comm does with a frame; nothing when it drops it (the device's
// EIO above the read buffer included).
std::optional<Routed> routed(const Bytes& frame)
{
    if (frame.size() < MSG_HEAD_LEN || frame.size() > CONTROLLER_READ_MAX ||
        size_t(get_le16(frame.data() + 2)) + 4 != frame.size() || frame.size() - MSG_HEAD_LEN > CONTROLLER_BODY_MAX)
        return std::nullopt;
    Routed msg{get_le16(frame.data()), COMMON_CTRL, Bytes(frame.begin() + MSG_HEAD_LEN, frame.end()), frame[5]};
    uint8_t routing_class = frame[4];
    if (msg.type == MSG_DPRAM_CTRL)
        msg.slot = DRV_COMM;
    else if (routing_class == MSG_TYPE_ID_TEST)
        msg.slot = TEST_CTRL;
    else if (routing_class == MSG_TYPE_ID_XDSL)
        msg.slot = XDSL_CTRL;
    else if (routing_class != MSG_TYPE_ID_COMMON && routing_class < NOF_MSG_TYPE_IDS)
        msg.slot = LINE_MODE_CTRL;
    return msg;
}

size_t between(std::mt19937& rng, size_t low, size_t high) { return low + rng() % (high - low + 1); }

Bytes random_bytes(std::mt19937& rng, size_t len)
{
    Bytes bytes(len);
    for (uint8_t& b : bytes)
        b = uint8_t(rng());
    return bytes;
}

std::vector<uint16_t> catalogue_types()
{
    std::vector<uint16_t> types;
    for (uint32_t type = 0; type <= UINT16_MAX; ++type)
        if (msg_type_name(uint16_t(type)) != nullptr)
            types.push_back(uint16_t(type));
    return types;
}

struct BodyKind {
    const char* name;
    size_t min;
    size_t max;
};

const BodyKind body_kinds[] = {
    {"empty", 0, 0},
    {"short", 1, 16},
    {"long", LONGEST_BODY_OUT + 1, CONTROLLER_BODY_MAX},
    {"random", 0, CONTROLLER_BODY_MAX},
};

// Every class of the routing table, the first above it and one further up.
std::vector<uint8_t> routing_classes(std::mt19937& rng)
{
    std::vector<uint8_t> classes;
    for (uint8_t c = 0; c <= NOF_MSG_TYPE_IDS; ++c)
        classes.push_back(c);
    classes.push_back(uint8_t(between(rng, NOF_MSG_TYPE_IDS + 1, UINT8_MAX)));
    return classes;
}

// A frame of a catalogue type, with line-mode and test ids near the ones
// that test_ctrl keeps records for.
Frame catalogue_frame(std::mt19937& rng, uint16_t type, uint8_t routing_class, const BodyKind& kind)
{
    Bytes body = random_bytes(rng, between(rng, kind.min, kind.max));
    // A command that drv_comm does not know ends the system, as does an echo
    // that cannot go back; those are tested on their own.
    if (type == MSG_DPRAM_CTRL && !body.empty())
        body[0] = rng() % 2 ? DPRAM_DISABLE : DPRAM_ECHO_AND_ENABLE;
    std::string what = "type " + std::to_string(type) + " class " + std::to_string(routing_class) + ", " +
                       kind.name + " body of " + std::to_string(body.size()) + " bytes";
    return {kit::controller_frame(type, body, routing_class, uint8_t(rng() % 3), uint8_t(rng() % 9)), what};
}

std::vector<Frame> lying_frames(std::mt19937& rng, uint16_t type)
{
    Frame sound = catalogue_frame(rng, type, uint8_t(rng()), body_kinds[3]);
    uint16_t truth = get_le16(sound.bytes.data() + 2);
    const uint16_t lies[] = {uint16_t(truth + 1), uint16_t(truth - 1), 0, UINT16_MAX,
                             uint16_t(truth + between(rng, 2, UINT16_MAX - 2))};
    std::vector<Frame> frames;
    for (uint16_t lie : lies) {
        Frame frame = sound;
        put_le16(frame.bytes.data() + 2, lie);
        frame.what += ", length field " + std::to_string(lie);
        frames.push_back(frame);
    }
    return frames;
}

// Frames shorter than a head, and sound ones above the receivers' limit,
// above drv_comm's read buffer and as long as the link carries.
std::vector<Frame> frames_of_odd_sizes(std::mt19937& rng, const std::vector<uint16_t>& types)
{
    std::vector<Frame> frames;
    const size_t sizes[] = {0,
                            1,
                            MSG_HEAD_LEN - 1,
                            MSG_HEAD_LEN + CONTROLLER_BODY_MAX + 1,
                            between(rng, MSG_HEAD_LEN + CONTROLLER_BODY_MAX + 2, CONTROLLER_READ_MAX),
                            CONTROLLER_READ_MAX + 1,
                            between(rng, CONTROLLER_READ_MAX + 2, LINK_MAX_PAYLOAD - 1),
                            LINK_MAX_PAYLOAD};
    for (size_t size : sizes) {
        for (int i = 0; i < 3; ++i) {
            Frame frame{random_bytes(rng, size), "frame of " + std::to_string(size) + " bytes"};
            if (size >= MSG_HEAD_LEN) {
                put_le16(frame.bytes.data(), types[rng() % types.size()]);
                put_le16(frame.bytes.data() + 2, uint16_t(size - 4));
            }
            frames.push_back(frame);
        }
    }
    return frames;
}

// Mostly a few bytes, sometimes up to the link's longest frame.
Frame random_frame(std::mt19937& rng)
{
    unsigned pick = rng() % 20;
    size_t len = pick < 15 ? between(rng, 0, 63) : pick < 19 ? between(rng, 64, CONTROLLER_READ_MAX)
                                                               : between(rng, 0, LINK_MAX_PAYLOAD);
    return {random_bytes(rng, len), "random bytes"};
}

// Requests 12 (a text file from line 0) and 28 (the first chunk) naming
// the path.
std::vector<std::vector<Frame>> file_requests(const std::string& path)
{
    Bytes text(FILE_REQ_LEN, 0);
    memcpy(text.data() + 1, path.c_str(), path.size());
    put_le16(text.data() + 103, 1);
    Bytes chunk(FILE_REQ_LEN, 0);
    memcpy(chunk.data(), path.c_str(), path.size());
    chunk[FILE_REQ_PATH_LEN + 4] = 255;
    return {{{kit::controller_frame(MSG_TEXT_FILE_REQ, text), "text file request for " + path}},
            {{kit::controller_frame(MSG_FILE_CHUNK_REQ, chunk), "file chunk request for " + path}}};
}

// What has hurt the system before, on purpose rather than by chance.
std::vector<std::vector<Frame>> known_hazards()
{
    std::vector<std::vector<Frame>> units = {
        {{kit::controller_frame(MSG_BEEP_DEST, {1, uint8_t(COMMON_CTRL)}), "beep destination common_ctrl"},
         {kit::controller_frame(MSG_BEEP, {0x42}), "beep"},
         {kit::controller_frame(MSG_BEEP_DEST, {0}), "no beep destination"}},
        {{kit::controller_frame(MSG_TEST_START_EXT, Bytes(LONGEST_BODY_OUT + 1, 0), MSG_TYPE_ID_TEST, 0, 3),
          "extended test start of " + std::to_string(LONGEST_BODY_OUT + 1) + " bytes that runs no test"}},
        {{kit::controller_frame(MSG_DPRAM_CTRL, Bytes(LONGEST_BODY_OUT + 1, DPRAM_ECHO_AND_ENABLE)),
          "DPRAM control too long to echo"}},
        {{kit::controller_frame(MSG_BEEP_DEST, {1, uint8_t(DRV_COMM)}), "beep destination drv_comm"},
         {kit::controller_frame(MSG_BEEP, Bytes(LONGEST_BODY_OUT + 1, 0)), "beep too long for the controller"},
         {kit::controller_frame(MSG_BEEP_DEST, {0}), "no beep destination"}},
        {{kit::controller_frame(MSG_TEST_ID_REQ, {1, 2, 3, 4, uint8_t(EXT_VOIP_PROCESS)}, MSG_TYPE_ID_TEST),
          "test id request for the voice program, which does not run"}},
    };
    for (const char* path : {"/home/fifo.tcpdump", "/dev/sdrv1"})
        for (std::vector<Frame>& unit : file_requests(path))
            units.push_back(unit);
    return units;
}

} // namespace

std::vector<Frame> make_stream(std::mt19937& rng, size_t random_frames)
{
    std::vector<uint16_t> types = catalogue_types();
    std::vector<std::vector<Frame>> units = known_hazards();
    for (uint16_t type : types) {
        for (uint8_t routing_class : routing_classes(rng))
            for (const BodyKind& kind : body_kinds)
                units.push_back({catalogue_frame(rng, type, routing_class, kind)});
        for (Frame& frame : lying_frames(rng, type))
            units.push_back({frame});
    }
    for (Frame& frame : frames_of_odd_sizes(rng, types))
        units.push_back({frame});
    for (size_t i = 0; i < random_frames; ++i)
        units.push_back({random_frame(rng)});
    std::shuffle(units.begin(), units.end(), rng);
    std::vector<Frame> stream;
    for (std::vector<Frame>& unit : units)
        stream.insert(stream.end(), unit.begin(), unit.end());
    return stream;
}

const char* LinuxSideModel::ends_system(const Bytes& frame) const
{
    std::optional<Routed> msg = routed(frame);
    if (!msg)
        return nullptr;
    switch (msg->slot) {
    case DRV_COMM:
        if (msg->body.empty())
            return nullptr;
        if (msg->body[0] != DPRAM_DISABLE && msg->body[0] != DPRAM_ECHO_AND_ENABLE)
            return "DPRAM control with an unknown command";
        // The DPRAM request is an ioctl of the board's own, which qemu-user
        // does not translate: drv_comm ends on its failure. An echo too long
        // to go back is dropped before the request.
        if (msg->body[0] == DPRAM_ECHO_AND_ENABLE && msg->body.size() > LONGEST_BODY_OUT)
            return nullptr;
        return kit::board_emulated() ? "DPRAM request, which qemu-user does not translate" : nullptr;
    case COMMON_CTRL:
        return msg->type == MSG_SHUTDOWN_REQ ? "shutdown request" : nullptr;
    default:
        return nullptr;
    }
}

void LinuxSideModel::take(const Bytes& frame)
{
    std::optional<Routed> msg = routed(frame);
    if (!msg || msg->slot != COMMON_CTRL)
        return;
    const Bytes& body = msg->body;
    // A configuration that reaches common_ctrl straight from the controller
    // is not counted: no line_mode_ctrl record would ever end it.
    switch (msg->type) {
    case MSG_LINE_STATUS:
        --line_modes_;
        break;
    case MSG_TEST_START:
    case MSG_TEST_START_EXT:
        ++tests_;
        break;
    case MSG_TEST_RESULT:
        --tests_;
        break;
    case MSG_ECHO_REQ:
        echoes_ += body.size() >= 4;
        break;
    default:
        break;
    }
}

int LinuxSideModel::take_echoes()
{
    int echoes = echoes_;
    echoes_ = 0;
    return echoes;
}

std::vector<Bytes> LinuxSideModel::balancing_frames() const
{
    std::vector<Bytes> frames(line_modes_, kit::controller_frame(MSG_LINE_STATUS, {}));
    // line_mode_ctrl ends each record that common_ctrl counts for it with
    // one report there; a deactivation of each record brings that end, and
    // for a record that it does not count the report goes to the
    // controller only.
    for (uint8_t id = 0; id < 2; ++id)
        frames.push_back(kit::controller_frame(MSG_LINE_DEACTIVATE, {}, MSG_TYPE_ID_LINE_MODE, id, 8));
    frames.insert(frames.end(), tests_, kit::controller_frame(MSG_TEST_RESULT, {}));
    return frames;
}

} // namespace hostile
