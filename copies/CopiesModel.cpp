/*
 * Keeps one row per video and turns what the window reports about its copy into the state and
 * Spanish text the view draws. A row enters through Add as waiting, goes to copying through Start,
 * takes frame counts through Advance, and ends in Copied, Failed or Stopped; Retry and Resave send
 * it back to waiting. State changes pass through Show, which also tells the view. Times come from
 * one clock, Now, which a test can replace for the whole program.
 */
#include "CopiesModel.h"

#include "Words.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>

#include <algorithm>
#include <filesystem>
#include <map>

namespace copies {

namespace {

// How long a word about a row stays.
constexpr qint64 kRemarkMs = 4000;

QString Shown(const QByteArray& name)
{
    return QString::fromStdString(exporter::Printable(name.toStdString()));
}

// Starts at its first call, so only differences between two readings mean anything.
qint64 SteadyMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// Held inside a function so that it is built on first use; while empty, Now falls back to
// SteadyMs.
std::function<qint64()>& TestClock()
{
    static std::function<qint64()> clock;
    return clock;
}

// The name a row shows: the file's, with its folder where another row has a file of that name
// (cut in the middle, both stay in sight); a web address whole.
QString ShownName(const QByteArray& input, bool withFolder)
{
    const std::filesystem::path path(input.toStdString());
    QString name = Shown(QByteArray::fromStdString(path.filename().string()));
    // A path ending in "/" has no file name and is shown whole, as a web address is, whatever
    // withFolder says.
    if (name.isEmpty() || input.contains("://"))
        return Shown(input);
    if (withFolder)
        name += QStringLiteral(" — ") + Shown(QByteArray::fromStdString(path.parent_path().string()));
    return name;
}

}  // namespace

QString Counted(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

QString ClockText(double seconds)
{
    return QString::fromStdString(exporter::Clock(seconds));
}

QString Breakable(const QString& text)
{
    // A zero-width space is a place to break a line, and shows as nothing. A part longer than a line
    // could hold (a name of 250 bytes) is cut in its middle, between whole characters: the whole
    // text is in the tooltip.
    constexpr int kLongest = 60;
    QStringList parts = text.split(QLatin1Char('/'));
    for (QString& part : parts) {
        if (part.size() <= kLongest)
            continue;
        // For a part of 100 units, head is 30 and tail is 70: the first 30 and last 30 stay around
        // the ellipsis. A cut that would split a surrogate pair drops that whole character, moving
        // head to 29 or tail to 71.
        int head = kLongest / 2, tail = part.size() - kLongest / 2;
        if (part.at(head - 1).isHighSurrogate())
            --head;
        if (part.at(tail).isLowSurrogate())
            ++tail;
        part = part.left(head) + QChar(0x2026) + part.mid(tail);
    }
    return parts.join(QStringLiteral("/\u200B"));
}

// The window asks this again before acting, so a key or click that comes after the row has changed
// state does nothing.
bool CopiesModel::Copy::Offers(Action action) const
{
    switch (action) {
    case Action::Stop:
        return !Finished();
    case Action::Open:
        return state == State::Copied;
    case Action::Retry:
        return CanRetry();
    case Action::Review:
        return state == State::Copied && !faces.isEmpty();
    }
    return false;
}

// Stopped and failed rows count as 1 too, so a sum over rows must leave them out first, as the
// window's job bar does.
double CopiesModel::Copy::Done() const
{
    if (Finished())
        return 1;
    if (state != State::Copying || expected <= 0)
        return 0;
    // Frames may run past the expected count: 105 of 100 still gives 1.
    return std::min(1.0, static_cast<double>(done) / expected);
}

CopiesModel::CopiesModel(QObject* parent) : QAbstractListModel(parent) {}

int CopiesModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: only the invisible root has children.
    return parent.isValid() ? 0 : Count();
}

QVariant CopiesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const Copy& copy = At(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return copy.name;
    case Qt::ToolTipRole:
        return Shown(copy.input);
    case StatusRole:
        return copy.status;
    case DoneRole:
        // Busy until the first frames say how far the copy goes.
        return copy.state == State::Copying && copy.expected <= 0 ? -1.0 : copy.Done();
    default:
        return {};
    }
}

