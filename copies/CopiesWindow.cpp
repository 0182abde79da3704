#include "CopiesWindow.h"

#include "CopyOptions.h"
#include "Export.h"
#include "OutputFile.h"
#include "Media.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCryptographicHash>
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
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QListView>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

// The window's picture is built into the program, so it needs no icon theme to be found.
static void LoadResources()
{
    Q_INIT_RESOURCE(copies);
}

namespace copies {

namespace {

// Steps of the whole job's bar: fine enough to move on every few frames of a long video.
constexpr int kJobSteps = 1000;
const QString kTitle = QStringLiteral("Velmora: copias enmascaradas");

}  // namespace

CopiesWindow::CopiesWindow(QWidget* parent) : QWidget(parent), worker_(new CopyWorker)
{
    qRegisterMetaType<copies::CopyOrder>();
    setWindowTitle(kTitle);
    setWindowIcon(Icon());
    setAcceptDrops(true);
    MakeButtons();
    MakeOptions();
    MakeList();
    Lay();
    add_->setFocus();
    ConnectWorker();

    // The time left runs down between frames, which can be seconds apart on a large video.
    ticker_.setInterval(250);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        model_.Tick();
        ShowTotalLeft();
        Refresh();
    });
    measures_.setMaxThreadCount(1);
    OrderTabs();
    Refresh();
}

void CopiesWindow::MakeButtons()
{
    intro_ = new QLabel(QStringLiteral(
        "Cada copia lleva una barra negra sobre los ojos de cada cara que encuentra el detector. "
        "Nunca se reemplaza un archivo ni se deja una copia a medias."), this);
    intro_->setWordWrap(true);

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
    folderLabel_ = new QLabel(QStringLiteral("&Guardar las copias:"), this);
    folderLabel_->setBuddy(folder_);
}

void CopiesWindow::MakeOptions()
{
    // The command's options, with its defaults; folded away, as most users need none of them.
    more_ = new QToolButton(this);
    more_->setText(QStringLiteral("&Opciones"));
    more_->setCheckable(true);
    more_->setArrowType(Qt::RightArrow);
    more_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more_->setAutoRaise(true);
    more_->setFocusPolicy(Qt::StrongFocus);
    options_ = new QWidget(this);
    // What to cover of each face: the eyes (as the command by default) or the whole face.
    auto* coverRow = new QWidget(options_);
    auto* coverLayout = new QHBoxLayout(coverRow);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    coverLayout->addWidget(new QLabel(QStringLiteral("Tapar:"), coverRow));
    eyes_ = new QRadioButton(QStringLiteral("los &ojos"), coverRow);
    wholeFace_ = new QRadioButton(QString::fromUtf8(exporter::Option("cubrir").window), coverRow);
    eyes_->setChecked(true);
    coverLayout->addWidget(eyes_);
    coverLayout->addWidget(wholeFace_);
    coverLayout->addStretch();
    auto* optionsLayout = new QVBoxLayout(options_);
    optionsLayout->setContentsMargins(16, 0, 0, 0);
    optionsLayout->addWidget(coverRow);
    // A box for each option the command declares one for (see CopyOptions), in its order.
    for (const exporter::CopyOption& option : exporter::CopyOptionList()) {
        if (!exporter::IsWindowBox(option))
            continue;
        auto* box = new QCheckBox(QString::fromUtf8(option.window), options_);
        box->setChecked(option.windowOff != nullptr);
        boxes_.emplace_back(&option, box);
        optionsLayout->addWidget(box);
    }
    // Two ways of finding faces: one at most.
    QCheckBox* fast = OptionBox("rapido");
    QCheckBox* likeSalida = OptionBox("como-salida");
    connect(fast, &QCheckBox::toggled, this, [likeSalida](bool on) {
        if (on)
            likeSalida->setChecked(false);
    });
    connect(likeSalida, &QCheckBox::toggled, this, [fast](bool on) {
        if (on)
            fast->setChecked(false);
    });
    options_->setVisible(false);
    connect(more_, &QToolButton::toggled, this, [this](bool open) {
        more_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        options_->setVisible(open);
    });
}

