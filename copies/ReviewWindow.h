#pragma once

#include "FaceList.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTreeWidget;
class QTreeWidgetItem;

namespace copies {

// The frames of a video by number, as the copy numbers them, decoded when asked for: the next one
// read on, another one sought, and the last few kept, so that a long video costs a few frames of
// memory and a step back or on costs one decoding.
class FrameSource {
public:
    explicit FrameSource(const std::string& file);
    bool Opened() const { return capture_.isOpened(); }
    int64_t Count() const { return count_; }
    double FramesPerSecond() const { return fps_; }
    // The frame, upright, BGR; empty past the end or where it cannot be read.
    cv::Mat At(int64_t frame);

private:
    cv::VideoCapture capture_;
    int64_t count_ = 0;
    double fps_ = 25;
    int64_t next_ = 0;  // the frame the capture reads next
    std::map<int64_t, cv::Mat> kept_;
};

// The picture of the frame shown, scaled to fit, on which a box is drawn with the pointer to add a
// face.
class FrameView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    void SetPicture(const QImage& picture);
    // Drawing a box with the pointer: on until a box is drawn.
    void SetDrawing(bool drawing);
    bool Drawing() const { return drawing_; }
    // Where a point of the frame is on the widget, and back.
    QPointF ToWidget(QPointF frame) const;
    QPointF ToFrame(QPointF widget) const;
    QSize sizeHint() const override { return {640, 360}; }

signals:
    void BoxDrawn(const QRectF& box);  // in the frame's pixels

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QRectF Shown() const;  // where the picture is drawn
    QImage picture_;
    bool drawing_ = false;
    QPointF from_, to_;
    bool dragging_ = false;
};

// The review of one copy before it is shared: the original with every face's cover drawn and its
// track's number, played and stepped through, and the list of the faces followed (a picture of
// each, when it is on screen, for how many frames, whether it is covered). A person turns a face
// off (an interviewee who agreed), adds one the detector missed (a box drawn on the frame, followed
// from there forward and back as the copy follows its faces, until it is lost or the shot
// changes), cuts a face short or removes it, and saves: the copy is written again from the faces
// as reviewed (see ExportOptions::faces), under its name, the old one replaced only once the new
// one is complete. Nothing is written while reviewing.
class ReviewWindow : public QWidget {
    Q_OBJECT
public:
    // `input`: the original, as the file system names it; `faces`: the file of faces of its copy
    // (see FaceList). Whether it opened: Problem() is empty.
    ReviewWindow(const QByteArray& input, const QString& faces, bool wholeFace, QWidget* parent = nullptr);
    ~ReviewWindow() override;

    QString Problem() const { return problem_; }
    int64_t Frame() const { return frame_; }
    int64_t Frames() const { return frames_.Count(); }
    void ShowFrame(int64_t frame);
    bool Changed() const { return changed_; }
    const std::vector<exporter::FaceRow>& Rows() const { return rows_; }
    // Adds a face in a box of the frame shown (in its pixels), followed forward and back.
    void AddFace(const cv::Rect2f& box);
    // The longest a face added is followed each way, in frames.
    static constexpr int kLongestFollow = 300;

    QTreeWidget* Tracks() const { return tracks_; }
    QSlider* Slider() const { return slider_; }
    QPushButton* PlayButton() const { return play_; }
    QPushButton* AddButton() const { return add_; }
    QPushButton* CutButton() const { return cut_; }
    QPushButton* RemoveButton() const { return remove_; }
    QPushButton* SaveButton() const { return save_; }
    FrameView* View() const { return view_; }
    // The track of a row of the list.
    static int64_t TrackOf(const QTreeWidgetItem* item);
    enum Column { kPicture, kCover, kWhen, kFrames };

signals:
    // The faces as reviewed, written to `file`: the copy is to be made again from them.
    void SaveAsked(const QString& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // The window's parts and where they go; what each does; the faces' pictures, on a thread.
    void Lay();
    void Connect();
    void TakePictures();
    void Relist();
    void Redraw();
    void Step(int64_t by);
    void Play(bool on);
    void CoverChanged(QTreeWidgetItem* item, int column);
    void CutShort();
    void Remove();
    // The rows changed: Save offered, the list made again where tracks changed, the frame drawn.
    void Edited(bool relist);
    void Drop(const std::function<bool(const exporter::FaceRow&)>& which);
    bool Save();
    void PictureOf(int64_t track, const QImage& picture);
    QString TimeOf(int64_t frame) const;

    QByteArray input_;
    QString faces_;
    bool wholeFace_;
    QString problem_;
    FrameSource frames_;
    std::vector<exporter::FaceRow> rows_;
    int64_t frame_ = -1;
    bool changed_ = false;
    bool listing_ = false;
    std::map<int64_t, QImage> pictures_;  // a picture of each track's face, as they come
    QTimer player_;
    // The pictures of the tracks are taken on a thread of their own, from a reading of their own.
    std::atomic<bool> stopPictures_{false};
    std::thread pictures_thread_;

    FrameView* view_;
    QSlider* slider_;
    QLabel* time_;
    QPushButton* play_;
    QTreeWidget* tracks_;
    QPushButton* add_;
    QPushButton* cut_;
    QPushButton* remove_;
    QPushButton* save_;
    QPushButton* close_;
};

}  // namespace copies
