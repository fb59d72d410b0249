// The analysis's tables on pages of their own. Most of the 3.4 MiB are
// interval records that a stream of a few hundred packets a second never
// reaches: the tables live in a fresh anonymous mapping, so that a page
// becomes resident only when the analysis first writes it, and the mapping
// goes back to the kernel at the end, so that the next analysis starts on
// zero pages again instead of on a block that would have to be cleared.
#include "mdi_analysis.h"

#include <new>
#include <sys/mman.h>

tMdiAnalysis* mdi_analysis_new()
{
    void* pages = mmap(nullptr, sizeof(tMdiAnalysis), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED)
        return nullptr;
#ifdef MADV_NOHUGEPAGE
    // Where the kernel backs anonymous memory with huge pages of its own
    // accord, a first write would make 2 MiB resident at once.
    (void)madvise(pages, sizeof(tMdiAnalysis), MADV_NOHUGEPAGE);
#endif
    // Default-initialised, not value-initialised: the constructor sets only
    // the members with initialisers and leaves the mapping's zeros alone.
    return new (pages) tMdiAnalysis;
}

void mdi_analysis_free(tMdiAnalysis* a)
{
    if (a == nullptr)
        return;
    a->~tMdiAnalysis();
    munmap(a, sizeof(tMdiAnalysis));
}
