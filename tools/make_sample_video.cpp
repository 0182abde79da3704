// Writes the sample video that a newcomer can open in the program.
#include "SampleVideo.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT.avi IMAGE_DIR\n", argv[0]);
        return 2;
    }
    if (!sample::WriteFaceVideo(argv[1], {640, 480}, 250, argv[2])) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
