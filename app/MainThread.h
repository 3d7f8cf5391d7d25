#pragma once
// How jobs on worker threads reach the UI thread, and the UI thread's turn at
// the engine's main queue.
#include <QObject>
#include <QTimer>
#include <functional>

// Runs job on the thread of context (the UI thread). With waitUntilDone the
// caller blocks until the job has run; called on the UI thread itself it then
// runs at once, so the UI thread never waits for itself. Without it the job
// is queued and the call returns at once, from any thread. A job whose
// context is destroyed before it runs is dropped (and a waiting caller
// released).
void PerformOnMainThread(QObject* context, std::function<void()> job, bool waitUntilDone);

// Drains the engine's main queue (PostToMainQueue) on the UI thread, a few
// times a second, for as long as it lives.
class MainQueuePump : public QObject {
    Q_OBJECT
public:
    explicit MainQueuePump(QObject* parent);

private:
    QTimer m_timer;
};
