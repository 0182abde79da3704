#pragma once

#include "BarHolder.h"
#include "Faces.h"
#include "EyeBarMasker.h"
#include "FaceModel.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace exporter {

// Which detectors find the faces of a copy.
enum class Finders {
    // The model alone, looking at the frame at full size (up to full HD): faces from 12 px wide.
    // The cascade costs nine tenths of a copy's time with it, adds no face the model misses, and
    // takes textures (an arcade's entrance, water) for large faces.
    Model,
    // The model alone, quick look (640 px wide): the fastest, blind to faces under about 25 px.
    QuickModel,
    // The viewer's cascade, so that every bar of "Salida" is in the copy, and the model's quick look.
    CascadeAndModel,
    CascadeOnly,      // the viewer's cascade alone: the bars of "Salida" and no others
    None,             // no detector, none loaded: the faces are given (see ExportOptions::faces)
};

// Masks a frame as it is watched: turned upright first when the file is stored sideways, so that
// faces are found upright, then, where the copy keeps the file's turn, turned back to the way the
// file stores it. Finding the faces and painting the covers are apart, so that a frame can wait
// for the frames after it (see BarHolder) in between; the cascade's finding and bars are the
// viewer's own.
class FrameMasker {
public:
    // rotation: the clockwise turn that makes a stored frame upright (0, 90, 180, 270).
    // turnBack: give frames back as stored, not upright. Throws ExportError when the cascade or
    // the model cannot be loaded.
    FrameMasker(Finders finders, const std::string& classifierPath, const std::string& modelPath, int rotation,
                bool turnBack, Cover cover);
    ~FrameMasker() { masker_.Release(); }
    FrameMasker(const FrameMasker&) = delete;
    FrameMasker& operator=(const FrameMasker&) = delete;

