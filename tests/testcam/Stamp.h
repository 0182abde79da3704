#pragma once

// The time stamp the test camera draws into the top left corner of every frame: 64 blocks, white
// for 1 and black for 0, low bit first. The low 48 bits are the moment of capture in microseconds
// of the steady clock, the high 16 bits the frame's number. Blocks are large enough to survive
// YUYV's shared chroma and JPEG.
#include <opencv2/core.hpp>

#include <chrono>
#include <cstdint>

namespace testcam {

inline int StampBlock(int frameWidth)
{
    int block = frameWidth / 64;
    block = block > 8 ? 8 : block;
    return block < 2 ? 2 : block & ~1;
}

inline std::uint64_t StampValue(std::chrono::steady_clock::time_point capturedAt, std::uint64_t sequence)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(capturedAt.time_since_epoch());
    return (static_cast<std::uint64_t>(micros.count()) & 0xFFFFFFFFFFFFull) | (sequence << 48);
}

// Draws the stamp into a BGR frame at least 64 x 2 pixels large.
inline void DrawStamp(cv::Mat& bgr, std::uint64_t value)
{
    const int block = StampBlock(bgr.cols);
    for (int bit = 0; bit < 64; ++bit) {
        const bool one = (value >> bit) & 1u;
        bgr(cv::Rect(bit * block, 0, block, block)).setTo(one ? cv::Scalar::all(255) : cv::Scalar::all(0));
    }
}

inline std::uint64_t ReadStamp(const cv::Mat& bgr)
{
    const int block = StampBlock(bgr.cols);
    std::uint64_t value = 0;
    for (int bit = 0; bit < 64; ++bit) {
        const cv::Vec3b pixel = bgr.at<cv::Vec3b>(block / 2, bit * block + block / 2);
        if (pixel[0] + pixel[1] + pixel[2] > 3 * 128)
            value |= std::uint64_t(1) << bit;
    }
    return value;
}

// How long ago a frame with this stamp was captured, by the same steady clock.
inline std::chrono::microseconds StampAge(std::uint64_t value, std::chrono::steady_clock::time_point now)
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const std::uint64_t then = value & 0xFFFFFFFFFFFFull;
    return std::chrono::microseconds(static_cast<std::int64_t>((static_cast<std::uint64_t>(micros) - then) &
                                                               0xFFFFFFFFFFFFull));
}

inline unsigned StampSequence(std::uint64_t value)
{
    return static_cast<unsigned>(value >> 48);
}

}  // namespace testcam
