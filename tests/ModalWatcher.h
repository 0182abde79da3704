#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers the modal windows a test makes the program open, in order, and records each. Each
// answer is taken by the next modal window that appears; nothing is shared between tests.
class ModalWatcher : public QObject {
public:
    using Answer = std::function<void(QWidget* modal)>;

    struct Seen {
        QString className;
        QString title;
        QString text;                       // a message box's text
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        int buttons = 0;                    // a message box's button count
        QStringList nameFilters;            // a file dialog's filters, the selected one, and
        QString nameFilter;                 // the file it offers when it opens
        QString offeredFile;
        bool existingFilesOnly = false;
        QWidget* parent = nullptr;          // the window it belongs to
    };

    ModalWatcher();
    void Then(Answer answer) { answers_.append(std::move(answer)); }
    // Also runs each time the watcher looks, outside any modal window.
    std::function<void()> onTick;

    QList<Seen> seen;
    bool AllAnswered() const { return answers_.isEmpty(); }

    // Ready-made answers.
    static void PressKey(QWidget* modal, int key);
    static Answer Escape() { return [](QWidget* m) { PressKey(m, Qt::Key_Escape); }; }
    static Answer Enter() { return [](QWidget* m) { PressKey(m, Qt::Key_Return); }; }
    static Answer CancelDialog();
    static Answer ChooseFile(const QString& path, int filterIndex = 0);  // 0: leave the filter

private:
    void Look();
    QTimer timer_;
    QList<Answer> answers_;
    QPointer<QWidget> last_;  // a pointer would match a new dialog built where the last one was
};
