#pragma once

// Keeps off the terminal what Qt's X plugin reports of X's own protocol errors ("qt.qpa.xcb:
// QXcbConnection: XCB error: 3 (BadWindow) ..."): races between the window system and Qt (a
// window asked about as it closes, QTBUG-87141) that neither the program nor its user can act on.
// Every other message goes on as before, to the handler that was there. Call before the
// application object.
void QuietWindowSystemErrors();
