// The controller simulator's scenario file: any text, line by line as
// ctrlsim reads it, through parse_scenario_line; a send step becomes its
// frame, and every frame a step names is written as the log line that shows
// it. A step's frame never exceeds what the link carries. An expect step
// names what the body of the last such frame holds in place of its fields,
// as a failed expect does for the messages that it passed over.
#include "fuzz_kit.h"

#include "frame_text.h"
#include "link_wire.h"
#include "scenario.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string line;
    std::vector<uint8_t> frame;
    while (std::getline(in, line)) {
        std::optional<Step> step;
        if (!parse_scenario_line(line, &step).empty() || !step)
            continue;
        if (step->kind == StepKind::EXPECT && frame.size() >= FRAME_HEAD_LEN)
            (void)differing_fields_text(step->type, frame.data() + FRAME_HEAD_LEN, frame.size() - FRAME_HEAD_LEN,
                                        step->fields);
        if (step->kind == StepKind::SEND)
            frame = send_frame(*step);
        else if (step->kind == StepKind::RAW)
            frame = step->bytes;
        else
            continue;
        if (frame.size() > LINK_MAX_PAYLOAD)
            abort();
        (void)frame_text(Direction::TO_LINUX, frame);
        (void)frame_text(Direction::FROM_LINUX, frame);
        (void)frame_text(Direction::FROM_LINUX, frame, true);
    }
    return 0;
}
