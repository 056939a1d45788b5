// Watches the outcome of the context's channel transfers and component
// requests.
//
// Transfers: the channel's completions reach the monitor through its
// notifier (ChannelCompletionCallback), which records them and hands the
// status to the owner's channelStatus.
//
// Requests: Succeeded asks the owner's component. The requests succeeded
// when the last of them ended without an exception (lastError 0) and the
// component's entry kOutcomeEntryName holds kOutcomeSuccessText.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "engine/context/component.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"

namespace engine {

class EngineContext;

inline constexpr std::string_view kOutcomeEntryName = "Outcome";
inline constexpr std::string_view kOutcomeSuccessText = "Succeeded";

// The notifier callback of channel transfers; the user data is the monitor.
void ChannelCompletionCallback(uint32_t status, uint32_t completionValue, void* monitor);

class OutcomeMonitor {
 public:
  OutcomeMonitor() = default;
  // Closes the notifier: no completion reaches a monitor that is going.
  ~OutcomeMonitor();

  OutcomeMonitor(const OutcomeMonitor&) = delete;
  OutcomeMonitor& operator=(const OutcomeMonitor&) = delete;

  void SetOwner(EngineContext* context) { owner.store(context); }
  EngineContext* GetOwner() const { return owner.load(); }

  CompletionNotifier& GetNotifier() { return notifier; }

  // One transfer of the item with identifier first, run to its end on the
  // caller's thread in the channel's current mode; the result is its status.
  // The second value is kept as the step's tag.
  uint32_t RunStep(uint32_t first, EngineContext* context, uint32_t second);

  // What the component throws while its entry is read is thrown on.
  bool Succeeded() const;

  struct Record {
    uint32_t completedTransfers = 0;
    uint32_t lastTransferStatus = 0;
    uint32_t lastTransferValue = 0;
    uint32_t steps = 0;
    uint32_t lastStepStatus = 0;
    uint32_t lastStepValue = 0;
    uint32_t lastStepTag = 0;
  };
  Record GetRecord() const;

 private:
  friend void ChannelCompletionCallback(uint32_t status, uint32_t completionValue, void* monitor);

  std::atomic<EngineContext*> owner{nullptr};
  mutable Mutex recordMutex;
  Record record GUARDED_BY(recordMutex);
  CompletionNotifier notifier;
};

}  // namespace engine
