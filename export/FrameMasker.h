#pragma once

#include "EyeBarMasker.h"

#include <opencv2/core.hpp>

#include <string>

namespace exporter {

// Masks a frame as it is watched: turned upright first when the file is stored sideways, so that
// faces are found upright, then, where the copy keeps the file's turn, turned back to the way the
// file stores it. The masking itself is the viewer's own.
class FrameMasker {
public:
    // rotation: the clockwise turn that makes a stored frame upright (0, 90, 180, 270).
    // turnBack: give frames back as stored, not upright. Throws ExportError when the classifier
    // cannot be loaded.
    FrameMasker(const std::string& classifierPath, int rotation, bool turnBack);
    ~FrameMasker() { masker_.Release(); }
    FrameMasker(const FrameMasker&) = delete;
    FrameMasker& operator=(const FrameMasker&) = delete;

    void Mask(cv::Mat& stored);

private:
    masking::EyeBarMasker masker_;
    int rotation_;
    bool turnBack_;
    cv::Mat upright_;
};

}  // namespace exporter
