#include "frontend/engine_runner.h"

#include <atomic>
#include <exception>
#include <thread>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

namespace nelvo {

void runEngineWork(UserDialogs& ui, const std::function<void()>& work) {
    const auto guarded = [&] { runReportingFailures(ui, work); };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        guarded();
        return;
    }
    std::exception_ptr error;
    std::atomic<bool> done{false};
    QEventLoop loop;
    std::thread worker([&] {
        try {
            guarded();
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // A request to quit the application also ends this loop; the work must still be waited
    // for here, or the worker would wait forever for an answer this thread no longer gives.
    while (!done) loop.exec();
    worker.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace nelvo
