#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTranslator>

#include <exception>
#include <functional>

using TObject = QObject;
using TButton = QPushButton;
using TRadioButton = QRadioButton;
using TLabel = QLabel;

enum TCloseAction { caNone, caHide, caFree, caMinimize };

class Exception;

// A fixed-size dialog-frame window built from a form description. Closing it calls OnClose; when
// it is the application's main form, closing asks the application to end and leaves the window on
// screen until the main loop has returned.
class TForm : public QDialog {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);

    std::function<void(TObject* sender, TCloseAction& action)> OnClose;

protected:
    // Call after setupUi: pins the design size and fonts, sizes labels to their text.
    void FinishLayout();

    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool CentreOnDesktop();
    bool placed_ = false;
    // After the first show, centres again until the window manager's frame is there and in place.
    QTimer frameWait_;
    int frameChecks_ = 0;
    int placeChecks_ = 0;
};

// The application object: one per program, reachable as `Application`.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    // Loads Qt's own translations for the user's language, so that the dialogs that come from Qt
    // speak it; the program's own texts are Spanish whatever the language.
    void Initialize() { LoadQtTranslations(QLocale::system()); }
    void LoadQtTranslations(const QLocale& locale);
    template <class Form>
    void CreateForm(Form*& reference)
    {
        reference = new Form();
        // The first form created is the main form, for as long as it lives; a new main form
        // starts the application afresh.
        if (!mainForm_) {
            mainForm_ = reference;
            terminated_ = false;
        }
        forms_.push_back(reference);
    }
    // Shows the main form and handles messages until the application is asked to end.
    void Run();
    // Handles every pending message once, then returns.
    void ProcessMessages();
    // Asks the application to end; the main loop ends once the handler it is in returns.
    void Terminate();
    bool Terminated() const { return terminated_; }
    TForm* MainForm() const { return mainForm_; }

    void ShowException(const Exception& e);
    // Shows whatever was caught, as the message loop does for an escaping exception.
    void HandleException(std::exception_ptr caught);

    bool notify(QObject* receiver, QEvent* event) override;

    QString Title;

private:
    QPointer<TForm> mainForm_;
    QList<QPointer<TForm>> forms_;
    QTranslator qtTranslator_;
    bool terminated_ = false;
};

extern TApplication* Application;
