#pragma once

#include "TimeLeft.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace copies {

// The list of copies the window makes: one row per video, with what became of its copy. It holds
// no widget: the window shows it through a view and a delegate, so that hundreds of files cost a
// few bytes each.
class CopiesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class State { Waiting, Copying, Copied, Failed, Stopped };
    // What a refused row is: no video at all, or no file of this computer (a web address).
    enum class Refusal { None, NotAVideo, NotHere };
    // What the user can do with a row; a row offers some of them (see Offers).
    enum class Action { Stop, Open, Retry, Review };

    struct Copy {
        QByteArray input;
        // The copy's name: planned while it is made, as saved once it is.
        QByteArray output;
        State state = State::Waiting;
        Refusal refusal = Refusal::None;
        QString name;    // as shown: the file's, with its folder where another row has one of that name
        QString status;  // "En espera", "3 de 40 fotogramas · quedan 0:12", "Copia guardada: …"
        QImage preview;  // a small picture of the copy, once saved
        QString remark;  // a word about the row that goes away after a few seconds
        qint64 remarkUntil = 0;
        qint64 done = 0, expected = 0;
        TimeLeft left;
        // The file of the copy's faces, once saved (see FaceList), for its review; and the faces as
        // reviewed, while the copy is made again from them.
        QByteArray faces;
        QByteArray reviewed;
        std::optional<double> work;  // the whole video's, once its length is known (see Work)
        double workPerFrame = 0;

        bool Finished() const { return state != State::Waiting && state != State::Copying; }
        // Stopped, or failed for a reason that another try may not meet.
        bool CanRetry() const { return state == State::Stopped || (state == State::Failed && refusal == Refusal::None); }
        bool Offers(Action action) const;
        // Fraction of the copy made, 0 to 1.
        double Done() const;
    };

    // What a view reads besides the name (DisplayRole) and the path (ToolTipRole); the rest of a
    // row it reads through At.
    enum Role {
        StatusRole = Qt::UserRole + 1,
        DoneRole,  // 0 to 1; -1 while its length is not known yet (a busy bar)
    };

    explicit CopiesModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    int Count() const { return static_cast<int>(copies_.size()); }
    const Copy& At(int row) const { return copies_.at(static_cast<size_t>(row)); }
    // The row of `input`, or -1.
    int Find(const QByteArray& input) const;

    // A new row, waiting; returns its number. Once rows have been added, Relist.
    int Add(const QByteArray& input);
    // The names shown, once rows have come: two files of one name show their folders.
    void Relist();
    // `faces`: where the copy's faces are written (see Copy::faces).
    void Start(int row, const QByteArray& output, const QByteArray& faces = {});
    // The copy of `row` is to be made again from the faces as reviewed in `reviewed`.
    void Resave(int row, const QByteArray& reviewed);
    void Advance(int row, qint64 done, qint64 expected);
    void Copied(int row, const QByteArray& output, qint64 frames, const QString& note, const QImage& preview);
    void Failed(int row, const QString& reason, Refusal refusal = Refusal::None);
    void Stopped(int row);
    // Back to waiting, for another try.
    void Retry(int row);
    void Remark(int row, const QString& text);
    // The video's length and size, once looked at: what its copy asks of the detectors (see Work).
    // `frames` 0: its length is not known.
    void SetSize(int row, qint64 frames, int width, int height);
    // Redraws the time left of a row being copied as it runs down, and lets remarks go.
    void Tick();

    // The time the whole queue has left, while videos wait and the pace is known (see
    // QueueSecondsLeft).
    std::optional<double> QueueLeft() const;

    // The clock times left are measured by, in milliseconds: a test gives its own; empty, a
    // steady clock.
    static void SetClock(std::function<qint64()> clock);

private:
    void Show(int row, State state, const QString& status);
    void Changed(int row);
    qint64 Now() const;

    std::vector<Copy> copies_;
};

// "1:05", as the command's progress says a time.
// "1 copia guardada", "2 copias guardadas": the count with the words that agree with it.
QString Counted(qint64 n, const char* one, const char* many);
QString ClockText(double seconds);

// A path that may wrap after each "/" rather than push its row wider, a part longer than a line
// could hold cut in its middle with an ellipsis.
QString Breakable(const QString& text);

}  // namespace copies
