/*
 * Shows the original video with the face covers of its copy drawn half transparent, lets a person
 * correct them, and writes the corrected list out. FrameSource decodes frames by number, FrameView
 * paints one and turns a dragged rectangle into frame pixels, and ReviewWindow holds the rows, one
 * per face cover and frame, that everything else is derived from. Slider, timer, keys and double
 * clicks all pass through ShowFrame, which sets frame_ and calls Redraw. Edits change rows_ and
 * end in Edited, which enables saving and redraws. rows_ has to stay in frame order, since
 * counting and finding a face's first frame depend on it.
 */
#include "ReviewWindow.h"

#include "BarHolder.h"
#include "CopyWorker.h"
#include "FrameMasker.h"
#include "Media.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <set>

namespace copies {

namespace {

// Frames kept decoded: a step back and on, and the frames a following reads again.
constexpr size_t kKept = 16;
// A frame further ahead than this is sought rather than read on to.
constexpr int64_t kReadOnUpTo = 48;
// In pixels; it sizes both the pictures FacePicture makes and the icons of the list, so the two
// stay in step.
constexpr int kPictureHeight = 48;

// A picture of a face from the original, with a little around it.
QImage FacePicture(const cv::Mat& frame, const cv::Rect2f& box)
{
    // Adds 15% of the box on each side: a 100x100 box at (50, 50) becomes 130x130 at (35, 35). The
    // next step cuts it to the frame, and a box wholly outside leaves nothing and gives a null
    // image.
    const cv::Rect2f wider(box.x - box.width * 0.15f, box.y - box.height * 0.15f, box.width * 1.3f, box.height * 1.3f);
    const cv::Rect area = cv::Rect(wider) & cv::Rect(cv::Point(), frame.size());
    if (area.area() <= 0)
        return {};
    cv::Mat small;
    // The height is fixed and the width follows it: an area of 260x130 is scaled by 48/130 to
    // 96x48. The width is held to at least 1 because cv::resize refuses an empty size.
    const double scale = static_cast<double>(kPictureHeight) / area.height;
    cv::resize(frame(area), small, cv::Size(std::max(1, cvRound(area.width * scale)), kPictureHeight), 0, 0, cv::INTER_AREA);
    return ImageOf(small);
}

}  // namespace

// A file that cannot be opened leaves a count of 0 and 25 frames per second, so callers can still
// divide by the rate; they ask Opened() for the failure.
FrameSource::FrameSource(const std::string& file) : capture_(file, cv::CAP_FFMPEG)
{
    if (!capture_.isOpened())
        return;
    count_ = std::max<int64_t>(0, static_cast<int64_t>(capture_.get(cv::CAP_PROP_FRAME_COUNT)));
    // A rate that is not finite, not positive or 1000 and up is ignored and the default stays.
    // TimeOf divides by it, and below 1000 the play timer's interval is at least 1 ms.
    const double fps = capture_.get(cv::CAP_PROP_FPS);
    if (std::isfinite(fps) && fps > 0 && fps < 1000)
        fps_ = fps;
}

// Returns a kept frame, or reads forward to it, seeking first if it lies behind the capture or too
// far ahead. The Mat returned shares its pixels with kept_, so a caller that paints on it must
// clone it first, as Redraw does.
cv::Mat FrameSource::At(int64_t frame)
{
    if (frame < 0 || !capture_.isOpened())
        return {};
    if (const auto kept = kept_.find(frame); kept != kept_.end())
        return kept->second;
    // Sought a few frames before: the frames stepped back to next are read on the way.
    if (frame < next_ || frame > next_ + kReadOnUpTo) {
        // With 16 frames kept this starts 7 before the one asked for: for frame 100 the capture
        // goes to 93 and reads 93 to 100. Near the start it is held at 0.
        next_ = std::max<int64_t>(0, frame - static_cast<int64_t>(kKept) / 2 + 1);
        capture_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(next_));
    }
    // The frames read on the way to it are kept too, the last few: a step back after a seek is
    // then no seek again.
    cv::Mat image;
    while (next_ <= frame) {
        // next_ moves only after a successful read, so it still names the frame the capture is at
        // when reading fails.
        if (!capture_.read(image))
            return {};
        const int64_t read = next_++;
        // Frames too far back are decoded but not kept: on the way from 60 to 100, those up to 92
        // are passed over and 93 to 100 are stored. This avoids cloning pictures that would soon
        // be dropped.
        if (read + static_cast<int64_t>(kKept) / 2 <= frame)
            continue;
        // The frame furthest from the one asked for goes first.
        while (kept_.size() >= kKept) {
            // The map is ordered by frame number, so the furthest frame is at one of its two ends.
            // With 85 to 100 kept and 101 asked for, the distances are 16 and 1, and 85 goes.
            const auto furthest = std::abs(kept_.begin()->first - frame) > std::abs(std::prev(kept_.end())->first - frame)
                                      ? kept_.begin()
                                      : std::prev(kept_.end());
            kept_.erase(furthest);
        }
        // Cloned because the next read may reuse the buffer of `image`, which would change the
        // frames already kept.
        kept_[read] = image.clone();
    }
    // Present for certain: the loop ends only after reading this very frame, which is stored after
    // the eviction and so cannot have been dropped by it.
    return kept_[frame];
}

