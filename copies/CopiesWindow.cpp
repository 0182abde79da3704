#include "CopiesWindow.h"

#include "Export.h"
#include "VideoReader.h"
#include "OutputFile.h"
#include "Progress.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QPointer>
#include <QScrollArea>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>

// The window's picture is built into the program, so it needs no icon theme to be found.
static void LoadResources()
{
    Q_INIT_RESOURCE(copies);
}

namespace copies {

namespace {

// Steps of a row's bar: fine enough to move on every few frames of a long video.
constexpr int kSteps = 1000;
// The picture of a copy in its row, and how long a word about a row stays.
constexpr int kPreviewHeight = 72;
constexpr int kRemarkMs = 4000;
const QString kTitle = QStringLiteral("Velmora: copias enmascaradas");

QString Shown(const QByteArray& name)
{
    return QString::fromStdString(exporter::Printable(name.toStdString()));
}

// A path that may wrap after each "/" rather than push its row wider: a zero-width space is a
// place to break a line, and shows as nothing. A part longer than a line could hold (a name of 250
// bytes) is cut in its middle, between whole characters, with an ellipsis: the whole text is in the
// tooltip.
QString Breakable(const QString& text)
{
    constexpr int kLongest = 60;
    QStringList parts = text.split(QLatin1Char('/'));
    for (QString& part : parts) {
        if (part.size() <= kLongest)
            continue;
        int head = kLongest / 2, tail = part.size() - kLongest / 2;
        if (part.at(head - 1).isHighSurrogate())
            --head;
        if (part.at(tail).isLowSurrogate())
            ++tail;
        part = part.left(head) + QChar(0x2026) + part.mid(tail);
    }
    return parts.join(QStringLiteral("/\u200B"));
}

// A tooltip that shows `text` as it is: Qt takes a tooltip that looks like markup ("<h1>A.mp4")
// for rich text, so the text is escaped inside a paragraph of its own.
QString PlainTip(const QString& text)
{
    return text.isEmpty() ? QString() : QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// "1 copia guardada", "2 copias guardadas".
QString Count(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

QString Clock(double seconds)
{
    return QString::fromStdString(exporter::Clock(seconds));
}

qint64 SteadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

std::function<qint64()>& RowClock()
{
    static std::function<qint64()> clock;
    return clock;
}

}  // namespace

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    // A file may be called "<h1>GRANDE.mp4": it is a name, never markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::SetFullText(const QString& text)
{
    full_ = text;
    setToolTip(PlainTip(text));
    Elide();
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("MMMM…MMMM")), QLabel::minimumSizeHint().height());
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    Elide();
}

void ElidedLabel::Elide()
{
    setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, std::max(0, contentsRect().width())));
}

CopyRow::CopyRow(const QByteArray& input, QWidget* parent)
    : QFrame(parent), input_(input), clock_(RowClock() ? RowClock() : SteadyMs)
{
    setFrameShape(QFrame::StyledPanel);
    name_ = new ElidedLabel(this);
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    ShowFolder(false);
    preview_ = new QLabel(this);
    preview_->setVisible(false);
    preview_->setToolTip(QStringLiteral("Un fotograma de la copia, tal como queda"));
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kSteps);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    status_ = new QLabel(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Wrapped at the row's width, whatever the text: a long name never widens the row.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status_->setMinimumWidth(1);
    remark_ = new QLabel(this);
    remark_->setTextFormat(Qt::PlainText);
    remark_->setVisible(false);
    remarkTimer_.setSingleShot(true);
    remarkTimer_.setInterval(kRemarkMs);
    connect(&remarkTimer_, &QTimer::timeout, remark_, &QLabel::hide);

    stop_ = new QPushButton(QStringLiteral("Parar"), this);
    stop_->setToolTip(QStringLiteral("Para esta copia; no se guarda nada de ella"));
    // "Abrir carpeta" and "Reintentar" sit below, never where "Parar" was: a click meant to stop
    // a copy that ends just then lands on nothing.
    open_ = new QPushButton(QStringLiteral("Abrir carpeta"), this);
    open_->setToolTip(QStringLiteral("Muestra la copia en su carpeta"));
    retry_ = new QPushButton(QStringLiteral("Reintentar"), this);
    retry_->setToolTip(QStringLiteral("Vuelve a intentar esta copia"));
    open_->setVisible(false);
    retry_->setVisible(false);
    // Hidden once the copy ends, "Parar" keeps its place: were the row to shrink, "Reintentar"
    // would rise to where it was, and the second click of a double click would queue the copy again.
    QSizePolicy keepsPlace = stop_->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    stop_->setSizePolicy(keepsPlace);
    connect(stop_, &QPushButton::clicked, this, [this] { emit StopAsked(this); });
    connect(open_, &QPushButton::clicked, this, [this] { emit OpenAsked(this); });
    connect(retry_, &QPushButton::clicked, this, [this] { emit RetryAsked(this); });

    auto* actions = new QVBoxLayout;
    actions->addWidget(open_);
    actions->addWidget(retry_);
    auto* layout = new QGridLayout(this);
    layout->addWidget(preview_, 0, 0, 4, 1, Qt::AlignTop);
    layout->addWidget(name_, 0, 1);
    layout->addWidget(stop_, 0, 2, 2, 1, Qt::AlignVCenter);
    layout->addWidget(bar_, 1, 1);
    layout->addWidget(status_, 2, 1);
    layout->addWidget(remark_, 3, 1);
    layout->addLayout(actions, 2, 2, 2, 1, Qt::AlignBottom);
    layout->setColumnStretch(1, 1);
    Show(State::Waiting, QStringLiteral("En espera"));
}

