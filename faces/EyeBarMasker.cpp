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

const std::vector<cv::Rect>& EyeBarMasker::DetectInSteps(const cv::Mat& image, double pyramidPixels,
                                                        const std::vector<Alongside>& alongside)
{
    // The scales the detector looks at, as it steps through them itself: the window grown by the
    // scale factor, while both window and scaled picture fit the picture.
    const cv::Size window = classifier_.getOriginalWindowSize();
    struct Scale {
        cv::Size window;
        double pixels;
        double cost;
    };
    std::vector<Scale> scales;
    for (double factor = 1;; factor *= kScaleFactor) {
        const cv::Size grown(cvRound(window.width * factor), cvRound(window.height * factor));
        const cv::Size scaled(cvRound(image.cols / factor), cvRound(image.rows / factor));
        if (grown.width > image.cols || grown.height > image.rows || scaled.width < window.width ||
            scaled.height < window.height)
            break;
        // The detector tries every second window along and down while the picture is scaled by
        // no more than half, every window after: four times the windows a pixel. Scaling and
        // summing the picture cost a little a pixel too.
        const double pixels = static_cast<double>(scaled.area());
        scales.push_back({grown, pixels, pixels * (factor > 2 ? 1.0 : 0.25) + pixels * 0.3});
    }

    // Steps of neighbouring scales. A scale larger than a core's share of `pyramidPixels` is a
    // step alone, which the detector spreads over the cores itself (only at 4K and above); the
    // others are cut into steps of about equal cost, several a core, so that the cores end
    // together, and each core's step within its share of `pyramidPixels`.
    const int cores = std::max(1, cv::getNumThreads());
    const double share = pyramidPixels / cores;
    struct Step {
        size_t from, to;
        double cost;
    };
    std::vector<Step> alone, spread;
    double spreadCost = 0;
    for (const Scale& scale : scales)
        spreadCost += scale.pixels > share ? 0 : scale.cost;
    constexpr int kStepsPerCore = 8;
    const double stepCost = spreadCost / (kStepsPerCore * cores);
    for (size_t from = 0; from < scales.size();) {
        size_t to = from;
        double pixels = scales[from].pixels, cost = scales[from].cost;
        if (pixels > share) {
            alone.push_back({from, to, cost});
            from = to + 1;
            continue;
        }
        while (to + 1 < scales.size() && pixels + scales[to + 1].pixels <= share && cost + scales[to + 1].cost <= stepCost) {
            ++to;
            pixels += scales[to].pixels;
            cost += scales[to].cost;
        }
        spread.push_back({from, to, cost});
        from = to + 1;
    }
    // The costliest first, so that no core is left with a long step at the end.
    std::stable_sort(spread.begin(), spread.end(), [](const Step& a, const Step& b) { return a.cost > b.cost; });

    // One grey picture for every step: the detector would make its own at each call.
    cv::Mat grey;
    if (image.channels() > 1)
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
    else
        grey = image;
    candidates_.clear();
    std::vector<cv::Rect> found;
    // Each step keeps every candidate window (no neighbours asked); the candidates of all steps
    // are then grouped as the detector groups them, which gives the same faces as one call.
    const auto look = [&](cv::CascadeClassifier& classifier, const Step& step, std::vector<cv::Rect>& into) {
        classifier.detectMultiScale(grey, into, kScaleFactor, 0, kFlags, scales[step.from].window, scales[step.to].window);
    };
    for (const Step& step : alone) {
        look(classifier_, step, found);
        candidates_.insert(candidates_.end(), found.begin(), found.end());
    }

    // The work alongside first: each is one task, longer than most steps.
    const int others = static_cast<int>(alongside.size());
    const int tasks = others + static_cast<int>(spread.size());
    while (static_cast<int>(helpers_.size()) + 1 < std::min(cores, tasks)) {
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
    const int workers = std::min(std::min(cores, tasks), static_cast<int>(helpers_.size()) + 1);
    std::atomic<int> next{0};
    std::mutex merging;
    std::exception_ptr failure;
    // Each worker takes the next task until none is left; a worker run after another on the same
    // thread finds none. Work of OpenCV's own inside a task runs on its worker's core only.
    cv::parallel_for_(
        cv::Range(0, workers),
        [&](const cv::Range& range) {
            for (int worker = range.start; worker < range.end; ++worker) {
                cv::CascadeClassifier& classifier = worker == 0 ? classifier_ : *helpers_[worker - 1];
                std::vector<cv::Rect> mine;
                for (int task; (task = next++) < tasks;) {
                    try {
                        if (task < others) {
                            if (alongside[task])
                                alongside[task]();
                            continue;
                        }
                        look(classifier, spread[task - others], mine);
                        const std::lock_guard<std::mutex> lock(merging);
                        candidates_.insert(candidates_.end(), mine.begin(), mine.end());
                    } catch (...) {
                        const std::lock_guard<std::mutex> lock(merging);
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