void FrameView::SetPicture(const QImage& picture)
{
    picture_ = picture;
    update();
}

// Switching either way drops a half-drawn box, so Escape in the middle of a drag leaves no
// rectangle behind and the release that follows reports nothing.
void FrameView::SetDrawing(bool drawing)
{
    drawing_ = drawing;
    dragging_ = false;
    setCursor(drawing ? Qt::CrossCursor : Qt::ArrowCursor);
    update();
}

// The largest rectangle of the picture's proportions that fits, centred. A 1920x1080 picture in a
// 640x480 widget is drawn 640x360 at (0, 60). Empty while there is no picture, which ToWidget and
// ToFrame test before dividing.
QRectF FrameView::Shown() const
{
    if (picture_.isNull())
        return {};
    const QSizeF size = QSizeF(picture_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    return {QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size};
}

QPointF FrameView::ToWidget(QPointF frame) const
{
    const QRectF shown = Shown();
    if (shown.isEmpty())
        return {};
    return shown.topLeft() + QPointF(frame.x() * shown.width() / picture_.width(), frame.y() * shown.height() / picture_.height());
}

// Undoes the scaling and margins of Shown: with that 1920x1080 picture at (0, 60), the widget
// point (320, 240) gives (960, 540). A point in the black margins gives coordinates outside the
// picture; they are not clamped here, and AddFace cuts the box to the frame.
QPointF FrameView::ToFrame(QPointF widget) const
{
    const QRectF shown = Shown();
    if (shown.isEmpty())
        return {};
    return {(widget.x() - shown.left()) * picture_.width() / shown.width(),
            (widget.y() - shown.top()) * picture_.height() / shown.height()};
}

void FrameView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!picture_.isNull())
        painter.drawImage(Shown(), picture_);
    if (dragging_) {
        painter.setPen(QPen(Qt::yellow, 2, Qt::DashLine));
        painter.drawRect(QRectF(from_, to_).normalized());
    }
}

void FrameView::mousePressEvent(QMouseEvent* event)
{
    if (!drawing_ || event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // Both corners are kept in widget coordinates while dragging, as paintEvent draws them, and
    // are converted to frame pixels only on release.
    from_ = to_ = event->localPos();
    dragging_ = true;
}

void FrameView::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return QWidget::mouseMoveEvent(event);
    to_ = event->localPos();
    update();
}

void FrameView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!dragging_ || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    to_ = event->localPos();
    dragging_ = false;
    // Normalised so that a drag up or to the left also gives a positive width and height. The
    // minimum of 4 below is in frame pixels, not screen pixels.
    const QRectF box = QRectF(ToFrame(from_), ToFrame(to_)).normalized();
    update();
    // A click, not a box: drawing goes on.
    if (box.width() < 4 || box.height() < 4)
        return;
    // Drawing ends before the signal is emitted, so each press of the add button yields one box at
    // most, and the cursor is back to normal when the face is followed.
    SetDrawing(false);
    emit BoxDrawn(box);
}

