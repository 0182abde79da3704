#pragma once

#include "CopyWorker.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <vector>

class QCheckBox;
class QRadioButton;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace copies {

// One video's line in the window: its name, the progress of its copy, and what became of it.
class CopyRow : public QFrame {
    Q_OBJECT
public:
    enum class State { Waiting, Copying, Copied, Failed, Stopped };

    CopyRow(const QByteArray& input, QWidget* parent);

    const QByteArray& Input() const { return input_; }
    const QByteArray& Output() const { return output_; }
    State GetState() const { return state_; }
    bool Finished() const { return state_ != State::Waiting && state_ != State::Copying; }
    QString Status() const;
    QProgressBar* Bar() const { return bar_; }
    // "Parar" while the copy waits or runs, "Abrir carpeta" once it is made.
    QPushButton* Button() const { return button_; }

    void Start(const QByteArray& output);
    void Advance(qint64 done, qint64 expected);
    void Copied(qint64 frames, const QString& note);
    void Failed(const QString& reason);
    void Stopped();
    // Redraws the time left as it runs down between two frames.
    void Tick();

signals:
    void StopAsked(copies::CopyRow* row);

private:
    void Show(State state, const QString& status);

    QByteArray input_, output_;
    State state_ = State::Waiting;
    qint64 done_ = 0, expected_ = 0;
    QElapsedTimer clock_;
    QLabel* name_;
    QProgressBar* bar_;
    QLabel* status_;
    QPushButton* button_;
};

// The window that makes masked copies of video files: the files it was started with, or chosen
// or dropped on it, each copied in turn beside it (or into a chosen folder).
class CopiesWindow : public QWidget {
    Q_OBJECT
public:
    explicit CopiesWindow(QWidget* parent = nullptr);
    ~CopiesWindow() override;

    // Adds files (names as the file system holds them) and starts copying if nothing is.
    void AddFiles(const QList<QByteArray>& files);
    // Stops the copy in progress and every one waiting.
    void StopAll();
    bool Busy() const;

    const std::vector<CopyRow*>& Rows() const { return rows_; }
    QString Summary() const;
    // The folder for the copies; empty: beside each video.
    void SetOutputFolder(const QString& folder);

    QPushButton* AddButton() const { return add_; }
    QPushButton* StopAllButton() const { return stopAll_; }
    QComboBox* FolderChoice() const { return folder_; }
    QCheckBox* HoldOption() const { return hold_; }
    QCheckBox* MetadataOption() const { return metadata_; }
    QCheckBox* LosslessOption() const { return lossless_; }
    QRadioButton* WholeFaceOption() const { return wholeFace_; }
    QCheckBox* FastOption() const { return fast_; }

    // Video file name patterns, for the open dialog.
    static QStringList VideoPatterns();

signals:
    void StartCopy(const copies::CopyOrder& order);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void ChooseFiles();
    void ChooseFolder(int index);
    void StartNext();
    void Stop(CopyRow* row);
    CopyRow* RowOf(int id) const;
    QByteArray OutputFor(const QByteArray& input) const;
    void Refresh();

    QThread thread_;
    CopyWorker* worker_;
    std::vector<CopyRow*> rows_;
    CopyRow* running_ = nullptr;
    QTimer ticker_;

    QPushButton* add_;
    QPushButton* stopAll_;
    QComboBox* folder_;
    QCheckBox* hold_;
    QCheckBox* metadata_;
    QCheckBox* lossless_;
    QRadioButton* eyes_;
    QRadioButton* wholeFace_;
    QCheckBox* fast_;
    QVBoxLayout* list_;
    QLabel* empty_;
    QLabel* summary_;
};

}  // namespace copies