void CopiesWindow::MakeList()
{
    // The list of copies: a model shown by a view, each row drawn by the delegate, all of one
    // height, so that hundreds of files cost no widget each and nothing moves under the pointer.
    delegate_ = new CopyDelegate(this);
    list_ = new QListView(this);
    list_->setModel(&model_);
    list_->setItemDelegate(delegate_);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows fit the window's width; a long name is cut, never scrolled to.
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setMouseTracking(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->installEventFilter(this);
    connect(delegate_, &CopyDelegate::Pressed, this, &CopiesWindow::Act);
    // The list says what to do while it is empty.
    empty_ = new QLabel(QStringLiteral("Pulse «Añadir vídeos…» o arrastre vídeos hasta aquí."), list_->viewport());
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setEnabled(false);
    auto* emptyLayout = new QVBoxLayout(list_->viewport());
    emptyLayout->addWidget(empty_);

    summary_ = new QLabel(this);
    summary_->setWordWrap(true);
    overall_ = new QLabel(this);
    overallBar_ = new QProgressBar(this);
    overallBar_->setRange(0, kJobSteps);
    overallBar_->setTextVisible(false);
    overallBar_->setMaximumWidth(160);
    overall_->setVisible(false);
    overallBar_->setVisible(false);
    totalLeft_ = new QLabel(this);
    totalLeft_->setVisible(false);
}

void CopiesWindow::Lay()
{
    auto* top = new QHBoxLayout;
    top->addWidget(add_);
    top->addStretch(1);
    top->addWidget(folderLabel_);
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
    layout->addWidget(intro_);
    layout->addLayout(top);
    layout->addWidget(more_, 0, Qt::AlignLeft);
    layout->addWidget(options_);
    layout->addWidget(list_, 1);
    layout->addLayout(job);
    layout->addLayout(bottom);
    resize(680, 520);
}

void CopiesWindow::ConnectWorker()
{
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &CopiesWindow::StartCopy, worker_, &CopyWorker::Copy);
    connect(worker_, &CopyWorker::Progress, this, [this](int id, qint64 done, qint64 expected) {
        if (const int row = RowOf(id); row >= 0)
            model_.Advance(row, done, expected);
        Refresh();
    });
    const auto finish = [this](int id, auto&& show) {
        if (const int row = RowOf(id); row >= 0) {
            show(row);
            running_ = -1;
        }
        StartNext();
    };
    connect(worker_, &CopyWorker::Copied, this,
            [this, finish](int id, const QByteArray& output, qint64 frames, const QString& note, const QImage& preview) {
                const QImage small =
                    preview.isNull() ? preview : preview.scaledToHeight(CopyDelegate::PreviewHeight(), Qt::SmoothTransformation);
                finish(id, [&](int row) { model_.Copied(row, output, frames, note, small); });
            });
    connect(worker_, &CopyWorker::Failed, this, [this, finish](int id, const QString& reason, bool notVideo) {
        finish(id, [&](int row) {
            model_.Failed(row, reason, notVideo ? CopiesModel::Refusal::NotAVideo : CopiesModel::Refusal::None);
        });
    });
    connect(worker_, &CopyWorker::Stopped, this, [this, finish](int id) { finish(id, [&](int row) { model_.Stopped(row); }); });
    thread_.start();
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
        if (const int same = model_.Find(name); same >= 0 && !name.isEmpty()) {
            if (model_.At(same).CanRetry())
                model_.Retry(same);
            else
                model_.Remark(same, QStringLiteral("Ya está en la lista"));
            continue;
        }
        const int row = model_.Add(name);
        // What can be told now is told now, not when the file's turn comes.
        try {
            exporter::CheckInput(name.toStdString());
        } catch (const exporter::NotAVideoError& e) {
            model_.Failed(row, QString::fromStdString(e.what()), CopiesModel::Refusal::NotAVideo);
        } catch (const exporter::ExportError& e) {
            model_.Failed(row, QString::fromStdString(e.what()));
        }
        if (model_.At(row).state == CopiesModel::State::Waiting)
            Measure(row);
    }
    model_.Relist();
    StartNext();
}

