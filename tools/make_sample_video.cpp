// Writes a video of the test faces: the sample a newcomer can open in the program, and the
// videos the end-to-end tests play.
#include "SampleVideo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char* argv[])
{
    int frames = 250;
    cv::Size size(640, 480);
    cv::Scalar background = sample::kSampleBackground;
    std::string codec = "MJPG";
    bool ok = argc >= 3;
    for (int i = 3; ok && i < argc; i += 2) {
        if (i + 1 == argc) {
            ok = false;
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            frames = std::atoi(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--size") == 0) {
            ok = std::sscanf(argv[i + 1], "%dx%d", &size.width, &size.height) == 2;
        } else if (std::strcmp(argv[i], "--codec") == 0) {
            codec = argv[i + 1];
            ok = codec.size() == 4;
        } else if (std::strcmp(argv[i], "--background") == 0) {
            // R,G,B: the end-to-end tests tell videos apart by it.
            int r = 0, g = 0, b = 0;
            ok = std::sscanf(argv[i + 1], "%d,%d,%d", &r, &g, &b) == 3;
            background = cv::Scalar(b, g, r);
        } else {
            ok = false;
        }
    }
    if (!ok || frames < 1 || size.width < 16 || size.height < 16) {
        std::fprintf(stderr, "usage: %s OUTPUT.avi IMAGE_DIR [--frames N] [--size WxH] [--background R,G,B] [--codec FOURCC]\n", argv[0]);
        return 2;
    }
    if (!sample::WriteFaceVideo(argv[1], size, frames, argv[2], 25, background, codec)) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
