// cellgate's device from user space: records written to /dev/oam_atm0 and
// /dev/oam_atm1 (any length, a part of them outside the caller), control
// requests of any number, reads, reopened handles, and meanwhile the ATM
// driver's confirmations and cells from the line. The module is loaded
// afresh for each input, on a fresh simulated driver. A call's answer
// outside its errors, a second cell with the driver before the first was
// confirmed, or a cell sent with a wrong CRC-10 is a finding.
//
// Input: operations, each one byte (low 3 bits the operation, bit 3 minor
// 1 instead of 0) and its own bytes:
//   0 write   u8 length, the record's bytes
//   1 write   u8 length, u8 bytes of it the caller owns, the record's bytes
//   2 ioctl   u8 number, u8 direction (low 2 bits), u8 size, u8 type ('j'
//             when even), then the argument (up to 64 bytes)
//   3 read    u8 count, u8 bytes of the buffer the caller owns
//   4 the driver confirms the cell in flight
//   5 a cell from the line: 52 bytes, u8 (odd: its CRC-10 filled in)
//   6 reopen  u8 access mode (0 read, 1 write, 2 both)
//   7 the transmitter is started (QVATM_TX_START)
#include "danube_atm_host.h"
#include "kernel_file.h"

extern "C" {
#include "atm_oam_private.h"
#include "oam_crc10.h"
}

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t ARG_ROOM = 64;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, size_ - pos_);
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

void check(bool holds)
{
    if (!holds)
        abort();
}

// What the driver was given: one cell at a time, each with its CRC-10.
void check_sent()
{
    CpuHold hold;
    check(danube_atm_unconfirmed() <= 1);
    for (const AtmCell& cell : danube_atm_take_sent())
        check(check_cell_crc10(cell.data()) == 0);
}

int access_flags(uint8_t mode)
{
    static const int modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    return modes[mode % 3] | O_NONBLOCK;
}

void write_record(KernelFile& f, Input& in, bool partial)
{
    size_t len = in.byte();
    size_t window = partial ? in.byte() : SIZE_MAX;
    std::vector<uint8_t> record = in.bytes(len);
    ssize_t n = f.write(record, window);
    if (!(f.file()->f_mode & FMODE_WRITE))
        check(n == -EINVAL);
    else
        check(n == ssize_t(record.size()) || n == -EINVAL || n == -ENOSPC || n == -EFAULT);
    check(n < 0 || record.size() >= OAM_RECORD_LEN);
}

void control(KernelFile& f, Input& in)
{
    unsigned nr = in.byte();
    unsigned dir = in.byte() & 3;
    unsigned size = in.byte();
    unsigned type = in.byte() % 2 == 0 ? 'j' : 'k';
    std::array<uint8_t, ARG_ROOM> arg{};
    std::vector<uint8_t> given = in.bytes(std::min<size_t>(size, ARG_ROOM));
    std::copy(given.begin(), given.end(), arg.begin());
    int result = f.ioctl(_IOC(dir, type, nr, size), arg.data(), arg.size());
    check(result == 0 || result == -1 || result == -ENOTTY);
}

void read_record(KernelFile& f, Input& in)
{
    size_t count = in.byte();
    size_t window = in.byte();
    ssize_t n = f.read(count, window).first;
    if (!(f.file()->f_mode & FMODE_READ))
        check(n == -EINVAL);
    else
        check(n == OAM_RECORD_LEN || n == -EAGAIN || n == -EIO);
}

void line_cell(Input& in)
{
    AtmCell cell{};
    std::vector<uint8_t> given = in.bytes(cell.size());
    std::copy(given.begin(), given.end(), cell.begin());
    if (in.byte() % 2)
        fill_cell_crc10(cell.data());
    CpuHold hold;
    danube_atm_receive(cell);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    {
        CpuHold hold;
        danube_atm_reset();
        if (kl_module_load(&cellgate_module, {"param_atm_oam_debug=0"}) != 0)
            abort();
    }
    std::unique_ptr<KernelFile> files[ATM_OAM_MINORS];
    for (unsigned minor = 0; minor < ATM_OAM_MINORS; ++minor)
        files[minor] = std::make_unique<KernelFile>("oam_atm", minor, O_RDWR | O_NONBLOCK);
    Input in(data, size);
    while (!in.empty()) {
        uint8_t op = in.byte();
        std::unique_ptr<KernelFile>& f = files[(op >> 3) & 1];
        bool open = f->result() == 0;
        switch (op & 7) {
        case 0:
        case 1:
            if (open)
                write_record(*f, in, op & 1);
            break;
        case 2:
            if (open)
                control(*f, in);
            break;
        case 3:
            if (open)
                read_record(*f, in);
            break;
        case 4: {
            CpuHold hold;
            danube_atm_confirm();
            break;
        }
        case 5:
            line_cell(in);
            break;
        case 6: {
            unsigned minor = (op >> 3) & 1;
            f.reset();
            f = std::make_unique<KernelFile>("oam_atm", minor, access_flags(in.byte()));
            break;
        }
        case 7:
            if (open)
                check(f->ioctl(QVATM_TX_START, nullptr, 0) == 0);
            break;
        }
        check_sent();
    }
    for (auto& f : files)
        f.reset();
    {
        CpuHold hold;
        if (kl_module_unload(&cellgate_module) != 0)
            abort();
    }
    kl_log_take();
    return 0;
}
