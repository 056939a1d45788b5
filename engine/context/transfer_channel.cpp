#include "engine/context/transfer_channel.h"

#include "engine/context/engine_context.h"

namespace engine {

TransferChannel::~TransferChannel() { Stop(); }

uint32_t TransferChannel::Start(uint32_t first, EngineContext* context, uint32_t value,
                                TransferCompletionCallback callback, uint32_t userValue) {
  if (!context) return kChannelNoContext;
  std::lock_guard lock(mutex);
  if (stopping) return kChannelStopped;
  jobs.push_back(Job{first, context, value, callback, userValue, mode.load()});
  if (!worker.joinable()) worker = std::thread(&TransferChannel::RunWorker, this);
  wake.notify_one();
  return kChannelStarted;
}

TransferOutcome TransferChannel::Transfer(uint32_t first, EngineContext& context, uint32_t mode) {
  TransferOutcome outcome;
  outcome.mode = mode;
  EngineItem* item = context.FindItem(static_cast<int32_t>(first));
  if (!item) return outcome;
  outcome.item = item;
  outcome.status = kTransferDone;
  int32_t length = item->GetTransferState()->GetDataLength();
  outcome.completionValue = length > 0 ? static_cast<uint32_t>(length) : 0;
  return outcome;
}

bool TransferChannel::IsIdle() const {
  std::lock_guard lock(mutex);
  return jobs.empty() && !running;
}

void TransferChannel::Stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  if (worker.joinable()) worker.join();
}

void TransferChannel::RunWorker() {
  std::unique_lock lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return stopping || !jobs.empty(); });
    if (jobs.empty()) return;
    Job job = jobs.front();
    jobs.pop_front();
    running = true;
    lock.unlock();

    TransferOutcome outcome = Transfer(job.first, *job.context, job.mode);
    job.context->GetOutcomeMonitor().GetNotifier().Complete(outcome.status, outcome.completionValue);
    if (job.callback) job.callback(job.context, outcome.item, job.userValue, outcome.completionValue);

    lock.lock();
    running = false;
  }
}

}  // namespace engine