QString CopyRow::Status() const
{
    return statusText_;
}

double CopyRow::Done() const
{
    if (Finished())
        return 1;
    if (state_ != State::Copying || expected_ <= 0)
        return 0;
    return std::min(1.0, static_cast<double>(done_) / expected_);
}

void CopyRow::ShowFolder(bool shown)
{
    const std::filesystem::path path(input_.toStdString());
    QString name = Shown(QByteArray::fromStdString(path.filename().string()));
    if (name.isEmpty() || input_.contains("://"))  // a web address is shown whole
        name = Shown(input_);
    if (shown)  // the name, then where it is: cut in the middle, both stay in sight
        name += QStringLiteral(" — ") + Shown(QByteArray::fromStdString(path.parent_path().string()));
    name_->SetFullText(name);
    name_->setToolTip(PlainTip(Shown(input_)));
}

void CopyRow::SetStatus(const QString& status)
{
    statusText_ = status;
    status_->setText(Breakable(status));
}

void CopyRow::Show(State state, const QString& status)
{
    state_ = state;
    SetStatus(status);
    status_->setToolTip(Finished() ? PlainTip(status) : QString());
    // A bar of nothing done says nothing; a copy made keeps its full bar.
    bar_->setVisible(!Finished() || state == State::Copied);
    // The keyboard stays on this row when its "Parar" goes: on what replaces it, else on the row's
    // next button, never on the next row's "Parar" (a second Space would stop that copy too).
    const bool stopHadFocus = stop_->hasFocus();
    open_->setVisible(state == State::Copied);
    retry_->setVisible(CanRetry());
    if (stopHadFocus && Finished()) {
        if (open_->isVisible())
            open_->setFocus(Qt::OtherFocusReason);
        else if (retry_->isVisible())
            retry_->setFocus(Qt::OtherFocusReason);
    }
    stop_->setVisible(!Finished());
    preview_->setVisible(state == State::Copied && !preview_->pixmap(Qt::ReturnByValue).isNull());
}

void CopyRow::Start(const QByteArray& output)
{
    output_ = output;
    done_ = expected_ = 0;
    left_ = TimeLeft();
    bar_->setRange(0, 0);  // busy until the first frames say how far it goes
    Show(State::Copying, QStringLiteral("Empezando la copia %1…").arg(Shown(output)));
}

void CopyRow::Advance(qint64 done, qint64 expected)
{
    done_ = done;
    expected_ = expected;
    left_.Add(clock_(), done, expected);
    if (expected > 0) {
        bar_->setRange(0, kSteps);
        bar_->setValue(static_cast<int>(std::min<qint64>(kSteps, done * kSteps / expected)));
    }
    Tick();
}

void CopyRow::Tick()
{
    if (state_ != State::Copying || done_ == 0)
        return;
    if (expected_ <= 0) {
        SetStatus(QStringLiteral("%1 fotogramas").arg(done_));
        return;
    }
    QString text = QStringLiteral("%1 de %2 fotogramas").arg(done_).arg(expected_);
    if (const std::optional<double> left = left_.Seconds(clock_()))
        text += QStringLiteral(" · quedan ") + Clock(*left);
    SetStatus(text);
}

void CopyRow::SetSize(qint64 frames, int width, int height)
{
    workPerFrame_ = Work(1, width, height);
    if (width <= 0 || height <= 0)
        work_ = 0;  // no picture to look at: its copy fails at once
    else if (frames > 0)
        work_ = Work(frames, width, height);
    else
        work_.reset();
}

std::optional<double> CopyRow::SecondsLeft() const
{
    return state_ == State::Copying ? left_.Seconds(clock_()) : std::nullopt;
}

