// velmora-copias: the desktop's way to make masked copies of video files, with velmora-export's
// own pipeline. The menu entry starts it with the files chosen in the file manager.
#include "CopiesWindow.h"
#include "Outcome.h"
#include "QtMessages.h"
#include "SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

// How long a start waits for the window that holds the session to take its files.
constexpr qint64 kWaitForWindowMs = 60000;

const char* const kHelp =
    "Uso: velmora-copias [VÍDEO...]\n"
    "Abre la ventana «Velmora: copias enmascaradas», que escribe una copia de cada VÍDEO\n"
    "con una barra negra sobre los ojos de cada cara, como velmora-export.\n"
    "\n"
    "Con vídeos, empieza a copiarlos en seguida, uno tras otro; sin ellos, deja elegirlos\n"
    "o arrastrarlos a la ventana. Si la ventana ya está abierta, los vídeos se añaden a\n"
    "su lista y la orden termina en seguida. La copia de NOMBRE.EXT se llama NOMBRE-enmascarado.EXT\n"
    "y queda junto al original, o en la carpeta que se elija. Las barras se mantienen\n"
    "cuando el detector pierde una cara un momento, y la copia no lleva ningún metadato\n"
    "que identifique a nadie (lugar, fechas, nombres). Nunca se reemplaza un archivo: si\n"
    "el nombre está ocupado, la copia se llama NOMBRE-enmascarado-2.EXT. Una copia parada,\n"
    "que falla o que se interrumpe al cerrar la ventana no deja ningún archivo.\n"
    "\n"
    "Opciones:\n"
    "  -h, --help     muestra esta ayuda\n"
    "  -V, --version  muestra la versión\n"
    "\n"
    "Estado de salida: 0 al cerrar la ventana, 2 si las opciones no son válidas.\n";

// Qt's own options, which QApplication takes out of the command line: those that take a value.
bool QtOptionWithValue(const char* arg)
{
    static const char* const names[] = {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qwindowgeometry",
                                        "-qwindowicon", "-qwindowtitle", "-display", "-geometry", "-style", "-stylesheet",
                                        "-session", "-name", "-title", "-visual", "-ncols", "-cmap", "-graphicssystem"};
    for (const char* name : names) {
        if (std::strcmp(arg, name) == 0)
            return true;
    }
    return false;
}

bool QtOption(const char* arg)
{
    static const char* const names[] = {"-reverse", "-widgetcount", "-nograb", "-dograb", "-sync", "-testability"};
    for (const char* name : names) {
        if (std::strcmp(arg, name) == 0)
            return true;
    }
    return std::strncmp(arg, "-style=", 7) == 0 || std::strncmp(arg, "-stylesheet=", 12) == 0 ||
           std::strncmp(arg, "-qmljsdebugger=", 15) == 0;
}

// Reads the command line before a display is needed: help and version on any terminal, and a
// wrong option on a terminal without a desktop gets its message and status 2, not Qt's complaint
// about the display. The exit status where the program ends here; else the files given, in
// `files`.
std::optional<int> ReadCommand(int argc, char* argv[], QList<QByteArray>& files)
{
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("velmora-copias %s\n", VELMORA_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) {
            for (++i; i < argc; ++i)
                files << QByteArray(argv[i]);
            break;
        }
        if (QtOptionWithValue(arg)) {
            ++i;
        } else if (arg[0] == '-' && arg[1] != '\0' && !QtOption(arg)) {
            std::fprintf(stderr, "velmora-copias: opción desconocida: %s\n"
                                 "Pruebe «velmora-copias --help» para más información.\n", arg);
            return 2;
        } else if (arg[0] != '-' || arg[1] == '\0') {
            // Names as the file system holds them (bytes): a Latin-1 name from an old disk is a
            // file too. Absolute, as they may go to a window started in another folder.
            std::error_code error;
            const std::filesystem::path absolute = std::filesystem::absolute(arg, error);
            files << QByteArray::fromStdString(error ? std::string(arg) : absolute.lexically_normal().string());
        }
    }
    return std::nullopt;
}

// A logout or a kill while copying: the copy is stopped and removed as a close would do it.
void StopOnEndSignals(copies::CopiesWindow& window, QTimer& watch)
{
    exporter::CatchEndSignals();
    QObject::connect(&watch, &QTimer::timeout, [&window] {
        if (exporter::EndAsked()) {
            window.StopAll();
            QApplication::quit();
        }
    });
    watch.start(100);
}

}  // namespace

int main(int argc, char* argv[])
{
    QList<QByteArray> files;
    if (const std::optional<int> status = ReadCommand(argc, argv, files))
        return *status;

    QuietWindowSystemErrors();
    QApplication application(argc, argv);
    exporter::QuietLibraries();
    QApplication::setApplicationName(QStringLiteral("velmora-copias"));
    QApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));
    // Docks find the menu entry, and its icon, by this name on Wayland; on X11 by the window class.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora.Copias"));
    QApplication::setWindowIcon(copies::CopiesWindow::Icon());

    // One window a session: a later start gives its files to the window already open.
    copies::SingleInstance single;
    copies::CopiesWindow* shown = nullptr;
    const copies::SingleInstance::Receiver receive = [&](const QList<QByteArray>& more) {
        if (!shown)
            return;
        shown->AddFiles(more);
        shown->raise();
        shown->activateWindow();
    };
    switch (single.Join(files, receive, kWaitForWindowMs, [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); })) {
    case copies::SingleInstance::Joined::Claimed:
        break;
    case copies::SingleInstance::Joined::HandedOver:
        return 0;
    case copies::SingleInstance::Joined::NoAnswer:
        std::fprintf(stderr, "velmora-copias: la ventana de copias abierta no responde; no se le han "
                             "pasado los vídeos\n");
        return 1;
    }

    // Qt's own dialogs (the open dialog, its buttons) in the user's language.
    QTranslator qtTranslations;
    if (qtTranslations.load(QLocale::system(), QStringLiteral("qt"), QStringLiteral("_"),
                            QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        application.installTranslator(&qtTranslations);

    copies::CopiesWindow window;
    shown = &window;
    window.show();
    window.AddFiles(files);

    QTimer watch;
    StopOnEndSignals(window, watch);

    application.exec();
    return exporter::EndSignal() ? 128 + exporter::EndSignal() : 0;
}