// The order matters: the rows are read before Connect, which takes the slider's range from them,
// and Lay makes the widgets Connect uses. On a problem the window still exists, with its controls
// disabled and the message in place of the time, and no picture thread is started.
ReviewWindow::ReviewWindow(const QByteArray& input, const QString& faces, bool wholeFace, QWidget* parent)
    : QWidget(parent, Qt::Window), input_(input), faces_(faces), wholeFace_(wholeFace), frames_(input.toStdString())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Revisar: %1").arg(QString::fromLocal8Bit(input).section('/', -1)));
    try {
        rows_ = exporter::FaceList::Read(faces.toStdString()).Rows();
        // Stable, so several rows of one frame keep the order they had in the file.
        std::stable_sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
    } catch (const exporter::ExportError& e) {
        problem_ = QString::fromStdString(e.what());
    }
    if (!frames_.Opened())
        problem_ = QStringLiteral("no se puede abrir el vídeo original");

    Lay();
    Connect();
    const bool usable = problem_.isEmpty();
    for (QWidget* widget : std::initializer_list<QWidget*>{slider_, play_, tracks_, add_, cut_, remove_, save_})
        widget->setEnabled(usable);
    // Nothing to save yet; Edited enables it at the first change.
    save_->setEnabled(false);
    if (!usable) {
        time_->setText(problem_);
        return;
    }
    Relist();
    // Choosing an item calls Redraw while frame_ is still -1, which merely clears the view;
    // ShowFrame(0) below draws the first picture.
    if (tracks_->topLevelItemCount() > 0)
        tracks_->setCurrentItem(tracks_->topLevelItem(0));
    tracks_->setFocus();
    ShowFrame(0);

    TakePictures();
}

// Makes the widgets and places them, the video taking three parts of the width and the list two.
// The member pointers have no value before this runs, so it must come ahead of anything that
// touches them. Qt's parent ownership deletes them with the window.
void ReviewWindow::Lay()
{
    view_ = new FrameView(this);
    view_->setMinimumSize(320, 180);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(QStringLiteral("Fotograma"));
    time_ = new QLabel(this);
    play_ = new QPushButton(QStringLiteral("Reproducir"), this);
    play_->setToolTip(QStringLiteral("Reproduce o pausa (Espacio, fuera de la lista); las flechas dan un fotograma atrás o adelante"));
    tracks_ = new QTreeWidget(this);
    tracks_->setHeaderLabels({QStringLiteral("Cara"), QStringLiteral("Tapar"), QStringLiteral("En pantalla"),
                              QStringLiteral("Fotogramas")});
    tracks_->setRootIsDecorated(false);
    tracks_->setIconSize(QSize(kPictureHeight, kPictureHeight));
    tracks_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    add_ = new QPushButton(QStringLiteral("Añadir cara"), this);
    add_->setToolTip(QStringLiteral("Dibuje un recuadro alrededor de una cara sin tapar: se sigue hacia delante y hacia atrás"));
    cut_ = new QPushButton(QStringLiteral("Acortar aquí"), this);
    cut_->setToolTip(QStringLiteral("La cara elegida deja de taparse después de este fotograma"));
    remove_ = new QPushButton(QStringLiteral("Quitar"), this);
    remove_->setToolTip(QStringLiteral("Quita la cara elegida de la copia"));
    save_ = new QPushButton(QStringLiteral("Guardar copia"), this);
    save_->setToolTip(QStringLiteral("Escribe la copia otra vez con las caras revisadas; la anterior se reemplaza cuando la nueva está completa (Ctrl+S)"));
    close_ = new QPushButton(QStringLiteral("Cerrar"), this);

    auto* controls = new QHBoxLayout;
    controls->addWidget(play_);
    controls->addWidget(slider_, 1);
    controls->addWidget(time_);
    auto* left = new QVBoxLayout;
    left->addWidget(view_, 1);
    left->addLayout(controls);
    auto* edits = new QHBoxLayout;
    edits->addWidget(add_);
    edits->addWidget(cut_);
    edits->addWidget(remove_);
    auto* ends = new QHBoxLayout;
    ends->addStretch(1);
    ends->addWidget(close_);
    ends->addWidget(save_);
    auto* right = new QVBoxLayout;
    right->addWidget(tracks_, 1);
    right->addLayout(edits);
    right->addLayout(ends);
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addLayout(right, 2);
}

