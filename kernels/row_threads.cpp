/*
 * Runs one kernel over an image by bands of rows, on pinned threads that outlive the call.
 * StartRowThreads makes the workers; ConvertOnRowThreads writes the work into the pool, publishes
 * it by storing a new value in call, converts band 0 itself and waits until each worker taking
 * part has stored that same value in its done entry. Calls must come from one thread at a time,
 * since the pool holds one call's work and the count is raised without an atomic increment.
 */
#include "kernels/row_threads.h"

#include <sched.h>

#include <immintrin.h>

#include <algorithm>
#include <chrono>

#include "kernels/streaming_stores.h"

std::vector<int> AllowedProcessors()
{
    std::vector<int> processors;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (pthread_getaffinity_np(pthread_self(), sizeof mask, &mask) != 0)
        return processors;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &mask))
            processors.push_back(i);
    }
    return processors;
}

bool KeepThreadOn(pthread_t thread, const std::vector<int>& processors)
{
    cpu_set_t mask;
    CPU_ZERO(&mask);
    for (int processor : processors)
        CPU_SET(processor, &mask);
    return pthread_setaffinity_np(thread, sizeof mask, &mask) == 0;
}

static void ConvertShare(const RowThreads* pool, int share, int used)
{
    // Multiplying before dividing makes one band's end the next one's start: 10 rows over 4
    // threads give 0-2, 2-5, 5-7 and 7-10.
    const int first = (int)((long long)pool->height * share / used);
    const int end = (int)((long long)pool->height * (share + 1) / used);
    if (end == first)
        return;
    const size_t offset = (size_t)first * (size_t)pool->width;
    pool->convert(pool->source + offset, pool->destination + offset, pool->width, end - first);
}

// Long enough to span the gap between two calls of one measurement.
static const std::chrono::milliseconds kSpinTime(2);

static bool WaitForCall(RowThreads* pool, unsigned long long seen)
{
    const auto giveUp = std::chrono::steady_clock::now() + kSpinTime;
    while (pool->call.load(std::memory_order_acquire) == seen) {
        if (std::chrono::steady_clock::now() > giveUp) {
            std::unique_lock<std::mutex> lock(pool->mutex);
            // The predicate is tested before sleeping, so a call or an ending announced during the
            // spin is not missed.
            pool->started.wait(lock, [&] { return pool->ending || pool->call.load() != seen; });
            return !pool->ending;
        }
        _mm_pause();
    }
    return true;
}

static void RunWorker(RowThreads* pool, int share)
{
    unsigned long long seen = 0;
    while (WaitForCall(pool, seen)) {
        seen = pool->call.load(std::memory_order_acquire);
        // With kCallUnit 65536, the third call on 8 threads is 196616, whose remainder 8 admits
        // shares 0 to 7.
        const int used = (int)(seen % kCallUnit);
        if (share < used) {
            ConvertShare(pool, share, used);
            pool->done[share].call.store(seen, std::memory_order_release);
        }
    }
}

bool StartRowThreads(RowThreads* pool, const std::vector<int>& processors)
{
    pool->threads = (int)processors.size();
    pool->call.store(0);
    // Sized before any worker starts, since workers index it without a lock.
    pool->done = std::vector<ShareDone>(processors.size());
    for (ShareDone& share : pool->done)
        share.call.store(0);
    pool->ending = false;
    if (processors.empty() || !KeepThreadOn(pthread_self(), {processors[0]}))
        return false;
    for (int share = 1; share < pool->threads; ++share) {
        pool->workers.emplace_back(RunWorker, pool, share);
        if (!KeepThreadOn(pool->workers.back().native_handle(), {processors[share]})) {
            StopRowThreads(pool);
            return false;
        }
    }
    return true;
}

unsigned long long CallsHandedOut(const RowThreads* pool)
{
    return pool->call.load(std::memory_order_acquire) / kCallUnit;
}

int ShareThreads(double ticksPerPixel, long long pixels, int threads, int rows)
{
    const double shares = (double)pixels * ticksPerPixel / kLeastShareTicks;
    int used = std::min(threads, rows);
    // 262144 pixels at 0.1 ticks make 6.55 shares of 4000, so 8 threads are cut to 6.
    if (shares < used)
        used = (int)shares;
    return std::max(used, 1);
}

void ConvertOnRowThreads(RowThreads* pool, const KernelRow& kernel, int threads, const Pixel32* source,
                         Pixel32* destination, int width, int height)
{
    const long long pixels = (long long)width * height;
    ConvertFunction* convert = ChooseStores(kernel, (size_t)pixels);
    const int used = ShareThreads(kernel.ticksPerPixel, pixels, std::min(threads, pool->threads), height);
    // Leaves the pool untouched, so such a call is not counted by CallsHandedOut.
    if (used == 1) {
        convert(source, destination, width, height);
        return;
    }
    pool->convert = convert;
    pool->source = source;
    pool->destination = destination;
    pool->width = width;
    pool->height = height;
    const unsigned long long call = (CallsHandedOut(pool) + 1) * kCallUnit + (unsigned long long)used;
    // The release store pairs with the workers' acquire loads: whoever sees the new value also
    // sees the fields written above it.
    pool->call.store(call, std::memory_order_release);
    // Through the mutex, so that a worker between its last look at the
    // count and its sleep is asleep before the notice.
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
    }
    pool->started.notify_all();
    ConvertShare(pool, 0, used);
    // Returning earlier would let the next call overwrite fields a worker is still reading.
    for (int share = 1; share < used; ++share) {
        while (pool->done[share].call.load(std::memory_order_acquire) != call)
            _mm_pause();
    }
}

void StopRowThreads(RowThreads* pool)
{
    {
        std::lock_guard<std::mutex> lock(pool->mutex);
        // Set under the mutex, so that a worker cannot test it and then sleep through the notice;
        // a spinning worker sees it once its spin time runs out.
        pool->ending = true;
    }
    pool->started.notify_all();
    for (std::thread& worker : pool->workers)
        worker.join();
    pool->workers.clear();
}
