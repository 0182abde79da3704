#include "FaceModel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <numeric>
#include <array>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace faces {

const char* const kFaceModelName = "yunet-120x160.onnx";
const char* const kEyeCascadePath = VELMORA_CASCADE_DIR "/haarcascade_eye.xml";

namespace {
// The second look's squares, in the network's pixels (see SecondLook).
constexpr int kCloseSide = 96, kWideSide = 192;
// Overlapping boxes of one face are merged above this overlap (the model's own default).
constexpr float kNmsThreshold = 0.3f;
// The smallest picture the network takes, each side.
constexpr int kMinSide = 64;
// A crowd is many faces; a frame holds no more than this.
constexpr int kTopK = 5000;

std::filesystem::path ProgramFolder()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : self.parent_path();
}
}  // namespace

std::string FindFaceModel()
{
    const std::filesystem::path folder = ProgramFolder();
    std::vector<std::filesystem::path> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder / kFaceModelName);
        candidates.push_back(folder.parent_path() / "share" / "velmora" / kFaceModelName);
    }
    const std::filesystem::path installed = std::filesystem::path(VELMORA_DATA_DIR) / kFaceModelName;
    candidates.push_back(installed);
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return installed.string();
}

cv::Size FaceModel::WorkingSize(cv::Size frameSize, int width)
{
    if (frameSize.width <= width)
        return frameSize;
    const double scale = static_cast<double>(width) / frameSize.width;
    return {width, std::max(1, static_cast<int>(std::lround(frameSize.height * scale)))};
}

bool FaceModel::Load(const std::string& modelPath)
{
    looks_.clear();
    modelPath_.clear();
    close_ = wide_ = {};
    looked_.clear();
    detects_.clear();
    std::error_code error;
    // OpenCV's importer reads a folder or a device as an empty model without a word.
    if (!std::filesystem::is_regular_file(modelPath, error) || access(modelPath.c_str(), R_OK) != 0)
        return false;
    try {
        cv::Ptr<cv::FaceDetectorYN> detector =
            cv::FaceDetectorYN::create(modelPath, "", cv::Size(160, 120), kFloorScore, kNmsThreshold, kTopK);
        // A file that parses but is not this model fails only when first run.
        cv::Mat probe(120, 160, CV_8UC3, cv::Scalar::all(128)), out;
        detector->detect(probe, out);
        looks_.push_back({cv::Size(), detector, 0});  // free: the first size looked at takes it
        // The second look's networks now, while the file is there: it may go during a copy.
        close_ = cv::FaceDetectorYN::create(modelPath, "", cv::Size(kCloseSide, kCloseSide), kFloorScore,
                                            kNmsThreshold, kTopK);
        wide_ = cv::FaceDetectorYN::create(modelPath, "", cv::Size(kWideSide, kWideSide), kFloorScore, kNmsThreshold,
                                           kTopK);
        modelPath_ = modelPath;
        eyes_ = cv::CascadeClassifier();
        eyes_.load(kEyeCascadePath);
    } catch (const cv::Exception&) {
        looks_.clear();
        close_ = wide_ = {};
    }
    return !looks_.empty();
}

cv::FaceDetectorYN& FaceModel::DetectorFor(cv::Size size)
{
    auto look = std::find_if(looks_.begin(), looks_.end(), [&](const Look& l) { return l.size == size; });
    if (look == looks_.end()) {
        look = std::find_if(looks_.begin(), looks_.end(), [](const Look& l) { return l.size.empty(); });
        if (look == looks_.end() && looks_.size() < kSizesKept) {
            try {
                looks_.push_back(
                    {cv::Size(), cv::FaceDetectorYN::create(modelPath_, "", size, kFloorScore, kNmsThreshold, kTopK), 0});
                look = looks_.end() - 1;
            } catch (const cv::Exception&) {
                // The file went or changed since it was loaded: a network already made looks at
                // this size too.
            }
        }
        if (look == looks_.end())
            look = std::min_element(looks_.begin(), looks_.end(), [](const Look& a, const Look& b) { return a.used < b.used; });
        look->detector->setInputSize(size);
        look->size = size;
    }
    look->used = ++looksDone_;
    return *look->detector;
}

namespace {
// The five points of a face, in order.
std::array<cv::Point2f, 5> Points(const ModelFace& face)
{
    return {face.rightEye, face.leftEye, face.nose, face.mouthRight, face.mouthLeft};
}

// `box` over `size`: its place in a picture, whatever the picture's size.
cv::Rect2f Place(const cv::Rect2f& box, cv::Size2f size)
{
    return {box.x / size.width, box.y / size.height, box.width / size.width, box.height / size.height};
}

}  // namespace

