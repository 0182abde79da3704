#include "Dialogs.h"

#include "Forms.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

QWidget* DialogParent()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return Application ? Application->MainForm() : nullptr;
}

QStringList TOpenDialog::NameFilters() const
{
    const QStringList parts = Filter.split(QChar('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QChar(';'), Qt::SkipEmptyParts);
        // "*.*" means every file where these filters come from; to Qt it means names with a dot.
        for (QString& pattern : patterns) {
            if (pattern.trimmed() == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        }
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QChar(' ')));
    }
    return filters;
}

bool TOpenDialog::Execute()
{
    // The desktop's own dialog where its Qt platform theme provides one (GNOME, KDE, ...), Qt's
    // where it does not; filters and the remembered choice work the same with both.
    // Over the window that asked for it, which a compositor keeps it above (on Wayland, as a
    // child of that window's surface).
    QFileDialog dialog(DialogParent());
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    if (!FileName.isEmpty()) {
        const QFileInfo previous(FileName);
        dialog.setDirectory(previous.absolutePath());
        dialog.selectFile(previous.fileName());
    }

    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().constFirst();
    const int chosen = filters.indexOf(dialog.selectedNameFilter());
    if (chosen >= 0)
        FilterIndex = chosen + 1;
    return true;
}

TMessageBox::TMessageBox(Icon icon, const QString& title, const QString& text)
    : QMessageBox(icon, title, text, QMessageBox::Ok)
{
    // Qt would translate the standard button's text ("Aceptar" in Spanish).
    button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
}

void TMessageBox::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        QGuiApplication::clipboard()->setText(text());
        event->accept();
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void ShowMessage(const QString& text)
{
    TMessageBox box(QMessageBox::NoIcon, Application ? Application->Title : QString(), text);
    box.setParent(DialogParent(), box.windowFlags());
    // With a single button QMessageBox makes it both the default and the escape button.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
}
