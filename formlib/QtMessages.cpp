#include "QtMessages.h"

#include <QString>
#include <QtGlobal>

#include <cstring>

namespace {

QtMessageHandler before = nullptr;

void Filter(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && context.category && std::strcmp(context.category, "qt.qpa.xcb") == 0 &&
        message.startsWith(QLatin1String("QXcbConnection: XCB error:")))
        return;
    before(type, context, message);
}

}  // namespace

void QuietWindowSystemErrors()
{
    // Qt 5 hands back its default handler when none was installed; called again, the filter
    // stays in front of whatever handler came since.
    const QtMessageHandler current = qInstallMessageHandler(Filter);
    if (current != Filter)
        before = current;
}