std::optional<double> CopyRow::FramesPerSecond() const
{
    return state_ == State::Copying ? left_.FramesPerSecond() : std::nullopt;
}

void CopyRow::SetClock(std::function<qint64()> clock)
{
    RowClock() = std::move(clock);
}

void CopyRow::Copied(const QByteArray& output, qint64 frames, const QString& note, const QImage& preview)
{
    output_ = output;
    bar_->setRange(0, kSteps);
    bar_->setValue(kSteps);
    if (!preview.isNull())
        preview_->setPixmap(QPixmap::fromImage(preview.scaledToHeight(kPreviewHeight, Qt::SmoothTransformation)));
    QString text = QStringLiteral("Copia guardada: %1 (%2 fotogramas)").arg(Shown(output_)).arg(frames);
    if (!note.isEmpty())
        text += QStringLiteral("; ") + note;
    Show(State::Copied, text);
}

void CopyRow::Failed(const QString& reason, Refusal refusal)
{
    refusal_ = refusal;
    Show(State::Failed, QStringLiteral("No se ha copiado: ") + reason);
}

void CopyRow::Stopped()
{
    Show(State::Stopped, QStringLiteral("Parada; no se ha guardado nada"));
}

void CopyRow::Retry()
{
    output_.clear();
    bar_->setRange(0, kSteps);
    bar_->setValue(0);
    Show(State::Waiting, QStringLiteral("En espera"));
}

void CopyRow::Remark(const QString& text)
{
    remark_->setText(text);
    remark_->show();
    remarkTimer_.start();
}

