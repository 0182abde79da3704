#include "QtMessages.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <opencv2/core/utils/logger.hpp>

int main(int argc, char* argv[])
{
    // The program says what went wrong in its own boxes; OpenCV's own messages (which backend it
    // tried, which camera it did not find) would only clutter a terminal. A user's own
    // OPENCV_LOG_LEVEL still has its say.
    if (!qEnvironmentVariableIsSet("OPENCV_LOG_LEVEL"))
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    QuietWindowSystemErrors();
    TApplication application(argc, argv);
    // Docks and task bars find the menu entry, and its icon, by this name on Wayland; on X11 by the
    // window class, "velmora", which the entry names.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.velmora.Velmora"));
    try {
        Application->Initialize();
        Application->Title = QStringLiteral("Velmora");
        Application->CreateForm(Form1);
        Application->Run();
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (...) {
        Application->ShowException(Exception(QString()));
    }
    return 0;
}
