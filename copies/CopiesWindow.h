#pragma once

#include "CopiesModel.h"
#include "CopyOptions.h"
#include "CopyDelegate.h"
#include "CopyWorker.h"
#include "ReviewWindow.h"

#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <map>
#include <utility>
#include <vector>


class QListView;

class QCheckBox;
class QComboBox;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace copies {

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

    // The list: a row per file, with what became of its copy.
    const CopiesModel& Copies() const { return model_; }
    QListView* List() const { return list_; }
    // Where a part of a row is drawn, in the list's viewport; empty where the row does not show it.
    QRect PartRect(int row, CopyDelegate::Part part) const;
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
    // The check box of the command's option of that long name; null for one the window has no
    // box for.
    QCheckBox* OptionBox(const char* name) const;
    QRadioButton* WholeFaceOption() const { return wholeFace_; }
    // The review open for the row's copy; null when none is.
    ReviewWindow* ReviewOf(int row) const;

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
    // The window built in steps: the buttons and the folder box; the command's options, folded
    // away; the list of copies; where each goes; the worker and what it says.
    void MakeButtons();
    void MakeOptions();
    void MakeList();
    void Lay();
    void ConnectWorker();
    void ChooseFiles();
    void ChooseFolder(int index);
    void StartNext();
    void Stop(int row);
    void Act(int row, CopiesModel::Action action);
    void RetryAll();
    // Looks at the length and size of the row's video, away from the window's thread.
    void Measure(int row);
    void ShowTotalLeft();
    void OpenFolder(int row);
    // Opens the review of the row's copy (see ReviewWindow), or brings it forward.
    void Review(int row);
    // Where the faces of the copy of `input` are kept for its review: in the user's cache, a file
    // for each video of the list.
    static QByteArray FacesFileFor(const QByteArray& input);
    int RowOf(int id) const;  // the row of order `id`, while it runs; -1 once it does not
    // The options the window's boxes choose, and the name of a copy made with them.
    exporter::ExportOptions ChosenOptions() const;
    QByteArray OutputFor(const QByteArray& input, bool lossless) const;
    // The window's buttons, title and lines brought up to the list's state.
    void Refresh();
    void ShowJob();      // while copies run: which video of how many, how much is done
    void ShowSummary();  // once none runs: how the copies ended
    void OrderTabs();

    QThread thread_;
    CopyWorker* worker_;
    CopiesModel model_;
    CopyDelegate* delegate_;
    int running_ = -1;        // the row being copied
    int lastRunning_ = -1;    // the row copied last, or being copied
    int orders_ = 0;          // orders handed to the worker so far
    int runningOrder_ = -1;   // the id of the one running
    QTimer ticker_;
    QPointer<QMessageBox> question_;
    std::map<QByteArray, QPointer<ReviewWindow>> reviews_;  // by the video reviewed
    std::map<QByteArray, CopyOrder> made_;  // how each video's copy was last made, by the video
    QThreadPool measures_;
    bool focusShown_ = false;

    QLabel* intro_;
    QLabel* folderLabel_;
    QPushButton* add_;
    QPushButton* stopAll_;
    QPushButton* retryAll_;
    QPushButton* close_;
    QComboBox* folder_;
    QToolButton* more_;
    QWidget* options_;
    std::vector<std::pair<const exporter::CopyOption*, QCheckBox*>> boxes_;
    QRadioButton* eyes_;
    QRadioButton* wholeFace_;
    QListView* list_;
    QLabel* empty_;
    QLabel* summary_;
    QLabel* overall_;
    QLabel* totalLeft_;
    QProgressBar* overallBar_;
};

}  // namespace copies
