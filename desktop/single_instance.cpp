#include "single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace {

constexpr int kRaiseWaitMs = 1000;

}  // namespace

SingleInstance::SingleInstance(const QString& dataDirectory)
    : lock_(QDir(dataDirectory).filePath(QStringLiteral("termbridge.lock"))),
      doorName_(QStringLiteral("termbridge-desktop-") +
                QString::fromLatin1(
                    QCryptographicHash::hash(QDir(dataDirectory).absolutePath().toUtf8(), QCryptographicHash::Sha1)
                        .toHex()
                        .left(16))) {
    // A living first copy holds its lock however long it runs; a dead one's is taken over.
    lock_.setStaleLockTime(0);
}

bool SingleInstance::TakeFirst(const std::function<void()>& raise) {
    if (!lock_.tryLock(0)) return false;
    // A door a killed copy left behind is ours now.
    QLocalServer::removeServer(doorName_);
    QObject::connect(&door_, &QLocalServer::newConnection, &door_, [this, raise] {
        while (QLocalSocket* caller = door_.nextPendingConnection()) {
            caller->deleteLater();
            raise();
        }
    });
    door_.listen(doorName_);
    return true;
}

void SingleInstance::RaiseFirst() {
    QLocalSocket door;
    door.connectToServer(doorName_);
    if (door.waitForConnected(kRaiseWaitMs)) door.disconnectFromServer();
}