void ReviewWindow::Connect()
{
    // The count from the container may fall short of the frames the rows name, so the range
    // reaches the furthest of both. With neither, last is -1 and is clamped to 0.
    int64_t last = frames_.Count() - 1;
    for (const exporter::FaceRow& row : rows_)
        last = std::max(last, row.frame);
    slider_->setRange(0, static_cast<int>(std::clamp<int64_t>(last, 0, INT_MAX)));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) { ShowFrame(value); });
    connect(play_, &QPushButton::clicked, this, [this] { Play(!player_.isActive()); });
    // Whole milliseconds: 25 frames per second give 40, and 30 give 33.
    player_.setInterval(static_cast<int>(1000 / frames_.FramesPerSecond()));
    connect(&player_, &QTimer::timeout, this, [this] {
        if (frame_ + 1 > slider_->maximum())
            Play(false);
        else
            ShowFrame(frame_ + 1);
    });
    // The window's keys, wherever the keyboard is in it; Space on the list ticks the face chosen,
    // as in any list of boxes.
    for (const auto& [key, act] : std::vector<std::pair<QKeySequence, std::function<void()>>>{
             {QKeySequence(Qt::Key_Space),
              [this] {
                  // The shortcut takes the key before the list sees it, so the tick is toggled
                  // here. setCheckState then raises itemChanged, and CoverChanged does the rest
                  // just as for a mouse click.
                  QTreeWidgetItem* item = tracks_->currentItem();
                  if (tracks_->hasFocus() && item)
                      item->setCheckState(kCover, item->checkState(kCover) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                  else
                      Play(!player_.isActive());
              }},
             {QKeySequence(Qt::Key_Left), [this] { Step(-1); }},
             {QKeySequence(Qt::Key_Right), [this] { Step(1); }},
             {QKeySequence::Save, [this] {
                  // The shortcut works whatever the state of the button, so the button's state is
                  // asked for here.
                  if (save_->isEnabled())
                      Save();
              }}}) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, act);
    }
    connect(tracks_, &QTreeWidget::itemChanged, this, &ReviewWindow::CoverChanged);
    connect(tracks_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        const int64_t track = TrackOf(item);
        // The rows are in frame order, so the first match is the face's earliest frame.
        const auto first = std::find_if(rows_.begin(), rows_.end(), [&](const auto& row) { return row.track == track; });
        if (first != rows_.end())
            ShowFrame(first->frame);
    });
    // The chosen face has a thicker outline, so a new choice needs the frame drawn again.
    connect(tracks_, &QTreeWidget::currentItemChanged, this, [this] { Redraw(); });
    connect(add_, &QPushButton::clicked, this, [this] {
        // Paused because AddFace takes the box as lying on frame_, which playing would move on.
        Play(false);
        view_->SetDrawing(true);
    });
    connect(view_, &FrameView::BoxDrawn, this, [this](const QRectF& box) {
        AddFace(cv::Rect2f(static_cast<float>(box.x()), static_cast<float>(box.y()), static_cast<float>(box.width()),
                           static_cast<float>(box.height())));
    });
    connect(cut_, &QPushButton::clicked, this, &ReviewWindow::CutShort);
    connect(remove_, &QPushButton::clicked, this, &ReviewWindow::Remove);
    connect(save_, &QPushButton::clicked, this, [this] { Save(); });
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
}

