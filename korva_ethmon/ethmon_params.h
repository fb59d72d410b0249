// The settings of korva_ethmon, filled from its command line and read by the
// VoIP module for the whole run (which rewrites the nominal playout delay in
// adaptive mode). All fields start at 0.
#pragma once

#include <cstdint>

struct tEthmonParams {
    uint8_t a1bDstAddr[4];     // -a: the destination address, first octet first
    int32_t iPort;             // -p: destination UDP port of the stream
    int32_t iNomPlayoutDelay;  // -j, ms: fixed delay, or the initial adaptive one
    int32_t iJitterAdaption;   // -x: 1 adaptive delay and buffer size, else fixed
    int32_t iMinPlayoutDelay;  // -f, ms: lower bound of the adaptive delay
    int32_t iMaxPlayoutDelay;  // -g, ms: upper bound, and the adaptive buffer size
    int32_t iSamplingRate;     // -s, Hz: gives the packet rate
    int32_t iTestId;           // -t: tCtrl[2] of message 198
    int32_t iLineModeId;       // -l: tCtrl[1] of message 198
    int32_t iModule;           // -m: 0 runs the VoIP module, else nothing is measured
    int32_t iRtpEventPlType;   // -e: an interval holding one is not measured
};
