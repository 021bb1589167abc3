// Entry point of the Velmora client.
#include <exception>
#include <iostream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "velmora/host/run.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Blocks of 128 KiB and more always get pages of their own, handed back when they are freed.
    // Left to itself the allocator raises that bound to the largest block freed so far, up to
    // 32 MiB: the statuses and payloads of a restore or a busy tick then came from the heap, and
    // what they left between the blocks still in use stayed resident, a few megabytes more or
    // less from one run to the next.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    try {
        return velmora::host::run_velmora(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "velmora: start-up failed: " << e.what() << '\n';
    }
    return 1;
}
