/*
 * Ends a message with a full stop; an empty one stays empty.
 */
#include "SysUtils.h"

QString WithFullStop(const QString& message)
{
    if (!message.isEmpty() && message.back() > QChar('.'))
        return message + QChar('.');
    return message;
}
