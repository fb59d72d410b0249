// The board's pppd and pptp builds write their log to the file that the
// "logfile" line of their options file names ("file" on the command line);
// the stand-in appends STANDIN_<NAME>_LOGFILE there, a line, so that a test
// can give the line mode the log that pppd would leave. Both paths are
// board paths.
#include "standin.h"

#include "board_path.h"

#include <fstream>

namespace standin {

void run_pppd(const std::vector<std::string>& args)
{
    std::string text = setting("LOGFILE");
    if (text.empty())
        return;
    std::string options;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "file")
            options = args[i + 1];
    std::ifstream in(board_path(options));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("logfile ", 0) == 0) {
            std::ofstream(board_path(line.substr(8)), std::ios::app) << text << "\n";
            return;
        }
    }
}

} // namespace standin
