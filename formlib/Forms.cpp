#include "Forms.h"

#include "Dialogs.h"
#include "SysUtils.h"

#include <QCloseEvent>
#include <QFont>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QScreen>
#include <QWindow>

TApplication* Application = nullptr;

namespace {
// Form descriptions give sizes for 96 pixels per inch and are not rescaled.
constexpr double kDesignDpi = 96.0;
}  // namespace

TForm::TForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
}

void TForm::FinishLayout()
{
    QList<QWidget*> widgets = findChildren<QWidget*>();
    widgets.prepend(this);
    for (QWidget* widget : widgets) {
        QFont font = widget->font();
        if (font.pointSizeF() > 0) {
            font.setPixelSize(qRound(font.pointSizeF() * kDesignDpi / 72.0));
            widget->setFont(font);
        }
    }
    for (QLabel* label : findChildren<QLabel*>())
        label->adjustSize();
    // Of a group of radio buttons only the checked one is a Tab stop; the others still take a click.
    for (QRadioButton* radio : findChildren<QRadioButton*>()) {
        const auto follow = [radio](bool checked) {
            radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        };
        follow(radio->isChecked());
        connect(radio, &QRadioButton::toggled, radio, follow);
    }
    setFixedSize(size());
}

void TForm::closeEvent(QCloseEvent* event)
{
    TCloseAction action = caHide;
    if (OnClose)
        OnClose(this, action);
    if (action == caNone) {
        event->ignore();
        return;
    }
    if (action == caMinimize) {
        event->ignore();
        showMinimized();
        return;
    }
    if (Application && Application->MainForm() == this) {
        // The window stays up until the main loop has ended; a run in progress finishes first.
        event->ignore();
        Application->Terminate();
        return;
    }
    event->accept();
    if (action == caFree)
        deleteLater();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    // A dialog frame would close on Escape; this window has no cancel button, so Escape does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Centred, frame included, on the desktop that spans all monitors, never above or left of it.
// True when it already was.
bool TForm::CentreOnDesktop()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return true;
    const QRect desktop = screen->virtualGeometry();
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QSize frame = size().grownBy(margins);
    const QPoint place(desktop.left() + qMax(0, (desktop.width() - frame.width()) / 2),
                       desktop.top() + qMax(0, (desktop.height() - frame.height()) / 2));
    if (windowHandle()) {
        if (windowHandle()->framePosition() == place)
            return true;
        windowHandle()->setFramePosition(place);
    } else {
        move(place);
    }
    return false;
}

void TForm::showEvent(QShowEvent* event)
{
    // On Wayland the compositor alone places windows (a client's move is ignored): nothing to do.
    if (!placed_ && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        placed_ = true;
    if (!placed_) {
        placed_ = true;
        CentreOnDesktop();
        // The frame is only known once the window manager has taken the window, and the window
        // manager may place the window itself as it frames it: centred again until the frame is
        // there and where it belongs. On a busy desktop that may take seconds; without a window
        // manager there is no frame, and after ten seconds the window is left where it is. A
        // window manager that keeps its own place is left to it after a second.
        frameWait_.setInterval(50);
        connect(&frameWait_, &QTimer::timeout, this, [this] {
            const bool framed = windowHandle() && !windowHandle()->frameMargins().isNull();
            if (!framed ? ++frameChecks_ >= 200 : CentreOnDesktop() || ++placeChecks_ >= 20)
                frameWait_.stop();
        });
        frameWait_.start();
    }
    QDialog::showEvent(event);
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    Application = this;
    // Only closing the main form ends the program, not the video windows or a message box.
    setQuitOnLastWindowClosed(false);
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
}

TApplication::~TApplication()
{
    for (const QPointer<TForm>& form : forms_)
        delete form.data();
    if (Application == this)
        Application = nullptr;
}

void TApplication::LoadQtTranslations(const QLocale& locale)
{
    removeTranslator(&qtTranslator_);
    // "qt_<language>" gathers Qt's modules; with no translation for the language, Qt's English stays.
    if (qtTranslator_.load(locale, QStringLiteral("qt"), QStringLiteral("_"),
                           QLibraryInfo::location(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtTranslator_);
}

void TApplication::Run()
{
    if (terminated_ || !mainForm_)
        return;
    mainForm_->show();
    exec();
}

void TApplication::ProcessMessages()
{
    processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate()
{
    terminated_ = true;
    quit();
}

void TApplication::ShowException(const Exception& e)
{
    TMessageBox box(QMessageBox::Critical, Title, WithFullStop(e.Message));
    box.setParent(DialogParent(), box.windowFlags());
    box.exec();
}

void TApplication::HandleException(std::exception_ptr caught)
{
    try {
        std::rethrow_exception(caught);
    } catch (const EAbort&) {
        // silent by design
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(QString::fromLocal8Bit(e.what())));
    } catch (...) {
        ShowException(Exception(QString()));
    }
}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
