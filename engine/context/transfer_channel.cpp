#include "engine/context/transfer_channel.h"

#include "engine/context/engine_context.h"

namespace engine {

TransferChannel::~TransferChannel() { Stop(); }

uint32_t TransferChannel::Start(uint32_t first, EngineContext* context, uint32_t value,
                                TransferCompletionCallback callback, uint32_t userValue) {
  if (!context) return kChannelNoContext;
  ScopedLock lock(queue->mutex);
  if (queue->stopping) return kChannelStopped;
  queue->jobs.push_back(Job{first, context, value, callback, userValue, mode.load()});
  if (!worker.joinable()) worker = std::thread(&TransferChannel::RunWorker, queue);
  queue->wake.notify_one();
  return kChannelStarted;
}

TransferOutcome TransferChannel::Transfer(uint32_t first, EngineContext& context, uint32_t mode) {
  TransferOutcome outcome;
  outcome.mode = mode;
  EngineItem* item = context.FindItem(static_cast<int32_t>(first));
  if (!item) return outcome;
  outcome.item = item;
  outcome.status = kTransferDone;
  // Read under the registry's lock: the host may replace the data meanwhile.
  int32_t length = context.GetItemDataLength(static_cast<int32_t>(first));
  outcome.completionValue = length > 0 ? static_cast<uint32_t>(length) : 0;
  return outcome;
}

bool TransferChannel::IsIdle() const {
  ScopedLock lock(queue->mutex);
  return queue->jobs.empty() && !queue->running;
}

void TransferChannel::Stop() {
  ScopedLock lock(queue->mutex);
  queue->stopping = true;
  queue->wake.notify_one();
  if (!worker.joinable()) return;
  if (worker.get_id() != std::this_thread::get_id()) {
    lock.Unlock();
    worker.join();
    return;
  }
  // On the worker, inside a completion callback: the worker cannot be
  // waited for here. What is queued still runs, on this thread, while the
  // context is there; then the worker is left to end by itself.
  while (!queue->jobs.empty()) {
    Job job = queue->jobs.front();
    queue->jobs.pop_front();
    lock.Unlock();
    RunJob(job);
    lock.Lock();
  }
  queue->abandoned = true;
  lock.Unlock();
  worker.detach();
}

void TransferChannel::RunJob(const Job& job) {
  TransferOutcome outcome = Transfer(job.first, *job.context, job.mode);
  job.context->GetOutcomeMonitor().GetNotifier().Complete(outcome.status, outcome.completionValue);
  if (job.callback) job.callback(job.context, outcome.item, job.userValue, outcome.completionValue);
}

void TransferChannel::RunWorker(std::shared_ptr<Queue> queue) {
  ScopedLock lock(queue->mutex);
  for (;;) {
    while (lock.OwnsLock() && !queue->stopping && queue->jobs.empty()) lock.Wait(queue->wake);
    if (queue->jobs.empty() || queue->abandoned) return;
    Job job = queue->jobs.front();
    queue->jobs.pop_front();
    queue->running = true;
    lock.Unlock();

    // The callback may destroy the context, and the channel with it: after
    // it, only the queue is used.
    RunJob(job);

    lock.Lock();
    queue->running = false;
    if (queue->abandoned) return;
  }
}

}  // namespace engine
