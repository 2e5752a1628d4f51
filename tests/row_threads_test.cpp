// The split of a kernel by rows over threads: whatever the size and the
// number of threads, every row gets the kernel's gray; an image shares out
// only so many threads as each get the least share of work, and one too
// small for two stays with the calling thread. And the cache size the
// choice of streaming stores weighs the work against, read as Linux lists it.
#include <gtest/gtest.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gray/convert_to_gray.h"
#include "kernels/row_threads.h"
#include "kernels/streaming_stores.h"
#include "test_pixels.h"

namespace {

// A pool on up to four processors of the test's; the calling thread's own
// mask is given back at the end, as the pool keeps it on the first.
class RowThreadsTest : public testing::Test {
protected:
    void SetUp() override
    {
        processors = AllowedProcessors();
        ASSERT_FALSE(processors.empty());
        std::vector<int> used(processors.begin(), processors.begin() + std::min<size_t>(processors.size(), 4));
        ASSERT_TRUE(StartRowThreads(&pool, used));
    }
    void TearDown() override
    {
        StopRowThreads(&pool);
        KeepThreadOn(pthread_self(), processors);
    }

    std::vector<int> processors;
    RowThreads pool;
};

// ConvertToGray weighed as so slow that every image of two rows or more is
// split over all the threads it is offered.
const KernelRow kAlwaysSplit = {"ConvertToGray", "", ConvertToGray, nullptr, 0, "", 1e9};

struct SplitCase {
    int width;
    int height;
};

// Heights that the threads do not divide, and fewer rows than threads.
const SplitCase kSplitCases[] = {{4, 1}, {64, 64}, {124, 132}, {132, 129}, {16384, 2}, {4, 4099}, {8, 3}};

TEST_F(RowThreadsTest, GivesTheKernelsGrayAtEverySizeAndThreadCount)
{
    for (int threads : {1, 2, 3, 4}) {
        for (const SplitCase& c : kSplitCases) {
            const size_t count = size_t(c.width) * c.height;
            AlignedPixels source(count), expected(count), destination(count);
            for (size_t i = 0; i < count; ++i)
                source.pixels[i] = Pixel32{uint8_t(i * 7), uint8_t(i * 31 + 5), uint8_t(i >> 3), uint8_t(i * 3)};
            ConvertToGrayReference(source.pixels, expected.pixels, c.width, c.height);
            std::fill(destination.pixels, destination.pixels + count, Pixel32{1, 2, 3, 4});
            ConvertOnRowThreads(&pool, kAlwaysSplit, threads, source.pixels, destination.pixels, c.width, c.height);
            EXPECT_TRUE(SamePixels(destination.pixels, expected.pixels, count))
                << c.width << " x " << c.height << " on " << threads << " threads";
        }
    }
}

struct ShareCase {
    // The work in least shares (kLeastShareTicks) of a kernel of 0.5 ticks
    // a pixel.
    double shares;
    int threads;
    int rows;
    int expected;
};

const ShareCase kShareCases[] = {
    {0.5, 8, 1000, 1},   {1.99, 8, 1000, 1}, {2.0, 8, 1000, 2},  {3.5, 8, 1000, 3},
    {8.0, 8, 1000, 8},   {100.0, 8, 1000, 8}, {100.0, 15, 1000, 15}, {100.0, 8, 5, 5},
    {100.0, 1, 1000, 1}, {100.0, 8, 1, 1},
};

TEST(ShareThreads, GivesEachThreadAtLeastTheLeastShare)
{
    for (const ShareCase& c : kShareCases) {
        const long long pixels = (long long)(c.shares * kLeastShareTicks / 0.5);
        EXPECT_EQ(ShareThreads(0.5, pixels, c.threads, c.rows), c.expected)
            << c.shares << " least shares on up to " << c.threads << " threads, " << c.rows << " rows";
    }
}

TEST(ShareThreads, GivesASlowerKernelMoreThreadsForTheSameImage)
{
    const long long pixels = 256 * 256;
    EXPECT_EQ(ShareThreads(kLeastShareTicks * 2 / pixels, pixels, 8, 256), 2);
    EXPECT_EQ(ShareThreads(kLeastShareTicks * 4 / pixels, pixels, 8, 256), 4);
    EXPECT_EQ(ShareThreads(kLeastShareTicks * 1.5 / pixels, pixels, 8, 256), 1);
}

TEST_F(RowThreadsTest, LeavesAnImageTooSmallForTwoSharesToTheCallingThread)
{
    const KernelRow row = {"ConvertToGray", "", ConvertToGray, nullptr, 0, "", 1.0};
    // 2 × kLeastShareTicks pixels at one tick a pixel: just two shares.
    const int width = 4, twoShares = (int)(2 * kLeastShareTicks / width);
    const size_t count = size_t(width) * twoShares;
    AlignedPixels source(count), destination(count);
    std::fill(source.pixels, source.pixels + count, Pixel32{10, 20, 30, 40});
    const unsigned long long before = CallsHandedOut(&pool);
    ConvertOnRowThreads(&pool, row, 4, source.pixels, destination.pixels, width, twoShares - 1);
    EXPECT_EQ(CallsHandedOut(&pool), before) << "less than two shares were handed to the threads";
    ConvertOnRowThreads(&pool, row, 4, source.pixels, destination.pixels, width, twoShares);
    EXPECT_EQ(CallsHandedOut(&pool), before + 1) << "two shares stayed with the calling thread";
}

// A cache directory as Linux lays it out, in a scratch folder removed after.
class CacheListing : public testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/simdgray-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + directory + "'").c_str()), 0); }
    void AddCache(int index, const char* level, const char* size)
    {
        const std::string folder = directory + "/index" + std::to_string(index);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        Write(folder + "/level", level);
        if (size != nullptr)
            Write(folder + "/size", size);
    }
    static void Write(const std::string& path, const char* text)
    {
        FILE* file = fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        fputs(text, file);
        fclose(file);
    }

    std::string directory;
};

