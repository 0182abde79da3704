#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace exporter {

// A queue between two stages of the export. Bounded, so that a fast stage waits for a slow one and
// memory stays flat whatever the length of the video. Close ends it: a producer's Push returns
// false from then on, and a consumer's Pop returns what is left, then nothing.
template <class T>
class BoundedQueue {
public:
    explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}

    bool Push(T item)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        notFull_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
        --waiting_;
        if (closed_)
            return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }

    // Waits at most `wait` for an item; nothing when the wait ran out or the queue is closed and
    // empty (Closed() tells which).
    std::optional<T> Pop(std::chrono::milliseconds wait = std::chrono::hours(24))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++waiting_;
        const bool ready = notEmpty_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
        --waiting_;
        if (!ready)
            return std::nullopt;
        if (items_.empty())
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return item;
    }

    void Close()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        notFull_.notify_all();
        notEmpty_.notify_all();
    }

    bool Closed() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_ && items_.empty();
    }

    // How many Push and Pop calls are waiting now (a producer on a full queue, a consumer on an
    // empty one).
    int Waiting() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return waiting_;
    }

private:
    const size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<T> items_;
    bool closed_ = false;
    int waiting_ = 0;
};

}  // namespace exporter
