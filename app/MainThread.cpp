/*
 * Carries work from worker threads to the UI thread. PerformOnMainThread either queues a job in
 * the context object's thread or blocks until it has run there. MainQueuePump drains the engine's
 * main queue every 50 ms. PacedValuePosts collects posted values under a mutex, keeping only the
 * latest value per key, and shows them in batches on the UI thread, spaced by the pacer.
 */
#include "MainThread.h"

#include <QThread>

#include "core/MainQueue.h"

void PerformOnMainThread(QObject* context, std::function<void()> job, bool waitUntilDone) {
    // A null context or an empty job does nothing; a waiting caller returns at once.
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

PacedValuePosts::PacedValuePosts(QObject* parent, std::function<void(int, const QVariant&)> show)
    : QObject(parent), m_show(std::move(show)), m_pacer(kInterval) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PacedValuePosts::showWaiting);
}

void PacedValuePosts::post(int key, const QVariant& value) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting[key] = value;
        // Only the first post since the last showing queues schedule(). Later posts just replace
        // values, so a burst of 100 posts costs one queued call.
        if (m_scheduled) return;
        m_scheduled = true;
    }
    PerformOnMainThread(
        this, [this] { schedule(); }, false);
}

void PacedValuePosts::schedule() {
    const KorvaneMIMEEngineCommon::ProgressPacer::Clock::duration wait =
        m_pacer.TimeUntilDue(KorvaneMIMEEngineCommon::ProgressPacer::Clock::now());
    if (wait == wait.zero()) {
        showWaiting();
    } else if (!m_timer.isActive()) {
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(wait));
    }
}

void PacedValuePosts::showWaiting() {
    m_timer.stop();
    std::map<int, QVariant> waiting;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        waiting.swap(m_waiting);
        m_scheduled = false;
    }
    if (waiting.empty()) return;
    for (const auto& value : waiting) m_show(value.first, value.second);
    m_pacer.Drawn(KorvaneMIMEEngineCommon::ProgressPacer::Clock::now());
}
