#pragma once
// The engine's hook to the application's main thread. Jobs are copied into a
// process-wide queue and run later, once each and in the order posted, by
// whichever thread calls DrainMainQueue (the desktop application's UI thread).
#include <cstddef>
#include <functional>

// Queues a copy of the job and returns at once. An empty job is ignored.
void PostToMainQueue(std::function<void()> job);

// Runs the jobs that were queued when the call began, in order, on the
// calling thread; jobs they post wait for the next drain. Returns how many
// ran. An exception from a job propagates; the jobs after it stay queued.
std::size_t DrainMainQueue();

// Jobs waiting to run.
std::size_t PendingMainQueueJobs();
