#include "CopiesWindow.h"

#include "Export.h"
#include "OutputFile.h"
#include "Progress.h"

#include <QCheckBox>
#include <QRadioButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

namespace copies {

namespace {

// Steps of a row's bar: fine enough to move on every few frames of a long video.
constexpr int kSteps = 1000;

QString Shown(const QByteArray& name)
{
    return QString::fromStdString(exporter::Printable(name.toStdString()));
}

// "1 copia guardada", "2 copias guardadas".
QString Count(int n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

QString TimeLeft(double seconds)
{
    const qint64 s = static_cast<qint64>(seconds + 0.5);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

CopyRow::CopyRow(const QByteArray& input, QWidget* parent) : QFrame(parent), input_(input)
{
    setFrameShape(QFrame::StyledPanel);
    name_ = new QLabel(Shown(QByteArray::fromStdString(std::filesystem::path(input.toStdString()).filename().string())), this);
    name_->setToolTip(Shown(input));
    QFont bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, kSteps);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    status_ = new QLabel(this);
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button_ = new QPushButton(QStringLiteral("Parar"), this);
    button_->setToolTip(QStringLiteral("Para esta copia; no se guarda nada de ella"));
    connect(button_, &QPushButton::clicked, this, [this] {
        if (state_ == State::Copied)
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(QFile::decodeName(output_)).absolutePath()));
        else
            emit StopAsked(this);
    });

    auto* layout = new QGridLayout(this);
    layout->addWidget(name_, 0, 0);
    layout->addWidget(button_, 0, 1, 2, 1, Qt::AlignVCenter);
    layout->addWidget(bar_, 1, 0);
    layout->addWidget(status_, 2, 0, 1, 2);
    layout->setColumnStretch(0, 1);
    Show(State::Waiting, QStringLiteral("En espera"));
}

QString CopyRow::Status() const
{
    return status_->text();
}

void CopyRow::Show(State state, const QString& status)
{
    state_ = state;
    status_->setText(status);
    if (Finished()) {
        // A bar of nothing done says nothing; a copy made keeps its full bar.
        bar_->setVisible(state == State::Copied);
        button_->setText(QStringLiteral("Abrir carpeta"));
        button_->setToolTip(QStringLiteral("Abre la carpeta de la copia"));
        button_->setVisible(state == State::Copied);
    }
}

void CopyRow::Start(const QByteArray& output)
{
    output_ = output;
    clock_.start();
    bar_->setRange(0, 0);  // busy until the first frames say how far it goes
    Show(State::Copying, QStringLiteral("Empezando la copia %1…").arg(Shown(output)));
}

void CopyRow::Advance(qint64 done, qint64 expected)
{
    done_ = done;
    expected_ = expected;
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
        status_->setText(QStringLiteral("%1 fotogramas").arg(done_));
        return;
    }
    const double elapsed = clock_.elapsed() / 1000.0;
    const double left = std::max(0.0, elapsed / done_ * (expected_ - done_));
    status_->setText(QStringLiteral("%1 de %2 fotogramas · quedan %3").arg(done_).arg(expected_).arg(TimeLeft(left)));
}

void CopyRow::Copied(qint64 frames, const QString& note)
{
    bar_->setRange(0, kSteps);
    bar_->setValue(kSteps);
    QString text = QStringLiteral("Copia guardada: %1 (%2 fotogramas)").arg(Shown(output_)).arg(frames);
    if (!note.isEmpty())
        text += QStringLiteral("; ") + note;
    Show(State::Copied, text);
}

void CopyRow::Failed(const QString& reason)
{
    Show(State::Failed, QStringLiteral("No se ha copiado: ") + reason);
}

void CopyRow::Stopped()
{
    Show(State::Stopped, QStringLiteral("Parada; no se ha guardado nada"));
}

