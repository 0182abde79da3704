#pragma once

#include "EyeBarMasker.h"
#include "Video.h"

#include <string>

namespace viewer {

// The texts a run shows when it cannot start.
namespace texts {
inline constexpr const char* kNoCamera = "No se puede encontrar ninguna cámara.";
inline constexpr const char* kBadFile = "El archivo no se encuentra o no es un AVI válido.";
inline constexpr const char* kNoClassifier = "No se puede abrir un archivo de OpenCV.";
}  // namespace texts

inline constexpr const char* kInputWindow = "Entrada";
inline constexpr const char* kOutputWindow = "Salida";

// What a run asks of the control window.
class RunHost {
public:
    virtual ~RunHost() = default;
    virtual bool CameraSelected() = 0;
    // Runs the open-file dialog; false when the user cancels.
    virtual bool ChooseVideoFile(std::string& fileName) = 0;
    // A modal message box; returns when the user has closed it.
    virtual void ShowMessage(const std::string& text) = 0;
    // Handles every pending message of the GUI thread once; stop requests arrive here.
    virtual void ProcessMessages() = 0;
};

// The stages of one frame, for whoever wants to time them.
enum class Stage { Read, CopyOrFlip, ShowInput, Messages, Detect, Paint, ShowOutput, KeyWait };

// Told when each stage of a frame ends. The default run has none.
class StageProbe {
public:
    virtual ~StageProbe() = default;
    virtual void StageDone(Stage stage) = 0;
};

struct RunServices {
    RunHost& host;
    VideoWindows& windows;
    Captures& captures;
    std::string classifierPath = faces::kClassifierPath;
    StageProbe* probe = nullptr;
};

// One masking run, from opening the source to releasing it. Returns when the source ends, a key
// is pressed in a video window, or `stopRequested` is found set at the end of a frame. The flag is
// cleared at the start and only read at the loop test, so a run can be nested inside another's
// message pass.
void RunMasking(bool& stopRequested, const RunServices& services);

}  // namespace viewer
