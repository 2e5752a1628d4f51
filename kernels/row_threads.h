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

#include "kernels/gray_kernels.h"

// The processors of the calling thread's affinity mask, lowest first.
std::vector<int> AllowedProcessors();
// false when the system refuses the mask.
bool KeepThreadOn(pthread_t thread, const std::vector<int>& processors);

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
    // Counts the calls, so that a worker knows a new one from the last.
    std::atomic<unsigned long long> call;
    // The workers still at their share of the call; the caller spins on it,
    // as its own share takes as long.
    std::atomic<int> unfinished;
    bool ending;
    ConvertFunction* convert;
    const Pixel32* source;
    Pixel32* destination;
    int width;
    int height;
};

// One thread on each processor after the first, which the caller is kept
// on; false, with nothing left running, when a thread cannot be placed.
bool StartRowThreads(RowThreads* pool, const std::vector<int>& processors);
// Thread i of n converts rows height·i/n to height·(i+1)/n; width must be a
// multiple of 4, so that every share starts on a whole step. An image below
// 128×128 pixels, where the threads cannot pay, the calling thread converts
// alone, as one call of the kernel.
void ConvertOnRowThreads(RowThreads* pool, ConvertFunction* convert, const Pixel32* source, Pixel32* destination,
                         int width, int height);
void StopRowThreads(RowThreads* pool);
