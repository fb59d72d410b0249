// atm_bert, process slot 7: the ATM bit error rate test for test_ctrl. It
// sends a test pattern as the payload of ATM cells at a given rate through
// /dev/oam_atm1, checks the pattern coming back and reports its figures
// once a second.
#pragma once

int atm_bert();
