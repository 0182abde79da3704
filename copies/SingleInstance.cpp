#include "SingleInstance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace copies {

namespace {

const char* const kPath = "/org/velmora/Velmora/Copias";
const char* const kInterface = "org.velmora.Velmora.Copias";
// A window that holds the session answers at once; a hung one is not waited for long.
constexpr int kAnswerMs = 5000;

QList<QByteArray> ReadFiles(QLocalSocket* socket, bool* complete)
{
    QDataStream in(socket);
    in.startTransaction();
    QList<QByteArray> files;
    in >> files;
    *complete = in.commitTransaction();
    return files;
}

}  // namespace

SingleInstance::SingleInstance(QObject* parent) : QObject(parent)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
}

SingleInstance::~SingleInstance()
{
    if (onBus_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kPath));
        bus.unregisterService(ServiceName());
    }
    if (server_)
        server_->close();
    Unlock();
}

QString SingleInstance::ServiceName()
{
    return QString::fromLatin1(kInterface);
}

QString SingleInstance::SocketName()
{
    // The runtime folder is the user's own (mode 0700): no other user can take the name first
    // or listen in on the files handed over.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("velmora-copias-%1").arg(getuid()));
}

void SingleInstance::Unlock()
{
    if (lock_ >= 0)
        close(lock_);  // and the kernel lets go of the lock
    lock_ = -1;
}

bool SingleInstance::Claim(Receiver receive)
{
    // The session is the process that holds a lock on a file in the user's runtime folder: taking
    // it is one step (of two starts at the same moment one has it, never both), and the kernel
    // lets go of it however the process ends, while a window stopped or hung keeps it.
    const QByteArray lockName = QFile::encodeName(SocketName() + QStringLiteral(".lock"));
    lock_ = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0)
        return false;
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        Unlock();
        return false;
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const auto reply = bus.interface()->registerService(ServiceName(), QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
            Unlock();  // a window of this bus with another runtime folder holds the session
            return false;
        }
        if (!bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots)) {
            bus.unregisterService(ServiceName());
            Unlock();
            return false;
        }
        onBus_ = true;
    }
    receive_ = std::move(receive);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // This process holds the session: a name left there is a window that ended without removing it.
    QLocalServer::removeServer(SocketName());
    if (!server_->listen(SocketName()) && !onBus_) {
        std::fprintf(stderr, "velmora-copias: %s: %s; otra ventana no podrá pasar sus vídeos a esta\n",
                     qPrintable(SocketName()), qPrintable(server_->errorString()));
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                bool complete = false;
                const QList<QByteArray> files = ReadFiles(socket, &complete);
                if (!complete)
                    return;
                socket->write("k", 1);  // taken: the sender may end
                socket->flush();
                AddFiles(files);
            });
        }
    });
    return true;
}

bool SingleInstance::HandOver(const QList<QByteArray>& files)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface()->isServiceRegistered(ServiceName())) {
        qDBusRegisterMetaType<QList<QByteArray>>();
        QDBusMessage call = QDBusMessage::createMethodCall(ServiceName(), QString::fromLatin1(kPath),
                                                          QString::fromLatin1(kInterface), QStringLiteral("AddFiles"));
        call << QVariant::fromValue(files);
        if (bus.call(call, QDBus::Block, kAnswerMs).type() == QDBusMessage::ReplyMessage)
            return true;
    }
    QLocalSocket socket;
    socket.connectToServer(SocketName());
    if (!socket.waitForConnected(kAnswerMs))
        return false;
    QDataStream out(&socket);
    out << files;
    socket.flush();
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kAnswerMs)) {
    }
    return socket.waitForReadyRead(kAnswerMs) && socket.read(1) == "k";
}

SingleInstance::Joined SingleInstance::Join(const QList<QByteArray>& files, Receiver receive, qint64 giveUpMs,
                                            const Pause& pause)
{
    if (Claim(receive))
        return Joined::Claimed;
    QElapsedTimer asking;
    asking.start();
    qint64 paused = 0;
    for (int wait = 10;; wait = std::min(2 * wait, 500)) {
        if (HandOver(files))
            return Joined::HandedOver;
        if (Claim(receive))
            return Joined::Claimed;
        if (asking.elapsed() + paused > giveUpMs)
            return Joined::NoAnswer;
        pause(wait);
        paused += wait;
    }
}

void SingleInstance::AddFiles(const QList<QByteArray>& files)
{
    if (receive_)
        receive_(files);
}

}  // namespace copies