double Iou(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const double common = (a & b).area();
    const double all = static_cast<double>(a.area()) + b.area() - common;
    return all > 0 ? common / all : 0;
}

const std::vector<ModelFace>& FaceModel::Detect(const cv::Mat& image, float confirmFrom)
{
    Find(image);
    Confirm(image, faces_, confirmFrom, 0);
    return faces_;
}

const std::vector<ModelFace>& FaceModel::Find(const cv::Mat& image)
{
    faces_.clear();
    if (looks_.empty() || image.empty())
        return faces_;
    const cv::Size working = WorkingSize(image.size(), width_);
    const cv::Mat* input = &image;
    if (working != image.size()) {
        cv::resize(image, small_, working, 0, 0, cv::INTER_AREA);
        input = &small_;
    }
    working_ = *input;
    // The network's layers halve the picture down to a 32nd: under 64 px a side, a layer is left
    // with no pixels and OpenCV refuses it. A tiny or very flat picture gets more grey below and
    // to the right, which moves nothing found.
    const int right = kBorder + std::max(0, kMinSide - input->cols - 2 * kBorder);
    const int bottom = kBorder + std::max(0, kMinSide - input->rows - 2 * kBorder);
    cv::copyMakeBorder(*input, framed_, kBorder, bottom, kBorder, right, cv::BORDER_CONSTANT, cv::Scalar::all(128));
    DetectorFor(framed_.size()).detect(framed_, found_);
    const float sx = static_cast<float>(image.cols) / working.width;
    const float sy = static_cast<float>(image.rows) / working.height;
    const auto x = [&](float v) { return (v - kBorder) * sx; };
    const auto y = [&](float v) { return (v - kBorder) * sy; };
    const cv::Rect2f picture(0, 0, static_cast<float>(framed_.cols), static_cast<float>(framed_.rows));
    for (int i = 0; i < found_.rows; ++i) {
        const float* r = found_.ptr<float>(i);
        // OpenCV 4.6's detector gives rows of infinities at score 1 for some very wide, flat
        // pictures (1968x64 to 1968x124): no face is that, and its cover would be drawn nowhere or
        // everywhere. A face is a box of its own size within the picture, its points finite.
        if (!std::all_of(r, r + 15, [](float v) { return std::isfinite(v); }) || r[2] <= 0 || r[3] <= 0 ||
            r[2] > 2 * picture.width || r[3] > 2 * picture.height || (cv::Rect2f(r[0], r[1], r[2], r[3]) & picture).empty())
            continue;
        // Now and then (one run in ten of a face in a strip 1920 px wide and 40 high) it gives a
        // row at score 1 whose points lie hundreds of pixels from its box: a face's points are
        // on it.
        const cv::Rect2f around(r[0] - r[2], r[1] - r[3], 3 * r[2], 3 * r[3]);
        bool onIt = true;
        for (int p = 0; p < 5; ++p)
            onIt = onIt && around.contains({r[4 + 2 * p], r[5 + 2 * p]});
        if (!onIt)
            continue;
        ModelFace face;
        face.box = {x(r[0]), y(r[1]), r[2] * sx, r[3] * sy};
        face.rightEye = {x(r[4]), y(r[5])};
        face.leftEye = {x(r[6]), y(r[7])};
        face.nose = {x(r[8]), y(r[9])};
        face.mouthRight = {x(r[10]), y(r[11])};
        face.mouthLeft = {x(r[12]), y(r[13])};
        face.score = r[14];
        faces_.push_back(face);
    }
    return faces_;
}

