#include "beside_the_window.h"

#include <QEventLoop>
#include <thread>

void RunBesideTheWindow(const std::function<void()>& work) {
    QEventLoop loop;
    std::thread worker([&loop, &work] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Painting and timers only: nothing typed or clicked starts anything meanwhile.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker.join();
}
