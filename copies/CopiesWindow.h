#pragma once

#include "CopyWorker.h"
#include "TimeLeft.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QScrollArea;

class QCheckBox;
class QComboBox;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace copies {

// A line of plain text that shows as much as fits, cut in the middle ("un-nombre…muy-largo.mp4"),
// with the whole of it in a tooltip; it never makes its row wider.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent);
    void SetFullText(const QString& text);
    QString FullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Elide();
    QString full_;
};

// One video's line in the window: its name, the progress of its copy, and what became of it.
class CopyRow : public QFrame {
    Q_OBJECT
public:
    enum class State { Waiting, Copying, Copied, Failed, Stopped };

    CopyRow(const QByteArray& input, QWidget* parent);

    const QByteArray& Input() const { return input_; }
    // The copy's name: planned while it is made, as saved once it is.
    const QByteArray& Output() const { return output_; }
    State GetState() const { return state_; }
    bool Finished() const { return state_ != State::Waiting && state_ != State::Copying; }
    // Not a video at all (a folder, a web address): nothing to try again.
    // What a refused row is: no video at all, or no file of this computer (a web address).
    enum class Refusal { None, NotAVideo, NotHere };
    Refusal GetRefusal() const { return refusal_; }
    // Stopped, or failed for a reason that another try may not meet.
    bool CanRetry() const { return state_ == State::Stopped || (state_ == State::Failed && refusal_ == Refusal::None); }
    QString Status() const;
    QString ShownName() const { return name_->FullText(); }
    ElidedLabel* NameLabel() const { return name_; }
    QProgressBar* Bar() const { return bar_; }
    // The small picture of the copy, once saved.
    QLabel* Preview() const { return preview_; }
    QPushButton* StopButton() const { return stop_; }
    QLabel* StatusLabel() const { return status_; }
    QPushButton* OpenButton() const { return open_; }
    QPushButton* RetryButton() const { return retry_; }
    // Fraction of the copy made, 0 to 1.
    double Done() const;

    // The name shown: the file's, with its folder where another row has a file of that name.
    void ShowFolder(bool shown);
    void Start(const QByteArray& output);
    void Advance(qint64 done, qint64 expected);
    void Copied(const QByteArray& output, qint64 frames, const QString& note, const QImage& preview);
    void Failed(const QString& reason, Refusal refusal = Refusal::None);
    void Stopped();
    // Back to waiting, for another try.
    void Retry();
    // A word about the row that goes away after a few seconds ("ya está en la lista").
    void Remark(const QString& text);
    // That word, while it shows.
    QString Remarked() const { return remark_->isHidden() ? QString() : remark_->text(); }
    // Redraws the time left as it runs down between two frames.
    void Tick();
    // The video's length and size, once looked at: what its copy asks of the detectors (see Work).
    // `frames` 0: its length is not known.
    void SetSize(qint64 frames, int width, int height);
    // The whole video's work, once its length is known.
    std::optional<double> WholeWork() const { return work_; }
    double WorkPerFrame() const { return workPerFrame_; }
    // While copied, once its pace is steady.
    std::optional<double> SecondsLeft() const;
    std::optional<double> FramesPerSecond() const;
    // The clock times left are measured by, in milliseconds, for rows made from now on: a test
    // gives its own; empty, a steady clock.
    static void SetClock(std::function<qint64()> clock);

signals:
    void StopAsked(copies::CopyRow* row);
    void OpenAsked(copies::CopyRow* row);
    void RetryAsked(copies::CopyRow* row);

private:
    void Show(State state, const QString& status);
    void SetStatus(const QString& status);

    QByteArray input_, output_;
    State state_ = State::Waiting;
    Refusal refusal_ = Refusal::None;
    qint64 done_ = 0, expected_ = 0;
    TimeLeft left_;
    std::function<qint64()> clock_;
    std::optional<double> work_;
    double workPerFrame_ = 0;
    QString statusText_;
    ElidedLabel* name_;
    QLabel* preview_;
    QProgressBar* bar_;
    QLabel* status_;
    QLabel* remark_;
    QPushButton* stop_;
    QPushButton* open_;
    QPushButton* retry_;
    QTimer remarkTimer_;
};