void ReviewWindow::TakePictures()
{
    // A picture of each face from the original, taken where it is first found (first held or
    // followed, where it never was), on a reading of its own: the window opens at once however
    // long the video, and the pictures come as read. The rows are in the frames' order.
    std::map<int64_t, const exporter::FaceRow*> first;
    for (const exporter::FaceRow& row : rows_) {
        // Keeps the first row of a track until a found one turns up, then the first found. With
        // rows at 10 (not found), 14 and 20 (both found), 14 is chosen. The pointers into rows_
        // are used only until `order` is filled with copies.
        const exporter::FaceRow*& best = first[row.track];
        if (!best || (row.found && !best->found))
            best = &row;
    }
    std::vector<std::tuple<int64_t, int64_t, cv::Rect2f>> order;
    for (const auto& [track, row] : first)
        order.emplace_back(row->frame, track, row->face.box);
    // In frame order the thread's reading goes forward through the file instead of seeking back
    // for each track.
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    // The thread works on copies of the order and the file name and never reads rows_, which the
    // window may be editing meanwhile.
    pictures_thread_ = std::thread([this, order, file = input_.toStdString()] {
        FrameSource source(file);
        for (const auto& [frame, track, box] : order) {
            if (stopPictures_)
                return;
            const QImage picture = FacePicture(source.At(frame), box);
            const int64_t of = track;
            // Widgets may be touched only on their own thread, so the result is queued to the
            // window's. Calls still queued when the window is destroyed are dropped by Qt.
            QMetaObject::invokeMethod(this, [this, of, picture] { PictureOf(of, picture); }, Qt::QueuedConnection);
        }
    });
}

// The thread uses `this`, so it must end before the members go, and destroying a joinable
// std::thread would terminate the program. The flag is looked at between faces, so the wait lasts
// at most about one picture.
ReviewWindow::~ReviewWindow()
{
    stopPictures_ = true;
    if (pictures_thread_.joinable())
        pictures_thread_.join();
}

// Gives -1 for no item, so with nothing chosen CutShort and Remove look for track -1. AddFace
// numbers its tracks from 1 up.
int64_t ReviewWindow::TrackOf(const QTreeWidgetItem* item)
{
    return item ? item->data(kPicture, Qt::UserRole).toLongLong() : -1;
}

// Minutes, seconds and tenths, cut rather than rounded: frame 1537 at 25 per second is 61.48 s and
// reads 1:01.4. There are no hours; the minutes run past 60.
QString ReviewWindow::TimeOf(int64_t frame) const
{
    const double seconds = frame / frames_.FramesPerSecond();
    const int whole = static_cast<int>(seconds);
    return QStringLiteral("%1:%2.%3")
        .arg(whole / 60)
        .arg(whole % 60, 2, 10, QChar('0'))
        .arg(static_cast<int>((seconds - whole) * 10));
}

// Rebuilds the list from rows_, one item per track in order of track number. The old items are
// deleted, so no pointer to one may be used after this; the choice is carried over by track
// number.
void ReviewWindow::Relist()
{
    struct Seen {
        int64_t first = INT64_MAX, last = -1, frames = 0;
        int64_t counted = -1;  // the last frame counted: a face may have two covers in a frame
        bool cover = false;
    };
    std::map<int64_t, Seen> seen;
    for (const exporter::FaceRow& row : rows_) {
        Seen& s = seen[row.track];
        s.first = std::min(s.first, row.frame);
        s.last = std::max(s.last, row.frame);
        // Adds 1 only when the frame differs from the last one counted: rows at frames 5, 5 and 6
        // count as 2. This holds only while the rows are in frame order.
        s.frames += row.frame != s.counted;
        s.counted = row.frame;
        // A track with just some of its rows covered still shows as ticked.
        s.cover |= row.cover;
    }
    const int64_t current = TrackOf(tracks_->currentItem());
    // Filling an item raises itemChanged. Without this flag CoverChanged would take the ticks set
    // here for the user's, overwrite the cover of every row of the track and mark the faces as
    // changed.
    listing_ = true;
    tracks_->clear();
    for (const auto& [track, s] : seen) {
        auto* item = new QTreeWidgetItem(tracks_);
        item->setData(kPicture, Qt::UserRole, QVariant::fromValue<qlonglong>(track));
        item->setText(kPicture, QString::number(track));
        if (const auto picture = pictures_.find(track); picture != pictures_.end())
            item->setIcon(kPicture, QIcon(QPixmap::fromImage(picture->second)));
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(kCover, s.cover ? Qt::Checked : Qt::Unchecked);
        item->setText(kWhen, TimeOf(s.first) + QStringLiteral(" – ") + TimeOf(s.last));
        item->setText(kFrames, QString::number(s.frames));
        if (track == current)
            tracks_->setCurrentItem(item);
    }
    listing_ = false;
}

