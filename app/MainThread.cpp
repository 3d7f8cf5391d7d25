#include "MainThread.h"

#include <QThread>

#include "core/MainQueue.h"

void PerformOnMainThread(QObject* context, std::function<void()> job, bool waitUntilDone) {
    if (!context || !job) return;
    if (!waitUntilDone) {
        QMetaObject::invokeMethod(context, std::move(job), Qt::QueuedConnection);
    } else if (QThread::currentThread() == context->thread()) {
        job();
    } else {
        QMetaObject::invokeMethod(context, std::move(job), Qt::BlockingQueuedConnection);
    }
}

MainQueuePump::MainQueuePump(QObject* parent) : QObject(parent) {
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [] { DrainMainQueue(); });
    m_timer.start();
}
