#include "CopyWorker.h"

#include "EyeBarMasker.h"
#include "Export.h"
#include "FaceList.h"
#include "FaceModel.h"
#include "Media.h"
#include "Words.h"
#include "Outcome.h"

#include <QFile>

#include <memory>
#include <mutex>

#include <chrono>

namespace copies {

namespace {
std::mutex frameHookLock;
std::function<void(qint64)> frameHook;
}  // namespace

void CopyWorker::SetFrameHook(std::function<void(qint64 done)> hook)
{
    const std::lock_guard<std::mutex> lock(frameHookLock);
    frameHook = std::move(hook);
}

void CopyWorker::Stop(int id)
{
    // With Copy's order of steps, a stop asked for just as the worker takes the order is seen by
    // one side or the other, never lost.
    stopAsked_ = id;
    if (current_ == id)
        stop_ = true;
}

void CopyWorker::StopEverything()
{
    closing_ = true;
    stop_ = true;
}

namespace {

// The file the copy's faces are written to for its review, where the order asks for one, told of
// every face through `options`. A cache that cannot take them costs the review, not the copy.
std::unique_ptr<exporter::FaceListFile> FacesFile(const CopyOrder& order, exporter::ExportOptions& options)
{
    if (order.faces.isEmpty())
        return nullptr;
    try {
        auto faces = std::make_unique<exporter::FaceListFile>(order.faces.toStdString(), true, order.reviewed.isEmpty());
        options.report = [file = faces.get()](const exporter::BarRecord& record) {
            file->Add({record.track, record.frame, record.seconds, record.face, record.covered, record.found});
        };
        return faces;
    } catch (const exporter::ExportError&) {
        return nullptr;
    }
}

// What else the user should know of a copy: what it left out.
QString Notes(const exporter::ExportResult& result)
{
    QStringList notes;
    for (const exporter::Note& note : exporter::LeftOutNotes(result, "este tipo de archivo"))
        notes << QString::fromStdString(note.text);
    for (const std::string& track : result.leftOut)
        notes << QString::fromStdString(exporter::TrackLeftOut(track, "este tipo de archivo"));
    return notes.join(QStringLiteral("; "));
}

}  // namespace

QImage ImageOf(const cv::Mat& bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return {};
    return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), QImage::Format_BGR888).copy();
}

void CopyWorker::Copy(const CopyOrder& order)
{
    // A stop meant for the copy before this one may have come after it ended; one meant for this
    // one may have come before the worker took it.
    stop_ = false;
    current_ = order.id;
    if (stopAsked_ == order.id || closing_)
        stop_ = true;
    exporter::ExportOptions options = order.options;
    std::unique_ptr<exporter::FaceListFile> faces;

    using Clock = std::chrono::steady_clock;
    Clock::time_point last{};
    const auto progress = [&](int64_t done, int64_t expected) {
        std::function<void(qint64)> hook;
        {
            const std::lock_guard<std::mutex> lock(frameHookLock);
            hook = frameHook;
        }
        if (hook)
            hook(done);
        // Ten times a second is smooth to the eye and costs the GUI thread nothing.
        const auto now = Clock::now();
        if (now - last < std::chrono::milliseconds(100) && done != expected)
            return;
        last = now;
        emit Progress(order.id, done, expected);
    };
    const std::string input = order.input.toStdString(), output = order.output.toStdString();
    try {
        if (!order.reviewed.isEmpty()) {
            options.faces = std::make_shared<exporter::FaceList>(exporter::FaceList::Read(order.reviewed.toStdString()));
            options.force = true;  // the copy reviewed, replaced once the new one is complete
        }
        faces = FacesFile(order, options);
        const exporter::ExportResult result = exporter::ExportVideo(input, output, options, stop_, progress);
        if (faces) {
            try {
                faces->Finish();
            } catch (const exporter::ExportError&) {
                QFile::remove(QFile::decodeName(order.faces));  // no review rather than another copy's faces
            }
        }
        if (!order.reviewed.isEmpty())
            QFile::remove(QFile::decodeName(order.reviewed));  // in the copy's faces now
        emit Copied(order.id, QByteArray::fromStdString(result.output), result.frames, Notes(result), ImageOf(result.preview));
    } catch (const std::exception&) {
        const exporter::Failure failure = exporter::CurrentFailure(input);
        if (failure.kind == exporter::Failure::Kind::Stopped)
            emit Stopped(order.id);
        else
            emit Failed(order.id, WindowReason(failure, input, output), failure.kind == exporter::Failure::Kind::NotAVideo);
    }
}

QString WindowReason(const exporter::Failure& failure, const std::string& input, const std::string& output)
{
    // The facts, and what the window offers to do about them: the command's options it does not
    // have (a damaged video is never copied in part here, a file never replaced).
    const QString reason = QString::fromStdString(failure.reason);
    // The reason concerns the video unless it names another file: the copy cannot go where it was
    // to go (a read-only card, a folder gone), and the user can choose another folder; or one of
    // the program's own files is missing, which its reason says what to do about. The cause
    // first, the file last: a line too long for the row loses the end of the path, not why.
    if (failure.file == input || failure.kind == exporter::Failure::Kind::NotAVideo)
        return reason;
    const QString file = QString::fromStdString(exporter::Printable(failure.file));
    if (failure.file == output)
        return reason + QStringLiteral("; elija otra carpeta en «Guardar las copias» (%1)").arg(file);
    return reason + QStringLiteral(" (%1)").arg(file);
}

}  // namespace copies
