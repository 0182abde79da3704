/*
 * Connects the control window to the masking run. Button1's handler builds the run's services on
 * its own stack and does not return until the run does; meanwhile Button2 and closing the window
 * can be handled only when the host's ProcessMessages lets Qt deliver events. Their handlers just
 * set a flag that the run was given at its start.
 */
#include "Unit1.h"

#include "HighGuiWindows.h"
#include "MaskingRun.h"
#include "Sources.h"

#include <QFile>

TForm1* Form1 = nullptr;
bool StopRequested = false;

namespace {

// The run's view of this window.
class FormRunHost : public viewer::RunHost {
public:
    explicit FormRunHost(TForm1& form) : form_(form) {}

    bool CameraSelected() override { return form_.RadioButton1->isChecked(); }

    bool ChooseVideoFile(std::string& fileName) override
    {
        // On cancel, fileName stays as the caller passed it.
        if (!form_.OpenDialog1->Execute())
            return false;
        // The file system's own encoding, so that accented names reach OpenCV intact.
        fileName = QFile::encodeName(form_.OpenDialog1->FileName).toStdString();
        return true;
    }

    // Without the leading ::, the name would find this member, which takes no QString.
    void ShowMessage(const std::string& text) override { ::ShowMessage(QString::fromStdString(text)); }

    void ProcessMessages() override { Application->ProcessMessages(); }

private:
    TForm1& form_;
};

}  // namespace

TForm1::TForm1(QWidget* parent)
    : TForm(parent), OpenDialog1(new TOpenDialog(this)), ClassifierPath(faces::kClassifierPath)
{
    // Creates the buttons, so it must precede the connects that use their pointers.
    setupUi(this);
    FinishLayout();

    OpenDialog1->Filter = QStringLiteral("Archivo de vídeo AVI|*.avi|Todos los archivos|*.*");

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(Button2); });
    OnClose = [this](TObject* sender, TCloseAction& action) { FormClose(sender, action); };
}

void TForm1::Button1Click(TObject* /*Sender*/)
{
    FormRunHost host(*this);
    viewer::HighGuiWindows windows;
    viewer::OpenCvCaptures captures;
    viewer::RunMasking(StopRequested, {host, windows, captures, ClassifierPath});
}

void TForm1::Button2Click(TObject* /*Sender*/)
{
    StopRequested = true;
}

void TForm1::FormClose(TObject* /*Sender*/, TCloseAction& /*Action*/)
{
    // Action keeps the value it came with.
    StopRequested = true;
}
