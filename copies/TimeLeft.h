#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>
#include <vector>

namespace copies {

// The time a copy has left, told only once its pace is steady and smoothed from then on: the
// first frames of a copy come slowly (the detectors load, the first faces are looked for at
// every size), and a pace that changes with the faces on screen would make a plain estimate
// jump. Times are milliseconds of any steady clock.
class TimeLeft {
public:
    // Frames `done` of about `expected` at time `now`.
    void Add(qint64 now, qint64 done, qint64 expected);
    // Seconds left at `now`, once known.
    std::optional<double> Seconds(qint64 now) const;
    // Frames a second over the last few seconds, once the time left is known.
    std::optional<double> FramesPerSecond() const;

private:
    struct Sample {
        qint64 time, done;
    };
    // Frames a second between two times of the samples kept.
    std::optional<double> Pace(qint64 from, qint64 to) const;

    std::deque<Sample> samples_;
    std::optional<double> shown_;  // seconds left as last told, at `shownAt`
    qint64 shownAt_ = 0;
};

// What a video asks of the detectors: its frames times the pixels they look at in each (a frame
// wider than 1920 is looked at scaled down to 1920), so that the pace of one copy tells the time of
// another of a different size.
double Work(qint64 frames, int width, int height);

// The time a queue of copies has left: what the copy in progress has left, then each waiting
// video's work at the pace of the copy in progress (`framesPerSecond` at its `workPerFrame`).
// Empty while that pace is not known or a waiting video's work is not (its length unknown).
std::optional<double> QueueSecondsLeft(double secondsLeft, std::optional<double> framesPerSecond, double workPerFrame,
                                       const std::vector<std::optional<double>>& waiting);

}  // namespace copies
