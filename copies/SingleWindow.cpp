#include "SingleWindow.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDataStream>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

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

SingleWindow::SingleWindow(QObject* parent) : QObject(parent)
{
    qDBusRegisterMetaType<QList<QByteArray>>();
}

SingleWindow::~SingleWindow()
{
    if (onBus_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterObject(QString::fromLatin1(kPath));
        bus.unregisterService(ServiceName());
    }
}

QString SingleWindow::ServiceName()
{
    return QString::fromLatin1(kInterface);
}

QString SingleWindow::SocketName()
{
    // The runtime folder is the user's own (mode 0700): no other user can take the name first
    // or listen in on the files handed over.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("velmora-copias-%1").arg(getuid()));
}

bool SingleWindow::Claim(Receiver receive)
{
    // A window reached by the socket alone (started without a bus) holds the session as well.
    QLocalSocket probe;
    probe.connectToServer(SocketName());
    if (probe.waitForConnected(kAnswerMs))
        return false;

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        const auto reply = bus.interface()->registerService(ServiceName(), QDBusConnectionInterface::DontQueueService,
                                                            QDBusConnectionInterface::DontAllowReplacement);
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
            return false;
        bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportScriptableSlots);
        onBus_ = true;
    }
    receive_ = std::move(receive);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nothing answered on the socket: a name left there is a window that ended without removing it.
    QLocalServer::removeServer(SocketName());
    server_->listen(SocketName());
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

bool SingleWindow::HandOver(const QList<QByteArray>& files)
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

void SingleWindow::AddFiles(const QList<QByteArray>& files)
{
    if (receive_)
        receive_(files);
}

}  // namespace copies
