// SimulatedComponent: a component to hand to a context in tests, benchmarks
// and engine-host. Each started operation completes on a thread of its own
// after a delay chosen by request name (or never), and at once when it is
// cancelled. It keeps a state code and name, two texts and an entry
// container, records what it is handed, and can be told to throw from
// StartOperation.
//
// Completion values handed to the notifier: kCompletedNormally or
// kCompletedCancelled, then 0. A completion reaches the notifier only while
// the operation is not released; the notifier itself refuses it once closed.
// An operation's thread never touches the notifier after Release.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/context/component.h"
#include "engine/context/engine_errors.h"

namespace engine {

class SimulatedComponent : public Component {
 public:
  static constexpr uint32_t kCompletedNormally = 0;
  static constexpr uint32_t kCompletedCancelled = 1;

  // When an operation completes. A cancel completes it at once, unless it
  // ignores cancels.
  struct Timing {
    enum class Kind {
      kAtStart,     // inside StartOperation, before it returns
      kAfterDelay,  // on the operation's thread after delayMs
      kNever,       // only on a cancel, if it honours cancels
    };
    Kind kind = Kind::kAfterDelay;
    uint32_t delayMs = 0;
    bool honoursCancel = true;

    static Timing AtStart() { return {Kind::kAtStart, 0, true}; }
    static Timing After(uint32_t ms) { return {Kind::kAfterDelay, ms, true}; }
    static Timing Never() { return {Kind::kNever, 0, true}; }
    // After the delay, cancelled or not.
    static Timing Stubborn(uint32_t ms) { return {Kind::kAfterDelay, ms, false}; }
    // Not at all, not even when cancelled.
    static Timing Unresponsive() { return {Kind::kNever, 0, false}; }
  };

  struct OptionRecord {
    std::string name;
    std::optional<uint32_t> numberA;
    std::optional<uint32_t> numberB;
    bool operator==(const OptionRecord&) const = default;
  };

  // One call of StartOperation, also one that threw.
  struct RequestRecord {
    std::string name;
    std::string argument;
    // The four further numbers, in argument order.
    uint32_t further[4] = {0, 0, 0, 0};
    std::vector<OptionRecord> options;
  };

  SimulatedComponent();
  // Ends every operation's thread; an operation that was never released is
  // not completed any more.
  ~SimulatedComponent() override;

  SimulatedComponent(const SimulatedComponent&) = delete;
  SimulatedComponent& operator=(const SimulatedComponent&) = delete;

  // --- Configuration ---
  void SetDefaultTiming(Timing timing);
  void SetTiming(const std::string& requestName, Timing timing);
  // Called at the start of every StartOperation, before anything is
  // recorded as started; what it throws leaves StartOperation. With once
  // set, it is dropped after its first call.
  void SetStartThrower(std::function<void()> thrower, bool once = false);
  // Throws a new error of that kind from every StartOperation.
  void ThrowOnStart(EngineErrorKind kind);
  // Called at the start of every Cancel; what it throws leaves Cancel.
  void SetCancelThrower(std::function<void()> thrower);
  // When a request of that name completes without a cancel, the entry gets
  // the text (kind 0) before the notifier hears of it.
  void SetCompletionEntry(const std::string& requestName, const std::string& entryName, const std::string& text);
  // The entry that the outcome monitor reads as the requests' outcome.
  void SetOutcome(bool succeeded);
  void SetState(int32_t code, const std::string& name);
  // Codes that the next GetState calls answer, one each, before the code of
  // SetState is answered again.
  void QueueStateCodes(std::vector<int32_t> codes);
  void SetTexts(const std::string& textA, const std::string& textB);
  // GetText and GetPlainText both answer the text.
  void SetEntry(const std::string& name, int32_t kind, const std::string& text);
  void SetEntry(const std::string& name, int32_t kind, const std::string& text, const std::string& plainText);
  void SetFragmentEntry(const std::string& name, const std::string& fragment);
  void RemoveEntry(const std::string& name);
  // Without it, GetEntryContainer answers none.
  void SetEntryContainerAvailable(bool available);
  void SetEventHandler(EventHandler* handler);
  // Off: requests are no longer recorded (for long runs that only count).
  void SetRecording(bool on);

