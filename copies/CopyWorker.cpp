#include "CopyWorker.h"

#include "EyeBarMasker.h"
#include "Export.h"
#include "FaceModel.h"
#include "Media.h"
#include "Progress.h"

#include <QRegularExpression>

#include <mutex>

#include <chrono>
#include <new>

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

void CopyWorker::Copy(const CopyOrder& order)
{
    // A stop meant for the copy before this one may have come after it ended; one meant for this
    // one may have come before the worker took it.
    stop_ = false;
    current_ = order.id;
    if (stopAsked_ == order.id || closing_)
        stop_ = true;
    exporter::ExportOptions options;
    options.hold = order.hold;
    options.keepMetadata = order.keepMetadata;
    options.lossless = order.lossless;
    options.classifierPath = masking::kClassifierPath;  // never partial, never forced: the defaults
    options.modelPath = masking::FindFaceModel();
    options.cover = order.wholeFace ? exporter::Cover::Face : exporter::Cover::Eyes;
    options.finders = order.fast         ? exporter::Finders::QuickModel
                      : order.likeSalida ? exporter::Finders::CascadeAndModel
                                         : exporter::Finders::Model;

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
        const exporter::ExportResult result = exporter::ExportVideo(input, output, options, stop_, progress);
        QStringList notes;
        if (result.subtitlesLeftOut > 0)
            notes << QStringLiteral("sin subtítulos, que pueden llevar lugares y nombres");
        if (result.picturesLeftOut > 0)
            notes << QStringLiteral("sin las imágenes adjuntas, que podrían mostrar caras");
        if (result.otherVideosLeftOut > 0)
            notes << QStringLiteral("sin la otra cámara, que mostraría las caras");
        for (const std::string& tag : result.tagsLeftOut)
            notes << QStringLiteral("sin %1 del original, que este tipo de archivo no puede llevar").arg(QString::fromStdString(tag));
        for (const std::string& stream : result.leftOut)
            notes << QStringLiteral("la pista de %1 no cabe en este tipo de archivo y no se ha copiado")
                         .arg(QString::fromStdString(stream));
        QImage preview;
        if (!result.preview.empty() && result.preview.type() == CV_8UC3)
            preview = QImage(result.preview.data, result.preview.cols, result.preview.rows,
                             static_cast<int>(result.preview.step), QImage::Format_BGR888)
                          .copy();
        emit Copied(order.id, QByteArray::fromStdString(result.output), result.frames, notes.join(QStringLiteral("; ")),
                    preview);
    } catch (const exporter::ExportCancelled&) {
        emit Stopped(order.id);
    } catch (const exporter::NotAVideoError& e) {
        emit Failed(order.id, QString::fromStdString(e.what()), true);
    } catch (const exporter::ExportError& e) {
        // The reason concerns the input unless it names another file (the copy's folder, say).
        const QString reason = WithoutCommandHints(QString::fromStdString(e.what()));
        if (e.File().empty() || e.File() == input)
            emit Failed(order.id, reason, false);
        else  // the copy cannot go where it was to go (a read-only card, a folder gone): the user can choose
            emit Failed(order.id, QString::fromStdString(exporter::Printable(e.File())) + QStringLiteral(": ") + reason +
                                      QStringLiteral("; elija otra carpeta en «Guardar las copias»"), false);
    } catch (const std::bad_alloc&) {
        emit Failed(order.id, QStringLiteral("sin memoria"), false);
    } catch (const std::exception& e) {
        emit Failed(order.id, QString::fromStdString(e.what()), false);
    }
}

QString WithoutCommandHints(const QString& reason)
{
    // " (use --force ...)", " (con --partial ...)", " (pruebe con -o NOMBRE.mkv)".
    static const QRegularExpression hint(QStringLiteral(R"( \([^()]*(--[a-z]|-o )[^()]*\))"));
    return QString(reason).remove(hint);
}

}  // namespace copies
