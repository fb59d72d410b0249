// The files of an accepted configuration: the line mode's directory, the
// files of its previous run, and the configured name servers.
#include "config_files/lmc_config_files.h"
#include "records/lmc_records.h"
#include "states/lmc_states.h"

#include "board_path.h"
#include "error_report.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// pppd reads its options from the directory as root: nobody else may
// write there, also when an earlier build left it open to all.
constexpr mode_t LINE_MODE_DIR_MODE = 0755;

void make_line_mode_dir()
{
    std::string dir = board_path(pLineMode->directory);
    if (mkdir(dir.c_str(), LINE_MODE_DIR_MODE) == 0)
        return;
    if (errno != EEXIST || chmod(dir.c_str(), LINE_MODE_DIR_MODE) != 0)
        error_report(REPORT_SYSLOG | REPORT_STDERR, SEV_NOTE, LMC_SRC " %s(): %s: errno %d", __func__,
                     pLineMode->directory, errno);
}

bool other_record_idle()
{
    const line_mode_data& other = tLineMode[line_mode_id_of(pLineMode) == 0 ? 1 : 0];
    return other.state == LM_IDLE;
}

} // namespace

// The resolver file starts afresh only while the other record is idle; the
// name servers of a line mode that runs stay in it.
void lmc_prepare_line_files()
{
    line_mode_data* lm = pLineMode;
    make_line_mode_dir();
    for (const char* path : {lm->capture_lan_last, lm->capture_wan_last, lm->capture_lan, lm->capture_wan,
                             lm->pppd_log, lm->pppd_log_last, lm->ppp_options, lm->lease_file})
        unlink(board_path(path).c_str());
    if (other_record_idle())
        unlink(board_path("/etc/resolv.conf").c_str());
    lmc_append_resolv_conf(cfg_addr(CFG_DNS1), cfg_addr(CFG_DNS2));
}
