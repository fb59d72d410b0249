// msginject word1 [word2 ... word10]: hands a text command to the task that
// the first word's prefix names.
#include "board_path.h"
#include "messages.h"
#include "text_command.h"
#include "version.h"

#include <cstdio>

int main(int argc, char** argv)
{
    require_board_root("msginject");
    if (argc < 2) {
        printf("%s (%s)\n", KORVA_VERSION, KORVA_MODEL);
        return 1;
    }
    init_messages_np();
    tMsg* msg = create_text_command(argc - 1, argv + 1);
    snd_msg_np(text_command_dest(argv[1]), &msg, 1);
    return 0;
}
