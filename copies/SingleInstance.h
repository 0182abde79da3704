#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>

#include <functional>

class QLocalServer;

namespace copies {

// Keeps one copies window per user session: every later start ("Abrir con" again, the menu entry)
// hands its files to the window already open and ends. The desktop's way is a name on the session
// bus; a local socket in the user's runtime folder serves where there is no bus (and a start that
// has none finds a window that has one). Files travel as absolute names, in bytes.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmora.Velmora.Copias")
public:
    using Receiver = std::function<void(const QList<QByteArray>& files)>;

    // The bus name and object path; the socket's name. Settable for tests.
    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the session's one window for this process, whose files then go to `receive`. False
    // when another process holds it (even one stopped or hung: see HandOver).
    bool Claim(Receiver receive);
    // Gives `files` (absolute names) to the window that holds the session; false when none took them.
    static bool HandOver(const QList<QByteArray>& files);

    // A start's way in: takes the session, or gives its files to the window that holds it. A
    // window that does not answer (stopped, busy for a moment, just starting: its lock taken, its
    // socket not yet there) is asked again after a pause that doubles from 10 ms to half a second,
    // and one that ended meanwhile leaves the session to this start; never a second window over
    // the first. Gives up once `giveUpMs` have gone, pauses and asking (`pause` sleeps; settable
    // for tests).
    enum class Joined { Claimed, HandedOver, NoAnswer };
    using Pause = std::function<void(int ms)>;
    Joined Join(const QList<QByteArray>& files, Receiver receive, qint64 giveUpMs, const Pause& pause);

    static QString ServiceName();
    static QString SocketName();

public slots:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void AddFiles(const QList<QByteArray>& files);

private:
    void ReadSocket();
    void Unlock();

    Receiver receive_;
    QLocalServer* server_ = nullptr;
    bool onBus_ = false;
    int lock_ = -1;  // the session's lock file, locked while this process holds it
};

}  // namespace copies
