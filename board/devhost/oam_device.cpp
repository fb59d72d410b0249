/*
 * Plays an ATM OAM device together with its far end. A write queues a cell, transmit() sends it to
 * a log when no other cell is in flight, and send() schedules the confirmation and any loopback
 * answer as timed events. The thread in run() hands due events to confirmed() or received(), which
 * queue records for the readers; confirmed() also starts the next cell. Script lines change these
 * answers or inject cells. One mutex guards this state, and the methods that send, schedule, queue
 * and receive expect it to be held.
 */
#include "oam_device.h"

#include "cellgate_ioctl.h"
#include "hex_text.h"
#include "oam_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>

namespace {

constexpr uint16_t CRC10_POLY = 0x233; // x^10 + x^9 + x^5 + x^4 + x + 1
constexpr size_t CRC10_LAST = 46;      // the CRC takes the low 2 bits of byte 46 and byte 47
constexpr uint8_t OAM_FM_LOOPBACK = 0x18;

OamDevice* device_of(DevFile* file) { return static_cast<OamDevice*>(file->dev); }

// The position is a byte offset into the block, not a word index; the big-endian counter wraps to
// 0 after 0xFFFFFFFF.
void count(std::array<uint8_t, 124>& block, size_t word) { put_be32(block.data() + word, be32(block.data() + word) + 1); }

// Takes 46 whole bytes and the top six bits of the next, 374 bits in all, most significant bit
// first. The remaining ten bits of the 48 hold the CRC itself and are left out. The register
// starts at 0, so a first bit of 1 leaves 0x233 in it.
uint16_t crc10(const uint8_t* payload)
{
    uint16_t crc = 0;
    auto feed = [&crc](int bit) {
        int feedback = ((crc >> 9) & 1) ^ bit;
        crc = uint16_t((crc << 1) & 0x3FF);
        if (feedback)
            crc ^= CRC10_POLY;
    };
    for (size_t i = 0; i <= CRC10_LAST; ++i)
        for (int bit = 7; bit >= (i == CRC10_LAST ? 2 : 0); --bit)
            feed((payload[i] >> bit) & 1);
    return crc;
}

// A header starting 12 34 56 78 gives VPI 0x123, VCI 0x4567 and PTI 4. The top four bits of the
// first byte count as part of the VPI.
uint16_t vpi_of(const OamCell& c) { return uint16_t(c[0] << 4 | c[1] >> 4); }
uint16_t vci_of(const OamCell& c) { return uint16_t((c[1] & 0x0F) << 12 | c[2] << 4 | c[3] >> 4); }
uint8_t pti_of(const OamCell& c) { return uint8_t((c[3] >> 1) & 7); }

bool is_oam(const OamCell& c)
{
    uint16_t vci = vci_of(c);
    uint8_t pti = pti_of(c);
    // VCI 3 and 4 mark the OAM flows of a virtual path, PTI 4 and 5 those of a single channel,
    // whatever its VCI.
    return vci == 3 || vci == 4 || pti == 4 || pti == 5;
}

// A nonzero byte after the function type marks a request. reply_to() clears it, so a reply is not
// answered in turn.
bool is_loopback_request(const OamCell& c)
{
    return is_oam(c) && c[OAM_CELL_HEADER_LEN] == OAM_FM_LOOPBACK && c[OAM_CELL_HEADER_LEN + 1] != 0;
}

OamCell reply_to(const OamCell& request)
{
    OamCell reply = request;
    reply[OAM_CELL_HEADER_LEN + 1] = 0;
    // The cleared byte is covered by the CRC; with the old one, received() would count the reply
    // as damaged.
    fill_crc10(reply.data() + OAM_CELL_HEADER_LEN);
    return reply;
}

int oam_open(DevFile* file)
{
    OamDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    // The number of readers decides whether received() queues a cell or answers it itself.
    if (file->reads())
        ++dev->readers;
    return 0;
}

// The last reader's close frees the records it did not read.
void oam_release(DevFile* file)
{
    OamDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    dev->waiters.forget(file);
    if (file->reads() && --dev->readers == 0)
        dev->ind.clear();
}

// A buffer shorter than a record leaves the record queued.
ssize_t oam_read(DevFile* file, const DevCall& call, uint8_t* buf, size_t count)
{
    OamDevice* dev = device_of(file);
    if (!file->reads())
        return -EINVAL;
    std::unique_lock<std::mutex> lock(dev->lock);
    auto waiting = [dev] { return !dev->ind.empty(); };
    if (!waiting() && (call.nonblock() || !dev->waiters.wait(lock, call, waiting)))
        return -EAGAIN;
    // Checked after the wait, so a short read on an empty queue first blocks or gets EAGAIN, and
    // gets EIO once a record is there.
    if (count < OAM_RECORD_LEN)
        return -EIO;
    memcpy(buf, dev->ind.front().data(), OAM_RECORD_LEN);
    dev->ind.pop_front();
    return OAM_RECORD_LEN;
}

// The module takes exactly one record of each write and reports the
// caller's count; a write shorter than a record is refused.
ssize_t oam_write(DevFile* file, const DevCall&, const uint8_t* buf, size_t count)
{
    OamDevice* dev = device_of(file);
    if (!file->writes() || count < OAM_RECORD_LEN)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(dev->lock);
    // A record of another type is dropped, yet the write still reports its full count.
    if (be32(buf) != OAM_REC_TX_CELL) {
        fprintf(stderr, "devhost: oam_atm0: a record of type 0x%x is dropped\n", be32(buf));
    } else {
        // A full queue refuses the write at once, even on a blocking handle.
        if (dev->req.size() >= OAM_REQ_CELLS)
            return -ENOSPC;
        OamCell cell;
        memcpy(cell.data(), buf + OAM_HEADER_BYTES, OAM_CELL_LEN);
        fill_crc10(cell.data() + OAM_CELL_HEADER_LEN);
        dev->req.push_back(cell);
    }
    dev->transmit();
    return ssize_t(count);
}

unsigned oam_poll(DevFile* file, fuse_pollhandle* ph)
{
    OamDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    // Registered before the queues are looked at and under the same lock, so a record cannot
    // arrive unnoticed in between.
    if (ph)
        dev->waiters.poll_wait(file, ph);
    unsigned mask = 0;
    if (file->reads() && !dev->ind.empty())
        mask |= POLLIN | POLLRDNORM;
    if (file->writes() && dev->req.size() < OAM_REQ_CELLS)
        mask |= POLLOUT;
    return mask;
}

int oam_ioctl(DevFile* file, unsigned cmd, uint8_t* arg, size_t)
{
    OamDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    switch (cmd) {
    case QVATM_READ_ATM_STATI: {
        // A merged copy, so that reading does not alter the running counters.
        std::array<uint8_t, 124> block = dev->refreshed_block();
        memcpy(arg, block.data(), block.size());
        return 0;
    }
    case QVATM_RESET_ATM_STATI:
        dev->reset_block();
        return 0;
    case QVATM_TX_START:
        dev->transmit();
        return 0;
    case QVATM_SET_SCAN_MODE:
        return 0;
    case QVATM_IS_ANY_VCC_READY:
        return dev->vcc ? 0 : -EPERM;
    default:
        return -ENOTTY; // QVATM_READ_SERIAL_ADD among them
    }
}

// What is wrong with a script line, or nullptr when it was done.
const char* apply_script_line(OamDevice* dev, const std::string& line)
{
    std::istringstream in(line);
    std::string request, word, extra;
    in >> request;
    if (request == "silent") {
        dev->answers = false;
        return nullptr;
    }
    if (!(in >> word))
        return "a request without its value";
    if (request == "answer") {
        char* end;
        unsigned long ms = strtoul(word.c_str(), &end, 10);
        // strtoul stops at the first character that is no digit, so "250ms" is refused by the test
        // of end. It also accepts a minus sign and wraps the value, hence the separate test.
        if (*end != '\0' || word[0] == '-' || ms > 60000)
            return "answer takes a delay of 0 to 60000 ms";
        dev->answers = true;
        dev->answer_delay_ms = uint32_t(ms);
        return nullptr;
    }
    // With confirmations off, a cell that is sent stays in flight and the queued ones wait behind
    // it. Turning them on again confirms later cells, not the one already sent.
    if (request == "confirm")
        return on_off(word, &dev->confirms) ? nullptr : "confirm takes on or off";
    if (request == "vcc")
        return on_off(word, &dev->vcc) ? nullptr : "vcc takes on or off";
    if (request == "inject") {
        std::vector<uint8_t> bytes;
        if (!append_hex_bytes(word, &bytes) || bytes.size() != OAM_CELL_LEN)
            return "inject takes a cell of 52 bytes in hex";
        OamCell cell;
        memcpy(cell.data(), bytes.data(), cell.size());
        // Overwrites the last ten bits of the payload, so the script need not work out a CRC.
        fill_crc10(cell.data() + OAM_CELL_HEADER_LEN);
        dev->received(cell);
        return nullptr;
    }
    if (request == "stati") {
        char* end;
        unsigned long offset = strtoul(word.c_str(), &end, 10);
        std::vector<uint8_t> bytes;
        if (*end != '\0' || !(in >> extra) || !append_hex_bytes(extra, &bytes) ||
            offset + bytes.size() > ATM_STATI_BLOCK_LEN)
            return "stati takes an offset and hex bytes within the 124-byte block";
        // A second line for the same offset replaces the first; the bytes stay until reset_block()
        // clears them.
        dev->driver_stati[offset] = bytes;
        return nullptr;
    }
    return "unknown request";
}

} // namespace

