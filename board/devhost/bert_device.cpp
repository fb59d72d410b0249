/*
 * Loops the payload of written test records back to the reader. bert_write cuts a record to whole
 * cells and gives it to loop_back, which flips bits if asked and queues a new record in ind for
 * bert_read. The queue's limit counts cells, not records, so queued_cells must change together
 * with ind. The handlers, the script and the queue share one lock, which loop_back and push_record
 * expect to be held already.
 */
#include "bert_device.h"

#include "cellgate_ioctl.h"
#include "oam_common.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sstream>

namespace {

constexpr size_t CELL_PAYLOAD = 48;
constexpr uint8_t FLIPPED_BIT = 0x10;
constexpr unsigned long MAX_FLIPS = 1000000;

BertDevice* device_of(DevFile* file) { return static_cast<BertDevice*>(file->dev); }

int bert_open(DevFile* file)
{
    BertDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    // Only handles that can read are counted, and bert_release applies the same test, so a
    // write-only handle never changes the count.
    if (file->reads())
        ++dev->readers;
    return 0;
}

// The last reader's close frees the records it did not read.
void bert_release(DevFile* file)
{
    BertDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    dev->waiters.forget(file);
    if (file->reads() && --dev->readers == 0) {
        dev->ind.clear();
        dev->queued_cells = 0;
    }
}

// A buffer shorter than the record leaves it queued.
ssize_t bert_read(DevFile* file, const DevCall& call, uint8_t* buf, size_t count)
{
    BertDevice* dev = device_of(file);
    if (!file->reads())
        return -EINVAL;
    std::unique_lock<std::mutex> lock(dev->lock);
    auto waiting = [dev] { return !dev->ind.empty(); };
    // An empty queue gives EAGAIN both to a nonblocking call and to a wait that ends without a
    // record.
    if (!waiting() && (call.nonblock() || !dev->waiters.wait(lock, call, waiting)))
        return -EAGAIN;
    const std::vector<uint8_t>& record = dev->ind.front();
    if (count < record.size())
        return -EIO;
    size_t len = record.size();
    memcpy(buf, record.data(), len);
    // Takes off what loop_back added: 96 payload bytes are 2 cells, while an announcing record has
    // only its header and counts as 0.
    dev->queued_cells -= (len - OAM_HEADER_BYTES) / CELL_PAYLOAD;
    // This destroys the vector that record refers to, which is why the copy and the length are
    // taken first.
    dev->ind.pop_front();
    dev->waiters.wake();
    return ssize_t(len);
}

// One record a write; records of other types are dropped and reported as
// written, as the module does.
ssize_t bert_write(DevFile* file, const DevCall&, const uint8_t* buf, size_t count)
{
    BertDevice* dev = device_of(file);
    if (!file->writes() || count < OAM_HEADER_BYTES)
        return -EINVAL;
    std::lock_guard<std::mutex> guard(dev->lock);
    if (be32(buf) != OAM_REC_BERT_TX) {
        fprintf(stderr, "devhost: oam_atm1: a record of type 0x%x is dropped\n", be32(buf));
        return ssize_t(count);
    }
    // The header's big-endian length is limited to the bytes really given, then to whole cells: a
    // claim of 200 with 150 present becomes 150, then 144, or 3 cells.
    size_t len = size_t(buf[4]) << 8 | buf[5];
    if (len > count - OAM_HEADER_BYTES)
        len = count - OAM_HEADER_BYTES;
    len -= len % CELL_PAYLOAD;
    // A full queue refuses the whole record at once instead of blocking: with 1699 cells waiting,
    // one more fits but two do not. This holds even while the loop is off.
    if (dev->queued_cells + len / CELL_PAYLOAD > BERT_QUEUED_CELLS)
        return -ENOSPC;
    if (dev->loops && len > 0)
        dev->loop_back(buf + OAM_HEADER_BYTES, len);
    return ssize_t(count);
}

unsigned bert_poll(DevFile* file, fuse_pollhandle* ph)
{
    BertDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    // Registered under the same lock that guards the queue, so a change after the mask is computed
    // finds the handle already waiting.
    if (ph)
        dev->waiters.poll_wait(file, ph);
    unsigned mask = 0;
    if (file->reads() && !dev->ind.empty())
        mask |= POLLIN | POLLRDNORM;
    if (file->writes() && dev->queued_cells < BERT_QUEUED_CELLS)
        mask |= POLLOUT;
    return mask;
}

int bert_ioctl(DevFile* file, unsigned cmd, uint8_t* arg, size_t)
{
    BertDevice* dev = device_of(file);
    std::lock_guard<std::mutex> guard(dev->lock);
    if (cmd != QVATM_BERT_SETUP)
        return -ENOTTY;
    unsigned int words[2];
    memcpy(words, arg, sizeof words);
    char line[40];
    snprintf(line, sizeof line, "%x %x\n", words[0], words[1]);
    std::ofstream(dev->setup_log, std::ios::app) << line;
    return 0;
}

// Runs with the device's lock held by script_line.
const char* apply_script_line(BertDevice* dev, const std::string& line)
{
    std::istringstream in(line);
    std::string request, word;
    if (!(in >> request >> word))
        return "a request without its value";
    if (request == "loop")
        return on_off(word, &dev->loops) ? nullptr : "loop takes on or off";
    if (request == "more")
        return on_off(word, &dev->announces_more) ? nullptr : "more takes on or off";
    if (request == "flip") {
        char* end;
        unsigned long n = strtoul(word.c_str(), &end, 10);
        if (*end != '\0' || word[0] == '-' || n > MAX_FLIPS)
            return "flip takes a count of 0 to 1000000 bytes";
        // Replaces what is left of an earlier count instead of adding to it, so "flip 0" ends the
        // flipping.
        dev->flips = uint32_t(n);
        return nullptr;
    }
    return "unknown request";
}

void push_record(BertDevice* dev, uint32_t type, const uint8_t* payload, size_t len)
{
    std::vector<uint8_t> record(OAM_HEADER_BYTES + len);
    put_be32(record.data(), type);
    // The length fits 16 bits because bert_write took it from a 16-bit field and only ever
    // shortened it.
    put_be16(record.data() + 4, uint16_t(len));
    if (len > 0)
        memcpy(record.data() + OAM_HEADER_BYTES, payload, len);
    dev->ind.push_back(std::move(record));
}

} // namespace

