#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>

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

}  // namespace copies