CopiesWindow::CopiesWindow(QWidget* parent) : QWidget(parent), worker_(new CopyWorker)
{
    qRegisterMetaType<copies::CopyOrder>();
    setWindowTitle(kTitle);
    setWindowIcon(Icon());
    setAcceptDrops(true);

    auto* intro = new QLabel(QStringLiteral(
        "Cada copia lleva una barra negra sobre los ojos de cada cara que encuentra el detector. "
        "Nunca se reemplaza un archivo ni se deja una copia a medias."), this);
    intro->setWordWrap(true);

    add_ = new QPushButton(QStringLiteral("&Añadir vídeos…"), this);
    stopAll_ = new QPushButton(QStringLiteral("&Parar todo"), this);
    stopAll_->setEnabled(false);
    retryAll_ = new QPushButton(QStringLiteral("Reintentar &todo"), this);
    retryAll_->setToolTip(QStringLiteral("Vuelve a intentar cada copia parada o que no se pudo hacer"));
    retryAll_->setEnabled(false);
    close_ = new QPushButton(QStringLiteral("&Cerrar"), this);
    connect(add_, &QPushButton::clicked, this, &CopiesWindow::ChooseFiles);
    connect(stopAll_, &QPushButton::clicked, this, &CopiesWindow::StopAll);
    connect(retryAll_, &QPushButton::clicked, this, &CopiesWindow::RetryAll);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    folder_ = new QComboBox(this);
    folder_->addItem(QStringLiteral("Junto a cada vídeo"), QString());
    folder_->addItem(QStringLiteral("Otra carpeta…"));
    // A long folder shows its end, which names it; the whole of it is in the tooltip.
    folder_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    folder_->setMinimumContentsLength(18);
    folder_->installEventFilter(this);
    connect(folder_, QOverload<int>::of(&QComboBox::activated), this, &CopiesWindow::ChooseFolder);
    connect(folder_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { folder_->setToolTip(PlainTip(folder_->currentData(Qt::ToolTipRole).toString())); });
    auto* folderLabel = new QLabel(QStringLiteral("&Guardar las copias:"), this);
    folderLabel->setBuddy(folder_);

    // The command's options, with its defaults; folded away, as most users need none of them.
    more_ = new QToolButton(this);
    more_->setText(QStringLiteral("&Opciones"));
    more_->setCheckable(true);
    more_->setArrowType(Qt::RightArrow);
    more_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_->setAutoRaise(true);
    more_->setFocusPolicy(Qt::StrongFocus);
    options_ = new QWidget(this);
    hold_ = new QCheckBox(QStringLiteral("Mantener la barra cuando el detector pierde una cara un momento (0,2 s)"), options_);
    hold_->setChecked(true);
    metadata_ = new QCheckBox(QStringLiteral("Conservar los metadatos del original (lugar, fechas, nombres, aparato)"), options_);
    lossless_ = new QCheckBox(QStringLiteral("Vídeo sin pérdida (FFV1, en un archivo .mkv)"), options_);
    // What to cover of each face: the eyes (as the command by default) or the whole face.
    auto* coverRow = new QWidget(options_);
    auto* coverLayout = new QHBoxLayout(coverRow);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    coverLayout->addWidget(new QLabel(QStringLiteral("Tapar:"), coverRow));
    eyes_ = new QRadioButton(QStringLiteral("los &ojos"), coverRow);
    wholeFace_ = new QRadioButton(QStringLiteral("la &cara entera"), coverRow);
    eyes_->setChecked(true);
    coverLayout->addWidget(eyes_);
    coverLayout->addWidget(wholeFace_);
    coverLayout->addStretch();
    fast_ = new QCheckBox(QStringLiteral("&Rápido: una mirada más somera (varias veces más rápido; no halla las "
                                         "caras de menos de unos 25 píxeles)"),
                          options_);
    likeSalida_ = new QCheckBox(QStringLiteral("&Barras como en «Salida» (además del modelo, el detector de la ventana "
                                               "«Salida», píxel a píxel; mucho más lento)"),
                                options_);
    // Two ways of finding faces: one at most.
    connect(fast_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            likeSalida_->setChecked(false);
    });
    connect(likeSalida_, &QCheckBox::toggled, this, [this](bool on) {
        if (on)
            fast_->setChecked(false);
    });
    auto* optionsLayout = new QVBoxLayout(options_);
    optionsLayout->setContentsMargins(16, 0, 0, 0);
    optionsLayout->addWidget(coverRow);
    for (QCheckBox* box : {fast_, likeSalida_, hold_, metadata_, lossless_})
        optionsLayout->addWidget(box);
    options_->setVisible(false);
    connect(more_, &QToolButton::toggled, this, [this](bool open) {
        more_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        options_->setVisible(open);
    });

    auto* listHost = new QWidget;
    list_ = new QVBoxLayout(listHost);
    empty_ = new QLabel(QStringLiteral("Pulse «Añadir vídeos…» o arrastre vídeos hasta aquí."), listHost);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setEnabled(false);
    list_->addWidget(empty_);
    list_->addStretch(1);
    auto* scroll = scroll_ = new QScrollArea(this);
    scroll->setWidget(listHost);
    scroll->setWidgetResizable(true);
    // Rows fit the window's width; a long name is cut, never scrolled to.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);

    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    overall_ = new QLabel(this);
    overallBar_ = new QProgressBar(this);
    overallBar_->setRange(0, kSteps);
    overallBar_->setTextVisible(false);
    overallBar_->setMaximumWidth(160);
    overall_->setVisible(false);
    overallBar_->setVisible(false);
    totalLeft_ = new QLabel(this);
    totalLeft_->setVisible(false);

    auto* top = new QHBoxLayout;
    top->addWidget(add_);
    top->addStretch(1);
    top->addWidget(folderLabel);
    top->addWidget(folder_);
    // The whole job on a line of its own, so that the buttons below never move as it comes and goes.
    auto* job = new QHBoxLayout;
    job->addWidget(overall_);
    job->addWidget(overallBar_);
    job->addWidget(totalLeft_);
    job->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(summary_, 1);
    bottom->addWidget(retryAll_);
    bottom->addWidget(stopAll_);
    bottom->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(top);
    layout->addWidget(more_, 0, Qt::AlignLeft);
    layout->addWidget(options_);
    layout->addWidget(scroll, 1);
    layout->addLayout(job);
    layout->addLayout(bottom);
    resize(680, 520);

    add_->setFocus();

    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &CopiesWindow::StartCopy, worker_, &CopyWorker::Copy);
    connect(worker_, &CopyWorker::Progress, this, [this](int id, qint64 done, qint64 expected) {
        if (CopyRow* row = RowOf(id); row && row->GetState() == CopyRow::State::Copying)
            row->Advance(done, expected);
        Refresh();
    });
    const auto finish = [this](int id, auto&& show) {
        CopyRow* row = RowOf(id);
        if (row)
            show(row);
        if (row == running_)
            running_ = nullptr;
        StartNext();
    };
    connect(worker_, &CopyWorker::Copied, this,
            [finish](int id, const QByteArray& output, qint64 frames, const QString& note, const QImage& preview) {
                finish(id, [&](CopyRow* row) { row->Copied(output, frames, note, preview); });
            });
    connect(worker_, &CopyWorker::Failed, this, [finish](int id, const QString& reason, bool notVideo) {
        finish(id, [&](CopyRow* row) { row->Failed(reason, notVideo ? CopyRow::Refusal::NotAVideo : CopyRow::Refusal::None); });
    });
    connect(worker_, &CopyWorker::Stopped, this,
            [finish](int id) { finish(id, [](CopyRow* row) { row->Stopped(); }); });
    thread_.start();

    // The time left runs down between frames, which can be seconds apart on a large video.
    ticker_.setInterval(250);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (running_)
            running_->Tick();
        ShowTotalLeft();
    });
    measures_.setMaxThreadCount(1);
    Relist();
    Refresh();
}