const DevOps bert_device_ops = {
    .open = bert_open,
    .release = bert_release,
    .read = bert_read,
    .write = bert_write,
    .poll = bert_poll,
    .ioctl = bert_ioctl,
};

BertDevice::BertDevice(const std::string& dir) : setup_log(dir + "/oam_atm1.setup"), done_log(dir + "/oam_atm1.done")
{
}

void BertDevice::script_line(void* ctx, const std::string& line)
{
    BertDevice* dev = static_cast<BertDevice*>(ctx);
    // Held until the line is finished, so no read or write sees a half-applied request.
    std::lock_guard<std::mutex> guard(dev->lock);
    script_line_done("oam_atm1", apply_script_line(dev, line), line, dev->done_log);
}

// Nothing waits for a reader that is not there.
void BertDevice::loop_back(const uint8_t* payload, size_t len)
{
    // Returning here also leaves flips unspent for a later reader.
    if (readers == 0)
        return;
    std::vector<uint8_t> back(payload, payload + len);
    // The count runs on across records: after "flip 50", a 48-byte record comes back with every
    // byte changed and the next one with its first 2.
    for (size_t i = 0; i < len && flips > 0; ++i, --flips)
        back[i] ^= FLIPPED_BIT;
    // The announcement goes in first and both are queued before the wake, so a reader finds the
    // data right behind it.
    if (announces_more)
        push_record(this, OAM_REC_BERT_RX_MORE, nullptr, 0);
    push_record(this, OAM_REC_BERT_RX, back.data(), len);
    queued_cells += len / CELL_PAYLOAD;
    waiters.wake();
}
