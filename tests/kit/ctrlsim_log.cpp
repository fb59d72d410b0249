/*
 * Builds the frame with controller_frame and has frame_text format it for its direction, adding
 * the line end; ctrl must hold at least three bytes.
 */
#include "ctrlsim_log.h"

#include "controller_frames.h"
#include "frame_text.h"

namespace kit {

std::string from_linux(uint16_t type, const Bytes& ctrl, const Bytes& body)
{
    return frame_text(Direction::FROM_LINUX, controller_frame(type, body, ctrl[0], ctrl[1], ctrl[2])) + "\n";
}

std::string to_linux(uint16_t type, const Bytes& ctrl, const Bytes& body)
{
    return frame_text(Direction::TO_LINUX, controller_frame(type, body, ctrl[0], ctrl[1], ctrl[2])) + "\n";
}

} // namespace kit
