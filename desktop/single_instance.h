#pragma once
// One desktop program per data directory: a second copy started by mistake raises the first
// one's window and ends without writing anything (no log line, no settings).

#include <QLocalServer>
#include <QLockFile>
#include <QString>
#include <functional>

class SingleInstance {
public:
    // dataDirectory: where the lock lives; it names the first copy's door too.
    explicit SingleInstance(const QString& dataDirectory);

    // True for the first copy, which from then on answers a later one by calling raise.
    bool TakeFirst(const std::function<void()>& raise);
    // From a later copy: asks the first one to show its window.
    void RaiseFirst();

private:
    QLockFile lock_;
    QString doorName_;
    QLocalServer door_;
};
