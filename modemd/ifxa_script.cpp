// The ADSL mode table, the interop option table and the modem script that
// the daemon runs once booted: the interop options become read-modify-write
// sequences of CMV registers in its [WaitForLinkActivate] section.
#include "ifxa_daemon.h"

#include "ifxa_state.h"
#include "qvdbg.h"

#include <cstdio>

// The rows stand in id order, so a row's position equals its first field, and the fixed array size
// means that a further mode needs IFXA_MODES raised with it. Within a row the file name, the
// letter and the string belong together: ifxa_anx_a.bin goes with 'a' and "a", ifxa_anx_b.bin with
// 'b' and "b".
const tIfxaModeRow ifxa_mode_table[IFXA_MODES] = {
    {0, "ifxa_anx_a.bin", {0x05, 0x01, 0x04, 0x00, 0x0C, 0x01, 0x00, 0x00}, 'a', "a"},
    {1, "ifxa_anx_b.bin", {0x10, 0x00, 0x10, 0x00, 0x00, 0x04, 0x00, 0x00}, 'b', "b"},
    {2, "ifxa_anx_b.bin", {0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x04, 0x00}, 'b', "b"},
    {3, "ifxa_anx_a.bin", {0x05, 0x01, 0x04, 0x00, 0x4C, 0x01, 0x04, 0x00}, 'a', "a"},
    {4, "ifxa_anx_b.bin", {0x10, 0x00, 0x10, 0x40, 0x00, 0x04, 0x01, 0x00}, 'b', "b"},
    {5, "ifxa_anx_a.bin", {0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'a', "a"},
    {6, "ifxa_anx_b.bin", {0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'b', "b"},
    {7, "ifxa_anx_a.bin", {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'a', "a"},
    {8, "ifxa_anx_a.bin", {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, 'a', "a"},
    {9, "ifxa_anx_b.bin", {0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00}, 'b', "b"},
    {10, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00}, 'a', "a"},
    {11, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}, 'a', "a"},
    {12, "ifxa_anx_b.bin", {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}, 'b', "b"},
    {13, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}, 'a', "a"},
    {14, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00}, 'a', "a"},
    {15, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}, 'a', "a"},
    {16, "ifxa_anx_b.bin", {0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00}, 'b', "b"},
    {17, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00}, 'a', "a"},
    {18, "ifxa_anx_a.bin", {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00}, 'a', "a"},
    {19, "ifxa_anx_b.bin", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}, 'b', "b"},
    {20, "ifxa_anx_a.bin", {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'a', "a"},
    {21, "ifxa_anx_b.bin", {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 'b', "b"},
};

// The mask and the last field decide what the script does to a register; the bit number is only
// printed in the heading line. In rows 0 to 26 the mask is 1 shifted left by that number, so bit 7
// gives 0x80. Row 27 names bit 3 but its mask 0x4208 covers bits 3, 9 and 14. Several rows name
// the same register with different masks, which is why a block must leave the other bits as it
// finds them.
const tIfxaInteropRow ifxa_interop_table[IFXA_INTEROP_IDS] = {
    {0, "INTEROP_FT_BIT", 7, "info 103 1 ", 0x80, 1},
    {1, "INTEROP_FAVOUR_DS_SNRM_OVER_DS_INP", 6, "info 103 20", 0x40, 1},
    {2, "INTEROP_KPN_ANNEX_B_US_TONES_BIT", 0, "info 103 0 ", 0x1, 1},
    {3, "INTEROP_ENHANCED_DS_RATES_AGAINST_CNXT", 8, "info 103 1 ", 0x100, 1},
    {4, "INTEROP_COMLABS_BIT", 8, "info 103 0 ", 0x100, 1},
    {5, "INTEROP_LINK_AT_SPECIAL_LONG_LOOPS", 4, "info 103 0 ", 0x10, 1},
    {6, "INTEROP_ENABLE_AFE_SETTINGS", 13, "info 103 0 ", 0x2000, 1},
    {7, "INTEROP_CT_BIT", 4, "info 103 20", 0x10, 1},
    {8, "INTEROP_BT_BIT", 5, "info 103 20", 0x20, 1},
    {9, "INTEROP_PERFORMANCE_IMPROVEMENT_AGAIN_ADI", 3, "info 103 20", 0x8, 1},
    {10, "INTEROP_SRA_FIX_FOR_CNXT_DSLAM", 14, "info 103 1 ", 0x4000, 1},
    {11, "INTEROP_FIX_FOR_CNXT_DSLAM", 2, "info 103 20", 0x4, 1},
    {12, "INTEROP_BT_POTS_FILTER", 5, "optn 25  0 ", 0x20, 1},
    {13, "INTEROP_BRCM_DOUBLE_TRAIN_BIT", 7, "info 103 20", 0x80, 1},
    {14, "INTEROP_REDUCE_TRAINING_TIME", 8, "optn 25  0 ", 0x100, 1},
    {15, "INTEROP_INCREASE_DS_RATE", 7, "info 103 0 ", 0x80, 1},
    {16, "INTEROP_IMPROVE_FIXED_RATE_REACH", 9, "info 103 20", 0x200, 1},
    {17, "INTEROP_PERFORMANCE_IMPROVEMENT", 9, "optn 25  0 ", 0x200, 0},
    {18, "INTEROP_T1413_LOOP_ATTENUATION", 12, "info 103 20", 0x1000, 1},
    {19, "INTEROP_USE_ANX_B_ACT_TONES_FOR_ANX_J", 13, "info 103 1 ", 0x2000, 1},
    {20, "INTEROP_USE_ANNEX_B_J_HW", 10, "optn 25  0 ", 0x400, 1},
    {21, "INTEROP_IMPROVE_LONG_LOOP_PERFORMANCE", 0, "info 103 23", 0x1, 1},
    {22, "INTEROP_US_ENHANCED_FRAMING", 13, "optn 25  0 ", 0x2000, 1},
    {23, "INTEROP_AVOID_IMMEDIATE_LINKDROP", 2, "info 103 23", 0x4, 1},
    {24, "INTEROP_IMPROVED_US_PERFORMANCE", 13, "info 103 20", 0x2000, 1},
    {25, "INTEROP_US_ANFP", 4, "optn 25  0 ", 0x10, 1},
    {26, "INTEROP_ENABLE_ADSL2P_ANXJ", 1, "optn 7   0 ", 0x2, 1},
    {27, "INTEROP_ENABLE_ADSL1_2_2P_ANXB", 3, "optn 0   0 ", 0x4208, 1},
};

namespace {

// Searches by the id field and not by position. An unknown id gives nullptr, which the caller has
// to check before use.
const tIfxaInteropRow* interop_row(uint8_t id)
{
    for (const tIfxaInteropRow& row : ifxa_interop_table)
        if (row.id == id)
            return &row;
    return nullptr;
}

// Writes one option as script text: read the register into $0, load the mask into $1, combine
// them, write $0 back. False as soon as one fprintf reports an error.
bool write_interop_block(FILE* f, const tIfxaInteropRow& r)
{
    if (fprintf(f, "# Set Interop bit #%d:%s (CMV:%s, Mask 0x%X) => %d\n", int(r.bit), r.name, r.cmv, r.mask,
                int(r.set)) < 0 ||
        fprintf(f, "#--------------------------\n") < 0)
        return false;
    // Row 0 has mask 0x80 and becomes "mov $1 0x0080" and "or $0 $1", which sets bit 7 and keeps
    // the rest of the register.
    if (r.set)
        return fprintf(f, "cr %s $0\nmov $1 0x%.4X\nor $0 $1\ncw %s $0\n", r.cmv, r.mask, r.cmv) >= 0;
    // A last field of 0 clears the bits instead: the mask is inverted first, so the "and" removes
    // only the masked bits. Row 17 is the one row that takes this path.
    return fprintf(f, "cr %s $0\nmov $1 0x%.4X\nnot $1\nand $0 $1\ncw %s $0\n", r.cmv, r.mask, r.cmv) >= 0;
}

} // namespace

// The count byte comes from the controller: no more ids than the request
// copy holds are read.
int ifxa_write_modem_script(const char* path)
{
    // Mode "w" drops the content of an earlier script, and "e" closes the descriptor on exec, so a
    // program started from here does not inherit it.
    FILE* f = fopen(path, "we");
    if (f == nullptr) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return -__LINE__;
    }
    // The second print leaves the [WaitForLinkActivate] section open; the option blocks written by
    // the loop land inside it.
    bool ok = fprintf(f, "# The script was created by %s\n", "modemd") >= 0 &&
              fprintf(f, "[WaitForConfiguration]={\n}\n\n[WaitForLinkActivate]={\n") >= 0;
    int count = ifxa.request.interop_count;
    // The count is one byte and can say up to 255, while interop_ids holds 16 entries. A larger
    // count is traced and cut to 16, and the script is still written.
    if (count > IFXA_MAX_INTEROP_IDS) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        count = IFXA_MAX_INTEROP_IDS;
    }
    // Testing ok here ends the loop at the first failed write, so a later successful block cannot
    // hide the error.
    for (int i = 0; ok && i < count; ++i) {
        const tIfxaInteropRow* row = interop_row(ifxa.request.interop_ids[i]);
        // An id without a table row is skipped silently and does not make the script fail.
        if (row != nullptr)
            ok = write_interop_block(f, *row);
    }
    // The first brace closes [WaitForLinkActivate], so this has to follow the last option block.
    ok = ok && fprintf(f, "}\n\n[Common]={\n}\n") >= 0;
    // fclose stands on the left so that it runs even after a failed write. It also flushes the
    // buffered text, so a full disk may show up only here.
    ok = fclose(f) == 0 && ok;
    if (!ok) {
        ASSERT_HANDLER(__FILE__, __LINE__);
        return -__LINE__;
    }
    return 0;
}
