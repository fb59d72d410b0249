// modemd: the xDSL modem controller in slot 11, started without arguments
// by xdsl_ctrl and stopped by SIGTERM.
#include "ifxa_main.h"
#include "qvdbg.h"

int main()
{
    TRACE(QV_ERR, "modemd: [%s %s] started ...\n", __DATE__, __TIME__);
    ifxa_init();
    ifxa_main_loop();
}