CopiesWindow::CopiesWindow(QWidget* parent) : QWidget(parent), worker_(new CopyWorker)
{
    qRegisterMetaType<copies::CopyOrder>();
    setWindowTitle(QStringLiteral("Velmora: copias enmascaradas"));
    setAcceptDrops(true);

    auto* intro = new QLabel(QStringLiteral(
        "Cada copia lleva una barra negra sobre los ojos de cada cara que encuentra el detector. "
        "Nunca se reemplaza un archivo ni se deja una copia a medias."), this);
    intro->setWordWrap(true);

    add_ = new QPushButton(QStringLiteral("&Añadir vídeos…"), this);
    stopAll_ = new QPushButton(QStringLiteral("&Parar todo"), this);
    stopAll_->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("&Cerrar"), this);
    connect(add_, &QPushButton::clicked, this, &CopiesWindow::ChooseFiles);
    connect(stopAll_, &QPushButton::clicked, this, &CopiesWindow::StopAll);
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    folder_ = new QComboBox(this);
    folder_->addItem(QStringLiteral("Junto a cada vídeo"), QString());
    folder_->addItem(QStringLiteral("Otra carpeta…"));
    connect(folder_, QOverload<int>::of(&QComboBox::activated), this, &CopiesWindow::ChooseFolder);
    auto* folderLabel = new QLabel(QStringLiteral("&Guardar las copias:"), this);
    folderLabel->setBuddy(folder_);

    // The command's options, with its defaults; folded away, as most users need none of them.
    auto* more = new QToolButton(this);
    more->setText(QStringLiteral("&Opciones"));
    more->setCheckable(true);
    more->setArrowType(Qt::RightArrow);
    more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    more->setAutoRaise(true);
    auto* options = new QWidget(this);
    hold_ = new QCheckBox(QStringLiteral("Mantener la barra cuando el detector pierde una cara un momento (0,2 s)"), options);
    hold_->setChecked(true);
    metadata_ = new QCheckBox(QStringLiteral("Conservar los metadatos del original (lugar, fechas, nombres, aparato)"), options);
    lossless_ = new QCheckBox(QStringLiteral("Vídeo sin pérdida (FFV1, en un archivo .mkv)"), options);
    // What to cover of each face: the eyes (as the command by default) or the whole face.
    auto* coverRow = new QWidget(options);
    auto* coverLayout = new QHBoxLayout(coverRow);
    coverLayout->setContentsMargins(0, 0, 0, 0);
    coverLayout->addWidget(new QLabel(QStringLiteral("Tapar:"), coverRow));
    eyes_ = new QRadioButton(QStringLiteral("los &ojos"), coverRow);
    wholeFace_ = new QRadioButton(QStringLiteral("la &cara entera"), coverRow);
    eyes_->setChecked(true);
    coverLayout->addWidget(eyes_);
    coverLayout->addWidget(wholeFace_);
    coverLayout->addStretch();
    fast_ = new QCheckBox(QStringLiteral("&Rápido: solo el modelo de caras (varias veces más rápido; las barras de "
                                         "«Salida» ya no están píxel a píxel)"),
                          options);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setContentsMargins(16, 0, 0, 0);
    optionsLayout->addWidget(coverRow);
    for (QCheckBox* box : {fast_, hold_, metadata_, lossless_})
        optionsLayout->addWidget(box);
    options->setVisible(false);
    connect(more, &QToolButton::toggled, this, [more, options](bool open) {
        more->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        options->setVisible(open);
    });

    auto* listHost = new QWidget;
    list_ = new QVBoxLayout(listHost);
    empty_ = new QLabel(QStringLiteral("Pulse «Añadir vídeos…» o arrastre vídeos hasta aquí."), listHost);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setEnabled(false);
    list_->addWidget(empty_);
    list_->addStretch(1);
    auto* scroll = new QScrollArea(this);
    scroll->setWidget(listHost);
    scroll->setWidgetResizable(true);

    summary_ = new QLabel(this);
    summary_->setWordWrap(true);

    auto* top = new QHBoxLayout;
    top->addWidget(add_);
    top->addStretch(1);
    top->addWidget(folderLabel);
    top->addWidget(folder_);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(summary_, 1);
    bottom->addWidget(stopAll_);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(top);
    layout->addWidget(more, 0, Qt::AlignLeft);
    layout->addWidget(options);
    layout->addWidget(scroll, 1);
    layout->addLayout(bottom);
    resize(680, 520);

    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(this, &CopiesWindow::StartCopy, worker_, &CopyWorker::Copy);
    connect(worker_, &CopyWorker::Progress, this, [this](int id, qint64 done, qint64 expected) {
        if (CopyRow* row = RowOf(id); row && row->GetState() == CopyRow::State::Copying)
            row->Advance(done, expected);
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
            [finish](int id, qint64 frames, const QString& note) {
                finish(id, [&](CopyRow* row) { row->Copied(frames, note); });
            });
    connect(worker_, &CopyWorker::Failed, this,
            [finish](int id, const QString& reason) { finish(id, [&](CopyRow* row) { row->Failed(reason); }); });
    connect(worker_, &CopyWorker::Stopped, this,
            [finish](int id) { finish(id, [](CopyRow* row) { row->Stopped(); }); });
    thread_.start();

    // The time left runs down between frames, which can be seconds apart on a large video.
    ticker_.setInterval(250);
    connect(&ticker_, &QTimer::timeout, this, [this] {
        if (running_)
            running_->Tick();
    });
    Refresh();
}

