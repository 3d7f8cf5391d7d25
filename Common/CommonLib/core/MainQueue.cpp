#include "core/MainQueue.h"

#include <deque>
#include <mutex>

namespace {

std::mutex g_queueMutex;

std::deque<std::function<void()>>& Queue() {
    // Leaked on purpose: jobs may be posted while statics are destroyed.
    static std::deque<std::function<void()>>* queue = new std::deque<std::function<void()>>();
    return *queue;
}

}  // namespace

void PostToMainQueue(std::function<void()> job) {
    if (!job) return;
    std::lock_guard<std::mutex> lock(g_queueMutex);
    Queue().push_back(std::move(job));
}

std::size_t DrainMainQueue() {
    std::size_t due;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        due = Queue().size();
    }
    std::size_t ran = 0;
    while (ran < due) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(g_queueMutex);
            if (Queue().empty()) break;
            job = std::move(Queue().front());
            Queue().pop_front();
        }
        // Run outside the lock: a job may post further jobs.
        ++ran;
        job();
    }
    return ran;
}

std::size_t PendingMainQueueJobs() {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return Queue().size();
}
