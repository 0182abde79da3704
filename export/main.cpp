// velmora-export: writes a copy of each video given with the eyes of every face hidden, as the
// viewer's "Salida" shows them.
#include "EyeBarMasker.h"
#include "Export.h"
#include "Progress.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

extern "C" {
#include <libavutil/log.h>
}
#include <opencv2/core/utils/logger.hpp>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

const char* const kProgram = "velmora-export";

std::atomic<bool> interrupted{false};
std::atomic<int> interruption{0};

void OnSignal(int signal)
{
    interruption = signal;
    interrupted = true;
}

void Say(const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

const char* const kHelp =
    "Uso: velmora-export [OPCIONES] VÍDEO...\n"
    "Escribe una copia de cada VÍDEO con una barra negra sobre los ojos de cada cara,\n"
    "la misma que muestra la ventana \"Salida\" de Velmora.\n"
    "\n"
    "La copia conserva el tipo de archivo, el tamaño, la velocidad, los tiempos y el giro\n"
    "del original, y copia sin cambios su sonido y sus subtítulos. Sin -o ni --output-dir,\n"
    "la copia de NOMBRE.EXT se llama NOMBRE-enmascarado.EXT y queda junto al original.\n"
    "\n"
    "Opciones:\n"
    "  -o, --output ARCHIVO     nombre de la copia (con un solo VÍDEO)\n"
    "      --output-dir CARPETA carpeta de las copias, con el nombre NOMBRE-enmascarado.EXT\n"
    "  -f, --force              reemplaza una copia que ya exista (nunca el original)\n"
    "      --lossless           vídeo sin pérdida (FFV1; en .mkv o .avi)\n"
    "  -q, --quiet              sin progreso ni resumen; solo los errores\n"
    "  -h, --help               muestra esta ayuda\n"
    "  -V, --version            muestra la versión\n"
    "\n"
    "Nada se escribe con el nombre de la copia hasta que está completa: un error, Ctrl+C\n"
    "o SIGTERM no dejan ningún archivo. Nunca se escribe en el original.\n"
    "En un terminal se ve una barra de progreso por archivo; si no, una línea por archivo.\n"
    "\n"
    "Estado de salida: 0 si se copiaron todos los vídeos, 1 si alguno falló,\n"
    "2 si las opciones no son válidas, 130 o 143 si se interrumpió.\n";

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // FFmpeg's and OpenCV's own chatter would bury the progress and the program's own messages,
    // which say what went wrong.
    av_log_set_level(AV_LOG_QUIET);
    if (!qEnvironmentVariableIsSet("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    QCoreApplication::setApplicationName(kProgram);
    QCoreApplication::setApplicationVersion(VELMORA_VERSION);

    QCommandLineParser parser;
    const QCommandLineOption output({"o", "output"}, {}, "ARCHIVO");
    const QCommandLineOption outputDir("output-dir", {}, "CARPETA");
    const QCommandLineOption force({"f", "force"}, {});
    const QCommandLineOption lossless("lossless", {});
    const QCommandLineOption quiet({"q", "quiet"}, {});
    const QCommandLineOption help({"h", "help"}, {});
    const QCommandLineOption version({"V", "version"}, {});
    parser.addOptions({output, outputDir, force, lossless, quiet, help, version});
    parser.addPositionalArgument("VÍDEO", {});

    const auto usage = [](const std::string& text) {
        Say(text);
        std::fprintf(stderr, "Pruebe «%s --help» para más información.\n", kProgram);
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments())) {
        if (!parser.unknownOptionNames().isEmpty())
            return usage("opción desconocida: " + parser.unknownOptionNames().constFirst().toStdString());
        return usage("falta el valor de una opción (" + parser.errorText().toStdString() + ")");
    }
    if (parser.isSet(help)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", kProgram, VELMORA_VERSION);
        return 0;
    }
    const QStringList inputs = parser.positionalArguments();
    if (inputs.isEmpty())
        return usage("falta el vídeo que copiar");
    if (parser.isSet(output) && parser.isSet(outputDir))
        return usage("-o y --output-dir no van juntos");
    if (parser.isSet(output) && inputs.size() > 1)
        return usage("-o nombra una sola copia; para varios vídeos, use --output-dir");

    exporter::ExportOptions options;
    options.force = parser.isSet(force);
    options.lossless = parser.isSet(lossless);
    options.classifierPath = masking::kClassifierPath;

    const auto mode = parser.isSet(quiet)       ? exporter::Progress::Mode::Quiet
                      : isatty(STDERR_FILENO)   ? exporter::Progress::Mode::Bar
                                                : exporter::Progress::Mode::Summary;
    exporter::Progress progress(mode, stderr);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    int failed = 0;
    for (const QString& input : inputs) {
        if (interrupted)
            break;
        // Names as the file system spells them, so that accented names are found.
        const std::string in = QFile::encodeName(input).toStdString();
        const std::string out = parser.isSet(output)
                                    ? QFile::encodeName(parser.value(output)).toStdString()
                                    : exporter::DefaultOutputName(in, QFile::encodeName(parser.value(outputDir)).toStdString());
        progress.Start(in, out);
        try {
            const exporter::ExportResult result = exporter::ExportVideo(
                in, out, options, interrupted,
                [&](int64_t done, int64_t expected) { progress.Update(done, expected); });
            progress.Done(result.frames);
            for (const std::string& stream : result.leftOut)
                Say(in + ": la pista de " + stream + " no cabe en " + out + " y no se ha copiado");
        } catch (const exporter::ExportCancelled&) {
            progress.Abandon();
        } catch (const exporter::ExportError& e) {
            progress.Abandon();
            Say((e.File().empty() ? in : e.File()) + ": " + e.what());
            ++failed;
        } catch (const std::exception& e) {
            progress.Abandon();
            Say(in + ": " + e.what());
            ++failed;
        }
    }
    if (interrupted) {
        Say("interrumpido; no se ha dejado ninguna copia a medias");
        return 128 + interruption;
    }
    return failed ? 1 : 0;
}
