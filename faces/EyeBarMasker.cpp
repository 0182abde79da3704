#include "EyeBarMasker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <tuple>

namespace faces {

const char* const kClassifierPath = VELMORA_CASCADE_DIR "/haarcascade_frontalface_default.xml";

namespace {
constexpr double kScaleFactor = 1.1;
constexpr int kMinNeighbours = 3;
constexpr int kFlags = 0;
}  // namespace

EyeBar EyeBarFor(const cv::Rect& face)
{
    // Double factors on purpose: 0.9f lies below 0.9 and would lose a pixel on whole products.
    const auto at = [](int origin, int extent, double factor) {
        return static_cast<int>(origin + extent * factor);
    };
    return {{at(face.x, face.width, 0.1), at(face.y, face.height, 0.25)},
            {at(face.x, face.width, 0.9), at(face.y, face.height, 0.55)}};
}

bool EyeBarMasker::Load(const std::string& classifierPath)
{
    faces_.clear();
    try {
        // A file that is not XML makes the parser throw rather than return false.
        helpers_.clear();
        classifierPath_ = classifierPath;
        return classifier_.load(classifierPath) && !classifier_.empty();
    } catch (const cv::Exception&) {
        classifier_ = cv::CascadeClassifier();
        return false;
    }
}

const std::vector<cv::Rect>& EyeBarMasker::Detect(const cv::Mat& image)
{
    classifier_.detectMultiScale(image, faces_, kScaleFactor, kMinNeighbours, kFlags, cv::Size(0, 0));
    return faces_;
}

namespace {

// One scale the detector looks at: its window, the pixels of the picture scaled to it, and
// what looking there costs, in pixels' worth of work.
struct Scale {
    cv::Size window;
    double pixels;
    double cost;
};

// The scales the detector looks at, as it steps through them itself: the window grown by the
// scale factor, while both window and scaled picture fit the picture.
std::vector<Scale> ScalesOf(cv::Size window, cv::Size image)
{
    std::vector<Scale> scales;
    for (double factor = 1;; factor *= kScaleFactor) {
        const cv::Size grown(cvRound(window.width * factor), cvRound(window.height * factor));
        const cv::Size scaled(cvRound(image.width / factor), cvRound(image.height / factor));
        if (grown.width > image.width || grown.height > image.height || scaled.width < window.width ||
            scaled.height < window.height)
            break;
        // The detector tries every second window along and down while the picture is scaled by
        // no more than half, every window after: four times the windows a pixel. Scaling and
        // summing the picture cost a little a pixel too.
        const double pixels = static_cast<double>(scaled.area());
        scales.push_back({grown, pixels, pixels * (factor > 2 ? 1.0 : 0.25) + pixels * 0.3});
    }
    return scales;
}

// Neighbouring scales looked at in one call.
struct Step {
    size_t from, to;
    double cost;
};
struct Steps {
    std::vector<Step> alone;   // one scale each, spread over the cores by the detector itself
    std::vector<Step> spread;  // costliest first, one core each
};

// A scale larger than a core's `share` of the pyramid is a step alone, which the detector spreads
// over the cores itself (only at 4K and above); the others are cut into steps of about equal cost,
// several a core, so that the cores end together, and each within its share.
Steps StepsOf(const std::vector<Scale>& scales, double share, int cores)
{
    Steps steps;
    double spreadCost = 0;
    for (const Scale& scale : scales)
        spreadCost += scale.pixels > share ? 0 : scale.cost;
    constexpr int kStepsPerCore = 8;
    const double stepCost = spreadCost / (kStepsPerCore * cores);
    for (size_t from = 0; from < scales.size();) {
        size_t to = from;
        double pixels = scales[from].pixels, cost = scales[from].cost;
        if (pixels > share) {
            steps.alone.push_back({from, to, cost});
            from = to + 1;
            continue;
        }
        while (to + 1 < scales.size() && pixels + scales[to + 1].pixels <= share &&
               cost + scales[to + 1].cost <= stepCost) {
            ++to;
            pixels += scales[to].pixels;
            cost += scales[to].cost;
        }
        steps.spread.push_back({from, to, cost});
        from = to + 1;
    }
    // The costliest first, so that no core is left with a long step at the end.
    std::stable_sort(steps.spread.begin(), steps.spread.end(),
                     [](const Step& a, const Step& b) { return a.cost > b.cost; });
    return steps;
}

// Runs `tasks` tasks on as many cores as there are cascades, each core taking the next task until
// none is left; the first failure stops the others and is thrown here. A worker run after another
// on the same thread finds none left. Work of OpenCV's own inside a task runs on its core only.
void RunTasks(const std::vector<cv::CascadeClassifier*>& cascades, int tasks,
              const std::function<void(cv::CascadeClassifier&, int)>& run)
{
    std::atomic<int> next{0};
    std::mutex failing;
    std::exception_ptr failure;
    const int workers = static_cast<int>(cascades.size());
    cv::parallel_for_(
        cv::Range(0, workers),
        [&](const cv::Range& range) {
            for (int worker = range.start; worker < range.end; ++worker) {
                for (int task; (task = next++) < tasks;) {
                    try {
                        run(*cascades[worker], task);
                    } catch (...) {
                        const std::lock_guard<std::mutex> lock(failing);
                        if (!failure)
                            failure = std::current_exception();
                        next = tasks;
                    }
                }
            }
        },
        workers);
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace

std::vector<cv::CascadeClassifier*> EyeBarMasker::Cascades(int wanted)
{
    while (static_cast<int>(helpers_.size()) + 1 < wanted) {
        auto helper = std::make_unique<cv::CascadeClassifier>();
        bool loaded = false;
        try {
            loaded = helper->load(classifierPath_) && !helper->empty();
        } catch (const cv::Exception&) {  // the file no longer XML
        }
        if (!loaded)
            break;  // gone or changed since Load: the cores that have a cascade do the steps
        helpers_.push_back(std::move(helper));
    }
    std::vector<cv::CascadeClassifier*> cascades{&classifier_};
    for (size_t i = 0; i < helpers_.size() && static_cast<int>(cascades.size()) < wanted; ++i)
        cascades.push_back(helpers_[i].get());
    return cascades;
}

const std::vector<cv::Rect>& EyeBarMasker::DetectInSteps(const cv::Mat& image, double pyramidPixels,
                                                        const std::vector<Alongside>& alongside)
{
    const std::vector<Scale> scales = ScalesOf(classifier_.getOriginalWindowSize(), image.size());
    const int cores = std::max(1, cv::getNumThreads());
    const Steps steps = StepsOf(scales, pyramidPixels / cores, cores);

    // One grey picture for every step: the detector would make its own at each call.
    cv::Mat grey;
    if (image.channels() > 1)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;
    // Each step keeps every candidate window (no neighbours asked); the candidates of all steps
    // are then grouped as the detector groups them, which gives the same faces as one call.
    const auto look = [&](cv::CascadeClassifier& classifier, const Step& step, std::vector<cv::Rect>& into) {
        classifier.detectMultiScale(grey, into, kScaleFactor, 0, kFlags, scales[step.from].window,
                                    scales[step.to].window);
    };
    candidates_.clear();
    std::vector<cv::Rect> found;
    for (const Step& step : steps.alone) {
        look(classifier_, step, found);
        candidates_.insert(candidates_.end(), found.begin(), found.end());
    }

    // The work alongside first: each is one task, longer than most steps.
    const int others = static_cast<int>(alongside.size());
    const int tasks = others + static_cast<int>(steps.spread.size());
    std::mutex merging;
    RunTasks(Cascades(std::min(cores, tasks)), tasks, [&](cv::CascadeClassifier& classifier, int task) {
        if (task < others) {
            if (alongside[task])
                alongside[task]();
            return;
        }
        std::vector<cv::Rect> mine;
        look(classifier, steps.spread[task - others], mine);
        const std::lock_guard<std::mutex> lock(merging);
        candidates_.insert(candidates_.end(), mine.begin(), mine.end());
    });
    return GroupCandidates();
}

const std::vector<cv::Rect>& EyeBarMasker::GroupCandidates()
{
    // The detector's own grouping: at least kMinNeighbours + 1 windows, within 20 % of each other.
    // The candidates come in the order the cores finished their steps; sorted first, the faces
    // come in one order however the steps ran (the same faces either way), so that what is done
    // with them next, the copy's following included, is the same on every run and machine.
    constexpr double kGroupEps = 0.2;
    std::sort(candidates_.begin(), candidates_.end(), [](const cv::Rect& a, const cv::Rect& b) {
        return std::tie(a.x, a.y, a.width, a.height) < std::tie(b.x, b.y, b.width, b.height);
    });
    faces_ = candidates_;
    cv::groupRectangles(faces_, kMinNeighbours, kGroupEps);
    return faces_;
}

void EyeBarMasker::Paint(cv::Mat& image) const
{
    Paint(image, faces_);
}

void EyeBarMasker::Paint(cv::Mat& image, const std::vector<cv::Rect>& faces)
{
    for (const cv::Rect& face : faces) {
        const EyeBar bar = EyeBarFor(face);
        cv::rectangle(image, bar.first, bar.second, cv::Scalar::all(0), cv::FILLED, cv::LINE_8, 0);
    }
}

void EyeBarMasker::Mask(cv::Mat& image)
{
    Detect(image);
    Paint(image);
}

void EyeBarMasker::Release()
{
    faces_ = std::vector<cv::Rect>();
    classifier_ = cv::CascadeClassifier();
    helpers_.clear();
}

}  // namespace faces
