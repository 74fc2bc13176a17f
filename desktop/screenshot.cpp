/*
 * Arms a single-shot timer that grabs the window, saves it as PNG and passes the result to done.
 */
#include "screenshot.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

void ScheduleScreenshot(QWidget& window, const ScreenshotRequest& request, std::function<void(bool saved)> done) {
    QWidget* target = &window;
    const QString file = request.file;
    // With the window as context, the timer is dropped if the window is destroyed first.
    QTimer::singleShot(request.delayMs, target, [target, file, done = std::move(done)]() {
        const bool saved = target->grab().save(file, "PNG");
        done(saved);
    });
}