// Compares the bytes exactly and gives the first match, so callers must pass the path in the same
// form they gave to Add.
int CopiesModel::Find(const QByteArray& input) const
{
    const auto found = std::find_if(copies_.begin(), copies_.end(), [&](const Copy& copy) { return copy.input == input; });
    return found == copies_.end() ? -1 : static_cast<int>(found - copies_.begin());
}

int CopiesModel::Add(const QByteArray& input)
{
    const int row = Count();
    // Qt needs this before the vector grows and endInsertRows after it, or views lose step with
    // the rows.
    beginInsertRows(QModelIndex(), row, row);
    Copy copy;
    copy.input = input;
    copy.name = ShownName(input, false);
    copy.status = QStringLiteral("En espera");
    copies_.push_back(std::move(copy));
    endInsertRows();
    return row;
}

// Counts the names first, then renames, since a new row can change how an older one shows: "a.mp4"
// becomes "a.mp4 — /x" once /y/a.mp4 is added. Called once per batch, it spares a recount for each
// file.
void CopiesModel::Relist()
{
    // Two files of one name from two folders show which folder each is in.
    std::map<QString, int> names;
    const auto fileName = [](const Copy& copy) { return QFileInfo(QFile::decodeName(copy.input)).fileName(); };
    for (const Copy& copy : copies_)
        ++names[fileName(copy)];
    for (int row = 0; row < Count(); ++row) {
        Copy& copy = copies_[static_cast<size_t>(row)];
        const QString name = ShownName(copy.input, names[fileName(copy)] > 1);
        if (name != copy.name) {
            copy.name = name;
            Changed(row);
        }
    }
}

void CopiesModel::Changed(int row)
{
    const QModelIndex at = index(row);
    emit dataChanged(at, at);
}

qint64 CopiesModel::Now() const
{
    return TestClock() ? TestClock()() : SteadyMs();
}

void CopiesModel::SetClock(std::function<qint64()> clock)
{
    TestClock() = std::move(clock);
}

// The one place where a row's state changes. A row out of range throws here rather than touching
// other memory.
void CopiesModel::Show(int row, State state, const QString& status)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    copy.state = state;
    copy.status = status;
    Changed(row);
}

void CopiesModel::Start(int row, const QByteArray& output, const QByteArray& faces)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    copy.output = output;
    copy.faces = faces;
    // With done at 0, Tick leaves the starting text alone until the first frames are reported.
    copy.done = copy.expected = 0;
    // A fresh estimate, so that the pace of an earlier try does not count in this one.
    copy.left = TimeLeft();
    Show(row, State::Copying, QStringLiteral("Empezando la copia %1…").arg(Shown(output)));
}

void CopiesModel::Advance(int row, qint64 done, qint64 expected)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    // Progress that arrives after the row has ended must not overwrite its final text.
    if (copy.state != State::Copying)
        return;
    copy.done = done;
    copy.expected = expected;
    copy.left.Add(Now(), done, expected);
    Tick();
}

void CopiesModel::Tick()
{
    const qint64 now = Now();
    for (int row = 0; row < Count(); ++row) {
        Copy& copy = copies_[static_cast<size_t>(row)];
        // A remark set at 10000 ms goes at the first tick at 14000 or later.
        if (!copy.remark.isEmpty() && now >= copy.remarkUntil) {
            copy.remark.clear();
            Changed(row);
        }
        if (copy.state != State::Copying || copy.done == 0)
            continue;
        QString text;
        if (copy.expected <= 0) {
            text = Counted(copy.done, "fotograma", "fotogramas");
        } else {
            text = QStringLiteral("%1 de %2").arg(copy.done).arg(Counted(copy.expected, "fotograma", "fotogramas"));
            if (const std::optional<double> left = copy.left.Seconds(now))
                text += QStringLiteral(" · quedan ") + ClockText(*left);
        }
        // The view is told only when the text differs, as this runs several times a second over
        // the whole list.
        if (text != copy.status) {
            copy.status = text;
            Changed(row);
        }
    }
}