void fill_crc10(uint8_t* payload)
{
    uint16_t crc = crc10(payload);
    // The top six bits of byte 46 are data and are kept. A CRC of 0x2A5 puts 2 in the low bits and
    // A5 in byte 47.
    payload[CRC10_LAST] = uint8_t((payload[CRC10_LAST] & 0xFC) | crc >> 8);
    payload[CRC10_LAST + 1] = uint8_t(crc);
}

bool crc10_good(const uint8_t* payload)
{
    uint16_t stored = uint16_t((payload[CRC10_LAST] & 0x03) << 8 | payload[CRC10_LAST + 1]);
    return crc10(payload) == stored;
}

const DevOps oam_device_ops = {
    .open = oam_open,
    .release = oam_release,
    .read = oam_read,
    .write = oam_write,
    .poll = oam_poll,
    .ioctl = oam_ioctl,
};

OamDevice::OamDevice(const std::string& dir) : sent_log(dir + "/oam_atm0.sent"), done_log(dir + "/oam_atm0.done")
{
    reset_block();
}

void OamDevice::start() { far_end_ = std::thread([this] { run(); }); }

OamDevice::~OamDevice()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set under the lock, so run() cannot miss it between its test and its wait. Events still
        // pending are dropped.
        stopping_ = true;
    }
    due_.notify_all();
    if (far_end_.joinable())
        far_end_.join();
}