CopiesWindow::~CopiesWindow()
{
    // Whatever ends the program, a copy in progress ends with it and leaves nothing.
    measures_.clear();
    worker_->StopEverything();
    thread_.quit();
    thread_.wait();
    measures_.waitForDone();
}

QIcon CopiesWindow::Icon()
{
    // Drawn at the sizes docks and title bars ask for, from the one picture the menu entry uses.
    LoadResources();
    QSvgRenderer picture(QStringLiteral(":/velmora/org.velmora.Velmora.svg"));
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        picture.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QStringList CopiesWindow::VideoPatterns()
{
    static const char* const extensions[] = {"mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "asf", "flv", "mpg",
                                             "mpeg", "vob", "ts", "m2ts", "mts", "3gp", "ogv", "dv", "mxf"};
    QStringList patterns;
    // Cameras write upper-case names (VIDEO.MTS), and the dialog's patterns match case.
    for (const char* extension : extensions)
        patterns << QStringLiteral("*.") + extension << QStringLiteral("*.") + QString(extension).toUpper();
    return patterns;
}

CopyRow* CopiesWindow::AddRow(const QByteArray& name)
{
    auto* row = new CopyRow(name, this);
    connect(row, &CopyRow::StopAsked, this, &CopiesWindow::Stop);
    connect(row, &CopyRow::OpenAsked, this, &CopiesWindow::OpenFolder);
    connect(row, &CopyRow::RetryAsked, this, [this](CopyRow* again) {
        again->Retry();
        StartNext();
    });
    list_->insertWidget(list_->count() - 1, row);
    rows_.push_back(row);
    return row;
}

void CopiesWindow::AddFiles(const QList<QByteArray>& files)
{
    namespace fs = std::filesystem;
    for (const QByteArray& file : files) {
        // A name that cannot be made absolute (an empty one) stays as it is: its row says why.
        std::error_code error;
        const fs::path absolute = fs::absolute(file.toStdString(), error);
        const QByteArray name = error ? file : QByteArray::fromStdString(absolute.lexically_normal().string());
        // The same file twice ("Abrir con" again, a second drop) is one row: tried again if it
        // failed or was stopped, else left to go on.
        const auto same = std::find_if(rows_.begin(), rows_.end(), [&](CopyRow* row) { return row->Input() == name; });
        if (same != rows_.end() && !name.isEmpty()) {
            CopyRow* row = *same;
            if (row->CanRetry())
                row->Retry();
            else
                row->Remark(QStringLiteral("Ya está en la lista"));
            continue;
        }
        CopyRow* row = AddRow(name);
        // What can be told now is told now, not when the file's turn comes.
        try {
            exporter::VideoReader::CheckInput(name.toStdString());
        } catch (const exporter::NotAVideoError& e) {
            row->Failed(QString::fromStdString(e.what()), CopyRow::Refusal::NotAVideo);
        } catch (const exporter::ExportError& e) {
            row->Failed(QString::fromStdString(e.what()));
        }
        if (row->GetState() == CopyRow::State::Waiting)
            Measure(row);
    }
    Relist();
    StartNext();
}

void CopiesWindow::Measure(CopyRow* row)
{
    // Opening a video takes a moment (a network folder, a long file's index): hundreds of files
    // added at once must not hold the window.
    measures_.start([this, input = row->Input()] {
        qint64 frames = 0;
        int width = 0, height = 0;
        try {
            const exporter::VideoReader reader(input.toStdString());
            frames = reader.ExpectedFrames();
            width = reader.Decoder().width;
            height = reader.Decoder().height;
        } catch (const std::exception&) {
            // Its copy says why, as soon as it is tried.
        }
        // The window waits for its measures as it goes, so it is still there to take this.
        QMetaObject::invokeMethod(
            this,
            [this, input, frames, width, height] {
                for (CopyRow* each : rows_) {
                    if (each->Input() == input)
                        each->SetSize(frames, width, height);
                }
                ShowTotalLeft();
            },
            Qt::QueuedConnection);
    });
}

bool CopiesWindow::Busy() const
{
    return running_ != nullptr ||
           std::any_of(rows_.begin(), rows_.end(), [](CopyRow* row) { return row->GetState() == CopyRow::State::Waiting; });
}

CopyRow* CopiesWindow::RowOf(int id) const
{
    // One copy runs at a time; a word about an order before it is of nothing any longer.
    return id == runningOrder_ ? running_ : nullptr;
}

QByteArray CopiesWindow::OutputFor(const QByteArray& input) const
{
    namespace fs = std::filesystem;
    std::string name = exporter::DefaultOutputName(input.toStdString(),
                                                   QFile::encodeName(folder_->currentData().toString()).toStdString());
    // FFV1 fits only Matroska and AVI; Matroska also takes every other track.
    if (lossless_->isChecked()) {
        const std::string extension = fs::path(name).extension().string();
        if (QString::fromStdString(extension).compare(".mkv", Qt::CaseInsensitive) != 0 &&
            QString::fromStdString(extension).compare(".avi", Qt::CaseInsensitive) != 0)
            name = fs::path(name).replace_extension(".mkv").string();
    }
    // An existing file is never replaced: the copy takes the next free name, as a file manager
    // does. This is the name the copy is planned for; the export settles it once the copy is
    // complete, taking the next free one then if another program took this one meanwhile.
    const auto taken = [this](const fs::path& path) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error)))
            return true;
        return std::any_of(rows_.begin(), rows_.end(), [&](CopyRow* row) {
            return !row->Output().isEmpty() && fs::path(row->Output().toStdString()) == path;
        });
    };
    return QByteArray::fromStdString(exporter::UnusedName(name, taken));
}

