// The operations that run through the transfer channel. They raise the
// in-progress indicator while they run; the transfers prepare the monitor's
// notifier so that the channel's completion reaches the monitor.
#include "engine/context/engine_context.h"

namespace engine {

uint32_t EngineContext::RunChannelStep(uint32_t first, uint32_t second) {
  channelStatus.store(0);
  inProgress.store(true);
  uint32_t result = outcomeMonitor.RunStep(first, this, second);
  inProgress.store(false);
  return result;
}

uint32_t EngineContext::StartChannelTransfer(uint32_t first, uint32_t second, TransferCompletionCallback callback,
                                             uint32_t userValue) {
  inProgress.store(true);
  CompletionNotifier& notifier = outcomeMonitor.GetNotifier();
  notifier.SetCallback(&ChannelCompletionCallback, &outcomeMonitor);
  notifier.Reset(0);
  outcomeMonitor.SetOwner(this);
  channel.SetMode(kChannelTransferMode);
  uint32_t result = channel.Start(first, this, second, callback, userValue);
  // A refused start never completes, so nothing else would lower the
  // indicator.
  if (!callback || result != kChannelStarted) inProgress.store(false);
  return result;
}

uint32_t EngineContext::StartItemTransfer(uint32_t first, uint32_t second) {
  inProgress.store(true);
  CompletionNotifier& notifier = outcomeMonitor.GetNotifier();
  notifier.SetCallback(&ChannelCompletionCallback, &outcomeMonitor);
  notifier.Reset(0);
  outcomeMonitor.SetOwner(this);
  channel.SetMode(kItemTransferMode);
  uint32_t result = channel.Start(first, this, 0, &ItemTransferCompleted, second);
  if (result != kChannelStarted) inProgress.store(false);
  return result;
}

void ItemTransferCompleted(EngineContext* context, EngineItem* item, uint32_t, uint32_t completionValue) {
  if (item && item->GetTransferState()->HasPendingTransfer() && item->GetTransferState()->IsTransferActive())
    item->GetTransferState()->transferValue7.store(completionValue);
  if (context) context->SetInProgress(false);
}

}  // namespace engine