void ReviewWindow::PictureOf(int64_t track, const QImage& picture)
{
    // Stored even if the track is no longer listed, so that each later Relist can put the icon
    // back without decoding again.
    pictures_[track] = picture;
    for (int i = 0; i < tracks_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tracks_->topLevelItem(i);
        if (TrackOf(item) == track)
            item->setIcon(kPicture, QIcon(QPixmap::fromImage(picture)));
    }
}

// The only place that sets frame_. Numbers outside the slider's range are clamped, so callers such
// as Step need not check.
void ReviewWindow::ShowFrame(int64_t frame)
{
    frame = std::clamp<int64_t>(frame, 0, slider_->maximum());
    frame_ = frame;
    if (slider_->value() != frame) {
        // Without the blocker, moving the slider would call ShowFrame again through valueChanged
        // and draw the frame twice.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(static_cast<int>(frame));
    }
    time_->setText(TimeOf(frame) + QStringLiteral(" · fotograma %1").arg(frame));
    Redraw();
}

// Draws everything afresh from rows_, frame_ and the chosen item, so it may be called after any
// change to them. A frame that cannot be read leaves the view black.
void ReviewWindow::Redraw()
{
    const cv::Mat frame = frames_.At(frame_);
    if (frame.empty()) {
        view_->SetPicture({});
        return;
    }
    // The covers as the copy paints them, shaded rather than black, so that what is under them
    // can be checked.
    cv::Mat painted = frame.clone();
    const faces::Cover cover = wholeFace_ ? faces::Cover::Face : faces::Cover::Eyes;
    for (const exporter::FaceRow& row : rows_) {
        if (row.frame == frame_ && row.cover)
            faces::PaintCover(painted, row.face, cover);
    }
    cv::Mat shaded;
    // Where nothing was painted both pictures are equal and the sum leaves the pixel as it was;
    // under a black cover a value of 200 becomes 70.
    cv::addWeighted(frame, 0.35, painted, 0.65, 0, shaded);
    QImage image = ImageOf(shaded);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font = painter.font();
    font.setPixelSize(std::max(12, image.height() / 30));
    font.setBold(true);
    painter.setFont(font);
    const int64_t chosen = TrackOf(tracks_->currentItem());
    std::set<int64_t> labelled;  // a face with two covers in the frame is named once
    for (const exporter::FaceRow& row : rows_) {
        if (row.frame != frame_)
            continue;
        const QColor colour = row.cover ? QColor(255, 60, 60) : QColor(60, 220, 60);
        const QRectF box(row.face.box.x, row.face.box.y, row.face.box.width, row.face.box.height);
        painter.setPen(QPen(colour, row.track == chosen ? 3 : 1.5, row.cover ? Qt::SolidLine : Qt::DashLine));
        painter.drawRect(box);
        if (!labelled.insert(row.track).second)
            continue;
        const QString label = QString::number(row.track) + (row.cover ? QString() : QStringLiteral(" (visible)"));
        const QRectF text = painter.fontMetrics().boundingRect(label).adjusted(-3, -1, 3, 1);
        // The label sits on top of the box, or at the picture's upper edge where there is no room:
        // with the box at 10 and a label 30 high, it is drawn at 0.
        const QRectF place(box.left(), std::max(0.0, box.top() - text.height()), text.width(), text.height());
        painter.fillRect(place, colour);
        painter.setPen(Qt::black);
        painter.drawText(place, Qt::AlignCenter, label);
    }
    // Ended before the image is passed on, since Qt makes a deep copy of an image that still has
    // an active painter.
    painter.end();
    view_->SetPicture(image);
}