void CopiesWindow::StartNext()
{
    if (!running_) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i]->GetState() != CopyRow::State::Waiting)
                continue;
            running_ = rows_[i];
            CopyOrder order;
            // Every order has an id of its own, a copy tried again too, so that a stop meant for
            // one never reaches another.
            order.id = runningOrder_ = ++orders_;
            order.input = running_->Input();
            order.output = OutputFor(order.input);
            order.hold = hold_->isChecked() ? -1 : 0;
            order.keepMetadata = metadata_->isChecked();
            order.lossless = lossless_->isChecked();
            order.wholeFace = wholeFace_->isChecked();
            order.fast = fast_->isChecked();
            order.likeSalida = likeSalida_->isChecked();
            running_->Start(order.output);
            emit StartCopy(order);
            // The row being copied stays in view, however long the list; once laid out.
            QTimer::singleShot(0, this, [this, row = QPointer<CopyRow>(running_)] {
                if (row)
                    scroll_->ensureWidgetVisible(row);
            });
            break;
        }
    }
    Refresh();
}

void CopiesWindow::Stop(CopyRow* row)
{
    if (row == running_)
        worker_->Stop(runningOrder_);  // the row says so when the worker has cleaned up
    else if (row->GetState() == CopyRow::State::Waiting)
        row->Stopped();
    Refresh();
}

void CopiesWindow::StopAll()
{
    for (CopyRow* row : rows_)
        Stop(row);
}

void CopiesWindow::RetryAll()
{
    for (CopyRow* row : rows_) {
        if (row->CanRetry())
            row->Retry();
    }
    StartNext();
}

QString CopiesWindow::TotalLeft() const
{
    return totalLeft_->isVisible() ? totalLeft_->text() : QString();
}

void CopiesWindow::ShowTotalLeft()
{
    std::optional<double> total;
    std::vector<std::optional<double>> waiting;
    for (CopyRow* row : rows_) {
        if (row->GetState() == CopyRow::State::Waiting)
            waiting.push_back(row->WholeWork());
    }
    // With nothing waiting, the row being copied tells it all.
    if (running_ && !waiting.empty()) {
        if (const std::optional<double> left = running_->SecondsLeft())
            total = QueueSecondsLeft(*left, running_->FramesPerSecond(), running_->WorkPerFrame(), waiting);
    }
    if (total)
        totalLeft_->setText(QStringLiteral("· quedan %1 en total").arg(Clock(*total)));
    totalLeft_->setVisible(total.has_value());
}

void CopiesWindow::OpenFolder(CopyRow* row)
{
    const QString copy = QFile::decodeName(row->Output());
    const QString folder = QFileInfo(copy).absolutePath();
    // The desktop's file manager shows the copy itself, selected, where it offers that.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(copy).toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    const auto openFolder = [this, folder] {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            return;
        QMessageBox::information(this, kTitle,
                                 QStringLiteral("No hay ningún gestor de archivos con el que abrir la carpeta de la "
                                                "copia:\n%1").arg(folder));
    };
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    auto* answer = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [answer, openFolder] {
        answer->deleteLater();
        if (answer->isError())
            openFolder();
    });
}

QString CopiesWindow::Summary() const
{
    return summary_->text();
}

