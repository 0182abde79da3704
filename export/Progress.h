#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace exporter {

// What the user sees of an export on standard error. On a terminal, a bar per file redrawn in
// place (frames done of total, frames per second, time left); elsewhere (a log, a pipe) one plain
// line per file when it is done, and nothing else. Quiet: nothing at all.
class Progress {
public:
    enum class Mode { Bar, Summary, Quiet };
    Progress(Mode mode, std::FILE* out) : mode_(mode), out_(out) {}

    void Start(const std::string& input, const std::string& output);
    void Update(int64_t done, int64_t expected);
    // `note`: what else the one-line summary says of the copy.
    // The copy was saved under another name than the one it started with.
    void SavedAs(const std::string& output) { output_ = output; }
    void Done(int64_t frames, const std::string& note = {});
    // Ends the bar's line so that a message can follow it.
    void Abandon();

    // The bar's line, apart so that it can be checked: name, bar, counts, speed, time left.
    static std::string BarLine(const std::string& name, int64_t done, int64_t expected, double seconds,
                               int width = 80);

private:
    double Elapsed() const;

    Mode mode_;
    std::FILE* out_;
    std::string input_, output_;
    std::chrono::steady_clock::time_point start_, lastDraw_;
    bool drawn_ = false;
};

}  // namespace exporter
