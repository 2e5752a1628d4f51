// The split of a kernel by rows over threads: whatever the size, every row
// gets the kernel's gray; and an image too small for the threads to pay
// stays with the calling thread.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <vector>

#include "gray/convert_to_gray.h"
#include "kernels/row_threads.h"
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

struct SplitCase {
    int width;
    int height;
};

// Below, at and above 128 × 128 pixels; heights that the threads do not
// divide, and fewer rows than threads.
const SplitCase kSplitCases[] = {{4, 1}, {64, 64}, {124, 132}, {128, 128}, {132, 129}, {16384, 2}, {4, 4099}};

TEST_F(RowThreadsTest, GivesTheKernelsGrayAtEverySize)
{
    for (const SplitCase& c : kSplitCases) {
        const size_t count = size_t(c.width) * c.height;
        AlignedPixels source(count), expected(count), destination(count);
        for (size_t i = 0; i < count; ++i)
            source.pixels[i] = Pixel32{uint8_t(i * 7), uint8_t(i * 31 + 5), uint8_t(i >> 3), uint8_t(i * 3)};
        ConvertToGrayReference(source.pixels, expected.pixels, c.width, c.height);
        std::fill(destination.pixels, destination.pixels + count, Pixel32{1, 2, 3, 4});
        ConvertOnRowThreads(&pool, ConvertToGray, source.pixels, destination.pixels, c.width, c.height);
        EXPECT_TRUE(SamePixels(destination.pixels, expected.pixels, count)) << c.width << " x " << c.height;
    }
}

TEST_F(RowThreadsTest, LeavesImagesBelow128By128ToTheCallingThread)
{
    const size_t count = 128 * 128;
    AlignedPixels source(count), destination(count);
    std::fill(source.pixels, source.pixels + count, Pixel32{10, 20, 30, 40});
    const unsigned long long before = pool.call.load();
    ConvertOnRowThreads(&pool, ConvertToGray, source.pixels, destination.pixels, 124, 132);
    EXPECT_EQ(pool.call.load(), before) << "16368 pixels were handed to the threads";
    ConvertOnRowThreads(&pool, ConvertToGray, source.pixels, destination.pixels, 128, 128);
    EXPECT_EQ(pool.call.load(), before + 1) << "16384 pixels stayed with the calling thread";
}

} // namespace