void ReviewWindow::Step(int64_t by)
{
    Play(false);
    ShowFrame(frame_ + by);
}

void ReviewWindow::Play(bool on)
{
    if (on && problem_.isEmpty())
        player_.start();
    else
        player_.stop();
    // Taken from the timer rather than from `on`, as a request to play is refused while there is a
    // problem.
    play_->setText(player_.isActive() ? QStringLiteral("Pausa") : QStringLiteral("Reproducir"));
}

// The tick applies to the whole track, in every frame. Changes in other columns, such as an icon
// arriving, are ignored.
void ReviewWindow::CoverChanged(QTreeWidgetItem* item, int column)
{
    if (listing_ || column != kCover)
        return;
    const int64_t track = TrackOf(item);
    const bool cover = item->checkState(kCover) == Qt::Checked;
    for (exporter::FaceRow& row : rows_) {
        if (row.track == track)
            row.cover = cover;
    }
    // No new list here: Relist would delete the item whose change is being handled.
    Edited(false);
}

void ReviewWindow::Edited(bool relist)
{
    changed_ = true;
    save_->setEnabled(true);
    if (relist)
        Relist();
    Redraw();
}

// Erases the rows that `which` accepts and keeps the order of the others. If none matched, nothing
// counts as edited, so removing with no face chosen does not enable saving.
void ReviewWindow::Drop(const std::function<bool(const exporter::FaceRow&)>& which)
{
    const auto before = rows_.size();
    rows_.erase(std::remove_if(rows_.begin(), rows_.end(), which), rows_.end());
    if (rows_.size() != before)
        Edited(true);
}

void ReviewWindow::CutShort()
{
    const int64_t track = TrackOf(tracks_->currentItem());
    // The frame shown stays covered: for a track on 10 to 50, cutting at 30 drops 31 to 50. At a
    // frame before the track's first, the whole track goes.
    Drop([&](const exporter::FaceRow& row) { return row.track == track && row.frame > frame_; });
}

void ReviewWindow::Remove()
{
    const int64_t track = TrackOf(tracks_->currentItem());
    Drop([&](const exporter::FaceRow& row) { return row.track == track; });
}

void ReviewWindow::AddFace(const cv::Rect2f& box)
{
    const cv::Mat here = frames_.At(frame_);
    const cv::Rect2f picture(0, 0, static_cast<float>(here.cols), static_cast<float>(here.rows));
    if (here.empty() || (box & picture).area() <= 0)
        return;
    // One above the highest number in use: 8 after 1, 2 and 7, and 1 when there are no rows.
    int64_t track = 0;
    for (const exporter::FaceRow& row : rows_)
        track = std::max(track, row.track);
    ++track;
    const faces::Face start = exporter::FaceInBox(box & picture);
    rows_.push_back({track, frame_, std::nan(""), start, true, true});
    // Taken here because the picture thread only knows the tracks that were there when the window
    // opened.
    pictures_[track] = FacePicture(here, start.box);
    setCursor(Qt::WaitCursor);
    // Followed as the copy follows a face it lost: by the picture, until too little of the face
    // can be followed, it leaves the frame, or the shot changes.
    const int64_t from = frame_;
    // Follows the face one way from the drawn box, each step starting from the result of the one
    // before, and adds a row for every frame reached. It runs on the window's own thread, hence
    // the wait cursor.
    const auto follow = [&](int direction) {
        // The frames of the way, in the order they play, read once (a way back is read forwards).
        const int64_t first = direction > 0 ? from : std::max<int64_t>(0, from - kLongestFollow);
        const int64_t last = direction > 0 ? std::min<int64_t>(slider_->maximum(), from + kLongestFollow) : from;
        std::vector<cv::Mat> views;
        float scale = 1;
        for (int64_t f = first; f <= last; ++f) {
            const cv::Mat frame = frames_.At(f);
            if (frame.empty())
                break;
            views.push_back(exporter::FrameMasker::View(frame, scale));
        }
        // 300 for that way back and 0 for the way on. If reading stopped before the box's own
        // frame, there is no view to start from and this direction adds nothing.
        const int64_t at = from - first;  // the box's frame in `views`
        if (at >= static_cast<int64_t>(views.size()))
            return;
        faces::Face face = start;
        exporter::FlowPicture was(views[static_cast<size_t>(at)]);
        for (int64_t i = at + direction; i >= 0 && i < static_cast<int64_t>(views.size()); i += direction) {
            // The pair is put in playing order whichever way the face is followed: going back at i
            // = 299, the earlier view is 299 and the later 300.
            const cv::Mat& earlier = views[static_cast<size_t>(direction > 0 ? i - 1 : i)];
            const cv::Mat& later = views[static_cast<size_t>(direction > 0 ? i : i + 1)];
            if (exporter::ShotChanged(earlier, later))
                break;
            exporter::FlowPicture now(views[static_cast<size_t>(i)]);
            // Stops once less than half of the box is inside the picture: a 100x100 box at x = -50
            // still goes on, at -60 it ends. The failing frame gets no row.
            if (!exporter::FollowInPicture(was, now, scale, face) || (face.box & picture).area() < face.box.area() / 2)
                break;
            rows_.push_back({track, first + i, std::nan(""), face, true, false});
            was = std::move(now);
        }
    };
    follow(1);
    follow(-1);
    // Both ways were appended at the end, the way back in descending order, so frame order has to
    // be restored before Relist counts.
    std::sort(rows_.begin(), rows_.end(), [](const auto& a, const auto& b) {
        return std::tie(a.frame, a.track) < std::tie(b.frame, b.track);
    });
    unsetCursor();
    Relist();
    for (int i = 0; i < tracks_->topLevelItemCount(); ++i) {
        if (TrackOf(tracks_->topLevelItem(i)) == track)
            tracks_->setCurrentItem(tracks_->topLevelItem(i));
    }
    // The list was just rebuilt and the new face chosen in it, so only the flag, the button and
    // the picture remain to be updated.
    Edited(false);
}