void CopiesWindow::Measure(int row)
{
    // Opening a video takes a moment (a network folder, a long file's index): hundreds of files
    // added at once must not hold the window.
    measures_.start([this, input = model_.At(row).input] {
        qint64 frames = 0;
        int width = 0, height = 0;
        try {
            const exporter::VideoSize size = exporter::MeasureVideo(input.toStdString());
            frames = size.frames;
            width = size.width;
            height = size.height;
        } catch (const std::exception&) {
            // Its copy says why, as soon as it is tried.
        }
        // The window waits for its measures as it goes, so it is still there to take this.
        QMetaObject::invokeMethod(
            this,
            [this, input, frames, width, height] {
                if (const int at = model_.Find(input); at >= 0)
                    model_.SetSize(at, frames, width, height);
                ShowTotalLeft();
            },
            Qt::QueuedConnection);
    });
}

bool CopiesWindow::Busy() const
{
    if (running_ >= 0)
        return true;
    for (int row = 0; row < model_.Count(); ++row) {
        if (model_.At(row).state == CopiesModel::State::Waiting)
            return true;
    }
    return false;
}

int CopiesWindow::RowOf(int id) const
{
    // One copy runs at a time; a word about an order before it is of nothing any longer.
    return id == runningOrder_ ? running_ : -1;
}

QRect CopiesWindow::PartRect(int row, CopyDelegate::Part part) const
{
    const QModelIndex index = model_.index(row);
    return delegate_->PartRect(list_->visualRect(index), part, index, list_->fontMetrics());
}

QCheckBox* CopiesWindow::OptionBox(const char* name) const
{
    for (const auto& [option, box] : boxes_) {
        if (std::strcmp(option->name, name) == 0)
            return box;
    }
    return nullptr;
}

exporter::ExportOptions CopiesWindow::ChosenOptions() const
{
    // The window's choices as the command's options make them.
    exporter::ExportOptions made;
    exporter::Apply("cubrir", wholeFace_->isChecked() ? "cara" : "ojos", made);
    for (const auto& [option, box] : boxes_) {
        if (box->isChecked() != (option->windowOff != nullptr))
            exporter::Apply(option->name, option->windowOff ? option->windowOff : "", made);
    }
    return made;
}

QByteArray CopiesWindow::OutputFor(const QByteArray& input, bool lossless) const
{
    namespace fs = std::filesystem;
    const std::string name = exporter::DefaultOutputName(
        input.toStdString(), QFile::encodeName(folder_->currentData().toString()).toStdString(), lossless);
    // An existing file is never replaced: the copy takes the next free name, as a file manager
    // does. This is the name the copy is planned for; the export settles it once the copy is
    // complete, taking the next free one then if another program took this one meanwhile.
    const auto taken = [this](const fs::path& path) {
        std::error_code error;
        if (fs::exists(fs::symlink_status(path, error)))
            return true;
        for (int row = 0; row < model_.Count(); ++row) {
            const QByteArray& output = model_.At(row).output;
            if (!output.isEmpty() && fs::path(output.toStdString()) == path)
                return true;
        }
        return false;
    };
    return QByteArray::fromStdString(exporter::UnusedName(name, taken));
}

void CopiesWindow::StartNext()
{
    for (int row = 0; running_ < 0 && row < model_.Count(); ++row) {
        if (model_.At(row).state != CopiesModel::State::Waiting)
            continue;
        running_ = row;
        CopyOrder order;
        const QByteArray& reviewed = model_.At(row).reviewed;
        if (reviewed.isEmpty()) {
            order.input = model_.At(row).input;
            order.options = ChosenOptions();
            order.output = OutputFor(order.input, order.options.lossless);
            order.faces = FacesFileFor(order.input);
        } else {
            // Made again from its faces as reviewed, as it was made (its name, its kind of file,
            // its covers), whatever the options are now.
            order = made_.at(model_.At(row).input);
            order.reviewed = reviewed;
        }
        made_[order.input] = order;
        // Every order has an id of its own, a copy tried again too, so that a stop meant for one
        // never reaches another.
        order.id = runningOrder_ = ++orders_;
        // The row being copied stays in view, however long the list, while the user follows it:
        // a user who scrolled away from the last row copied stays where they went (a list that
        // jumped at every start put another row's button under a click on its way).
        const QModelIndex last = model_.index(lastRunning_);
        const bool following = lastRunning_ < 0 || !last.isValid() ||
                               list_->viewport()->rect().intersects(list_->visualRect(last));
        lastRunning_ = row;
        model_.Start(row, order.output, order.faces);
        emit StartCopy(order);
        if (following)
            list_->scrollTo(model_.index(row));
    }
    Refresh();
}

