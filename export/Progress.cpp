#include "Progress.h"

#include "Words.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <sys/ioctl.h>

namespace exporter {

namespace {

// Characters as a terminal counts them: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// At most `columns` columns of `text`, cut at a character's start with "…" where cut.
std::string Fit(const std::string& text, size_t columns)
{
    if (Columns(text) <= columns)
        return text;
    std::string cut;
    size_t used = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool starts = (text[i] & 0xC0) != 0x80;
        if (starts && ++used > columns - 1)
            break;
        cut += text[i];
    }
    return cut + "…";
}

// The terminal's width, up to 100 columns; 80 where it does not say.
int TerminalWidth(std::FILE* out)
{
    winsize size{};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::min<int>(size.ws_col, 100);
    return 80;
}

}  // namespace

std::string Progress::BarLine(const std::string& name, int64_t done, int64_t expected, double seconds, int width)
{
    const double fps = seconds > 0 ? done / seconds : 0;
    const int64_t total = std::max(expected, done);
    const std::string left = fps > 0 ? Clock((total - done) / fps) : "?";
    char full[96], shorter[96], least[64];
    if (expected > 0) {
        std::snprintf(full, sizeof full, " %lld/%lld fotogramas %5.1f fps, quedan %s", static_cast<long long>(done),
                      static_cast<long long>(total), fps, left.c_str());
        std::snprintf(shorter, sizeof shorter, " %lld/%lld %.1f fps %s", static_cast<long long>(done),
                      static_cast<long long>(total), fps, left.c_str());
        std::snprintf(least, sizeof least, " %lld/%lld", static_cast<long long>(done), static_cast<long long>(total));
    } else {
        std::snprintf(full, sizeof full, " %lld fotogramas %5.1f fps", static_cast<long long>(done), fps);
        std::snprintf(shorter, sizeof shorter, " %lld %.1f fps", static_cast<long long>(done), fps);
        std::snprintf(least, sizeof least, " %lld", static_cast<long long>(done));
    }
    // The last column stays free: a terminal wraps a line that fills it, and each redraw would
    // then add a line. From the fullest line to the barest, the first that fits.
    const int room = std::max(1, width - 1);
    for (const char* counts : {full, shorter, least}) {
        // The counts whole, then a bar of at least 10, and what is left (up to 30) for the name.
        const int rest = room - static_cast<int>(Columns(counts)) - 3;
        const int nameColumns = std::clamp(std::min(width / 4, rest - 10), 8, 30);
        const int barColumns = rest - nameColumns;
        if (barColumns < 10)
            continue;
        std::string bar(barColumns, '.');
        if (expected > 0)
            std::fill_n(bar.begin(), std::min<int64_t>(barColumns, done * barColumns / total), '#');
        std::string line = Fit(name, nameColumns);
        line += std::string(nameColumns - Columns(line), ' ');
        return line + " [" + bar + "]" + counts;
    }
    // No room for a bar: the name as far as it goes, then the counts; or the counts alone.
    const int nameRoom = room - static_cast<int>(Columns(shorter));
    if (nameRoom >= 6)
        return Fit(name, nameRoom) + shorter;
    return Fit(least + 1, room);
}

void Progress::Start(const std::string& input, const std::string& output)
{
    input_ = input;
    output_ = output;
    start_ = std::chrono::steady_clock::now();
    lastDraw_ = {};
    drawn_ = false;  // first drawn once the input is open and a frame is done
}

double Progress::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(int64_t done, int64_t expected)
{
    if (mode_ != Mode::Bar)
        return;
    const auto now = std::chrono::steady_clock::now();
    // A few redraws a second are enough to read, and cost the export nothing.
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(200) && (expected <= 0 || done < expected))
        return;
    lastDraw_ = now;
    drawn_ = true;
    const std::string name = Printable(std::filesystem::path(input_).filename().string());
    std::fprintf(out_, "\r%s\033[K", BarLine(name, done, expected, Elapsed(), TerminalWidth(out_)).c_str());
    std::fflush(out_);
}

void Progress::Done(int64_t frames, const std::string& note)
{
    const double seconds = Elapsed();
    if (mode_ == Mode::Bar) {
        const std::string name = Printable(std::filesystem::path(input_).filename().string());
        std::fprintf(out_, "\r%s\033[K\n", BarLine(name, frames, frames, seconds, TerminalWidth(out_)).c_str());
    } else if (mode_ == Mode::Summary) {
        std::fprintf(out_, "%s -> %s: %lld fotogramas en %.1f s (%.1f fps)%s%s\n", Printable(input_).c_str(),
                     Printable(output_).c_str(),
                     static_cast<long long>(frames), seconds, seconds > 0 ? frames / seconds : 0.0,
                     note.empty() ? "" : ", ", note.c_str());
    }
    std::fflush(out_);
}

void Progress::Abandon()
{
    if (mode_ == Mode::Bar && drawn_) {
        std::fputc('\n', out_);  // the bar stays, to show how far it got
        std::fflush(out_);
    }
    drawn_ = false;
}

}  // namespace exporter
