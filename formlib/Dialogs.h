#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>

// The open-file dialog. Filter is "Description|pattern[;pattern]|Description|pattern..."; the
// chosen file and the 1-based filter entry are kept after a confirmed choice and offered again
// the next time, a cancel leaves both as they were. Only existing files can be chosen.
class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner = nullptr) : QObject(owner) {}

    // Runs the dialog modally; true when the user confirmed a file.
    bool Execute();

    // The filter in Qt's "Description (patterns)" form, one entry per pair.
    QStringList NameFilters() const;

    QString Filter;
    QString FileName;
    int FilterIndex = 1;
};

// A message box whose text Ctrl+C copies, as message boxes of the desktop the program comes
// from do: a user can paste an error into a report.
// Its one button reads "OK" in every language, as the boxes of that desktop do.
class TMessageBox : public QMessageBox {
    Q_OBJECT
public:
    TMessageBox(Icon icon, const QString& title, const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The window a dialog or a message box belongs to: the active one, else the main form.
QWidget* DialogParent();

// A modal box with the application title as caption, the text, no icon and one OK button that
// Enter and Escape both press, centred on the screen.
void ShowMessage(const QString& text);