void OamDevice::script_line(void* ctx, const std::string& line)
{
    OamDevice* dev = static_cast<OamDevice*>(ctx);
    std::lock_guard<std::mutex> guard(dev->lock);
    // The request is applied before its line is logged, and both happen under the lock.
    script_line_done("oam_atm0", apply_script_line(dev, line), line, dev->done_log);
}

// Starts one cell at most; the others wait until confirmed() calls this again.
void OamDevice::transmit()
{
    if (in_flight || req.empty())
        return;
    OamCell cell = req.front();
    req.pop_front();
    send(cell);
}

void OamDevice::schedule(uint32_t delay_ms, const Event& event)
{
    events.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms), event);
    // The new event may be due before the one run() is sleeping for, so the thread has to look
    // again.
    due_.notify_all();
}

void OamDevice::send(const OamCell& cell)
{
    // Callers check that nothing is in flight first, as tx_cell has room for one cell.
    in_flight = true;
    tx_cell = cell;
    count(block, ATM_STATI_OAM_TX);
    std::ofstream out(sent_log, std::ios::app);
    for (uint8_t b : cell) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", b);
        out << hex;
    }
    out << '\n';
    // Even without a delay the confirmation goes through the events, so confirmed() runs later in
    // run() and does not nest inside the transmit() that led here.
    if (confirms)
        schedule(0, {true, cell});
    if (answers && is_loopback_request(cell))
        schedule(answer_delay_ms, {false, reply_to(cell)});
    waiters.wake();
}

void OamDevice::queue_record(uint32_t type, const OamCell& cell)
{
    // When full, the new record is lost and the older ones stay.
    if (ind.size() >= OAM_IND_RECORDS) {
        fprintf(stderr, "devhost: oam_atm0: the reader's queue is full; a record of type 0x%x is dropped\n", type);
        return;
    }
    OamRecord record;
    put_be32(record.data(), type);
    put_be16(record.data() + 4, OAM_CELL_LEN);
    memcpy(record.data() + OAM_HEADER_BYTES, cell.data(), cell.size());
    ind.push_back(record);
    waiters.wake();
}

