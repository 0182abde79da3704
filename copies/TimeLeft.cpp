#include "TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace copies {

namespace {

// The pace is measured over the last 20 s: long enough to even out the frames with faces and
// those without, short enough to follow a video whose second half is harder than its first.
constexpr qint64 kWindow = 20000;
// Told once the pace has been measured for 4 s and its two halves agree within a quarter.
constexpr qint64 kSteadyAfter = 4000;
constexpr double kSteady = 0.25;
// And over a twentieth of the copy, or 15 s at most: a pace measured over too small a part of a
// copy says little of the rest, but the pace kept is the last 20 s's, and a long copy must tell
// its time within a minute all the same.
constexpr double kShare = 0.05;
constexpr qint64 kLongest = 15000;
// The estimate told follows new ones with a lag of about 5 s, whatever the rate of progress
// reports: a few seconds of a changed pace move it, one slow frame does not.
constexpr double kLagMs = 5000;

}  // namespace

std::optional<double> TimeLeft::Pace(qint64 from, qint64 to) const
{
    const Sample* first = nullptr;
    const Sample* last = nullptr;
    for (const Sample& sample : samples_) {
        if (sample.time < from || sample.time > to)
            continue;
        if (!first)
            first = &sample;
        last = &sample;
    }
    if (!first || last->time - first->time < 500 || last->done <= first->done)
        return std::nullopt;
    return (last->done - first->done) * 1000.0 / (last->time - first->time);
}

void TimeLeft::Add(qint64 now, qint64 done, qint64 expected)
{
    if (!samples_.empty() && done < samples_.back().done)
        samples_.clear();  // a new copy
    samples_.push_back({now, done});
    while (samples_.size() > 2 && now - samples_[1].time >= kWindow)
        samples_.pop_front();
    if (expected <= 0)
        return;
    const qint64 span = now - samples_.front().time;
    const std::optional<double> pace = Pace(samples_.front().time, now);
    if (!pace)
        return;
    const double estimate = std::max<qint64>(0, expected - done) / *pace;
    if (shown_) {
        const double ranDown = std::max(0.0, *shown_ - (now - shownAt_) / 1000.0);
        shown_ = ranDown + (1 - std::exp(-(now - shownAt_) / kLagMs)) * (estimate - ranDown);
        shownAt_ = now;
        return;
    }
    if (span < std::min<double>(kLongest, std::max<double>(kSteadyAfter, kShare * (span + estimate * 1000))))
        return;
    const qint64 middle = samples_.front().time + span / 2;
    const std::optional<double> early = Pace(samples_.front().time, middle), late = Pace(middle, now);
    if (!early || !late || std::abs(*late - *early) > kSteady * std::max(*early, *late))
        return;
    shown_ = estimate;
    shownAt_ = now;
}

std::optional<double> TimeLeft::Seconds(qint64 now) const
{
    if (!shown_)
        return std::nullopt;
    return std::max(0.0, *shown_ - (now - shownAt_) / 1000.0);
}

std::optional<double> TimeLeft::FramesPerSecond() const
{
    if (!shown_ || samples_.empty())
        return std::nullopt;
    return Pace(samples_.front().time, samples_.back().time);
}

double Work(qint64 frames, int width, int height)
{
    constexpr int kWidest = 1920;
    double pixels = double(std::max(0, width)) * std::max(0, height);
    if (width > kWidest)
        pixels *= double(kWidest) * kWidest / (double(width) * width);
    return std::max<qint64>(0, frames) * pixels;
}

std::optional<double> QueueSecondsLeft(double secondsLeft, std::optional<double> framesPerSecond, double workPerFrame,
                                       const std::vector<std::optional<double>>& waiting)
{
    if (!framesPerSecond || *framesPerSecond <= 0 || workPerFrame <= 0)
        return std::nullopt;
    double seconds = secondsLeft;
    for (const std::optional<double>& work : waiting) {
        if (!work)
            return std::nullopt;
        seconds += *work / (*framesPerSecond * workPerFrame);
    }
    return seconds;
}

}  // namespace copies
