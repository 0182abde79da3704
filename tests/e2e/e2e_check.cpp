// Looks at screenshots of the two video windows, as a person checking the program would.
//   e2e-check bars ENTRADA.png SALIDA.png
// Passes when the two pictures differ only where Salida is black, there is at least one such bar,
// and every eye the stock eye detector finds in Entrada's faces is black in Salida.
//   e2e-check colour PICTURE.png
// Prints "red", "green" or "blue": the channel that clearly leads in the picture's mean colour
// (the tests tell videos apart by their background), or "unclear".
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int Bars(const std::string& entradaFile, const std::string& salidaFile, const std::string& cascadeDir)
{
    const cv::Mat entrada = cv::imread(entradaFile, cv::IMREAD_COLOR);
    const cv::Mat salida = cv::imread(salidaFile, cv::IMREAD_COLOR);
    if (entrada.empty() || salida.empty() || entrada.size() != salida.size()) {
        std::printf("cannot compare %s and %s\n", entradaFile.c_str(), salidaFile.c_str());
        return 1;
    }
    cv::Mat diff;
    cv::absdiff(entrada, salida, diff);
    cv::Mat changed;
    cv::cvtColor(diff, changed, cv::COLOR_BGR2GRAY);
    changed = changed > 24;
    cv::Mat salidaGray;
    cv::cvtColor(salida, salidaGray, cv::COLOR_BGR2GRAY);
    const cv::Mat notBlack = salidaGray > 16;
    const int changedPixels = cv::countNonZero(changed);
    const int strayPixels = cv::countNonZero(changed & notBlack);
    std::printf("changed pixels %d, of which not black in Salida %d\n", changedPixels, strayPixels);
    if (changedPixels < 50 || strayPixels > changedPixels / 100) {
        std::printf("FAIL: Salida must differ from Entrada by black bars only\n");
        return 1;
    }

    cv::CascadeClassifier faces(cascadeDir + "/haarcascade_frontalface_default.xml");
    cv::CascadeClassifier eyes(cascadeDir + "/haarcascade_eye.xml");
    std::vector<cv::Rect> found;
    faces.detectMultiScale(entrada, found, 1.1, 3, 0, cv::Size());
    int eyesSeen = 0, eyesCovered = 0;
    for (const cv::Rect& face : found) {
        std::vector<cv::Rect> inFace;
        eyes.detectMultiScale(entrada(face), inFace, 1.1, 3, 0, cv::Size());
        for (const cv::Rect& eye : inFace) {
            const cv::Point centre = face.tl() + eye.tl() + cv::Point(eye.width / 2, eye.height / 2);
            // Eyes of the upper half of a face only: the eye detector also fires on nostrils.
            if (centre.y > face.y + face.height / 2)
                continue;
            ++eyesSeen;
            eyesCovered += salidaGray.at<uchar>(centre) <= 16 ? 1 : 0;
        }
    }
    std::printf("faces in Entrada %zu, eyes %d, covered in Salida %d\n", found.size(), eyesSeen, eyesCovered);
    if (eyesSeen == 0 || eyesCovered < eyesSeen) {
        std::printf("FAIL: every eye in Entrada must be under a bar in Salida\n");
        return 1;
    }
    return 0;
}

int Colour(const std::string& file)
{
    const cv::Mat picture = cv::imread(file, cv::IMREAD_COLOR);
    if (picture.empty()) {
        std::printf("cannot read %s\n", file.c_str());
        return 1;
    }
    const cv::Scalar mean = cv::mean(picture);  // B, G, R
    const char* names[] = {"blue", "green", "red"};
    int lead = 0;
    for (int c = 1; c < 3; ++c)
        lead = mean[c] > mean[lead] ? c : lead;
    bool clear = true;
    for (int c = 0; c < 3; ++c)
        clear = clear && (c == lead || mean[lead] - mean[c] >= 20);
    std::printf("%s\n", clear ? names[lead] : "unclear");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 4 && std::string(argv[1]) == "bars")
        return Bars(argv[2], argv[3], VELMORA_CASCADE_DIR);
    if (argc == 3 && std::string(argv[1]) == "colour")
        return Colour(argv[2]);
    std::fprintf(stderr, "usage: %s bars ENTRADA.png SALIDA.png | colour PICTURE.png\n", argv[0]);
    return 2;
}
