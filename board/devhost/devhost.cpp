// devhost: the board's character devices on a PC. Mounts a FUSE file system
// at $BOARD_ROOT/dev and serves, in the foreground:
//   spi0   the SPI link to the controller: the busrelay module's own device
//          (kernel_device.h), on the simulated serial controller whose
//          master end is the socket $BOARD_ROOT/devhost/spi0.sock
//          (spi_link.h, link_wire.h); the module's kernel log goes to
//          standard error
//   sdrv1  status records of the outside driver (sdrv1_device.h), scripted
//          through the pipe $BOARD_ROOT/devhost/sdrv1
//   sdrv2  interface counters of the outside driver (sdrv2_device.h),
//          scripted through the files $BOARD_ROOT/devhost/sdrv2/NAME
//   ephy   the Ethernet PHY of the outside driver (ephy_device.h), scripted
//          through the files in $BOARD_ROOT/devhost/ephy/
//   oam_atm0  the ATM OAM device: the cellgate module's own device on the
//          simulated Danube ATM driver and the line's far end
//          (atm_line_script.h), scripted through the pipe
//          $BOARD_ROOT/devhost/oam_atm0
//   danube_port  port pins of the outside driver (danube_port_device.h),
//          logged to $BOARD_ROOT/devhost/danube_port.log
//   oam_atm1  the bit error rate test's device, looped back at the far end
//          (bert_device.h), scripted through the pipe $BOARD_ROOT/devhost/oam_atm1;
//          the board's cellgate carries no data on its minor 1, so the
//          pattern stream atm_bert needs is simulated here in its place
// Takes no argument. SIGTERM (or SIGINT, SIGHUP) unmounts and ends it with
// status 0. Without FUSE, or when the mount fails, it says so and ends with
// status 1; it never runs without its mount.
#include "atm_line_script.h"
#include "bert_device.h"
#include "board_path.h"
#include "busrelay.h"
#include "cellgate.h"
#include "danube_port_device.h"
#include "danube_ssc.h"
#include "ephy_device.h"
#include "fuse_host.h"
#include "kernel_device.h"
#include "kernel_host.h"
#include "link_wire.h"
#include "script_fifo.h"
#include "sdrv1_device.h"
#include "sdrv2_device.h"
#include "spi_link.h"
#include "stale_mount.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool make_dir(const std::string& path)
{
    std::error_code err;
    std::filesystem::create_directories(path, err);
    if (err) {
        fprintf(stderr, "devhost: cannot make %s: %s\n", path.c_str(), err.message().c_str());
        return false;
    }
    return true;
}

// The helper threads leave the stop signals to the FUSE threads, whose wait
// they interrupt.
void block_stop_signals(int how)
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, sig);
    pthread_sigmask(how, &set, nullptr);
}

// The board's modules as the board loads them at start.
int load_modules()
{
    ssc_attach();
    kl_log_echo(true);
    kernel_device_poll_hooks();
    CpuHold hold;
    for (module* m : {&busrelay_module, &cellgate_module}) {
        int err = kl_module_load(m);
        if (err != 0) {
            fprintf(stderr, "devhost: the %s module did not load: %s\n", m->name, strerror(-err));
            return err;
        }
    }
    return 0;
}