TEST_F(CacheListing, GivesTheHighestLevelsSize)
{
    AddCache(0, "1\n", "48K\n");
    AddCache(1, "1\n", "32K\n");
    AddCache(2, "3\n", "32768K\n");
    AddCache(3, "2\n", "1024K\n");
    EXPECT_EQ(ReadLastLevelCacheBytes(directory.c_str()), size_t(32) << 20);
}

TEST_F(CacheListing, GivesTheLastLevelEvenWhereALowerOneIsLarger)
{
    AddCache(0, "2\n", "2048K\n");
    AddCache(1, "3\n", "1024K\n");
    EXPECT_EQ(ReadLastLevelCacheBytes(directory.c_str()), size_t(1) << 20);
}

TEST_F(CacheListing, TakesMegabytesAndSkipsACacheWithoutASize)
{
    AddCache(0, "2\n", "2M\n");
    AddCache(1, "3\n", nullptr);
    EXPECT_EQ(ReadLastLevelCacheBytes(directory.c_str()), size_t(2) << 20);
}

TEST_F(CacheListing, GivesZeroWhereNoCacheIsListed)
{
    EXPECT_EQ(ReadLastLevelCacheBytes(directory.c_str()), 0u);
    EXPECT_EQ(ReadLastLevelCacheBytes((directory + "/absent").c_str()), 0u);
}

TEST(StreamsStores, OnlyWhenSourceAndDestinationOutgrowTheCache)
{
    const size_t cache = size_t(32) << 20;
    // 8 bytes a pixel, source and destination.
    EXPECT_FALSE(StreamsStores(cache / 8, cache));
    EXPECT_TRUE(StreamsStores(cache / 8 + 1, cache));
    EXPECT_FALSE(StreamsStores(1920 * 1080, cache));
    EXPECT_TRUE(StreamsStores(4096 * 4096, cache));
    EXPECT_FALSE(StreamsStores(4096 * 4096, 0)) << "an unknown cache must never stream";
}

} // namespace