void OamDevice::confirmed()
{
    count(block, ATM_STATI_TX_CONFIRMED);
    // Cleared before transmit(), which would otherwise return at once. The record is queued before
    // it too, because sending the next cell overwrites tx_cell.
    in_flight = false;
    if (readers > 0)
        queue_record(OAM_REC_TX_CONF, tx_cell);
    transmit();
    waiters.wake();
}

// A cell from the line: OAM cells go to the reader, or while there is none,
// loopback requests are answered by the module; other cells are counted as
// unmapped with their VCI/VPI.
void OamDevice::received(OamCell cell)
{
    // Counts every cell before it is sorted, unmapped and damaged ones included.
    count(block, ATM_STATI_HOOK_CELLS);
    if (!is_oam(cell)) {
        ++unmapped;
        uint16_t pair[2] = {vci_of(cell), vpi_of(cell)};
        // The two slots keep the last two different pairs, and the index names the latest. With A
        // in slot 0 (current) and B in slot 1, a cell of B only moves the index to 1; a cell of C
        // then overwrites A in slot 0 and moves the index back.
        uint32_t other = 1 - unmapped_index;
        if (memcmp(pair, unmapped_pairs[unmapped_index], sizeof pair) != 0) {
            if (memcmp(pair, unmapped_pairs[other], sizeof pair) != 0)
                memcpy(unmapped_pairs[other], pair, sizeof pair);
            unmapped_index = other;
        }
    } else if (!crc10_good(cell.data() + OAM_CELL_HEADER_LEN)) {
        count(block, ATM_STATI_BAD_CRC10);
    } else {
        count(block, ATM_STATI_OAM_RX);
        if (readers > 0) {
            queue_record(OAM_REC_RX_CELL, cell);
        } else if (is_loopback_request(cell)) {
            if (in_flight) {
                fprintf(stderr, "devhost: oam_atm0: a loopback request while a cell is in flight is not answered\n");
            } else {
                count(block, ATM_STATI_PING_LOOPED);
                // The reply goes ahead of queued writes and is in flight like any other cell, so
                // they wait for its confirmation.
                send(reply_to(cell));
            }
        }
    }
    transmit();
}

std::array<uint8_t, 124> OamDevice::refreshed_block() const
{
    std::array<uint8_t, 124> out = block;
    for (const auto& [offset, bytes] : driver_stati)
        memcpy(out.data() + offset, bytes.data(), bytes.size());
    uint8_t* p = out.data();
    // Added to what the script set, not written over it: 10 from a stati line and 3 unmapped cells
    // read as 13. The index and the pairs below do replace scripted bytes.
    put_be32(p + ATM_STATI_UNMAPPED, be32(p + ATM_STATI_UNMAPPED) + unmapped);
    put_be32(p + ATM_STATI_UNMAPPED_INDEX, unmapped_index);
    for (int slot = 0; slot < 2; ++slot) {
        put_be16(p + ATM_STATI_UNMAPPED_PAIRS + 4 * slot, unmapped_pairs[slot][0]);
        put_be16(p + ATM_STATI_UNMAPPED_PAIRS + 4 * slot + 2, unmapped_pairs[slot][1]);
    }
    return out;
}

// The unmapped count, index and pairs are kept outside the block and survive a reset.
void OamDevice::reset_block()
{
    block.fill(0);
    std::fill(block.begin() + ATM_STATI_UNSET_FIRST, block.begin() + ATM_STATI_UNSET_END, 0xFF);
    driver_stati.clear();
}

// Every wait goes back to the top, so a stop, an earlier event or a spurious wakeup is judged
// afresh. The lock is held except while waiting.
void OamDevice::run()
{
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping_) {
        if (events.empty()) {
            due_.wait(guard);
            continue;
        }
        auto first = events.begin();
        if (first->first > std::chrono::steady_clock::now()) {
            due_.wait_until(guard, first->first);
            continue;
        }
        // Copied and removed before it is handled, because the handlers may schedule new events.
        Event event = first->second;
        events.erase(first);
        if (event.confirm)
            confirmed();
        else
            received(event.cell);
    }
}
