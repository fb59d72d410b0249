// busrelay's receiver: the bytes a controller clocks into the board's SSC,
// fed burst by burst with the interrupt taken after each, and every frame
// it assembles read at once as drv_comm reads it (1024 bytes a read). A
// read gives a payload that fits, EAGAIN when nothing is queued, or EIO for
// a frame too long for the buffer; anything else is a finding.
#include "busrelay.h"
#include "danube_ssc.h"
#include "kernel_host.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr size_t BURST = 8;
constexpr size_t READ_LEN = 1024;

struct Module {
    unsigned major = 0;
    const file_operations* fops = nullptr;

    Module()
    {
        ssc_attach(BURST, BURST);
        CpuHold hold;
        if (kl_module_load(&busrelay_module, {"param_spi_debug=0"}) != 0)
            abort();
        fops = kl_chrdev_find("spi", &major);
    }
};

void read_all(const Module& m, struct file* f)
{
    std::vector<uint8_t> buf(READ_LEN);
    for (;;) {
        UserWindow user(buf.data(), buf.size());
        loff_t pos = 0;
        CpuHold hold;
        ssize_t n = m.fops->read(f, reinterpret_cast<char*>(buf.data()), buf.size(), &pos);
        if (n == -EAGAIN)
            return;
        if (n != -EIO && (n < 0 || size_t(n) > READ_LEN))
            abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Module module;
    struct file f {};
    f.f_flags = O_RDWR | O_NONBLOCK;
    f.f_mode = FMODE_READ | FMODE_WRITE;
    struct inode inode {};
    inode.i_rdev = MKDEV(module.major, 0);
    {
        CpuHold hold;
        if (module.fops->open(&inode, &f) != 0)
            abort();
    }
    std::vector<uint8_t> mosi(data, data + size);
    mosi.resize((size + BURST - 1) / BURST * BURST + BURST, 0xFF);
    uint8_t miso[BURST];
    for (size_t i = 0; i < mosi.size(); i += BURST) {
        {
            CpuHold hold;
            ssc_clock(mosi.data() + i, miso, BURST);
            kl_deliver();
        }
        read_all(module, &f);
    }
    {
        CpuHold hold;
        module.fops->release(&inode, &f);
    }
    kl_log_take();
    return 0;
}
