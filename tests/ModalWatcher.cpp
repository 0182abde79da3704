/*
 * Polls every 10 ms for the active modal window, records what a new one shows and hands it to the
 * next queued answer. The timer keeps firing inside the event loop a modal window runs, so a test
 * blocked in that window still gets its answer. A window that finds the queue empty stays open and
 * is looked at again on the next tick.
 */
#include "ModalWatcher.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

ModalWatcher::ModalWatcher()
{
    timer_.setInterval(10);
    connect(&timer_, &QTimer::timeout, this, &ModalWatcher::Look);
    timer_.start();
}

void ModalWatcher::Look()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) {
        // Forgetting the last window lets the same widget count as new when it is shown again.
        last_ = nullptr;
        if (onTick)
            onTick();
        return;
    }
    if (modal == last_ || answers_.isEmpty())
        return;
    last_ = modal;
    Seen s;
    s.className = QString::fromLatin1(modal->metaObject()->className());
    s.title = modal->windowTitle();
    s.parent = modal->parentWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        s.text = box->text();
        s.icon = box->icon();
        s.buttons = box->buttons().size();
    }
    if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        s.nameFilters = dialog->nameFilters();
        s.nameFilter = dialog->selectedNameFilter();
        const QStringList files = dialog->selectedFiles();
        s.offeredFile = files.isEmpty() ? QString() : files.first();
        if (QFileInfo(s.offeredFile).isDir())
            s.offeredFile.clear();  // nothing chosen: the dialog reports its folder
        s.existingFilesOnly = dialog->fileMode() == QFileDialog::ExistingFile;
    }
    seen.append(s);
    // The answer leaves the queue before it runs, so AllAnswered can be true while it is still
    // pending. With modal as the timer's context, the call is dropped if the window is destroyed
    // first.
    const Answer answer = answers_.takeFirst();
    // Answer from the event loop, not from inside this look.
    QTimer::singleShot(0, modal, [answer, modal] { answer(modal); });
}

void ModalWatcher::PressKey(QWidget* modal, int key)
{
    // Key events go to the focused child, or to the window itself when nothing in it has focus.
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    QTest::keyClick(target, static_cast<Qt::Key>(key));
}

ModalWatcher::Answer ModalWatcher::CancelDialog()
{
    return [](QWidget* modal) {
        if (auto* dialog = qobject_cast<QFileDialog*>(modal))
            dialog->reject();
    };
}

ModalWatcher::Answer ModalWatcher::ChooseFile(const QString& path, int filterIndex)
{
    return [path, filterIndex](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog)
            return;
        // The index counts from 1: 2 selects nameFilters()[1].
        if (filterIndex > 0)
            dialog->selectNameFilter(dialog->nameFilters().value(filterIndex - 1));
        // Typed into the file name box, as a user would: selectFile leaves a focused box alone.
        if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(path);
        else
            dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept checks the file, as OK does
    };
}
