// A kernel split by rows over threads made once, each kept on a processor
// of its own: the threaded rows of the benchmark. The calling thread takes
// the first share, so that a call ends when its own share and the others'
// have.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "kernels/kernel_catalogue.h"

// The processors of the calling thread's affinity mask, lowest first.
std::vector<int> AllowedProcessors();
// false when the system refuses the mask.
bool KeepThreadOn(pthread_t thread, const std::vector<int>& processors);

// What a worker writes when its share of a call is done, on a cache line
// of its own, so that no worker's write takes a line from another.
struct alignas(64) ShareDone {
    std::atomic<unsigned long long> call;
};

struct RowThreads {
    // One thread fewer than processors: the caller is the first.
    std::vector<std::thread> workers;
    int threads;
    // A worker waits for the next call spinning for a while, then asleep:
    // waking seven sleeping threads took some 120 µs a call here, six times
    // a whole 512×512 conversion, while the calls of one measurement follow
    // each other at once; between measurements the workers sleep.
    std::mutex mutex;
    std::condition_variable started;
    bool ending;
    // The call's work, written before its count; on a line of its own, as
    // the workers of a call read it. A worker left out of a call reads
    // none of it: the caller may be writing the next call's already.
    alignas(64) ConvertFunction* convert;
    const Pixel32* source;
    Pixel32* destination;
    int width;
    int height;
    // The calls so far, times kCallUnit, plus the threads of the last one:
    // one word, so that a worker learns whether it is in a call with the
    // call itself, and knows a new call from the last.
    alignas(64) std::atomic<unsigned long long> call;
    // Each thread's last call done (the caller's, first, unused): the
    // caller spins on them, as its own share takes as long.
    std::vector<ShareDone> done;
};

static const unsigned long long kCallUnit = 1 << 16;

// How many calls the pool's threads have been handed.
unsigned long long CallsHandedOut(const RowThreads* pool);

// One thread on each processor after the first, which the caller is kept
// on; false, with nothing left running, when a thread cannot be placed.
bool StartRowThreads(RowThreads* pool, const std::vector<int>& processors);
// The work one share must hold, in ticks of its kernel: handing a call to
// the threads and waiting for the last share took some 4000 ticks here.
static const double kLeastShareTicks = 4000;

// How many threads share pixels of a kernel taking ticksPerPixel each, up
// to threads and to rows: no more than give every thread a least share of
// the work, which must pay for handing it over (1 when the caller does it
// all alone).
int ShareThreads(double ticksPerPixel, long long pixels, int threads, int rows);
// Thread i of n converts rows height·i/n to height·(i+1)/n, n from
// ShareThreads over at most threads of the pool; width must be a multiple
// of 4, so that every share starts on a whole step. With one, the calling
// thread converts alone, as one call of the kernel. The kernel's streaming
// form where the whole image outgrows the last-level cache.
void ConvertOnRowThreads(RowThreads* pool, const KernelRow& kernel, int threads, const Pixel32* source,
                         Pixel32* destination, int width, int height);
void StopRowThreads(RowThreads* pool);
