#pragma once

#include "Dialogs.h"
#include "Forms.h"
#include "ui_Unit1.h"

#include <string>

// The control window: pick the source, start a run, stop it.
class TForm1 : public TForm, public Ui::TForm1 {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    TOpenDialog* OpenDialog1;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);

    // Where a run loads its face classifier from; tests point it elsewhere.
    std::string ClassifierPath;
};

extern TForm1* Form1;
// Set by "Parar vídeo" and by closing the window; a run clears it when it starts.
extern bool StopRequested;