CopiesWindow::~CopiesWindow()
{
    // Whatever ends the program, a copy in progress ends with it and leaves nothing.
    worker_->StopCurrent();
    thread_.quit();
    thread_.wait();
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
    for (const QByteArray& file : files) {
        // A name that cannot be made absolute (an empty one) stays as it is: its row says why.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(file.toStdString(), error);
        auto* row = new CopyRow(error ? file : QByteArray::fromStdString(absolute.lexically_normal().string()), this);
        connect(row, &CopyRow::StopAsked, this, &CopiesWindow::Stop);
        list_->insertWidget(list_->count() - 1, row);
        rows_.push_back(row);
    }
    StartNext();
}

bool CopiesWindow::Busy() const
{
    return running_ != nullptr ||
           std::any_of(rows_.begin(), rows_.end(), [](CopyRow* row) { return row->GetState() == CopyRow::State::Waiting; });
}

CopyRow* CopiesWindow::RowOf(int id) const
{
    return id >= 0 && id < static_cast<int>(rows_.size()) ? rows_[id] : nullptr;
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
    // An existing file is never replaced: the copy takes the next free name, as a file manager does.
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
            order.id = static_cast<int>(i);
            order.input = running_->Input();
            order.output = OutputFor(order.input);
            order.hold = hold_->isChecked() ? -1 : 0;
            order.keepMetadata = metadata_->isChecked();
            order.lossless = lossless_->isChecked();
            order.wholeFace = wholeFace_->isChecked();
            order.fast = fast_->isChecked();
            running_->Start(order.output);
            emit StartCopy(order);
            break;
        }
    }
    Refresh();
}

void CopiesWindow::Stop(CopyRow* row)
{
    if (row == running_)
        worker_->StopCurrent();  // the row says so when the worker has cleaned up
    else if (row->GetState() == CopyRow::State::Waiting)
        row->Stopped();
    Refresh();
}

void CopiesWindow::StopAll()
{
    for (CopyRow* row : rows_)
        Stop(row);
}

QString CopiesWindow::Summary() const
{
    return summary_->text();
}

void CopiesWindow::Refresh()
{
    empty_->setVisible(rows_.empty());
    stopAll_->setEnabled(Busy());
    if (running_)
        ticker_.start();
    else
        ticker_.stop();
    if (Busy() || rows_.empty()) {
        summary_->clear();
        return;
    }
    int copied = 0, failed = 0, stopped = 0;
    for (CopyRow* row : rows_) {
        copied += row->GetState() == CopyRow::State::Copied;
        failed += row->GetState() == CopyRow::State::Failed;
        stopped += row->GetState() == CopyRow::State::Stopped;
    }
    QStringList parts;
    if (copied || (!failed && !stopped))
        parts << Count(copied, "copia guardada", "copias guardadas");
    if (failed)
        parts << Count(failed, "vídeo sin copiar", "vídeos sin copiar");
    if (stopped)
        parts << Count(stopped, "copia parada", "copias paradas");
    summary_->setText(QStringLiteral("Terminado: ") + parts.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

void CopiesWindow::SetOutputFolder(const QString& folder)
{
    if (folder.isEmpty()) {
        folder_->setCurrentIndex(0);
        return;
    }
    const int found = folder_->findData(folder);
    if (found > 0) {
        folder_->setCurrentIndex(found);
        return;
    }
    folder_->insertItem(1, QDir::toNativeSeparators(folder), folder);
    folder_->setCurrentIndex(1);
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

void CopiesWindow::closeEvent(QCloseEvent* event)
{
    if (Busy()) {
        QMessageBox ask(QMessageBox::Question, windowTitle(),
                        QStringLiteral("Hay copias sin terminar. Si cierra la ventana, se paran y no se guarda "
                                       "nada de ellas; las copias ya guardadas se quedan."),
                        QMessageBox::NoButton, this);
        QPushButton* stop = ask.addButton(QStringLiteral("Parar y cerrar"), QMessageBox::AcceptRole);
        QPushButton* keep = ask.addButton(QStringLiteral("Seguir copiando"), QMessageBox::RejectRole);
        ask.setDefaultButton(stop);
        ask.setEscapeButton(keep);
        ask.exec();
        if (ask.clickedButton() != stop) {
            event->ignore();
            return;
        }
        StopAll();
    }
    event->accept();
}

void CopiesWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
        event->acceptProposedAction();
}

void CopiesWindow::dropEvent(QDropEvent* event)
{
    QList<QByteArray> files;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile())
            files << QFile::encodeName(url.toLocalFile());
    }
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    AddFiles(files);
}

}  // namespace copies
