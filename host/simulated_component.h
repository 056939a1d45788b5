// SimulatedComponent: a component to hand to a context in tests, benchmarks
// and engine-host. Each started operation completes on a thread of its own
// when its gate is opened (tests), after a delay (hosts and benchmarks) or
// never, and at once when it is cancelled. It keeps a state code and name,
// two texts and an entry container, records what it is handed, and runs the
// caller's hooks inside StartOperation and Cancel: to throw, to report
// events from there, or to call back into the engine. Its hostile timings
// complete on the calling thread: inside StartOperation, or inside Cancel.
//
// Tests give it no wall-clock delay: a gated operation completes when the
// test opens its gate (OpenGates returns once the completion has been
// handed over), and WaitSettled tells when every completion that a cancel
// or a gate has set off has reached its notifier.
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

  // When an operation completes. A cancel completes it at once (on the
  // operation's thread, or inside Cancel), unless it ignores cancels.
  struct Timing {
    enum class Kind {
      kAtStart,     // inside StartOperation, on the caller's thread
      kAfterDelay,  // on the operation's thread after delayMs (wall clock)
      kGate,        // on the operation's thread once OpenGates opens it
      kNever,       // only on a cancel, if it honours cancels
    };
    Kind kind = Kind::kAfterDelay;
    uint32_t delayMs = 0;
    bool honoursCancel = true;
    // A cancel completes the operation inside Cancel, on the cancelling
    // thread, before Cancel returns.
    bool completesInCancel = false;

    static Timing AtStart() { return {Kind::kAtStart, 0, true}; }
    // For hosts and benchmarks: wall-clock time.
    static Timing After(uint32_t ms) { return {Kind::kAfterDelay, ms, true}; }
    // On the operation's thread as soon as that runs, with no wait.
    static Timing OnItsOwnThread() { return {Kind::kAfterDelay, 0, true}; }
    static Timing Gated() { return {Kind::kGate, 0, true}; }
    static Timing Never() { return {Kind::kNever, 0, true}; }
    // After the delay, cancelled or not.
    static Timing Stubborn(uint32_t ms) { return {Kind::kAfterDelay, ms, false}; }
    // Once the gate opens, cancelled or not.
    static Timing StubbornGated() { return {Kind::kGate, 0, false}; }
    // Not at all, not even when cancelled.
    static Timing Unresponsive() { return {Kind::kNever, 0, false}; }
    Timing CompletingInCancel() const {
      Timing timing = *this;
      timing.completesInCancel = true;
      return timing;
    }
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
  // Called at the start of every StartOperation, on the caller's thread,
  // before anything is recorded as started; what it throws leaves
  // StartOperation. With once set, it is dropped after its first call.
  void SetStartHook(std::function<void()> hook, bool once = false);
  // Throws a new error of that kind from every StartOperation.
  void ThrowOnStart(EngineErrorKind kind);
  // Called at the end of every StartOperation that returns a handle, on the
  // caller's thread: the operation exists (and, started at once, has
  // completed), the caller has not seen its handle yet.
  void SetStartedHook(std::function<void()> hook);
  // Called at the start of every Cancel, on the cancelling thread; what it
  // throws leaves Cancel.
  void SetCancelHook(std::function<void()> hook);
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

  // --- Breaking the contract on purpose (hostile modes for the component
  // check; each breaks one promise of docs/writing-a-component.md) ---
  // The offers - the entries that completions fill in (SetCompletionEntry) -
  // are cleared when an operation starts, so that a request that does not
  // complete leaves none behind. Kept set, they stay from earlier requests.
  void SetKeepsEarlierOffers(bool keep);
  // Every completion is handed to the notifier twice, one right after the
  // other (before a Release can come in between).
  void SetCompletesTwice(bool twice);
  // Every FindEntry answers an object of its own for the entry, kept until
  // the component goes.
  void SetFreshEntryObjects(bool fresh);
  // Acknowledge throws a new error of that kind (none: it does not).
  void SetAcknowledgeFailure(std::optional<EngineErrorKind> kind);

  // --- Observation ---
  bool HasEntry(const std::string& name) const;
  std::string GetEntryText(const std::string& name) const;
  std::optional<int32_t> GetEntryNumber(const std::string& name) const;
  std::vector<RequestRecord> GetRequests() const;
  // StartOperation calls that returned a handle.
  size_t GetStartCount() const;
  // StartOperation calls, also those that threw (recorded or not).
  size_t GetStartCallCount() const;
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

  // --- Test control (no wall-clock delays) ---
  // Opens the gate of every gated operation of that name (of any name when
  // empty) that has started, is not released and has not finished, and
  // returns once each of them
  // has completed (or been refused by its closed notifier). The number of
  // operations opened.
  size_t OpenGates(const std::string& requestName = {});
  // True when no operation is about to complete without further input:
  // every cancel, gate and release that set one off has been carried out.
  bool IsSettled() const;
  // Waits until IsSettled; false when it took longer than the limit.
  bool WaitSettled(std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
  // Waits until that many completions have been handed to notifiers
  // (delivered or refused); false on time-out.
  bool WaitForCompletions(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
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
  // With withSource false the component names no source (a breach).
  void RaiseNotification(const std::string& text, bool suppressed, bool withSource = true);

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
  class EntryView;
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
  void ReapLocked(std::vector<std::shared_ptr<Operation>>& finished);
  void CountCompletion(bool delivered, std::chrono::steady_clock::time_point when);
  bool CompletesTwice() const;
  // An operation's thread or its Cancel is done with it.
  void NoteFinished();

  mutable std::mutex mutex;
  mutable std::condition_variable started;
  // Completions, finished operations: whatever WaitSettled and
  // WaitForCompletions wait for.
  mutable std::condition_variable changed;
  Timing defaultTiming = Timing::After(0);
  std::map<std::string, Timing> timings;
  std::function<void()> startHook;
  bool startHookOnce = false;
  std::function<void()> startedHook;
  std::function<void()> cancelHook;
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
  bool keepsEarlierOffers = false;
  bool completesTwice = false;
  bool freshEntryObjects = false;
  std::optional<EngineErrorKind> acknowledgeFailure;
  std::vector<std::unique_ptr<EntryView>> entryViews;
  std::chrono::steady_clock::time_point lastDelivery;
  size_t startCount = 0;
  size_t startCallCount = 0;
  size_t cancelCount = 0;
  size_t releaseCount = 0;
  size_t repeatedReleaseCount = 0;
  size_t deliveredCount = 0;
  size_t refusedCount = 0;
  std::list<std::shared_ptr<Operation>> operations;
};

}  // namespace engine