void unload_modules()
{
    {
        CpuHold hold;
        kl_module_unload(&cellgate_module);
        kl_module_unload(&busrelay_module);
    }
    ssc_detach();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 1) {
        bool asks_help = strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0;
        bool help = asks_help && argc == 2;
        const char* word = asks_help ? argv[2] : argv[1]; // the first one refused
        if (!help)
            fprintf(stderr, "devhost: %s %s\n", word[0] == '-' ? "unknown option" : "unexpected argument", word);
        fprintf(help ? stdout : stderr,
                "usage: BOARD_ROOT=FOLDER devhost\n"
                "The board's character devices on the PC: mounts a FUSE file system at $BOARD_ROOT/dev and\n"
                "serves spi0 (the controller's link, socket $BOARD_ROOT/devhost/spi0.sock), sdrv1, sdrv2,\n"
                "ephy, oam_atm0, oam_atm1 and danube_port in the foreground until SIGTERM or SIGINT, then\n"
                "unmounts. It runs until it is stopped. BOARD_ROOT must be an existing folder.\n");
        return help ? 0 : 2;
    }
    const char* root = getenv("BOARD_ROOT");
    if (root == nullptr || *root == '\0') {
        fprintf(stderr, "devhost: BOARD_ROOT is not set; the board's devices are served only below a board root\n");
        return 1;
    }
    struct stat st {};
    if (stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "devhost: BOARD_ROOT %s is not a folder: make it first (BOARD_ROOT=$(mktemp -d))\n", root);
        return 1;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        fprintf(stderr, "devhost: FUSE is not available (/dev/fuse: %s); the board's devices cannot be served\n",
                strerror(errno));
        return 1;
    }
    std::string mountpoint = board_path("/dev");
    std::string sdrv2_dir = devhost_dir() + "/sdrv2";
    std::string ephy_dir = devhost_dir() + "/ephy";
    if (!make_dir(sdrv2_dir) || !make_dir(ephy_dir) || clear_stale_mount(mountpoint) != 0 || !make_dir(mountpoint))
        return 1;

    if (load_modules() != 0)
        return 1;
    KernelDevice spi0{"spi", 0};
    Sdrv1Device sdrv1;
    Sdrv2Device sdrv2{sdrv2_dir};
    EphyDevice ephy(ephy_dir);
    KernelDevice oam_atm0{"oam_atm", 0, -EPERM};
    DanubePortDevice danube_port{{}, devhost_dir() + "/danube_port.log", devhost_dir() + "/danube_port.refuse"};
    BertDevice oam_atm1(devhost_dir());
    const DevNode nodes[] = {
        {"spi0", &kernel_device_ops, &spi0},
        {"sdrv1", &sdrv1_device_ops, &sdrv1},
        {"sdrv2", &sdrv2_device_ops, &sdrv2},
        {"ephy", &ephy_device_ops, &ephy},
        {"oam_atm0", &kernel_device_ops, &oam_atm0},
        {"danube_port", &danube_port_device_ops, &danube_port},
        {"oam_atm1", &bert_device_ops, &oam_atm1},
    };

    SpiLink link;
    ScriptFifo sdrv1_script(sdrv1_script_line, &sdrv1);
    AtmLineScript atm_line(devhost_dir());
    ScriptFifo oam_script(AtmLineScript::script_line, &atm_line);
    ScriptFifo bert_script(BertDevice::script_line, &oam_atm1);
    block_stop_signals(SIG_BLOCK);
    atm_line.start();
    int err = link.start(spi_link_socket_path());
    if (err == 0)
        err = sdrv1_script.start(devhost_dir() + "/sdrv1");
    if (err == 0)
        err = oam_script.start(devhost_dir() + "/oam_atm0");
    if (err == 0)
        err = bert_script.start(devhost_dir() + "/oam_atm1");
    block_stop_signals(SIG_UNBLOCK);
    if (err != 0) {
        fprintf(stderr, "devhost: cannot set up the controller link and scripts under %s: %s\n",
                devhost_dir().c_str(), strerror(-err));
        return 1;
    }

    fuse_session* se = fuse_host_mount(mountpoint, nodes, sizeof nodes / sizeof nodes[0]);
    if (se == nullptr)
        return 1;
    int ended_by = fuse_host_serve(se);
    fuse_host_unmount(se);
    link.stop();
    sdrv1_script.stop();
    oam_script.stop();
    bert_script.stop();
    atm_line.stop();
    unload_modules();

    if (ended_by == SIGTERM || ended_by == SIGINT || ended_by == SIGHUP)
        return 0;
    if (ended_by == 0)
        fprintf(stderr, "devhost: %s was unmounted from outside\n", mountpoint.c_str());
    else
        fprintf(stderr, "devhost: serving the devices failed: %s\n", strerror(-ended_by));
    return 1;
}
