// atm_bert, process slot 7: the ATM bit error rate test for test_ctrl. It
// sends a test pattern as the payload of ATM cells at a given rate through
// /dev/oam_atm1, checks the pattern coming back and reports its figures
// once a second.
#pragma once

int atm_bert();
void init_atm_bert();
// One turn of atm_bert's loop: the next message of its queue or the records
// of /dev/oam_atm1, whichever is ready first, or the tick when its time
// comes first; the wait is at most the time given (-1: no limit). False when
// none of them came within it.
bool serve_atm_bert(int timeout_ms);
// The test's /dev/oam_atm1 while a test runs, else -1.
int atm_bert_device();
