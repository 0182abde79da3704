#pragma once

#include "EyeBarMasker.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace exporter {

// Masks a frame as it is watched: turned upright first when the file is stored sideways, so that
// faces are found upright, then, where the copy keeps the file's turn, turned back to the way the
// file stores it. Finding the faces and painting the bars are apart, so that a frame can wait for
// the frames after it (see BarHolder) in between; the finding and the painting are the viewer's own.
class FrameMasker {
public:
    // rotation: the clockwise turn that makes a stored frame upright (0, 90, 180, 270).
    // turnBack: give frames back as stored, not upright. Throws ExportError when the classifier
    // cannot be loaded.
    FrameMasker(const std::string& classifierPath, int rotation, bool turnBack);
    ~FrameMasker() { masker_.Release(); }
    FrameMasker(const FrameMasker&) = delete;
    FrameMasker& operator=(const FrameMasker&) = delete;

    // Turns `frame` upright and gives the faces found in it.
    std::vector<cv::Rect> Detect(cv::Mat& frame);
    // Paints the bars of `faces` into the upright `frame`, then gives it back as the copy stores it.
    void Paint(cv::Mat& frame, const std::vector<cv::Rect>& faces) const;

private:
    masking::EyeBarMasker masker_;
    int rotation_;
    bool turnBack_;
};

}  // namespace exporter
