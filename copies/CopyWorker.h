#pragma once

#include "Export.h"
#include "Outcome.h"

#include <opencv2/core.hpp>

#include <QByteArray>
#include <QImage>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

namespace copies {

// One copy to make: file names as the file system holds them (bytes), and the window's options,
// which are the command's (never partial, never forced: a reviewed copy alone replaces its copy).
struct CopyOrder {
    int id = 0;
    QByteArray input, output;
    exporter::ExportOptions options;
    // Where the copy's faces are written (see FaceList), for a review; empty: nowhere.
    QByteArray faces;
    // A file of faces as a person reviewed them: the copy covers those and finds none, and takes
    // the place of the copy `output` names once it is complete.
    QByteArray reviewed;
};

// Makes copies on a thread of its own, one at a time, so that the window stays free while the
// detector keeps both cores busy. It lives on that thread: orders come in queued, and every answer
// goes back as a queued signal.
class CopyWorker : public QObject {
    Q_OBJECT
public:
    // Ends the copy of order `id`, from any thread, whether the worker is on it already or has not
    // taken it yet: the export looks at this between frames and leaves nothing behind.
    void Stop(int id);
    // Ends the copy in progress and every one after it (the window is closing).
    void StopEverything();
    // For tests: called on the worker's thread with the frames written so far, at every frame,
    // before the window hears of it, so that a test can hold a copy at a frame of its choosing
    // while it acts on the window, whatever the machine's speed. Empty: nothing is called.
    static void SetFrameHook(std::function<void(qint64 done)> hook);

public slots:
    void Copy(const copies::CopyOrder& order);

signals:
    // Frames written, of about `expected` (0: unknown); a few times a second at most.
    void Progress(int id, qint64 done, qint64 expected);
    // `output`: the name the copy was saved under. `note`: what else the user should know of the
    // copy (a track left out). `preview`: a small picture of one of its frames with faces.
    void Copied(int id, const QByteArray& output, qint64 frames, const QString& note, const QImage& preview);
    // `notVideo`: the file is no video at all, nothing to try again.
    void Failed(int id, const QString& reason, bool notVideo);
    void Stopped(int id);

private:
    std::atomic<bool> stop_{false};     // what the export in progress looks at
    std::atomic<int> current_{-1};      // the order being copied
    std::atomic<int> stopAsked_{-1};    // the last order asked to stop
    std::atomic<bool> closing_{false};
};

// A picture of OpenCV's (BGR) as Qt shows it, its own copy; null for any other kind of picture.
QImage ImageOf(const cv::Mat& bgr);

// What the window says of a failed copy of `input` into `output` (see exporter::Failure).
QString WindowReason(const exporter::Failure& failure, const std::string& input, const std::string& output);

}  // namespace copies

Q_DECLARE_METATYPE(copies::CopyOrder)