QString CopiesWindow::Overall() const
{
    return overall_->isVisible() ? overall_->text() : QString();
}

void CopiesWindow::Refresh()
{
    empty_->setVisible(rows_.empty());
    stopAll_->setEnabled(Busy());
    retryAll_->setEnabled(std::any_of(rows_.begin(), rows_.end(), [](CopyRow* row) { return row->CanRetry(); }));
    ShowTotalLeft();
    if (!running_)
        ticker_.stop();
    else if (!ticker_.isActive())  // started again at every frame, it would never fire
        ticker_.start();

    const bool busy = Busy();
    overall_->setVisible(busy);
    overallBar_->setVisible(busy);
    if (busy) {
        // The whole job, as a file manager's copy window shows it: which video of how many, and
        // how much of all of them is done, in the bar and in the title a taskbar shows.
        // Of the videos that are or will be copied: a stopped, failed or refused one is no part
        // of the job, neither done nor to do.
        int total = 0, finished = 0;
        double done = 0;
        for (CopyRow* row : rows_) {
            const CopyRow::State state = row->GetState();
            if (state == CopyRow::State::Failed || state == CopyRow::State::Stopped)
                continue;
            ++total;
            finished += state == CopyRow::State::Copied;
            done += row->Done();
        }
        overall_->setText(QStringLiteral("%1 de %2").arg(std::min(total, finished + 1)).arg(total) +
                          (total == 1 ? QStringLiteral(" vídeo") : QStringLiteral(" vídeos")));
        const int percent = static_cast<int>(100 * done / std::max(1, total));
        overallBar_->setValue(static_cast<int>(kSteps * done / std::max(1, total)));
        setWindowTitle(QStringLiteral("%1 % — ").arg(percent) + kTitle);
        summary_->clear();
        return;
    }
    setWindowTitle(kTitle);
    // Copies that ended while the close question was open leave nothing to ask about.
    if (question_)
        question_->done(QDialog::Rejected);
    if (rows_.empty()) {
        summary_->clear();
        return;
    }
    int copied = 0, failed = 0, notVideos = 0, notHere = 0, stopped = 0;
    for (CopyRow* row : rows_) {
        const bool refused = row->GetState() == CopyRow::State::Failed;
        copied += row->GetState() == CopyRow::State::Copied;
        failed += refused && row->GetRefusal() == CopyRow::Refusal::None;
        notVideos += refused && row->GetRefusal() == CopyRow::Refusal::NotAVideo;
        notHere += refused && row->GetRefusal() == CopyRow::Refusal::NotHere;
        stopped += row->GetState() == CopyRow::State::Stopped;
    }
    QStringList parts;
    if (copied || (!failed && !stopped && !notVideos && !notHere))
        parts << Count(copied, "copia guardada", "copias guardadas");
    if (failed)
        parts << Count(failed, "vídeo sin copiar", "vídeos sin copiar");
    if (notVideos)
        parts << Count(notVideos, "no es un vídeo", "no son vídeos");
    if (notHere)
        parts << Count(notHere, "no es un archivo de este equipo", "no son archivos de este equipo");
    if (stopped)
        parts << Count(stopped, "copia parada", "copias paradas");
    summary_->setText(QStringLiteral("Terminado: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

void CopiesWindow::Relist()
{
    // Two files of one name from two folders show which folder each is in.
    std::map<QString, int> names;
    for (CopyRow* row : rows_)
        ++names[QFileInfo(QFile::decodeName(row->Input())).fileName()];
    for (CopyRow* row : rows_)
        row->ShowFolder(names[QFileInfo(QFile::decodeName(row->Input())).fileName()] > 1);
    OrderTabs();
}

void CopiesWindow::OrderTabs()
{
    // Top to bottom, as the eye reads the window: what to add, where to, how; the rows; the end.
    std::vector<QWidget*> chain = {add_,  folder_, more_,     eyes_,     wholeFace_, fast_, likeSalida_,
                                   hold_, metadata_, lossless_};
    for (CopyRow* row : rows_)
        chain.insert(chain.end(), {row->StopButton(), row->OpenButton(), row->RetryButton()});
    chain.insert(chain.end(), {retryAll_, stopAll_, close_});
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CopiesWindow::SetOutputFolder(const QString& folder)
{
    if (folder.isEmpty()) {
        folder_->setCurrentIndex(0);
        return;
    }
    int found = folder_->findData(folder);
    if (found <= 0) {
        const QString native = QDir::toNativeSeparators(folder);
        // Its end names it: "…/Vídeos/Copias".
        folder_->insertItem(1, fontMetrics().elidedText(native, Qt::ElideLeft, fontMetrics().averageCharWidth() * 28),
                            folder);
        folder_->setItemData(1, native, Qt::ToolTipRole);
        found = 1;
    }
    folder_->setCurrentIndex(found);
    folder_->setToolTip(PlainTip(folder_->currentData(Qt::ToolTipRole).toString()));
}

void CopiesWindow::ChooseFolder(int index)
{
    if (index != folder_->count() - 1)
        return;
    static QString last;
    folder_->setCurrentIndex(0);
    const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Carpeta de las copias"),
                                                             last.isEmpty() ? QDir::homePath() : last);
    if (!chosen.isEmpty())
        SetOutputFolder(last = chosen);
}

void CopiesWindow::ChooseFiles()
{
    static QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    const QString filters = QStringLiteral("Vídeos (%1);;Todos los archivos (*)").arg(VideoPatterns().join(' '));
    const QStringList chosen = QFileDialog::getOpenFileNames(this, QStringLiteral("Añadir vídeos"), folder, filters);
    if (chosen.isEmpty())
        return;
    folder = QFileInfo(chosen.constFirst()).absolutePath();
    QList<QByteArray> files;
    for (const QString& file : chosen)
        files << QFile::encodeName(file);
    AddFiles(files);
}

void CopiesWindow::keyPressEvent(QKeyEvent* event)
{
    // Return presses the button that has the keyboard, as Space does: outside a dialog Qt's
    // buttons leave it to the window.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button && button->isVisible() && button->isEnabled() && !qobject_cast<QCheckBox*>(button) &&
            !qobject_cast<QRadioButton*>(button)) {
            button->animateClick();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool CopiesWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The arrows and the wheel on the folder box move among the folders; they never land on
    // "Otra carpeta…", whose dialog only a choice from the open list (or Alt+Down) brings.
    if (watched == folder_ && event->type() == QEvent::Wheel)
        return true;
    if (watched == folder_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() & Qt::AltModifier)
            return false;
        const int last = folder_->count() - 2;  // the last folder, before "Otra carpeta…"
        int to = folder_->currentIndex();
        switch (key->key()) {
        case Qt::Key_Up: case Qt::Key_Left: --to; break;
        case Qt::Key_Down: case Qt::Key_Right: ++to; break;
        case Qt::Key_Home: case Qt::Key_PageUp: to = 0; break;
        case Qt::Key_End: case Qt::Key_PageDown: to = last; break;
        default: return false;
        }
        folder_->setCurrentIndex(std::clamp(to, 0, last));
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CopiesWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The keyboard starts on "Añadir vídeos…", and shows it: a focus frame drawn only after a
    // first Tab leaves a keyboard user guessing where the keys go.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && !focusShown_) {
        focusShown_ = true;
        if (!focusWidget() || focusWidget() == add_) {
            add_->setFocus(Qt::TabFocusReason);
            setAttribute(Qt::WA_KeyboardFocusChange);
            add_->update();
        }
    }
}

void CopiesWindow::closeEvent(QCloseEvent* event)
{
    if (Busy()) {
        QMessageBox ask(QMessageBox::Question, kTitle,
                        QStringLiteral("Hay copias sin terminar. Si cierra la ventana, se paran y no se guarda "
                                       "nada de ellas; las copias ya guardadas se quedan."),
                        QMessageBox::NoButton, this);
        QPushButton* stop = ask.addButton(QStringLiteral("Parar y cerrar"), QMessageBox::AcceptRole);
        QPushButton* keep = ask.addButton(QStringLiteral("Seguir copiando"), QMessageBox::RejectRole);
        ask.setDefaultButton(stop);
        ask.setEscapeButton(keep);
        question_ = &ask;
        ask.exec();
        question_ = nullptr;
        // Copies that ended meanwhile close the question and leave the window open, with what
        // became of them.
        if (ask.clickedButton() != stop || !Busy()) {
            event->ignore();
            return;
        }
        StopAll();
    }
    event->accept();
}

void CopiesWindow::dragEnterEvent(QDragEnterEvent* event)
{
    // Web addresses are taken too, so that their rows can say why they are not copied.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CopiesWindow::dropEvent(QDropEvent* event)
{
    QList<QByteArray> files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            files << QFile::encodeName(url.toLocalFile());
        } else {
            CopyRow* row = AddRow(url.toDisplayString().toUtf8());
            row->Failed(QStringLiteral("es una dirección web, no un archivo de este equipo; descárguelo primero"),
                        CopyRow::Refusal::NotHere);
        }
    }
    event->acceptProposedAction();
    AddFiles(files);
}

}  // namespace copies
