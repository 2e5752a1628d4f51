#include "bench/peer_conversions.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

void SetOpenCvThreads(int threads)
{
    // OpenCV takes any negative count for its default.
    cv::setNumThreads(threads == 0 ? -1 : threads);
}

int OpenCvThreads()
{
    return cv::getNumThreads();
}

void ConvertToGrayOpenCv(const Pixel32* source, uint8_t* gray, int width, int height)
{
    // Headers over our arrays: nothing is copied or allocated.
    const cv::Mat in(height, width, CV_8UC4, (void*)source);
    cv::Mat out(height, width, CV_8UC1, gray);
    cv::cvtColor(in, out, cv::COLOR_BGRA2GRAY);
}