void FaceModel::Confirm(const cv::Mat& image, std::vector<ModelFace>& faces, float from, int view, float scale)
{
    // Counted by the picture looked at: the quarter-turned ones come and go with the quick looks.
    const auto same = [&](const Looked& l) { return l.image == image.size() && l.view == view; };
    auto counter = std::find_if(detects_.begin(), detects_.end(), [&](const Looks& d) {
        return d.image == image.size() && d.view == view;
    });
    if (counter == detects_.end())
        counter = detects_.insert(detects_.end(), {image.size(), view, 0});
    const unsigned long now = ++counter->count;
    const auto expired = [&](const Looked& l) {
        return same(l) && now - l.at >= (l.confirmed ? kConfirmedFor : kRefusedFor);
    };
    looked_.erase(std::remove_if(looked_.begin(), looked_.end(), expired), looked_.end());
    // Each face is followed from look to look while the model finds it again within two looks
    // at this view of the frame, at any size (the full look, the quick one): by its place in the
    // picture, over the picture's size (see Chain).
    if (static_cast<size_t>(view) >= viewLooks_.size())
        viewLooks_.resize(static_cast<size_t>(view) + 1, 0);
    const unsigned long tick = ++viewLooks_[static_cast<size_t>(view)];
    // A look at a picture too small to show a face (under kBlindBelow px in it: a 16 px face of a
    // full-HD frame is 5 px in the quick look) is no look at it: its chain waits, its looks before
    // as near as they were, so that the full looks either side of a quick run count as two looks
    // running. Only for faces too small for the other detector (see LookAgain), which the model's
    // looks alone confirm; a larger face's chain goes on as it did, and with it how often the
    // other detector looks for how it lies.
    const cv::Size2f size(std::max(1, image.cols), std::max(1, image.rows));
    for (Chain& l : chains_) {
        const float side = std::max(l.place.width * size.width, l.place.height * size.height);
        if (l.view == view && l.seen < tick && scale < l.seenAt && side < HogLook::kSmallest &&
            l.place.width * size.width * scale < kBlindBelow) {
            for (unsigned long* at :
                 {&l.sureAt, &l.sureBefore, &l.trustedAt, &l.agreedAt, &l.searchedAt, &l.uprightAt, &l.thirdAt}) {
                if (*at > 0)
                    ++*at;
            }
            ++l.waited;
        }
    }
    const auto forgotten = [&](const Chain& l) { return l.view == view && tick - l.seen - l.waited > 2; };
    chains_.erase(std::remove_if(chains_.begin(), chains_.end(), forgotten), chains_.end());
    if (view == 0)
        FollowLying(image, faces, tick, size);
    // The confident faces first: a weak detection only goes on with a face one of them left.
    std::vector<size_t> order(faces.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_partition(order.begin(), order.end(), [&](size_t i) { return faces[i].score >= from; });
    for (const size_t i : order) {
        ModelFace& face = faces[i];
        const cv::Rect2f place = Place(face.box, size);
        // A chain that waited is where the face was before it moved for so many frames: a small
        // face moving 3 px a frame in full HD is found half its width off after a quick run.
        const auto near = [&](const Chain& l) {
            const cv::Point2f a(l.place.x + l.place.width / 2, l.place.y + l.place.height / 2),
                b(place.x + place.width / 2, place.y + place.height / 2);
            const float grown = place.width / std::max(l.place.width, 1e-6f);
            const float reach = 0.5f + 0.5f * static_cast<float>(l.waited);
            return l.waited > 0 && grown > 1 / kWaitedGrowth && grown < kWaitedGrowth &&
                   std::abs(a.x - b.x) <= reach * place.width && std::abs(a.y - b.y) <= reach * place.height;
        };
        auto chain = std::find_if(chains_.begin(), chains_.end(), [&](const Chain& l) {
            return l.view == view && l.seen < tick && Iou(l.place, place) >= 0.3;
        });
        if (chain == chains_.end()) {
            chain = std::find_if(chains_.begin(), chains_.end(),
                                 [&](const Chain& l) { return l.view == view && l.seen < tick && near(l); });
        }
        if (face.score < from) {
            // The model scores a small face upside down or turned past a quarter low (a 33 px face
            // upside down in full HD: 0.39 to 0.49 in every frame, where the turned looks see it
            // at 11 px): where the other detector finds a weak one turned, it is a face lying so.
            // Not where a confident face is: most weak detections are that face again at another
            // size (looked at each, a copy of five faces at 1280x720 was a tenth slower).
            const bool byAFace = std::any_of(faces.begin(), faces.end(), [&](const ModelFace& f) {
                const double smaller = std::min(f.box.area(), face.box.area());
                return f.score >= from && smaller > 0 && (f.box & face.box).area() >= 0.3 * smaller;
            });
            if (view == 0 && chain == chains_.end() && !byAFace &&
                std::max(face.box.width, face.box.height) >= HogLook::kSmallest && LyingStart(image, face, place, tick)) {
                chain = chains_.insert(chains_.end(), {view, place, tick, tick});
                chain->turn = face.turn;
            }
            // A weak detection of a face known to lie: its points as the face's; and a face again
            // where the other detector still finds it so.
            if (chain != chains_.end() && chain->turn != 0) {
                if (face.turn == 0 && std::max(face.box.width, face.box.height) >= HogLook::kSmallest &&
                    hog_->At(image, face.box, chain->turn) >= kLyingFrom) {
                    face.score = std::max(face.score, kStartScore);
                    face.confirmed = true;
                }
                chain->place = place;
                chain->seen = tick;
                chain->seenAt = scale;
                chain->waited = 0;
                Turned(image, face, *chain);
            } else if (chain != chains_.end() && chain->confirmed && !byAFace) {
                // A face confirmed before goes on through its weak looks: as the light fades, the
                // model scores faces under the start score now and then, and the chain forgotten,
                // a face found again was one to confirm anew, which in the dark no second opinion
                // does (people who stop and turn, the light fading over two and a half seconds:
                // 7 of 42 marked faces bare, then 1). It is followed, not confirmed (see LookAgain).
                chain->place = place;
                chain->seen = tick;
                chain->seenAt = scale;
                chain->waited = 0;
            }
            continue;
        }
        if (chain == chains_.end())
            chain = chains_.insert(chains_.end(), {view, place, tick, tick});
        chain->place = place;
        chain->seen = tick;
        chain->seenAt = scale;
        chain->waited = 0;
        if (face.score >= kSureScore) {
            chain->sureBefore = chain->sureAt;
            chain->sureAt = tick;
        }
        const auto known = std::find_if(looked_.begin(), looked_.end(), [&](const Looked& l) {
            return same(l) && Iou(l.box, face.box) >= 0.5;
        });
        if (known != looked_.end()) {
            face.confirmed = known->confirmed;
        } else {
            face.confirmed = LookAgain(image, face, *chain, tick);
            looked_.push_back({image.size(), view, face.box, now, face.confirmed});
        }
        face.confirmedBefore = chain->confirmed;
        chain->confirmed = chain->confirmed || face.confirmed;
        if (chain->turn != 0)
            Turned(image, face, *chain);
    }
}

void FaceModel::FollowLying(const cv::Mat& image, std::vector<ModelFace>& faces, unsigned long tick, cv::Size2f size)
{
    // A face known to lie that this look missed is looked for where the last look found it, turned
    // upright: the quick look's picture shows a 36 px face of a full-HD frame at 12 px, too small
    // for the model, and a turned look sees a face turned 135 degrees at 45, its points off.
    for (const Chain& chain : chains_) {
        if (chain.view != 0 || chain.turn == 0 || chain.seen + 1 != tick)
            continue;
        const bool found = std::any_of(faces.begin(), faces.end(), [&](const ModelFace& f) {
            return Iou(Place(f.box, size), chain.place) >= 0.3;
        });
        if (found)
            continue;
        ModelFace face;
        face.box = {chain.place.x * size.width, chain.place.y * size.height, chain.place.width * size.width,
                    chain.place.height * size.height};
        if (PointsTurned(image, face, chain.turn, true))
            faces.push_back(face);
    }
}

bool FaceModel::NotSearchedLately(std::vector<Searched>& searched, const cv::Rect2f& place, unsigned long tick)
{
    searched.erase(std::remove_if(searched.begin(), searched.end(), [&](const Searched& l) { return tick - l.at >= kConfirmedFor; }),
                   searched.end());
    if (std::any_of(searched.begin(), searched.end(), [&](const Searched& l) { return Iou(l.place, place) >= 0.3; }))
        return false;
    searched.push_back({place, tick});
    return true;
}

bool FaceModel::LyingStart(const cv::Mat& image, ModelFace& face, const cv::Rect2f& place, unsigned long tick)
{
    // Each place looked at once in kConfirmedFor looks: weak detections are many on a texture.
    if (!NotSearchedLately(searched_, place, tick))
        return false;
    Chain probe{0, place, tick, tick};
    int turn = 0;
    if (HowItLies(image, face, probe, tick, turn) < kLyingFrom || turn == 0 || !UprightWhenTurned(image, face, turn))
        return false;
    // Started as a confident face the other detector confirms, lying as it finds it.
    face.score = std::max(face.score, kStartScore);
    face.confirmed = true;
    face.turn = turn;
    return true;
}

bool FaceModel::TurnedStart(const cv::Mat& frame, ModelFace& face, int turn)
{
    if (viewLooks_.empty() || frame.empty() || std::max(face.box.width, face.box.height) < HogLook::kSmallest)
        return false;
    // Each place looked at once in kConfirmedFor looks: the turned looks find weak faces in
    // textures now and then.
    const unsigned long tick = viewLooks_[0];
    const cv::Rect2f place = Place(face.box, cv::Size2f(static_cast<float>(frame.cols), static_cast<float>(frame.rows)));
    if (!NotSearchedLately(turnedSearched_, place, tick))
        return false;
    // Sure of it, the model, closely; and the other detector finds it lying so. On a circuit
    // board, an aloe before a patterned cloth, gravel, a printed page and a printed box, the close
    // look was sure of 30 textures turned (up to 0.99 at both sizes of the second look, too),
    // where the other detector found none from kLyingFrom (0.43 at most); a 38 px face lying on
    // its side in full HD, which no look found with confidence: 0.999, and 1.9.
    ModelFace close = face;
    if (!PointsTurned(frame, close, turn, true) || close.score < kSureScore)
        return false;
    // The turned look's quarter turns are 45 degrees off a face turned 135: the other detector's
    // turn, by eighths, where it is surest, places the points.
    int best = turn;
    double surest = kLyingFrom - 1;
    std::vector<int> turns;
    for (const int by : {0, -45, 45})
        turns.push_back(by == 0 ? turn : (turn + by + 540) % 360 - 180);
    const std::vector<double> sure = hog_->At(frame, close.box, std::vector<double>(turns.begin(), turns.end()));
    for (size_t i = 0; i < turns.size(); ++i) {
        if (sure[i] > surest) {
            surest = sure[i];
            best = turns[i];
        }
    }
    if (surest < kLyingFrom)
        return false;
    if (best != turn) {
        ModelFace there = close;
        if (PointsTurned(frame, there, best, true))
            close = there;
    }
    face = close;
    face.score = std::max(face.score, kSureScore);
    face.confirmed = true;
    // Followed from here on as a face the upright look knows to lie (see FollowLying): the turned
    // looks come with the quick looks only, and see it too small to find it again with confidence
    // (a 28 px face turned 120 degrees in full HD, started so, was bare in 15 frames of 16).
    const cv::Rect2f at = Place(face.box, cv::Size2f(static_cast<float>(frame.cols), static_cast<float>(frame.rows)));
    auto chain = std::find_if(chains_.begin(), chains_.end(),
                              [&](const Chain& l) { return l.view == 0 && Iou(l.place, at) >= 0.3; });
    if (chain == chains_.end())
        chain = chains_.insert(chains_.end(), {0, at, tick, tick});
    chain->place = at;
    chain->seen = tick;
    chain->seenAt = 1;
    chain->waited = 0;
    chain->turn = face.turn;
    chain->confirmed = true;
    RememberEyes(face, *chain);
    return true;
}

bool FaceModel::PlaceAsLying(cv::Size frame, ModelFace& face) const
{
    const cv::Rect2f place = Place(face.box, cv::Size2f(std::max(1, frame.width), std::max(1, frame.height)));
    const auto chain = std::find_if(chains_.begin(), chains_.end(), [&](const Chain& l) {
        return l.view == 0 && l.turn != 0 && l.eyesKnown && Iou(l.place, place) >= 0.3;
    });
    if (chain == chains_.end())
        return false;
    EyesAsRemembered(*chain, face);
    return true;
}

void FaceModel::EyesAsRemembered(const Chain& chain, ModelFace& face)
{
    const auto absolute = [&](cv::Point2f p) {
        return cv::Point2f(face.box.x + p.x * face.box.width, face.box.y + p.y * face.box.height);
    };
    face.rightEye = absolute(chain.eyes[0]);
    face.leftEye = absolute(chain.eyes[1]);
    face.turn = chain.turn;
}

void FaceModel::RememberEyes(const ModelFace& face, Chain& chain)
{
    const auto relative = [&](cv::Point2f p) {
        return cv::Point2f((p.x - face.box.x) / std::max(face.box.width, 1.0f), (p.y - face.box.y) / std::max(face.box.height, 1.0f));
    };
    chain.eyes = {relative(face.rightEye), relative(face.leftEye)};
    chain.eyesKnown = true;
}

void FaceModel::Turned(const cv::Mat& image, ModelFace& face, Chain& chain)
{
    // Where the face is too small for the model to find its points turned upright (the quick
    // look's picture), they are where they were in its box the last time it did.
    if (PointsTurned(image, face, chain.turn)) {
        RememberEyes(face, chain);
    } else if (chain.eyesKnown) {
        EyesAsRemembered(chain, face);
    }
}

bool FaceModel::LookAgain(const cv::Mat& image, const ModelFace& face, Chain& chain, unsigned long tick)
{
    // One the first look was sure of stays sure for kConfirmedFor looks: a face turning away
    // scores lower for a few frames, and the model's own second look may refuse it while the
    // first is surest (a man turning round in the walking clip: 0.996 and 0.978 refused, then
    // 0.761 confirmed). A texture's false face comes and goes (the printed box's ornament: 0.962
    // refused, gone for two looks, then 0.659).
    // One sure look alone is one look's word: a stone of the gravel, followed 50 frames at 0.6 to
    // 0.93 by the model, never by the other detector, once scored 0.952 (its second look 0.985
    // close and 0.914 wide). A sure look counts where the model was sure a look before, where the
    // other detector has found the face upright, where the model is sure of it at the second
    // look's two sizes too, and, where the model looks at one frame in several (beside "Salida"'s
    // cascade, one in three), in the first look at a clip: its next look comes too late to cover
    // the first frames back (without that rule the first faces of two marked clips were bare there
    // three and six frames). Looking at every frame, the others need no such rule and hide what
    // they hid with it, and it started false faces (a circuit board filmed at 1280x720: 17 frames
    // of 100 black). Without the two sizes' rule the swung clips were 95.3 % hidden beside the
    // cascade rather than 97.0 %; the other copies hide what they hid with one sure look alone.
    // And, where the other detector has not found the face upright, a sure look counts only where
    // a third opinion finds the face too (see ThirdLook): the stones and letters the model is
    // sure of look after look pass its two sizes as well.
    float secondSure = 0;
    const bool agrees = SecondLook(image, face, &secondSure);
    const bool twice = chain.sureBefore > 0 && chain.sureAt - chain.sureBefore < kConfirmedFor;
    const bool firstLook = looksEvery_ > 1 && chain.since == 1;
    const bool counts = twice || chain.uprightAt > 0 || firstLook || (agrees && secondSure >= kSureScore);
    const auto third = [&] {
        if (chain.thirdAt > 0 && tick - chain.thirdAt < kThirdFor)
            return true;
        if (!ThirdLook(image, face))
            return false;
        chain.thirdAt = tick;
        return true;
    };
    if (chain.sureAt == tick && counts && (chain.uprightAt > 0 || third()))
        chain.trustedAt = tick;
    const bool sure = chain.trustedAt > 0 && tick - chain.trustedAt < kConfirmedFor;
    const bool again = chain.agreedAt > 0 && tick - chain.agreedAt <= 2;
    if (agrees)
        chain.agreedAt = tick;
    // Two looks of one model are one opinion where it errs: one more is asked for unless the model
    // is sure (see kSureScore). The other detector looks for the face at any turn, which tells how
    // it lies too; lying, the model's points are off and its second look may refuse it (they
    // differ from size to size): the other detector sure of it there is the second opinion. It is
    // asked where the model's looks are not enough, and now and then where they are, in case the
    // face lies (how a face lies seldom changes); in a turned look's picture (see HowItLies) only
    // to confirm a face the model's own two looks agree on.
    const bool small = std::max(face.box.width, face.box.height) < HogLook::kSmallest;
    const bool needed = chain.view != 0 ? agrees && !sure
                                        : !(sure && agrees) || chain.uprightAt == 0 || tick - chain.uprightAt >= kUprightFor;
    int turn = 0;
    const double other = small || !needed ? HogLook::kFrom - 1 : HowItLies(image, face, chain, tick, turn);
    const bool otherAgrees = other >= (turn == 0 ? kUprightFrom : kLyingFrom);
    // Where it finds the face at no turn, the face lies as it did.
    if (otherAgrees)
        chain.turn = turn;
    // A face confirmed before that the model's two looks agree on again is that face: in fading
    // light the model is seldom sure of it any more, and the other detector no longer finds it.
    return (agrees && (sure || chain.confirmed || (small ? again : otherAgrees && face.score >= kOtherLookFrom))) ||
           (turn != 0 && otherAgrees && UprightWhenTurned(image, face, turn));
}

bool FaceModel::UprightWhenTurned(const cv::Mat& image, const ModelFace& face, int turn)
{
    ModelFace upright = face;
    const bool found = PointsTurned(image, upright, turn, true);
    return found && upright.score >= kTurnedUprightFrom && ThirdLook(image, upright, turn);
}

double FaceModel::HowItLies(const cv::Mat& image, const ModelFace& face, Chain& chain, unsigned long tick, int& turn)
{
    // Upright for the other detector: as the model has it. Else as it lay the last time; else
    // the quarter turn it finds it at and the eighths either side of that; else the eighths
    // between the quarters (the detector finds a face within some 25 degrees of its turn, and a
    // face turned 135 degrees at neither 90 nor 180). The whole search once in kConfirmedFor
    // looks at a face at most: for most faces it finds nothing (turned away, blurred, small), and
    // it costs seven looks of the other detector.
    turn = 0;
    double best = hog_->At(image, face.box);
    if (best >= HogLook::kFrom) {
        if (best >= kUprightFrom)
            chain.uprightAt = tick;
        return best;
    }
    best = HogLook::kFrom - 1;
    const auto tryTurns = [&](std::initializer_list<int> turns) {
        const std::vector<double> sure = hog_->At(image, face.box, std::vector<double>(turns.begin(), turns.end()));
        for (size_t i = 0; i < sure.size(); ++i) {
            if (sure[i] > best) {
                best = sure[i];
                turn = turns.begin()[i];
            }
        }
        return best >= HogLook::kFrom;
    };
    // The turned looks' pictures show lying faces upright: a face lies there as they are turned.
    if (chain.view != 0)
        return best;
    if (chain.turn != 0 && tryTurns({chain.turn}))
        return best;
    if (chain.searchedAt > 0 && tick - chain.searchedAt < kConfirmedFor)
        return best;
    chain.searchedAt = tick;
    if (tryTurns({90, 180, 270})) {
        const int quarter = turn;
        tryTurns({quarter - 45, quarter + 45});
    } else {
        tryTurns({45, 135, 225, 315});
    }
    if (best < HogLook::kFrom)
        turn = 0;
    return best;
}

bool FaceModel::PointsTurned(const cv::Mat& image, ModelFace& face, int turn, bool follow)
{
    // The close look at the face turned upright: there the model's points are where its eyes,
    // nose and mouth are; turned back, they are in the frame.
    const cv::Mat m = SquareAround(image, face.box, 2.0f, kCloseSide, turn, cv::INTER_LINEAR, crop_);
    close_->detect(crop_, cropFound_);
    const float side = kCloseSide / 2.0f;
    const cv::Rect2f expected(kCloseSide / 4.0f, kCloseSide / 4.0f, side, side);
    int best = -1;
    for (int i = 0; i < cropFound_.rows; ++i) {
        const float* r = cropFound_.ptr<float>(i);
        if (Iou({r[0], r[1], r[2], r[3]}, expected) >= 0.3 && (best < 0 || r[14] > cropFound_.ptr<float>(best)[14]))
            best = i;
    }
    if (best < 0)
        return false;
    cv::Mat back;
    cv::invertAffineTransform(m, back);
    const float* r = cropFound_.ptr<float>(best);
    const auto point2 = [&](double x, double y) {
        return cv::Point2f(static_cast<float>(back.at<double>(0, 0) * x + back.at<double>(0, 1) * y + back.at<double>(0, 2)),
                           static_cast<float>(back.at<double>(1, 0) * x + back.at<double>(1, 1) * y + back.at<double>(1, 2)));
    };
    const auto point = [&](int p) { return point2(r[4 + 2 * p], r[5 + 2 * p]); };
    face.rightEye = point(0);
    face.leftEye = point(1);
    face.nose = point(2);
    face.mouthRight = point(3);
    face.mouthLeft = point(4);
    face.turn = turn;
    if (follow) {
        // The box, as the model has it on a face lying so, goes where the face went.
        const cv::Point2f centre = point2(r[0] + r[2] / 2, r[1] + r[3] / 2);
        face.box.x = centre.x - face.box.width / 2;
        face.box.y = centre.y - face.box.height / 2;
        face.score = r[14];
    }
    return true;
}

bool FaceModel::SecondLook(const cv::Mat& image, const ModelFace& face, float* leastSure)
{
    if (leastSure)
        *leastSure = 0;
    if (!close_ || !wide_ || image.empty() || face.box.width < 1 || face.box.height < 1)
        return false;
    // Two fixed sizes, so that each network is set up once: the face's size in them follows from
    // the square around it.
    struct Way {
        cv::FaceDetectorYN& detector;
        float around;  // the square's side, over the face's larger side
        int side;      // the square's side in the network's pixels
    };
    const Way ways[] = {{*close_, 2.0f, kCloseSide}, {*wide_, 3.0f, kWideSide}};
    float least = 1;
    for (const Way& way : ways) {
        const float scale = way.side / (way.around * std::max(face.box.width, face.box.height));
        cv::Point2f shift;
        const cv::Rect2f expected = CropAround(image, face, scale, way.side, shift);
        way.detector.detect(crop_, cropFound_);
        const std::array<cv::Point2f, 5> first = Points(face);
        bool agrees = false;
        float best = 0;
        for (int i = 0; i < cropFound_.rows; ++i) {
            const float* r = cropFound_.ptr<float>(i);
            if (r[14] < kSecondLookScore || r[14] <= best || Iou({r[0], r[1], r[2], r[3]}, expected) < 0.3)
                continue;
            best = r[14];
            float off = 0;
            for (size_t p = 0; p < first.size(); ++p) {
                const cv::Point2f back((r[4 + 2 * p] - shift.x) / scale, (r[5 + 2 * p] - shift.y) / scale);
                off += static_cast<float>(cv::norm(back - first[p]));
            }
            agrees = off / first.size() <= kSecondLookPointsOff * face.box.width;
        }
        if (!agrees)
            return false;
        least = std::min(least, best);
    }
    if (leastSure)
        *leastSure = least;
    return true;
}

bool FaceModel::ThirdLook(const cv::Mat& image, const ModelFace& face, int turn)
{
    // Without the eye cascade's file the model's own looks decide, as before it: a face shown is
    // the worse mistake.
    if (!wide_ || eyes_.empty() || image.empty() || face.box.width < 1 || face.box.height < 1)
        return true;
    if (FoundFromAfar(image, face, turn))
        return true;
    const cv::Point2f centre(face.box.x + face.box.width / 2, face.box.y + face.box.height / 2);
    // The face 120 px wide (the cascade finds eyes from 12 px), turned upright, its surroundings
    // repeated past the frame's edge, its light evened out; looked for about its eye points only.
    constexpr float kWidth = 120, kMargin = 0.35f * kWidth;
    cv::Mat m = cv::getRotationMatrix2D(centre, -turn, kWidth / face.box.width);
    std::vector<cv::Point2f> eyes{face.rightEye, face.leftEye};
    cv::transform(eyes, eyes, m);
    for (cv::Point2f& eye : eyes)
        eye -= centre;
    const cv::Rect2f around(cv::Point2f(std::min(eyes[0].x, eyes[1].x) - kMargin, std::min(eyes[0].y, eyes[1].y) - kMargin),
                            cv::Point2f(std::max(eyes[0].x, eyes[1].x) + kMargin, std::max(eyes[0].y, eyes[1].y) + kMargin));
    const cv::Size side(static_cast<int>(std::ceil(around.width)), static_cast<int>(std::ceil(around.height)));
    if (side.width < 12 || side.height < 12 || side.width > 4 * kWidth || side.height > 4 * kWidth)
        return false;
    m.at<double>(0, 2) -= centre.x + around.x;
    m.at<double>(1, 2) -= centre.y + around.y;
    cv::warpAffine(image, crop_, m, side, kWidth < face.box.width ? cv::INTER_AREA : cv::INTER_LINEAR,
                   cv::BORDER_REPLICATE);
    cv::Mat grey;
    if (crop_.channels() == 3)
        cv::cvtColor(crop_, grey, cv::COLOR_BGR2GRAY);
    else
        grey = crop_;
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> found;
    eyes_.detectMultiScale(grey, found, 1.1, 2, 0, cv::Size(12, 12), cv::Size(60, 60));
    for (const cv::Rect& eye : found) {
        const cv::Point2f at(eye.x + eye.width / 2.0f + around.x, eye.y + eye.height / 2.0f + around.y);
        for (const cv::Point2f& point : eyes) {
            if (cv::norm(at - point) < 0.18f * kWidth)
                return true;
        }
    }
    return false;
}

cv::Rect2f FaceModel::CropAround(const cv::Mat& image, const ModelFace& face, float scale, int side, cv::Point2f& shift)
{
    const cv::Point2f centre(face.box.x + face.box.width / 2, face.box.y + face.box.height / 2);
    shift = {side / 2.0f - centre.x * scale, side / 2.0f - centre.y * scale};
    const cv::Mat m = (cv::Mat_<double>(2, 3) << scale, 0, shift.x, 0, scale, shift.y);
    // Mid grey beyond the frame, as around the first look.
    cv::warpAffine(image, crop_, m, cv::Size(side, side), scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar::all(128));
    return {face.box.x * scale + shift.x, face.box.y * scale + shift.y, face.box.width * scale, face.box.height * scale};
}

bool FaceModel::FoundFromAfar(const cv::Mat& image, const ModelFace& face, int turn)
{
    const float side = std::max(face.box.width, face.box.height);
    const float scale = kFarWidth / side;
    SquareAround(image, face.box, kWideSide / kFarWidth, kWideSide, turn, cv::INTER_LINEAR, crop_);
    const cv::Size2f size = face.box.size() * scale;
    const cv::Rect2f expected(cv::Point2f((kWideSide - size.width) / 2, (kWideSide - size.height) / 2), size);
    wide_->detect(crop_, cropFound_);
    for (int i = 0; i < cropFound_.rows; ++i) {
        const float* r = cropFound_.ptr<float>(i);
        if (r[14] >= kFarFrom && Iou({r[0], r[1], r[2], r[3]}, expected) >= 0.3)
            return true;
    }
    return false;
}

}  // namespace faces