void CopiesWindow::Stop(int row)
{
    if (row == running_)
        worker_->Stop(runningOrder_);  // the row says so when the worker has cleaned up
    else if (model_.At(row).state == CopiesModel::State::Waiting)
        model_.Stopped(row);
    Refresh();
}

void CopiesWindow::Act(int row, CopiesModel::Action action)
{
    if (row < 0 || row >= model_.Count() || !model_.At(row).Offers(action))
        return;
    switch (action) {
    case CopiesModel::Action::Stop:
        Stop(row);
        break;
    case CopiesModel::Action::Open:
        OpenFolder(row);
        break;
    case CopiesModel::Action::Retry:
        model_.Retry(row);
        StartNext();
        break;
    case CopiesModel::Action::Review:
        Review(row);
        break;
    }
}

void CopiesWindow::StopAll()
{
    for (int row = 0; row < model_.Count(); ++row)
        Stop(row);
}

void CopiesWindow::RetryAll()
{
    for (int row = 0; row < model_.Count(); ++row) {
        if (model_.At(row).CanRetry())
            model_.Retry(row);
    }
    StartNext();
}

QString CopiesWindow::TotalLeft() const
{
    return totalLeft_->isVisible() ? totalLeft_->text() : QString();
}

void CopiesWindow::ShowTotalLeft()
{
    const std::optional<double> total = model_.QueueLeft();
    if (total)
        totalLeft_->setText(QStringLiteral("· quedan %1 en total").arg(ClockText(*total)));
    totalLeft_->setVisible(total.has_value());
}

QByteArray CopiesWindow::FacesFileFor(const QByteArray& input)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/caras");
    if (folder.startsWith('/') && QDir().mkpath(folder)) {
        const QByteArray name = QCryptographicHash::hash(input, QCryptographicHash::Sha1).toHex();
        return QFile::encodeName(folder) + "/" + name + ".csv";
    }
    return {};
}

ReviewWindow* CopiesWindow::ReviewOf(int row) const
{
    if (row < 0 || row >= model_.Count())
        return nullptr;
    const auto open = reviews_.find(model_.At(row).input);
    return open == reviews_.end() ? nullptr : open->second.data();
}

void CopiesWindow::Review(int row)
{
    if (ReviewWindow* open = ReviewOf(row)) {
        open->raise();
        open->activateWindow();
        return;
    }
    const CopiesModel::Copy& copy = model_.At(row);
    auto* review = new ReviewWindow(copy.input, QFile::decodeName(copy.faces),
                                    made_.at(copy.input).options.cover == faces::Cover::Face, this);
    if (!review->Problem().isEmpty()) {
        model_.Remark(row, QStringLiteral("No se puede revisar: ") + review->Problem());
        delete review;
        return;
    }
    reviews_[copy.input] = review;
    const QByteArray input = copy.input;
    connect(review, &ReviewWindow::SaveAsked, this, [this, input](const QString& file) {
        const int at = model_.Find(input);
        if (at < 0 || model_.At(at).state != CopiesModel::State::Copied)
            return;
        model_.Resave(at, QFile::encodeName(file));
        StartNext();
    });
    review->resize(1000, 600);
    review->show();
}

void CopiesWindow::OpenFolder(int row)
{
    const QString copy = QFile::decodeName(model_.At(row).output);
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
    empty_->setVisible(model_.Count() == 0);
    stopAll_->setEnabled(Busy());
    bool retry = false;
    for (int row = 0; row < model_.Count() && !retry; ++row)
        retry = model_.At(row).CanRetry();
    retryAll_->setEnabled(retry);
    ShowTotalLeft();
    // While a copy runs, and while a word about a row waits to go.
    bool remarks = false;
    for (int row = 0; row < model_.Count() && !remarks; ++row)
        remarks = !model_.At(row).remark.isEmpty();
    if (running_ < 0 && !remarks)
        ticker_.stop();
    else if (!ticker_.isActive())  // started again at every frame, it would never fire
        ticker_.start();

    const bool busy = Busy();
    overall_->setVisible(busy);
    overallBar_->setVisible(busy);
    if (busy) {
        ShowJob();
        return;
    }
    setWindowTitle(kTitle);
    // Copies that ended while the close question was open leave nothing to ask about.
    if (question_)
        question_->done(QDialog::Rejected);
    ShowSummary();
}

