#include "engine/context/outcome_monitor.h"

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"

namespace engine {

void ChannelCompletionCallback(uint32_t status, uint32_t completionValue, void* monitorData) {
  auto* monitor = static_cast<OutcomeMonitor*>(monitorData);
  if (!monitor) return;
  {
    ScopedLock lock(monitor->recordMutex);
    ++monitor->record.completedTransfers;
    monitor->record.lastTransferStatus = status;
    monitor->record.lastTransferValue = completionValue;
  }
  if (EngineContext* owner = monitor->GetOwner()) owner->SetChannelStatus(status);
}

OutcomeMonitor::~OutcomeMonitor() { notifier.Close(0); }

uint32_t OutcomeMonitor::RunStep(uint32_t first, EngineContext* context, uint32_t second) {
  if (!context) return kTransferNoItem;
  TransferOutcome outcome = TransferChannel::Transfer(first, *context, context->GetChannel().GetMode());
  ScopedLock lock(recordMutex);
  ++record.steps;
  record.lastStepStatus = outcome.status;
  record.lastStepValue = outcome.completionValue;
  record.lastStepTag = second;
  return outcome.status;
}

bool OutcomeMonitor::Succeeded() const {
  EngineContext* context = GetOwner();
  if (!context || context->GetLastError() != 0) return false;
  Component* component = context->GetComponent();
  if (!component) return false;
  // What the component throws goes to the caller (the probe), which records
  // the failure.
  EntryLookupScope scope;
  EntryContainer* entries = component->GetEntryContainer();
  if (!entries) return false;
  Entry* entry = entries->FindEntry(std::string(kOutcomeEntryName), false);
  return entry && entry->GetText() == kOutcomeSuccessText;
}

OutcomeMonitor::Record OutcomeMonitor::GetRecord() const {
  ScopedLock lock(recordMutex);
  return record;
}

}  // namespace engine
