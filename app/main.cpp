#include "SysUtils.h"
#include "Unit1.h"

int main(int argc, char* argv[])
{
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