void CopiesModel::Copied(int row, const QByteArray& output, qint64 frames, const QString& note, const QImage& preview)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    copy.output = output;
    copy.preview = preview;
    // The three values go in with one call to arg, so a "%2" inside a file name is not taken for a
    // place to fill.
    QString text = QStringLiteral("Copia guardada%1: %2 (%3)")
                       .arg(copy.reviewed.isEmpty() ? QString() : QStringLiteral(" con las caras revisadas"), Shown(output),
                            Counted(frames, "fotograma", "fotogramas"));
    // Cleared only after the text above has read it; left set, the next start would reuse the old
    // order.
    copy.reviewed.clear();
    if (!note.isEmpty())
        text += QStringLiteral("; ") + note;
    Show(row, State::Copied, text);
}

void CopiesModel::Failed(int row, const QString& reason, Refusal refusal)
{
    copies_.at(static_cast<size_t>(row)).refusal = refusal;
    Show(row, State::Failed, QStringLiteral("No se ha copiado: ") + reason);
}

void CopiesModel::Stopped(int row)
{
    Show(row, State::Stopped, QStringLiteral("Parada; no se ha guardado nada"));
}

// Output stays as it was, and a non-empty reviewed makes the window repeat the earlier order
// instead of planning a new one.
void CopiesModel::Resave(int row, const QByteArray& reviewed)
{
    copies_.at(static_cast<size_t>(row)).reviewed = reviewed;
    Show(row, State::Waiting, QStringLiteral("En espera, para guardar la copia con las caras revisadas"));
}

// Clearing the output also frees its name, which the window otherwise counts as taken when it
// plans the next copy.
void CopiesModel::Retry(int row)
{
    // A copy made again from its faces as reviewed keeps its name; another is planned anew.
    if (copies_.at(static_cast<size_t>(row)).reviewed.isEmpty())
        copies_.at(static_cast<size_t>(row)).output.clear();
    Show(row, State::Waiting, QStringLiteral("En espera"));
}

void CopiesModel::Remark(int row, const QString& text)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    copy.remark = text;
    copy.remarkUntil = Now() + kRemarkMs;
    Changed(row);
}

// Work ends in one of three forms: 0 for no picture, a figure when the length is known, and empty
// when it is not.
void CopiesModel::SetSize(int row, qint64 frames, int width, int height)
{
    Copy& copy = copies_.at(static_cast<size_t>(row));
    copy.workPerFrame = Work(1, width, height);
    if (width <= 0 || height <= 0)
        copy.work = 0;  // no picture to look at: its copy fails at once
    else if (frames > 0)
        copy.work = Work(frames, width, height);
    else
        copy.work.reset();
}

// Gives nothing unless one row is copying, another waits and the running copy's time left is
// known.
std::optional<double> CopiesModel::QueueLeft() const
{
    const auto running = std::find_if(copies_.begin(), copies_.end(), [](const Copy& copy) { return copy.state == State::Copying; });
    std::vector<std::optional<double>> waiting;
    for (const Copy& copy : copies_) {
        if (copy.state == State::Waiting)
            waiting.push_back(copy.work);
    }
    // With nothing waiting, the row being copied tells it all.
    if (running == copies_.end() || waiting.empty())
        return std::nullopt;
    const std::optional<double> left = running->left.Seconds(Now());
    if (!left)
        return std::nullopt;
    // Waiting rows of unknown length are passed on as empty values, not dropped, so
    // QueueSecondsLeft can tell them from rows with no work.
    return QueueSecondsLeft(*left, running->left.FramesPerSecond(), running->workPerFrame, waiting);
}

}  // namespace copies
