// A tool's command line run in the target's own process, and its device
// played there by the device host's handler for it: the tool opens a plain
// file at the device's board path, and its requests on that file go to the
// handler, as the host would hand them over. A request that the device does
// not know fails the run: the tools use none. While the tool runs, its
// pauses are not made.
#pragma once

#include "dev_file.h"

#include <string>
#include <sys/stat.h>

namespace fuzz {

class ToolDevice {
public:
    // The device at the board path ("/dev/ephy"), with its object and handler.
    ToolDevice(const std::string& board_path, void* dev, const DevOps& ops);
    ToolDevice(const ToolDevice&) = delete;
    ToolDevice& operator=(const ToolDevice&) = delete;

private:
    DevFile file_;
    const DevOps& ops_;
    struct stat st_ {};

    friend bool device_request(int fd, unsigned long request, void* arg, int* answer);
};

// Runs the tool's main with the input's words (split at zero bytes, as the
// kernel hands them over), its pauses left out; its status.
int run_tool(int (*tool_main)(int, char**), const char* name, const uint8_t* data, size_t size);

} // namespace fuzz