// Writes every row to a file beside the copy's list, whose name gains a suffix, and leaves the
// list that was read untouched. If writing fails the window stays open with changed_ still set,
// and the edits can be saved again.
bool ReviewWindow::Save()
{
    const QString file = faces_ + QStringLiteral(".revisado");
    try {
        exporter::FaceListFile out(file.toStdString(), true);
        for (const exporter::FaceRow& row : rows_)
            out.Add(row);
        out.Finish();
    } catch (const exporter::ExportError& e) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("No se pueden guardar las caras revisadas: %1")
                                                      .arg(QString::fromStdString(e.what())));
        return false;
    }
    // Cleared before close(), since closeEvent asks about unsaved changes while it is set.
    changed_ = false;
    emit SaveAsked(file);
    close();
    return true;
}

void ReviewWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape only abandons the box being drawn; at other times the key goes on to QWidget.
    if (event->key() == Qt::Key_Escape && view_->Drawing()) {
        view_->SetDrawing(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Closes at once when nothing has changed; otherwise the person chooses to save, to discard or to
// go on reviewing. Playing stops in each case, so no frame moves on behind the question.
void ReviewWindow::closeEvent(QCloseEvent* event)
{
    Play(false);
    if (!changed_) {
        event->accept();
        return;
    }
    QMessageBox question(QMessageBox::Question, windowTitle(),
                         QStringLiteral("Ha cambiado las caras de esta copia. ¿Guardar la copia con los cambios?"),
                         QMessageBox::NoButton, this);
    QPushButton* save = question.addButton(QStringLiteral("Guardar copia"), QMessageBox::AcceptRole);
    QPushButton* discard = question.addButton(QStringLiteral("Descartar cambios"), QMessageBox::DestructiveRole);
    question.addButton(QStringLiteral("Seguir revisando"), QMessageBox::RejectRole);
    question.setDefaultButton(save);
    question.exec();
    if (question.clickedButton() == discard) {
        changed_ = false;
        event->accept();
    } else if (question.clickedButton() == save) {
        event->ignore();
        Save();  // closes once saved
    } else {
        event->ignore();
    }
}

}  // namespace copies