// The window that makes masked copies of video files: the files it was started with, or chosen
// or dropped on it, each copied in turn beside it (or into a chosen folder).
class CopiesWindow : public QWidget {
    Q_OBJECT
public:
    explicit CopiesWindow(QWidget* parent = nullptr);
    ~CopiesWindow() override;

    // Adds files (names as the file system holds them) and starts copying if nothing is. A file
    // already in the list is not added again.
    void AddFiles(const QList<QByteArray>& files);
    // Stops the copy in progress and every one waiting.
    void StopAll();
    bool Busy() const;

    const std::vector<CopyRow*>& Rows() const { return rows_; }
    QString Summary() const;
    // "3 de 13 vídeos" while copies are made.
    QString Overall() const;
    // "quedan 12:30 en total" while videos wait, once the pace of the copy in progress is known.
    QString TotalLeft() const;
    QProgressBar* OverallBar() const { return overallBar_; }
    // The folder for the copies; empty: beside each video.
    void SetOutputFolder(const QString& folder);

    QPushButton* AddButton() const { return add_; }
    QPushButton* StopAllButton() const { return stopAll_; }
    QPushButton* RetryAllButton() const { return retryAll_; }
    QPushButton* CloseButton() const { return close_; }
    QComboBox* FolderChoice() const { return folder_; }
    QToolButton* OptionsButton() const { return more_; }
    QCheckBox* HoldOption() const { return hold_; }
    QCheckBox* MetadataOption() const { return metadata_; }
    QCheckBox* LosslessOption() const { return lossless_; }
    QRadioButton* WholeFaceOption() const { return wholeFace_; }
    QCheckBox* FastOption() const { return fast_; }
    QCheckBox* LikeSalidaOption() const { return likeSalida_; }

    // Video file name patterns, for the open dialog.
    static QStringList VideoPatterns();
    // The window's icon, drawn from the project's own picture.
    static QIcon Icon();

signals:
    void StartCopy(const copies::CopyOrder& order);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void ChooseFiles();
    void ChooseFolder(int index);
    void StartNext();
    void Stop(CopyRow* row);
    void RetryAll();
    // Looks at the length and size of the row's video, away from the window's thread.
    void Measure(CopyRow* row);
    void ShowTotalLeft();
    void OpenFolder(CopyRow* row);
    CopyRow* RowOf(int id) const;  // the row of order `id`, while it runs
    CopyRow* AddRow(const QByteArray& name);
    QByteArray OutputFor(const QByteArray& input) const;
    void Refresh();
    // The rows' names and the keyboard's order, once rows come or go.
    void Relist();
    void OrderTabs();

    QThread thread_;
    CopyWorker* worker_;
    std::vector<CopyRow*> rows_;
    CopyRow* running_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    int orders_ = 0;          // orders handed to the worker so far
    int runningOrder_ = -1;   // the id of the one running
    QTimer ticker_;
    QPointer<QMessageBox> question_;
    QThreadPool measures_;
    bool focusShown_ = false;

    QPushButton* add_;
    QPushButton* stopAll_;
    QPushButton* retryAll_;
    QPushButton* close_;
    QComboBox* folder_;
    QToolButton* more_;
    QWidget* options_;
    QCheckBox* hold_;
    QCheckBox* metadata_;
    QCheckBox* lossless_;
    QRadioButton* eyes_;
    QRadioButton* wholeFace_;
    QCheckBox* fast_;
    QCheckBox* likeSalida_;
    QVBoxLayout* list_;
    QLabel* empty_;
    QLabel* summary_;
    QLabel* overall_;
    QLabel* totalLeft_;
    QProgressBar* overallBar_;
};

}  // namespace copies