  // --- Observation ---
  bool HasEntry(const std::string& name) const;
  std::string GetEntryText(const std::string& name) const;
  std::optional<int32_t> GetEntryNumber(const std::string& name) const;
  std::vector<RequestRecord> GetRequests() const;
  // StartOperation calls that returned a handle.
  size_t GetStartCount() const;
  size_t GetCancelCount() const;
  size_t GetReleaseCount() const;
  // Release calls on an operation that was already released.
  size_t GetRepeatedReleaseCount() const;
  // Started and not released.
  size_t GetOutstandingCount() const;
  // Completions a notifier delivered to its callback, and those it refused
  // because it was closed.
  size_t GetDeliveredCount() const;
  size_t GetRefusedCount() const;
  size_t GetStateQueryCount() const;
  // When the last delivered completion was handed to its notifier.
  std::chrono::steady_clock::time_point GetLastDeliveryTime() const;
  std::vector<std::pair<std::string, int32_t>> GetStateOutcomes() const;
  std::vector<uint32_t> GetAcknowledgements() const;
  // Waits until that many operations have been started; false on time-out.
  bool WaitForStarts(size_t count, std::chrono::milliseconds timeout) const;
  // Waits until the thread of every released operation has ended, and reaps
  // them.
  void WaitReleasedFinished();

  // --- Events, delivered on the caller's thread ---
  void RaiseFirstSignal();
  void RaiseSecondSignal();
  void RaiseNotification(const std::string& text, bool suppressed);

  // --- Component ---
  PendingOperation* StartOperation(const std::string& requestName, const std::string& argument,
                                   CompletionNotifier* notifier, uint32_t reserved1, uint32_t reserved2,
                                   RequestOptions* options, uint32_t reserved3, uint32_t reserved4) override;
  EntryContainer* GetEntryContainer() override;
  int32_t GetState(std::string* stateName) override;
  void SetStateByName(const std::string& stateName, int32_t outcome) override;
  std::string GetTextA() override;
  std::string GetTextB() override;
  void Acknowledge(uint32_t value) override;

 private:
  class Operation;
  class SimulatedEntry;
  class Entries : public EntryContainer {
   public:
    explicit Entries(SimulatedComponent& owner) : owner(owner) {}
    Entry* FindEntry(const std::string& name, bool create) override;

   private:
    SimulatedComponent& owner;
  };
  friend class Operation;
  friend class Entries;

  Timing TimingFor(const std::string& requestName) const;
  // The entry of that name, created (absent) when missing. Under mutex.
  SimulatedEntry& EntryLocked(const std::string& name);
  void ApplyCompletionEntries(const std::string& requestName);
  void ReapLocked(std::vector<std::unique_ptr<Operation>>& finished);
  void CountCompletion(bool delivered, std::chrono::steady_clock::time_point when);

  mutable std::mutex mutex;
  mutable std::condition_variable started;
  Timing defaultTiming = Timing::After(0);
  std::map<std::string, Timing> timings;
  std::function<void()> startThrower;
  bool startThrowerOnce = false;
  std::function<void()> cancelThrower;
  std::multimap<std::string, std::pair<std::string, std::string>> completionEntries;
  int32_t stateCode = 0;
  std::string stateName;
  std::vector<int32_t> queuedStateCodes;
  size_t stateQueries = 0;
  std::vector<std::pair<std::string, int32_t>> stateOutcomes;
  std::string textA;
  std::string textB;
  std::vector<uint32_t> acknowledgements;
  // Entries are never freed before the component: a pointer the engine
  // holds stays valid; a removed entry is only absent.
  std::map<std::string, std::unique_ptr<SimulatedEntry>> entries;
  bool entryContainerAvailable = true;
  Entries entryContainer{*this};
  EventHandler* eventHandler = nullptr;
  std::vector<RequestRecord> requests;
  bool recording = true;
  std::chrono::steady_clock::time_point lastDelivery;
  size_t startCount = 0;
  size_t cancelCount = 0;
  size_t releaseCount = 0;
  size_t repeatedReleaseCount = 0;
  size_t deliveredCount = 0;
  size_t refusedCount = 0;
  std::list<std::unique_ptr<Operation>> operations;
};

}  // namespace engine
