// A named pipe under the board root through which tests script a simulated
// device: every line written into it is handed to the device's handler. A
// line of up to PIPE_BUF bytes written at once arrives whole.
#pragma once

#include <string>
#include <thread>

class ScriptFifo {
public:
    using Handler = void (*)(void* ctx, const std::string& line);

    ScriptFifo(Handler handler, void* ctx) : handler_(handler), ctx_(ctx) {}
    ~ScriptFifo() { stop(); }
    ScriptFifo(const ScriptFifo&) = delete;
    ScriptFifo& operator=(const ScriptFifo&) = delete;

    // Makes the pipe (replacing a stale one) and starts reading it; 0 or a
    // negative errno.
    int start(const std::string& path);
    void stop();

private:
    void run();

    Handler handler_;
    void* ctx_;
    std::string path_;
    std::thread thread_;
    int fifo_fd_ = -1;
    int stop_fd_ = -1;
};
