#pragma once

#include "Video.h"

namespace viewer {

// The windows through OpenCV's HighGUI, which lives in the program's own QApplication. The key wait
// is our own and may nest: a run started from a click handled inside another run's wait must not
// stop the outer one (see HighGuiWindows.cpp).
class HighGuiWindows : public VideoWindows {
public:
    void Show(const std::string& name, const cv::Mat& image) override;
    int WaitKey(int delayMs) override;
    void DiscardPendingKeys() override;
};

// The code HighGUI's windows give a key that has an ASCII (Latin-1) one: the small letter for a
// letter's key (Qt names it by its capital); 0 for a key without one.
int AsciiOfKey(int key);

}  // namespace viewer