void CopiesWindow::ShowJob()
{
    // The whole job, as a file manager's copy window shows it: which video of how many, and
    // how much of all of them is done, in the bar and in the title a taskbar shows.
    // Of the videos that are or will be copied: a stopped, failed or refused one is no part
    // of the job, neither done nor to do.
    int total = 0, finished = 0;
    double done = 0;
    for (int row = 0; row < model_.Count(); ++row) {
        const CopiesModel::Copy& copy = model_.At(row);
        if (copy.state == CopiesModel::State::Failed || copy.state == CopiesModel::State::Stopped)
            continue;
        ++total;
        finished += copy.state == CopiesModel::State::Copied;
        done += copy.Done();
    }
    overall_->setText(QStringLiteral("%1 de %2").arg(std::min(total, finished + 1)).arg(total) +
                      (total == 1 ? QStringLiteral(" vídeo") : QStringLiteral(" vídeos")));
    const int percent = static_cast<int>(100 * done / std::max(1, total));
    overallBar_->setValue(static_cast<int>(kJobSteps * done / std::max(1, total)));
    setWindowTitle(QStringLiteral("%1 % — ").arg(percent) + kTitle);
    summary_->clear();
}

void CopiesWindow::ShowSummary()
{
    if (model_.Count() == 0) {
        summary_->clear();
        return;
    }
    int copied = 0, failed = 0, notVideos = 0, notHere = 0, stopped = 0;
    for (int row = 0; row < model_.Count(); ++row) {
        const CopiesModel::Copy& copy = model_.At(row);
        const bool refused = copy.state == CopiesModel::State::Failed;
        copied += copy.state == CopiesModel::State::Copied;
        failed += refused && copy.refusal == CopiesModel::Refusal::None;
        notVideos += refused && copy.refusal == CopiesModel::Refusal::NotAVideo;
        notHere += refused && copy.refusal == CopiesModel::Refusal::NotHere;
        stopped += copy.state == CopiesModel::State::Stopped;
    }
    QStringList parts;
    if (copied || (!failed && !stopped && !notVideos && !notHere))
        parts << Counted(copied, "copia guardada", "copias guardadas");
    if (failed)
        parts << Counted(failed, "vídeo sin copiar", "vídeos sin copiar");
    if (notVideos)
        parts << Counted(notVideos, "no es un vídeo", "no son vídeos");
    if (notHere)
        parts << Counted(notHere, "no es un archivo de este equipo", "no son archivos de este equipo");
    if (stopped)
        parts << Counted(stopped, "copia parada", "copias paradas");
    summary_->setText(QStringLiteral("Terminado: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

void CopiesWindow::OrderTabs()
{
    // Top to bottom, as the eye reads the window: what to add, where to, how; the list; the end.
    std::vector<QWidget*> chain = {add_, folder_, more_, eyes_, wholeFace_};
    for (const auto& [option, box] : boxes_)
        chain.push_back(box);
    chain.insert(chain.end(), {list_, retryAll_, stopAll_, close_});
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
    // The list's row with the keyboard: Return and Space press its button (what replaces "Parar"
    // once its copy ends: the keyboard stays on its row, never on the next row's "Parar"); Delete
    // stops its copy; R opens its review.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const int row = list_->currentIndex().row();
        if (row < 0 || key->modifiers() != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Delete) {
            Act(row, CopiesModel::Action::Stop);
            return true;
        }
        if (key->key() == Qt::Key_R && model_.At(row).Offers(CopiesModel::Action::Review)) {
            Act(row, CopiesModel::Action::Review);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space) {
            if (const std::optional<CopiesModel::Action> action = MainAction(model_.At(row)))
                Act(row, *action);
            return true;
        }
        return false;
    }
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
    // A review with changes asks first; one the user keeps open keeps the window open.
    for (const auto& [input, review] : reviews_) {
        if (review && !review->close()) {
            event->ignore();
            return;
        }
    }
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
            const int row = model_.Add(url.toDisplayString().toUtf8());
            model_.Failed(row, QStringLiteral("es una dirección web, no un archivo de este equipo; descárguelo primero"),
                          CopiesModel::Refusal::NotHere);
        }
    }
    event->acceptProposedAction();
    AddFiles(files);
}

}  // namespace copies
