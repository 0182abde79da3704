#pragma once

#include "Video.h"

namespace viewer {

// Sources through OpenCV's video I/O.
class OpenCvCaptures : public Captures {
public:
    // cameraBuffers: how many frames the camera may hold for the run; 0 leaves OpenCV's choice (4).
    explicit OpenCvCaptures(int cameraBuffers = 0);
    std::unique_ptr<Capture> OpenCamera() override;
    std::unique_ptr<Capture> OpenFile(const std::string& fileName) override;

private:
    int cameraBuffers_;
};

}  // namespace viewer
