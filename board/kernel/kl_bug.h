// A misuse that would crash the board's kernel: reported, then the process
// aborts, so a test sees it as a crash too.
#pragma once

[[noreturn]] void kl_bug(const char* what, const void* where);
