#pragma once
// How jobs on worker threads reach the UI thread, and the UI thread's turn at
// the engine's main queue.
#include <QObject>
#include <QTimer>
#include <QVariant>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>

#include "core/ProgressPacer.h"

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

// Values a worker hands to the UI thread faster than anyone reads them (a
// progress display's labels and bars, stepped per folder and per item). Each
// post replaces the value of its key still waiting, and what waits is shown
// together, at once when the last showing is older than kInterval, else as
// soon as it is. So the UI thread's queue holds at most one call for all
// of them however many are posted, and a job queued after a burst (the
// closing report) runs right after it.
class PacedValuePosts : public QObject {
    Q_OBJECT
public:
    // At most this often: a person reads nothing faster, and the bars still
    // move smoothly.
    static constexpr std::chrono::milliseconds kInterval{50};

    // show(key, value) runs on the thread of parent, the UI thread; waiting
    // values are shown in the order of their keys.
    PacedValuePosts(QObject* parent, std::function<void(int key, const QVariant& value)> show);

    // Any thread; returns at once.
    void post(int key, const QVariant& value);
    // Shows what waits now, such as the last counts before the job's end is
    // shown. UI thread.
    void showWaiting();

private:
    void schedule();

    std::function<void(int, const QVariant&)> m_show;
    std::mutex m_mutex;
    std::map<int, QVariant> m_waiting;
    bool m_scheduled = false;
    // UI thread only.
    KorvaneMIMEEngineCommon::ProgressPacer m_pacer;
    QTimer m_timer;
};