    // How many frames of `frameSize` Detect takes at once: one, but several with the model alone,
    // which looks at each on a core of its own (a look spread over two cores takes nine tenths
    // of the time it takes on one).
    size_t FramesAtOnce(cv::Size frameSize) const;
    // Turns `frames` (consecutive, at most FramesAtOnce) upright and gives the faces found in
    // each, and in `views` a small grey copy of each (at most kViewWidth wide) to follow faces
    // and tell cuts by (see BarHolder), at ViewScale() of its size. `alongside`, when given, is done on one of the cores while the
    // detectors look, touching nothing of theirs.
    std::vector<std::vector<Face>> Detect(const std::vector<cv::Mat*>& frames, std::vector<cv::Mat>& views,
                                          const Alongside& alongside = {});
    // With the cascade, the model looks at one frame in `frames` (the first, then every
    // `frames`th); the model alone looks at every frame.
    void SetModelEvery(int frames)
    {
        modelEvery_ = std::max(1, frames);
        model_.SetLooksEvery(modelEvery_);
    }
    // The model alone at full size looks in full at kLookRun frames in `runs` (from the first),
    // and quickly (at kQuickWidth) at the others: faces from about 25 px are found in every frame,
    // smaller ones in every other run, and carried over the frames between as any face lost for a
    // moment is.
    void SetFullLookEvery(int runs) { fullEvery_ = std::max(1, runs); }
    // The video's frames a second, for how long the dark lasts (see kNightAfter); 0 or less: 30.
    void SetFrameRate(double framesPerSecond);
    static constexpr int kLookRun = 2;
    float ViewScale() const { return viewScale_; }
    // The width of the grey copies: the optical flow's window is set for faces at this size.
    static constexpr int kViewWidth = faces::FaceModel::kQuickWidth;
    // The score from which a face found in a turned look starts a face. Measured on turned looks:
    // the 20 s clip with no face scored up to 0.88 (bottles, their shadows), the full-HD clip of
    // two men standing up to 0.82, while a face lying on its side scored 0.97 or more.
    static constexpr float kTurnedStartScore = 0.9f;
    // A face under this width in the quick look's picture is coarse (see Face::coarse): its bar
    // also covers where the face found before and its motion put it (see BarHolder).
    static constexpr float kCoarseWidth = 24;
    // From this score a turned look's weak face, away from the confident ones, is looked at
    // closely in the frame, turned upright (see FaceModel::TurnedStart): a 38 px face lying on its
    // side in full HD, which no upright look found from 0.4, scored 0.46 to 0.62 in the turned
    // looks, where it is 13 px.
    static constexpr float kTurnedLookAgainFrom = 0.4f;
    // A frame wider than the full look is looked at whole and in PartsAcross parts a side, each of
    // this size (see FindInParts), which overlap by twice kPartOverlap across: two a side, or more
    // where its longer side is more than kLargestPart px a part (a 4K frame's: three a side of
    // 1408x792). The model's network for the parts grows with their pixels: in four quarters of
    // 2016x1134, a 4K copy of an H.264 video at 60 fps peaked at 1,050 MiB, and portrait at 1,117;
    // in nine parts, 953 and 1,052, in the same time (41 s). In sixteen, 914 and 971, a fifth slower.
    static cv::Size PartSize(cv::Size frame);
    static int PartsAcross(cv::Size frame);
    static constexpr int kLargestPart = 1400;
    // The small grey copy of an upright `frame` that faces are followed on and cuts told by (see
    // Detect), and in `scale` its size over the frame's: for following a face found elsewhere (a
    // face a person drew) the way the copy follows its own.
    static cv::Mat View(const cv::Mat& frame, float& scale);
    // `frame` as the model looks at it: brightened when it is dark.
    // `gain`, when given, gets how much it was brightened (1: not at all).
    static cv::Mat Lit(const cv::Mat& frame, double* gain = nullptr);
    // How much Lit brightens `frame`: 1 where it is not dark.
    static double GainFor(const cv::Mat& frame);
    static constexpr double kDark = 70, kLitTo = 110;
    // `lit` (see Lit) with Lit's slight blur where its sensor's noise is more than kNoisy levels;
    // else `lit` itself. The model's sureness of a face falls fast with noise, long before a frame
    // is dark (a 50 px face of a 480x270 clip at 90 % of the light with a noise of 6 levels: 0.40,
    // blurred 0.95): the faces it doubts or misses in such a frame are looked for there blurred
    // (see LookAt). The no-face photographs' fine detail reads as 2.4 at most (see SensorNoiseIn
    // in FrameMasker.cpp), the marked clips with a noise of 6 levels as 5.2 to 5.3.
    static cv::Mat AgainstNoise(const cv::Mat& lit);
    static constexpr double kNoisy = 3;
    // A frame brightened more than kDarkGain times is dark enough that the second look's close
    // crops, a small face enlarged three times with the sensor's noise brightened in it, find
    // nothing: on the walking clip at a quarter of the light it refused 61 of the 63 detections
    // from 0.6, and 7 of 24 marked faces were hidden. In such a frame a detection from
    // kDarkStartScore starts a face on the first look's word. From 0.9 or 0.95: 24 of 24 hidden,
    // and of the no-face clips whose light fades to a fifth, the coffee cup got black in 1 frame
    // of 100 (none before); from 0.97: 22 of 24, and no black. The whole no-face corpus darkened
    // as the walking clip was: the same but for the printed page, black in 49 frames of 100
    // against 42. A face shown costs more than a frame of black.
    // Only where it is night, though: dark for kNightAfter seconds at least since the last light
    // (kLitFor seconds running lit, enough for the copy to find the faces in it), or the face
    // confirmed before, followed from the light. A fade is dark for less (a second or two), and
    // what was a face in it was found in the light before: on cameras over textures fading to a
    // fifth of their light (25 fps, two seconds dark), the lone sure looks of their dark frames
    // started the black of a printed page, gravel and a printed box in full HD (1,600 frames: 219
    // with black, 64 without those starts; at 1280x720 130 and 102). Seconds, not frames: a phone
    // films a fade at 60 fps in twice the frames. People walking when the light goes out in four
    // frames (12 fps) stay hidden (without the faces followed from the light 19 of 24; with two
    // lit frames before the dark counted as light, 7 of 24, and with a quarter of a second,
    // three frames, 12 of 24 by the stricter count of both eyes' discs).
    static constexpr double kDarkGain = 2;
    static constexpr float kDarkStartScore = 0.95f;
    static constexpr double kNightAfter = 2.5, kLitFor = 0.5;
    // A sensor's noise, brightened with a dark frame, hides a small face from the model, most
    // where a face holds still, and changes from frame to frame where the picture does not: a
    // dark frame is looked at averaged, pixel by pixel, with the kCalmFrames - 1 frames before it
    // where they hardly differ from it (a window of kCalmWindow px changed by less than kCalmGate
    // times what the noise alone changes it by), itself counted kCalmSelf times; where they differ
    // (a face walking, a cut), as it is. Measured on the marked and held-out clips at 18 and 27 %
    // of the light with noise (918 face-frames) and as the light goes out (1,377): 802 -> 857
    // and 1,311 -> 1,366 hidden, no clip less; the signers at 18 %, 10 of 28 -> 28; the people
    // who stop and turn at 27 %, 14 of 42 -> 37. A face walking at night changes less than the
    // noise at its edges, and its bar lags where the frames before count as much as it does: with
    // three frames counted once each, the walkers lost a face-frame in each of four clips; two
    // frames calmed too little (826 of 918). A gate of 1.6 gave the walkers with a ball 40 of 57
    // (55 before), 1.1 found fewer of the people who stop. The cameras over textures that fade
    // got no more black (57 frames of 1,000 at 640x360, 102 and 64 of 1,600 at 1280x720 and full
    // HD), nor the no-face clips none of it was measured on (1 of 2,268). A dark full-HD copy
    // takes a fifteenth longer on four cores (7.9 -> 8.6 s for 77 frames); lit frames, and frames
    // larger than two full-HD ones (for the memory: see Calm), are looked at as they are.
    static constexpr int kCalmFrames = 4, kCalmWindow = 7, kCalmSelf = 2;
    static constexpr double kCalmGate = 1.2;
    static constexpr int kPartOverlap = 96;
    // Turns `frame` upright, as Detect does, for faces found elsewhere.
    void Upright(cv::Mat& frame) const;
    // Paints the covers of `faces` into the upright `frame`, then gives it back as the copy stores
    // it; `upright`, when given, gets the painted frame as it plays.
    void Paint(cv::Mat& frame, const std::vector<HeldFace>& faces, cv::Mat* upright = nullptr) const;

private:
    bool Cascade() const;
    int ModelWidth() const;
    // What the model found in a frame at its first looks, before its second ones (see
    // FaceModel::Confirm): upright, and in the frame turned a quarter each way and upside down.
    static constexpr int kTurns = 3;
    struct Looks {
        cv::Mat frame;  // upright
        std::vector<Face> cascade;
        std::vector<faces::ModelFace> found;
        // Whether the model looked (beside the cascade it looks at one frame in a few): what its
        // second looks said holds for so many of its looks, not frames.
        bool looked = false;
        cv::Size small;  // the size of the picture turned; empty without turned looks
        double gain = 1;  // how much the model's picture was brightened (see Lit)
        float quick = 0;  // the quick look's size over the frame's, when the look was quick
        struct Turned {
            cv::Mat picture;
            std::vector<faces::ModelFace> found;
        } turned[kTurns];  // clockwise, counter-clockwise, upside down
    };
    // `frame` calmed (see kCalmFrames), where it is dark and follows others of its size; else
    // empty. Called frame after frame in their order.
    cv::Mat Calm(const cv::Mat& frame);
    // Turns `frame` upright and looks at it, on any core, with `model`, `calm` (see Calm) in its
    // place where it is not empty.
    Looks LookAt(cv::Mat& frame, cv::Mat& calm, cv::Mat& view, faces::FaceModel& model, const Alongside& alongside,
                 float& viewScale, bool full, bool turned);
    // The full look at a frame wider than it: whole and in parts, at the parts' size.
    std::vector<faces::ModelFace> FindInParts(const cv::Mat& frame, faces::FaceModel& model);
    // Looks at `small` (the frame at its quick size) turned a quarter each way.
    void LookTurned(const cv::Mat& small, faces::FaceModel& model, Looks& looks);
    // The faces of `looks`, once the first model has looked at them a second time: called frame
    // after frame in their order.
    std::vector<Face> Confirmed(Looks& looks);

    Finders finders_;
    std::string modelPath_;
    faces::EyeBarMasker masker_;
    faces::FaceModel model_;
    std::vector<std::unique_ptr<faces::FaceModel>> extraModels_;  // for frames looked at together
    int rotation_;
    bool turnBack_;
    Cover cover_;
    float viewScale_ = 1;
    int modelEvery_ = 1;
    int fullEvery_ = 1;
    // The model alone also looks at the frame turned a quarter each way, at its quick size: faces
    // lying on their side (see LookTurned).
    bool turnedLooks_ = false;
    int64_t framesLooked_ = 0;
    int64_t confirmedFrames_ = 0;   // frames whose faces were confirmed (see Confirmed)
    int64_t nightAfter_ = 0, litFor_ = 0;  // kNightAfter and kLitFor in frames (see SetFrameRate)
    int64_t litAt_ = -1000000;           // the last of them lit for litFor_ frames running
    int64_t litRun_ = 0;                 // lit frames running to the last
    int64_t detected_ = 0;  // frames looked at so far with both detectors
    struct Before {
        cv::Mat frame, grey;
    };
    std::deque<Before> calmBefore_;  // the dark frames before the next, the last first (see Calm)
};

}  // namespace exporter
