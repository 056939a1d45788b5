#include "engine/api/component_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>

#include "engine/api/engine_api.h"
#include "engine/api/component_table.h"
#include "engine/context/component_watch.h"
#include "engine/context/engine_context.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"
#include "engine/context/engine_errors.h"
#include "engine/context/wait_clock.h"
#include "engine/context/outcome_monitor.h"
#include "engine/documents/document_texts.h"
#include "engine/documents/xml_text.h"
#include "engine/api/sink_handle.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

static_assert(kCheckMinBoundMs == ENGINE_CHECK_MIN_BOUND_MS);
static_assert(kCheckMarginMs == ENGINE_CHECK_MARGIN_MS);
static_assert(CheckProgress::kStep == ENGINE_CHECK_PROGRESS_STEP && CheckProgress::kCall == ENGINE_CHECK_PROGRESS_CALL &&
              CheckProgress::kReturn == ENGINE_CHECK_PROGRESS_RETURN);

// The sentences of docs/writing-a-component.md and docs/engine-api.md that
// each finding stands on, as the docs have them (without their markup).
constexpr std::string_view kOnceOnly =
    "What matters is that each operation completes exactly once - also when it is cancelled - and not after "
    "releaseOperation.";
constexpr std::string_view kNotAfterRelease =
    "Once it returns the component must not touch the operation's notifier: a component that completes on threads "
    "of its own stops or waits for them here.";
constexpr std::string_view kNotWithoutStart =
    "With a failure code (or a null handle) nothing was started: the notifier must not be used.";
constexpr std::string_view kCompletesAfterCancel =
    "Ask the operation to end early and return at once; its completion still comes through the notifier.";
constexpr std::string_view kOffersCleared =
    "A component whose offers are the answer of a request clears them when that request starts and fills them in "
    "when it completes, so that a request that did not complete leaves no offer behind.";
constexpr std::string_view kSameHandle = "Give the same handle for the same entry.";
constexpr std::string_view kTextsUtf8 = "A text it hands back is UTF-8 (a fragment may be any bytes).";
constexpr std::string_view kNotificationSource =
    "source is the component's EngineApiComponent*: a notification raised without one is not forwarded, since code "
    "0 carries the component and is acknowledged to it.";
constexpr std::string_view kKnownCodes =
    "It answers ENGINE_COMPONENT_OK or one of the failure codes below, and hands its results back through the out "
    "arguments.";
constexpr std::string_view kAcknowledgeAnswers = "It has nothing to refuse and answers ENGINE_COMPONENT_OK.";
constexpr std::string_view kReadChangesNothing =
    "Reading an entry changes nothing: two reads of an entry, one right after the other, answer the same text unless "
    "the component changed the entry in between.";
constexpr std::string_view kCreateMakesOne =
    "The entry of that name or null; with create non-zero always an entry (made empty).";
constexpr std::string_view kPreviousSink =
    "Raise events on sink from now on (null: on none) and hand back in previous the sink used until now.";
constexpr std::string_view kNoEventOnPrevious =
    "Once it returns, no event of the component reaches previous any more: a component that raises events on "
    "threads of its own waits here for one on its way.";
constexpr std::string_view kOwnSource =
    "A component names itself as the source of every event it raises, never another component: the sink reads the "
    "source's entries and acknowledges to it.";
constexpr std::string_view kVersionSize =
    "Its size is one version's: sizeof(EngineApiComponentTable) of the header the component is built with, or "
    "ENGINE_COMPONENT_TABLE_SIZE_2.";

// What the check saw of a completion without a start, told from either of
// the two records that show it.
constexpr std::string_view kWithoutStartSaw =
    "EngineNotifierComplete came for an operation whose startOperation answered a failure or a null handle "
    "(nothing was started).";

// The order in which findings of one step are reported.
enum class Kind {
  kTableSizeBetweenVersions,
  kWrongPreviousSink,
  kSecondCompletion,
  kCompletionAfterRelease,
  kCompletionWithoutStart,
  kNoCompletionAfterCancel,
  kCancelDoesNotReturn,
  kStaleOffer,
  kEntryHandleChanges,
  kEntryTextFlips,
  kCreatedEntryMissing,
  kTextNotUtf8,
  kNotificationWithoutSource,
  kEventFromAnotherComponent,
  kEventOnReplacedSink,
  kFailureCodeOutsideTable,
  kAcknowledgeFailed,
  // Notes.
  kCallStillRunning,
  kBoundSpent,
};

struct KindText {
  const char* code;
  std::string_view contract;
  bool note = false;
};

KindText TextOf(Kind kind) {
  switch (kind) {
    case Kind::kTableSizeBetweenVersions: return {ENGINE_CHECK_TABLE_SIZE_BETWEEN_VERSIONS, kVersionSize};
    case Kind::kWrongPreviousSink: return {ENGINE_CHECK_WRONG_PREVIOUS_SINK, kPreviousSink};
    case Kind::kSecondCompletion: return {ENGINE_CHECK_SECOND_COMPLETION, kOnceOnly};
    case Kind::kCompletionAfterRelease: return {ENGINE_CHECK_COMPLETION_AFTER_RELEASE, kNotAfterRelease};
    case Kind::kCompletionWithoutStart: return {ENGINE_CHECK_COMPLETION_WITHOUT_START, kNotWithoutStart};
    case Kind::kNoCompletionAfterCancel: return {ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL, kCompletesAfterCancel};
    case Kind::kCancelDoesNotReturn: return {ENGINE_CHECK_CANCEL_DOES_NOT_RETURN, kCompletesAfterCancel};
    case Kind::kStaleOffer: return {ENGINE_CHECK_STALE_OFFER, kOffersCleared};
    case Kind::kEntryHandleChanges: return {ENGINE_CHECK_ENTRY_HANDLE_CHANGES, kSameHandle};
    case Kind::kEntryTextFlips: return {ENGINE_CHECK_ENTRY_TEXT_FLIPS, kReadChangesNothing};
    case Kind::kCreatedEntryMissing: return {ENGINE_CHECK_CREATED_ENTRY_MISSING, kCreateMakesOne};
    case Kind::kTextNotUtf8: return {ENGINE_CHECK_TEXT_NOT_UTF8, kTextsUtf8};
    case Kind::kNotificationWithoutSource: return {ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE, kNotificationSource};
    case Kind::kEventFromAnotherComponent: return {ENGINE_CHECK_EVENT_FROM_ANOTHER_COMPONENT, kOwnSource};
    case Kind::kEventOnReplacedSink: return {ENGINE_CHECK_EVENT_ON_REPLACED_SINK, kNoEventOnPrevious};
    case Kind::kFailureCodeOutsideTable: return {ENGINE_CHECK_FAILURE_CODE_OUTSIDE_TABLE, kKnownCodes};
    case Kind::kAcknowledgeFailed: return {ENGINE_CHECK_ACKNOWLEDGE_FAILED, kAcknowledgeAnswers};
    case Kind::kCallStillRunning: return {ENGINE_CHECK_CALL_STILL_RUNNING, {}, true};
    case Kind::kBoundSpent: return {ENGINE_CHECK_BOUND_SPENT, {}, true};
  }
  return {"", {}};
}

// The name under which an event's handler reaches the sink.
const char* HandlerName(int32_t handler) {
  switch (handler) {
    case ENGINE_HANDLER_FIRST_SIGNAL: return "ENGINE_HANDLER_FIRST_SIGNAL";
    case ENGINE_HANDLER_SECOND_SIGNAL: return "ENGINE_HANDLER_SECOND_SIGNAL";
    case ENGINE_HANDLER_NOTIFICATION: return "ENGINE_HANDLER_NOTIFICATION";
    case ENGINE_HANDLER_PROGRESS: return "ENGINE_HANDLER_PROGRESS";
    case ENGINE_HANDLER_STATE_CHANGE: return "ENGINE_HANDLER_STATE_CHANGE";
    default: return "an unknown handler";
  }
}

// A text the component answered, as a finding shows it: quoted when it is
// short UTF-8, else by its length.
std::string Shown(const std::string& text) {
  if (text.size() <= 40 && IsUtf8(text) &&
      std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    return "\"" + text + "\"";
  return "a text of " + std::to_string(text.size()) + " bytes";
}

// --- What the component did ---------------------------------------------

// The check's record of the component, told by the engine as it happens
// (ComponentWatch), and the state of the check's threads: the driver, which
// acts on that record, and the check's own, whose end the calling thread
// waits for. All under one mutex, with one condition for every change,
// which the check's clock sleeps on too. Nothing is called under the mutex
// (the progress of the host's is told after it is given up).
class CheckWatch final : public ComponentWatch {
 public:
  struct Operation {
    std::string request;
    size_t step = 0;
    bool startReturned = false;
    bool started = false;
    bool completed = false;
    bool completedInsideCancel = false;
    uint64_t completedAt = 0;
    std::thread::id startThread;
    bool cancelled = false;
    uint64_t cancelReturnedAt = 0;
    // When the cancel returned, on the check's clock.
    uint64_t cancelReturnedMs = 0;
    // A cancel on the requesting thread answered a failure: the request
    // ended there and then, and waited for no completion.
    bool endedByCancel = false;
    bool released = false;
    // Its request has begun to wait for it.
    bool waitedFor = false;
    // Released by a context that was destroyed while it waited: the engine
    // waited for no completion.
    bool unwaited = false;
  };
  struct Noted {
    ContractBreach breach;
    BreachDetail detail;
    std::string function;
    std::string entry;
    size_t step;
  };
  // A call of the component that has not returned yet.
  struct Call {
    // The function, and the request for an operation's.
    std::string text;
    std::string function;
    uint64_t operation = 0;
    size_t step = 0;
    // On the check's clock.
    uint64_t sinceMs = 0;
  };
  // An event that matters to the check: raised with another component as
  // its source, or on a sink that the component was told to give up.
  struct RaisedEvent {
    const void* sink = nullptr;
    int32_t handler = 0;
    bool fromAnother = false;
    bool onReplaced = false;
    size_t step = 0;
    // The call of the component on the raising thread, if any.
    std::string during;
  };
  enum class Action { kNone, kAbort, kDestroy };

  // The time of the check: the steady clock, or the clock given (a test's,
  // on which the driver then waits for changes instead of for time: such a
  // clock moves only while a thread sleeps on it, and every sleep of the
  // check's requests tells the driver). Deadline and end in that clock's
  // milliseconds: the check's waits end at the deadline, and the calling
  // thread waits for the check until the end, a margin past the bound.
  CheckWatch(WaitClock* given, uint32_t spanMs, uint64_t endMs, const Component* checked, CheckProgress progress)
      : given(given),
        checked(checked),
        progress(progress),
        deadline(NowMs() + spanMs),
        end(deadline - spanMs + endMs) {}

  uint64_t NowMs() const {
    if (given) return given->NowMs();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now().time_since_epoch()).count());
  }
  WaitClock* GivenClock() const { return given; }

  // --- ComponentWatch ---
  uint64_t StartEntered(const std::string& requestName, const std::string& argument) override {
    EngineContext* abort = nullptr;
    uint64_t number = 0;
    {
      ScopedLock lock(mutex);
      number = ++lastOperation;
      Operation& operation = operations[number];
      operation.request = requestName + "(" + argument + ")";
      operation.step = step;
      operation.startThread = std::this_thread::get_id();
      std::swap(abort, abortAtStart);
      Changed();
    }
    // On the requesting thread, after the request found no abort and
    // before the component starts the operation.
    if (abort) abort->Abort();
    return number;
  }
  void StartReturned(uint64_t operation, bool started) override {
    Update(operation, [&](Operation& record) {
      record.startReturned = true;
      record.started = started;
    });
  }
  void Completed(uint64_t operation, bool insideCancel) override {
    Update(operation, [&](Operation& record) REQUIRES(mutex) {
      record.completed = true;
      record.completedInsideCancel = insideCancel;
      record.completedAt = ++sequence;
    });
  }
  void CancelEntered(uint64_t operation) override {
    Update(operation, [](Operation& record) { record.cancelled = true; });
  }
  void CancelReturned(uint64_t operation, bool answered) override {
    Update(operation, [&](Operation& record) REQUIRES(mutex) {
      if (!answered && std::this_thread::get_id() == record.startThread) record.endedByCancel = true;
      record.cancelReturnedAt = ++sequence;
      record.cancelReturnedMs = NowMs();
    });
  }
  void ReleaseReturned(uint64_t operation) override {
    Update(operation, [](Operation& record) { record.released = true; });
  }
  void Breach(ContractBreach breach, const BreachDetail& detail) override {
    try {
      ScopedLock lock(mutex);
      noted.push_back(Noted{breach, detail, detail.function ? detail.function : "", detail.entry ? detail.entry : "",
                            step});
      noted.back().detail.entry = nullptr;
      Changed();
    } catch (...) {
      // Without memory the breach goes unreported; the component's thread
      // goes on.
    }
  }
  void Calling(const char* function, uint64_t operation) override {
    std::string text;
    try {
      ScopedLock lock(mutex);
      Call call;
      call.function = function;
      call.text = function;
      if (auto found = operations.find(operation); operation && found != operations.end())
        call.text += " of " + found->second.request;
      call.operation = operation;
      call.step = step;
      call.sinceMs = NowMs();
      if (progress.tell) text = call.text;
      calls[std::this_thread::get_id()].push_back(std::move(call));
    } catch (...) {
      // Without memory the call goes untold; it runs all the same.
      return;
    }
    if (progress.tell) progress.tell(CheckProgress::kCall, text.c_str(), progress.userData);
  }
  void Returned() override {
    {
      ScopedLock lock(mutex);
      auto found = calls.find(std::this_thread::get_id());
      if (found == calls.end() || found->second.empty()) return;
      found->second.pop_back();
      if (found->second.empty()) calls.erase(found);
    }
    if (progress.tell) progress.tell(CheckProgress::kReturn, "", progress.userData);
  }
  void Raised(const void* sink, int32_t handler, const Component* source) override {
    try {
      ScopedLock lock(mutex);
      ++raisedOn[sink];
      // On a sink that the host shares, only the component's own count:
      // the host's other components raise theirs there as they may.
      const auto found = replaced.find(sink);
      const bool shared = found != replaced.end() && found->second;
      const bool fromAnother = source && source != checked && !shared;
      const bool onReplaced = found != replaced.end() && (!shared || source == checked);
      if (fromAnother || onReplaced) {
        RaisedEvent event;
        event.sink = sink;
        event.handler = handler;
        event.fromAnother = fromAnother;
        event.onReplaced = onReplaced;
        event.step = step;
        if (auto found = calls.find(std::this_thread::get_id()); found != calls.end() && !found->second.empty())
          event.during = found->second.back().text;
        events.push_back(std::move(event));
      }
      Changed();
    } catch (...) {
      // Without memory the event goes unrecorded.
    }
  }

  // --- The check's thread ---
  void SetStep(size_t index, const std::string& label) {
    {
      ScopedLock lock(mutex);
      step = index;
    }
    if (progress.tell) progress.tell(CheckProgress::kStep, label.c_str(), progress.userData);
  }
  uint64_t LastOperation() const {
    ScopedLock lock(mutex);
    return lastOperation;
  }
  std::map<uint64_t, Operation> Operations() const {
    ScopedLock lock(mutex);
    return operations;
  }
  std::vector<Noted> Breaches() const {
    ScopedLock lock(mutex);
    return noted;
  }
  std::vector<RaisedEvent> Events() const {
    ScopedLock lock(mutex);
    return events;
  }
  // The innermost call of each thread that is inside the component.
  std::vector<Call> CallsRunning() const {
    ScopedLock lock(mutex);
    std::vector<Call> running;
    for (const auto& [thread, stack] : calls) {
      if (!stack.empty()) running.push_back(stack.back());
    }
    return running;
  }
  // The sink, which the component was told to give up: an event on it from
  // now on breaks the contract.
  void Replaced(const void* sink, bool ownEventsOnly) {
    ScopedLock lock(mutex);
    replaced[sink] = ownEventsOnly;
  }
  // No longer.
  void Restored(const void* sink) {
    ScopedLock lock(mutex);
    replaced.erase(sink);
  }
  uint64_t RaisedOn(const void* sink) const {
    ScopedLock lock(mutex);
    auto found = raisedOn.find(sink);
    return found == raisedOn.end() ? 0 : found->second;
  }
  bool DeadlinePassed() const { return NowMs() >= deadline; }
  uint32_t RemainingMs() const {
    const uint64_t now = NowMs();
    return now < deadline ? static_cast<uint32_t>(deadline - now) : 0;
  }
  uint64_t DeadlineMs() const { return deadline; }
  // The context whose waiting request the driver ends once the bound is
  // spent; set only while the driver does nothing with the one before.
  void SetCurrentContext(EngineContext* context) EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    while (lock.OwnsLock() && acting) lock.Wait(changed);
    current = context;
  }
  // The next operation to start aborts the context on the starting thread.
  void AbortAtNextStart(EngineContext* context) {
    ScopedLock lock(mutex);
    abortAtStart = context;
  }
  // The driver aborts (or destroys) the context as soon as an operation
  // that starts from now on has been started, its request waits for it, and
  // it has not completed. An abort runs `before` right before it and
  // `after` right after it returns, on the driver's thread.
  void Arm(Action action, EngineContext* target, std::function<void()> before = {},
           std::function<void()> after = {}) {
    ScopedLock lock(mutex);
    armed = action;
    armedContext = target;
    armedAfter = lastOperation;
    beforeAbort = std::move(before);
    afterAbort = std::move(after);
    actedOn = 0;
    Changed();
  }
  // Ends the arm, and an abort at the next start that did not happen; once
  // the driver is done with what it does. The operation it acted on, or 0.
  uint64_t Disarm() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    armed = Action::kNone;
    abortAtStart = nullptr;
    while (lock.OwnsLock() && acting) lock.Wait(changed);
    beforeAbort = nullptr;
    afterAbort = nullptr;
    return std::exchange(actedOn, 0);
  }

  // A clock given to the check moved: the driver looks at the time again.
  void Moved() {
    ScopedLock lock(mutex);
    Changed();
  }
  // With a clock given to the check, time stands still while the driver
  // has something to do: what it does then happens at the same time in
  // every run. Not while it destroys a context, which waits for the
  // request that sleeps here to leave.
  void WaitForDriver() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    while (lock.OwnsLock() && !stopping && DriverHasWork()) lock.Wait(changed);
  }

  // The check's clock: a sleep that ends early when something happens.
  // A request's poll is about to sleep. Only the check's thread starts
  // operations and polls: the request that polls has recorded the latest
  // one as its own, so an Abort from now on cancels it on the driver's
  // thread. (Before that, an Abort leaves the cancel to the request itself,
  // on its own thread.)
  void Polling() {
    ScopedLock lock(mutex);
    if (auto latest = operations.find(lastOperation);
        latest != operations.end() && latest->second.startReturned && !latest->second.waitedFor) {
      latest->second.waitedFor = true;
      Changed();
    }
  }
  void WaitForChange(uint32_t milliseconds) EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    const uint64_t seen = changes;
    const auto until = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
    while (changes == seen && lock.WaitUntil(changed, until)) {
    }
  }

  // --- The calling thread ---
  // The check's thread is done.
  void Finish() {
    ScopedLock lock(mutex);
    finished = true;
    Changed();
  }
  // Until the check's thread is done (true) or the end has come (false).
  // On a clock given to the check, time moves while a thread sleeps on
  // it - the check's, or a component's that is inside a call - and the end
  // is looked for as it moves.
  bool WaitForEnd() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    if (!lock.OwnsLock()) return false;
    if (given) {
      while (!finished) {
        if (given->NowMs() >= end) return false;
        lock.WaitFor(changed, std::chrono::milliseconds(1));
      }
      return true;
    }
    const uint64_t now = NowMs();
    const auto until = SteadyClock::now() + std::chrono::milliseconds(end > now ? end - now : 0);
    while (!finished && SteadyClock::now() < until) lock.WaitUntil(changed, until);
    return finished;
  }
  bool HasFinished() const EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    return finished;
  }

  // --- The driver ---
  void RunDriver() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    while (!stopping) {
      if (armed != Action::kNone) {
        if (const uint64_t pending = FirstPendingAfter(armedAfter)) {
          const Action action = std::exchange(armed, Action::kNone);
          EngineContext* target = armedContext;
          const std::function<void()> before = beforeAbort;
          const std::function<void()> after = afterAbort;
          if (action == Action::kDestroy) operations[pending].unwaited = true;
          actedOn = pending;
          actingOn = action;
          acting = true;
          lock.Unlock();
          Act([&] {
            if (action == Action::kAbort) {
              if (before) before();
              target->Abort();
              if (after) after();
            } else {
              EngineContext::Destroy(target);
            }
          });
          lock.Lock();
          acting = false;
          Changed();
          if (action == Action::kDestroy && current == target) current = nullptr;
          continue;
        }
      }
      if (NowMs() >= deadline) {
        // Spent: whatever still waits stops, and so does an operation that
        // starts after this (a request that found no abort when it began).
        EngineContext* target = current;
        if (target && (target != abortedContext || lastOperation != abortedAfter)) {
          abortedContext = target;
          abortedAfter = lastOperation;
          actingOn = Action::kAbort;
          acting = true;
          lock.Unlock();
          Act([&] { target->Abort(); });
          lock.Lock();
          acting = false;
          Changed();
          continue;
        }
        if (given) {
          lock.Wait(changed);
        } else {
          lock.WaitFor(changed, std::chrono::milliseconds(kPollIntervalMs));
        }
        continue;
      }
      if (given) {
        lock.Wait(changed);
      } else {
        lock.WaitFor(changed, std::chrono::milliseconds(deadline - NowMs()));
      }
    }
  }
  void StopDriver() {
    ScopedLock lock(mutex);
    stopping = true;
    Changed();
  }

 private:
  template <typename Change>
  void Update(uint64_t operation, Change&& change) {
    try {
      ScopedLock lock(mutex);
      auto found = operations.find(operation);
      if (found != operations.end()) change(found->second);
      Changed();
    } catch (...) {
      // Nothing goes back into the component's thread.
    }
  }
  void Changed() REQUIRES(mutex) {
    ++changes;
    changed.notify_all();
  }
  bool DriverHasWork() const REQUIRES(mutex) {
    if (acting) return actingOn != Action::kDestroy;
    if (armed != Action::kNone && FirstPendingAfter(armedAfter) != 0) return true;
    return NowMs() >= deadline && current && (current != abortedContext || lastOperation != abortedAfter);
  }
  // Under the mutex: the first operation after `after` that has started,
  // whose request waits for it, and that has not completed; 0 for none.
  uint64_t FirstPendingAfter(uint64_t after) const REQUIRES(mutex) {
    for (auto it = operations.upper_bound(after); it != operations.end(); ++it) {
      const Operation& operation = it->second;
      if (operation.startReturned && operation.started && operation.waitedFor && !operation.completed &&
          !operation.released)
        return it->first;
    }
    return 0;
  }
  // Runs the driver's action, which its caller runs outside the mutex,
  // marked as acting: what it throws goes no further.
  template <typename Fn>
  static void Act(Fn&& fn) {
    try {
      fn();
    } catch (...) {
      TranslateCurrentException();
    }
  }

  WaitClock* const given;
  const Component* const checked;
  const CheckProgress progress;
  const uint64_t deadline;
  const uint64_t end;
  mutable Mutex mutex;
  std::condition_variable changed;
  uint64_t changes GUARDED_BY(mutex) = 0;
  uint64_t sequence GUARDED_BY(mutex) = 0;
  uint64_t lastOperation GUARDED_BY(mutex) = 0;
  size_t step GUARDED_BY(mutex) = 0;
  std::map<uint64_t, Operation> operations GUARDED_BY(mutex);
  std::vector<Noted> noted GUARDED_BY(mutex);
  std::map<std::thread::id, std::vector<Call>> calls GUARDED_BY(mutex);
  std::vector<RaisedEvent> events GUARDED_BY(mutex);
  std::map<const void*, uint64_t> raisedOn GUARDED_BY(mutex);
  // The sinks that the component gave up, each with whether only the
  // component's own events count there (a sink that the host shares).
  std::map<const void*, bool> replaced GUARDED_BY(mutex);
  EngineContext* abortAtStart GUARDED_BY(mutex) = nullptr;
  Action armed GUARDED_BY(mutex) = Action::kNone;
  EngineContext* armedContext GUARDED_BY(mutex) = nullptr;
  uint64_t armedAfter GUARDED_BY(mutex) = 0;
  std::function<void()> beforeAbort GUARDED_BY(mutex);
  std::function<void()> afterAbort GUARDED_BY(mutex);
  uint64_t actedOn GUARDED_BY(mutex) = 0;
  EngineContext* current GUARDED_BY(mutex) = nullptr;
  // What the driver aborted last once the bound was spent.
  EngineContext* abortedContext GUARDED_BY(mutex) = nullptr;
  uint64_t abortedAfter GUARDED_BY(mutex) = 0;
  bool acting GUARDED_BY(mutex) = false;
  Action actingOn GUARDED_BY(mutex) = Action::kNone;
  bool stopping GUARDED_BY(mutex) = false;
  bool finished GUARDED_BY(mutex) = false;
};

// The time of the check's requests: the steady clock, and a poll that ends
// as soon as the component does something, so that a request notices its
// completion at once instead of at the next poll.
class CheckClock final : public WaitClock {
 public:
  explicit CheckClock(CheckWatch& watch) : watch(watch) {}
  uint64_t NowMs() override { return watch.NowMs(); }
  void SleepMs(uint32_t milliseconds) override {
    watch.Polling();
    if (WaitClock* given = watch.GivenClock()) {
      watch.WaitForDriver();
      given->SleepMs(milliseconds);
      watch.Moved();
      watch.WaitForDriver();
    } else {
      watch.WaitForChange(milliseconds);
    }
  }
  void WaitingForCancel() override {
    if (WaitClock* given = watch.GivenClock()) given->WaitingForCancel();
  }

 private:
  CheckWatch& watch;
};

void CheckEventCallback(EngineApiComponent*, int32_t, uintptr_t) {}

// --- The check ---------------------------------------------------------------

// A path of the feature probe: how the context is set, the item probed, the
// offers that the path reads.
struct Path {
  const char* label;
  std::string_view mode;
  uint16_t selection;
  int32_t item;
  std::vector<std::string_view> offers;
};

const std::vector<Path>& Paths() {
  static const std::vector<Path> paths = {
      {"a probe in the Primary mode", kModeFirst, 0, 2, {kFeature1Entry}},
      {"a probe in the Primary mode for an item with the variant flag", kModeFirst, 0, 1, {kFeature1Entry}},
      {"a probe in the Primary mode with selection bit 0x0001", kModeFirst, 0x0001, 2, {kFeature2Entry, kFeature1Entry}},
      {"a probe in the Secondary mode", kModeSecond, 0, 2, {}},
      {"a probe in the Dual mode", kModeDual, 0, 2, {kFeature1Entry}},
  };
  return paths;
}
constexpr size_t kQueryPath = 0;
constexpr size_t kInspectPath = 2;
constexpr size_t kDualPath = 4;

// The operations from `first` (exclusive) to `last` (inclusive).
struct Span {
  uint64_t first = 0;
  uint64_t last = 0;
};

class Check {
 public:
  Check(TableComponent& component, uint32_t boundMs, WaitClock* given, SinkHandles& sinkHandles,
        CheckProgress progress)
      : component(component),
        held(TableComponent::Live(component.GetHandle())),
        boundMs(boundMs),
        // The end past the bound in 64 bits: the longest bound and its
        // margin pass the range of a bound.
        watch(std::make_shared<CheckWatch>(given, boundMs - kReserveMs, uint64_t{boundMs} + kCheckMarginMs, &component,
                                           progress)),
        clock(*watch),
        sinkHandles(sinkHandles),
        steps{"setting up the check"} {}

  ~Check() { TearDown(); }

  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // False when another check drives the component. Calls nothing of the
  // component's.
  bool SetUp() {
    if (!component.Watch(watch)) return false;
    watching = true;
    // Every feature enabled, so that each mode accepts a parameter document.
    settings.SetFeature1(1);
    settings.SetFeature2(1);
    settings.SetFeature3(1);
    settings.SetFeature4(1);
    settings.SetFeature5(1);
    settings.SetFeature6(1);
    settings.SetFeature7(1);
    settings.SetThirdText("component check");
    context = new EngineContext(0, &settings, nullptr, std::string(kModeFirst));
    Prepare(*context);
    context->AddItem(1, true);
    context->AddItem(2, false);
    for (const auto& [handle, tag] : {std::pair{&firstSink, &firstTag}, std::pair{&secondSink, &secondTag}}) {
      std::unique_ptr<SinkObject> made = MakeSink(watch);
      SetSinkCallback(*made, &CheckEventCallback);
      made->sink.SetEnabled(true);
      *tag = SinkTag(*made);
      *handle = sinkHandles.Publish(std::move(made));
      if (!*handle) throw std::bad_alloc();
    }
    // A size that ends inside a member of a later version than version 2's:
    // the engine takes that member as null.
    const uint32_t size = component.GetTableSize();
    if (size > ENGINE_COMPONENT_TABLE_SIZE_2 && size < sizeof(EngineApiComponentTable)) tableSize = size;
    driver = std::thread([this] { watch->RunDriver(); });
    watch->SetCurrentContext(context);
    return true;
  }

  // On the check's own thread: the check, then its end.
  void RunAndEnd() noexcept {
    try {
      Run();
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
      TranslateCurrentException();
    }
    TearDown();
    watch->Finish();
  }
  // On the calling thread: true when the check's thread is done, false when
  // the end came first (a function of the component has not returned), and
  // the check then stops at its next step.
  bool WaitForEnd() EXCLUDES(findingsMutex) {
    if (watch->WaitForEnd()) return true;
    {
      ScopedLock lock(findingsMutex);
      abandoned = true;
    }
    // It may have got to its end meanwhile, before it saw that.
    return watch->HasFinished();
  }
  bool OutOfMemory() const { return outOfMemory.load(); }

  void Run() {
    HandOverSink();
    ReadEntries();
    // Each path once, with a budget that lets a component finish; each that
    // reads an offer again right after, aborted while it waits, once the
    // path that ran its course has filled its offers in.
    for (size_t path = 0; path < Paths().size(); ++path) {
      const Path& p = Paths()[path];
      if (!Begin(p.label, boundMs / 16)) return;
      Probe(*context, p, RunBudget());
      if ((path == kQueryPath || path == kInspectPath || path == kDualPath) && !AbortWhileItWaits(p)) return;
    }
    SwapSink();
    ReadEntries();

    // Cancelled at once: a budget of 0.
    const Path& query = Paths()[kQueryPath];
    std::string label = std::string(query.label) + " whose time budget is 0 (cancelled at its first poll)";
    if (!Begin(label, CancelBudget())) return;
    Probe(*context, query, 0);

    // Aborted while its operation starts.
    label = std::string(query.label) + " aborted while its operation starts";
    if (!Begin(label, CancelBudget())) return;
    watch->AbortAtNextStart(context);
    Probe(*context, query, watch->RemainingMs());
    watch->Disarm();

    // The context destroyed while it waits.
    if (!Begin(std::string(query.label) + " on a context destroyed while it waits", CancelBudget())) return;
    RunOnContextDestroyedWhileItWaits(query);

    // What does not wait: the reports, a parameter document, the texts.
    if (!Begin("a report for an item with the variant flag", 0)) return;
    Guard([&] { Report(1); });
    if (!Begin("a report", 0)) return;
    Guard([&] { Report(2); });
    if (!Begin("an applied parameter document", 0)) return;
    Guard([&] {
      char* written = nullptr;
      if (context->WriteParameterDocument(1, &written) != 0 || !written) return;
      const std::string document(written);
      context->ReleaseItemBuffer(1, &written);
      // Taken or refused: what counts is what the component was asked.
      static_cast<void>(context->ApplyParameterDocument(1, document.c_str()));
    });
    if (!Begin("the settings' component texts", 0)) return;
    Guard([&] { CheckText(settings.GetComponentTextA(), "getTextA"); });
    Guard([&] { CheckText(settings.GetComponentTextB(), "getTextB"); });
  }

  // Everything the check made goes; the component raises its events where
  // it did before. Once only.
  void TearDown() noexcept {
    if (driver.joinable()) {
      watch->SetCurrentContext(nullptr);
      watch->StopDriver();
      driver.join();
    }
    if (context) {
      EngineContext::Destroy(std::exchange(context, nullptr));
    }
    if (hostTag) {
      // Its own sink is the component's again from here on.
      sinkHandles.Oversee(hostSink, nullptr);
      watch->Restored(std::exchange(hostTag, nullptr));
    }
    if (sinkGiven) {
      sinkGiven = false;
      try {
        Step("giving the component its own sink back (setEventSink)");
        EngineApiSink* answered = nullptr;
        bool done = false;
        Guard([&] {
          answered = component.SetEventSink(hostSink);
          done = true;
        });
        if (done) CheckPrevious(answered, sinkNow);
      } catch (...) {
        TranslateCurrentException();
      }
    }
    for (EngineApiSink** made : {&firstSink, &secondSink}) {
      if (*made) sinkHandles.End(std::exchange(*made, nullptr));
    }
    if (watching) {
      watching = false;
      component.Unwatch();
      ForgetRetiredNotifiers(watch.get());
    }
  }

  // The findings, from what the component did; `abandoned`: the check's
  // thread was left inside the component.
  std::vector<CheckFinding> Findings(bool abandoned) const EXCLUDES(findingsMutex) {
    ScopedLock lock(findingsMutex);
    std::vector<Ordered> found;
    // The step of the first operation cancelled too late to tell.
    std::string lateCancel;
    const auto operations = watch->Operations();
    const auto operationText = [&](uint64_t number) REQUIRES(findingsMutex) {
      auto it = operations.find(number);
      if (it == operations.end()) return std::string("an operation of another context");
      return it->second.request + " (" + steps[it->second.step] + ")";
    };
    const auto stepOf = [&](uint64_t number) REQUIRES(findingsMutex) {
      auto it = operations.find(number);
      return it == operations.end() ? steps.size() : it->second.step;
    };
    // A step that comes twice (the entries are read before and after the
    // probes) keeps the place of its first time, so that the order does not
    // depend on which of the two first saw a finding.
    const auto add = [&](size_t step, Kind kind, std::string operation, std::string text,
                         uint64_t number = 0) REQUIRES(findingsMutex) {
      if (step < steps.size())
        step = static_cast<size_t>(std::find(steps.begin(), steps.end(), steps[step]) - steps.begin());
      found.push_back(Ordered{step, kind, number, std::move(operation), std::move(text)});
    };
    const auto stepText = [&](size_t step) REQUIRES(findingsMutex) {
      return step < steps.size() ? steps[step] : std::string();
    };

    if (tableSize != 0)
      add(0, Kind::kTableSizeBetweenVersions, "EngineComponentCreate (the component table's size)",
          "The table's size is " + std::to_string(tableSize) + " bytes: more than a version 2 table's (" +
              std::to_string(ENGINE_COMPONENT_TABLE_SIZE_2) + ") and less than a version " +
              std::to_string(ENGINE_API_VERSION) + " table's (" + std::to_string(sizeof(EngineApiComponentTable)) +
              "), so that it ends inside a member, which the engine takes as null (setEventSink).");
    for (const SinkFinding& sink : sinkFindings) {
      add(sink.step, Kind::kWrongPreviousSink, "setEventSink (" + stepText(sink.step) + ")",
          "setEventSink handed back " + sink.answered + " as the previous sink, but the sink it raised its events "
          "on until then was " + sink.expected + ".");
    }
    for (const CheckWatch::Noted& note : watch->Breaches()) {
      const std::string& function = note.function;
      switch (note.breach) {
        case ContractBreach::kSecondCompletion:
          add(stepOf(note.detail.operation), Kind::kSecondCompletion, operationText(note.detail.operation),
              "EngineNotifierComplete came again for an operation that had completed already.", note.detail.operation);
          break;
        case ContractBreach::kStaleNotifier:
          if (note.detail.operation == 0) break;
          if (note.detail.started) {
            add(stepOf(note.detail.operation), Kind::kCompletionAfterRelease, operationText(note.detail.operation),
                "EngineNotifierComplete came for an operation after its releaseOperation had returned.",
                note.detail.operation);
          } else {
            add(stepOf(note.detail.operation), Kind::kCompletionWithoutStart, operationText(note.detail.operation),
                std::string(kWithoutStartSaw),
                note.detail.operation);
          }
          break;
        case ContractBreach::kNotificationWithoutSource:
          add(note.step, Kind::kNotificationWithoutSource,
              "EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (" + stepText(note.step) + ")",
              "A notification was raised on the check's sink without the component as its source (null, or a "
              "value that is no component).");
          break;
        case ContractBreach::kUnknownFailureCode:
          add(note.detail.operation ? stepOf(note.detail.operation) : note.step, Kind::kFailureCodeOutsideTable,
              function + " (" + (note.detail.operation ? operationText(note.detail.operation) : stepText(note.step)) +
                  ")",
              function + " answered " + std::to_string(note.detail.code) +
                  ", a code that the table of failure codes does not have (the engine takes it for [5]).",
              note.detail.operation);
          break;
        case ContractBreach::kAcknowledgeFailed:
          add(note.step, Kind::kAcknowledgeFailed, "acknowledge (" + stepText(note.step) + ")",
              "acknowledge answered " + std::to_string(note.detail.code) +
                  " after the host's callback of a notification.");
          break;
        case ContractBreach::kCreatedEntryMissing:
          add(note.step, Kind::kCreatedEntryMissing, "findEntry(" + note.entry + ") (" + stepText(note.step) + ")",
              "findEntry with create set answered no entry for " + note.entry + ".");
          break;
        default:
          break;
      }
    }
    for (const CheckWatch::RaisedEvent& event : watch->Events()) {
      const std::string operation = std::string("EngineSinkHandleEvent with ") + HandlerName(event.handler) + " (" +
                                    (event.during.empty() ? "on a thread that was in no call of the engine's, "
                                                          : "inside " + event.during + ", ") +
                                    stepText(event.step) + ")";
      if (event.fromAnother)
        add(event.step, Kind::kEventFromAnotherComponent, operation,
            "An event was raised on the check's sink with another component as its source (a component of "
            "EngineComponentCreate, but not the one checked).");
      if (event.onReplaced)
        add(event.step, Kind::kEventOnReplacedSink, operation,
            event.sink == firstTag
                ? "An event was raised on the check's first sink after setEventSink had handed the component the "
                  "check's second sink and returned."
                : "An event of the component was raised on the sink it had before the check, after setEventSink had "
                  "handed it the check's sink and returned.");
    }
    for (const auto& [number, operation] : operations) {
      // Completed inside a startOperation that then answered a failure: the
      // notifier of an operation that never started was used all the same.
      if (operation.startReturned && !operation.started && operation.completed)
        add(operation.step, Kind::kCompletionWithoutStart, operationText(number),
            std::string(kWithoutStartSaw),
            number);
      if (operation.started && operation.cancelled && operation.cancelReturnedAt != 0 && !operation.completed &&
          !operation.unwaited && !operation.endedByCancel) {
        // Only after a cancel that left it an eighth of the bound at least:
        // one cancelled as the bound ran out may be on its way still, and
        // then the bound was too short to tell.
        if (operation.cancelReturnedMs + boundMs / 8 <= watch->DeadlineMs()) {
          add(operation.step, Kind::kNoCompletionAfterCancel, operationText(number),
              "cancelOperation returned, and no completion came within the check's bound of " +
                  std::to_string(boundMs) + " ms.",
              number);
        } else if (lateCancel.empty()) {
          lateCancel = steps[operation.step];
        }
      }
    }
    for (const StaleTest& test : staleTests) {
      auto it = operations.find(test.operation);
      if (it == operations.end()) continue;
      const CheckWatch::Operation& operation = it->second;
      // Only a request that the cancel reached before it completed: one
      // that completed first may have filled its offers in itself.
      const bool cancelledFirst =
          operation.cancelled && operation.cancelReturnedAt != 0 &&
          (!operation.completed || operation.completedInsideCancel || operation.completedAt > operation.cancelReturnedAt);
      const size_t count = test.offers.size();
      if (!cancelledFirst || test.before.size() != count || test.pending.size() != count ||
          test.afterCancel.size() != count || test.after.size() != count)
        continue;
      std::string left;
      std::string filled;
      for (size_t i = 0; i < count; ++i) {
        if (test.before[i].flips || test.pending[i].flips || test.afterCancel[i].flips || test.after[i].flips)
          continue;
        const std::string name(test.offers[i]);
        // Left: it showed before the request started, while it waited - the
        // start did not clear it - and after the cancel; an offer that the
        // check never saw clear is none of a request's.
        if (test.before[i].shows && test.pending[i].shows && test.after[i].shows && seenClear.count(name))
          left += (left.empty() ? "" : " and ") + name;
        // Filled in: clear while it waited, shown once the cancel returned;
        // or shown when the probe read it after a completion inside the
        // cancel - as cancelled, then: in releaseOperation, say, since the
        // abort refused the rest of the probe's requests. (One that
        // completes after its cancel returned may have run its course.)
        else if (!test.pending[i].shows &&
                 (test.afterCancel[i].shows || (operation.completedInsideCancel && test.after[i].shows)))
          filled += (filled.empty() ? "" : " and ") + name;
      }
      if (!left.empty())
        add(operation.step, Kind::kStaleOffer, operationText(test.operation),
            left + " showed a value before this request started, still while it waited (its start did not clear "
                   "it) and after the request was cancelled before it completed: the probe answered an offer that an "
                   "earlier request left.",
            test.operation);
      if (!filled.empty())
        add(operation.step, Kind::kStaleOffer, operationText(test.operation),
            filled + " showed no value while this request waited and showed one once its cancelOperation had "
                     "returned: the request filled in an offer although the cancel reached it before it completed.",
            test.operation);
    }
    for (const EntryFinding& entry : entryFindings) {
      const std::string where = " (" + stepText(entry.step) + ")";
      switch (entry.kind) {
        case Kind::kEntryHandleChanges:
          add(entry.step, entry.kind, "findEntry(" + entry.name + ")" + where,
              "findEntry answered two different handles for " + entry.name + ", one lookup right after the other.");
          break;
        case Kind::kEntryTextFlips:
          add(entry.step, entry.kind, entry.function + "(" + entry.name + ")" + where,
              entry.function + " of " + entry.name + " answered " + entry.text +
                  ", one right after the other, with nothing done in between.");
          break;
        default:
          add(entry.step, entry.kind, entry.function + (entry.name.empty() ? "" : "(" + entry.name + ")") + where,
              entry.function + (entry.name.empty() ? "" : " of " + entry.name) + " answered bytes that are not UTF-8.");
          break;
      }
    }
    if (abandoned) {
      // Each thread that is inside the component still: a cancelOperation
      // that had the margin at least to return breaks the contract, any
      // other function may be merely slow.
      const uint64_t now = watch->NowMs();
      const std::string spent = "when the check's bound of " + std::to_string(boundMs) + " ms and its margin of " +
                                std::to_string(kCheckMarginMs) + " ms were spent";
      const std::vector<CheckWatch::Call> running = watch->CallsRunning();
      // Between two calls of the component (the machine was that busy):
      // what was not run is told, never a check that ran whole.
      if (running.empty() && !steps.empty())
        add(steps.size(), Kind::kBoundSpent, steps.back(),
            "The bound of " + std::to_string(boundMs) + " ms and the margin of " + std::to_string(kCheckMarginMs) +
                " ms were spent while the check ran " + steps.back() +
                ", and it returned without what follows. Give the check a longer bound to see the rest.");
      for (const CheckWatch::Call& call : running) {
        const std::string operation = call.text + " (" + stepText(call.step) + ")";
        if (call.function == "cancelOperation" && call.sinceMs + kCheckMarginMs <= now) {
          add(call.step, Kind::kCancelDoesNotReturn, operation,
              "cancelOperation had not returned " + spent +
                  ": the check returned without it, and left its thread inside the component.",
              call.operation);
        } else {
          add(call.step, Kind::kCallStillRunning, operation,
              call.function + " had not returned " + spent +
                  ": the check stopped there and returned without it, its thread left inside the component, and "
                  "did not run what follows. The check does not judge time; give it a longer bound if " +
                  call.function + " takes long.",
              call.operation);
        }
      }
    } else if (std::none_of(found.begin(), found.end(), [](const Ordered& finding) {
                 return finding.kind == Kind::kNoCompletionAfterCancel;
               })) {
      // A component that never completes a cancelled operation spends the
      // bound itself: that finding says why.
      if (!skipped.empty()) {
        add(steps.size(), Kind::kBoundSpent, skipped,
            "The bound of " + std::to_string(boundMs) + " ms was spent before the check reached " + skipped +
                "; what follows it was not run. The component took long over operations that it did complete, "
                "which is no breach: give the check a longer bound to see the rest.");
      } else if (!cutShort.empty() || !lateCancel.empty()) {
        const std::string& where = cutShort.empty() ? lateCancel : cutShort;
        add(steps.size(), Kind::kBoundSpent, where,
            "The bound of " + std::to_string(boundMs) + " ms was spent while the check ran " + where +
                ", which the bound's abort may have cut short. The component took long over operations that it did "
                "complete, which is no breach: give the check a longer bound to see the rest.");
      }
    }

    std::stable_sort(found.begin(), found.end(), [](const Ordered& a, const Ordered& b) {
      return std::tie(a.step, a.kind, a.number, a.operation) < std::tie(b.step, b.kind, b.number, b.operation);
    });
    // One finding for each call of the component that breaks the same
    // promise - the same request with the same argument, or the same
    // function - at the first place the check met it. (How often it came
    // again is left out: with a component that completes on threads of its
    // own, how many operations a check starts depends on which of them it
    // found pending.)
    std::vector<CheckFinding> findings;
    std::set<std::pair<Kind, std::string>> reported;
    for (const Ordered& finding : found) {
      const std::string call = finding.operation.substr(0, finding.operation.find(" ("));
      if (!reported.emplace(finding.kind, call).second) continue;
      const KindText what = TextOf(finding.kind);
      findings.push_back(
          CheckFinding{what.code, finding.text, finding.operation, std::string(what.contract), what.note});
    }
    return findings;
  }

 private:
  struct Ordered {
    size_t step;
    Kind kind;
    // The watch's number of the operation, 0 for none.
    uint64_t number;
    std::string operation;
    std::string text;
  };
  // One read of an offer as the probe reads it.
  struct OfferRead {
    bool shows = false;
    // Its text flipped between reads: it tells nothing.
    bool flips = false;
  };
  // The offers of a request that the driver aborted while it waited: read
  // before it started, while it waited, right after its cancel returned and
  // after its probe.
  struct StaleTest {
    uint64_t operation = 0;
    std::vector<std::string_view> offers;
    std::vector<OfferRead> before;
    std::vector<OfferRead> pending;
    std::vector<OfferRead> afterCancel;
    std::vector<OfferRead> after;
  };
  struct EntryFinding {
    size_t step;
    std::string function;
    std::string name;
    Kind kind;
    // What the reads answered, for a text that flips.
    std::string text;
  };
  struct SinkFinding {
    size_t step;
    std::string answered;
    std::string expected;
  };
  struct ProbeResult {
    uint32_t ends = 0;
    Span span;
  };

  // Time kept back for the end of the check: a poll, and the teardown.
  static constexpr uint32_t kReserveMs = 20;
  // How long past the deadline a request that the driver ends may wait
  // before its own budget ends it: the driver's thread may run late.
  static constexpr uint32_t kDriverLeewayMs = 40;
  static_assert(kDriverLeewayMs + kPollIntervalMs < kReserveMs + kCheckMarginMs);

  // The budget of a request that may run its course.
  uint32_t RunBudget() const { return std::min(boundMs / 16, watch->RemainingMs()); }
  // The budget of a request that the driver ends: past the deadline, so
  // that the request does not end by its own expiry before the driver has
  // acted (by its arm, or at the deadline) on a busy machine, and what the
  // check sees is the same there; and not much past it, so that the check
  // ends within the bound and its margin.
  uint32_t DriverEndsBudget() const {
    return static_cast<uint32_t>(std::min<uint64_t>(uint64_t{watch->RemainingMs()} + kDriverLeewayMs, UINT32_MAX));
  }
  // What a cancelled request needs left at least: its completion is waited
  // for until the bound is spent.
  uint32_t CancelBudget() const { return boundMs / 4; }

  void Prepare(EngineContext& target) {
    target.SetComponent(&component);
    target.SetWaitClock(&clock);
  }

  // Runs fn holding findingsMutex (under which only the watch is asked).
  template <typename Fn>
  void Record(Fn&& fn) EXCLUDES(findingsMutex) {
    ScopedLock lock(findingsMutex);
    if (lock.OwnsLock()) fn();
  }

  // A new step, when `needed` milliseconds are left (else the first step
  // skipped is remembered, and false). None once the calling thread has
  // stopped waiting for the check.
  bool Begin(const std::string& label, uint32_t needed) EXCLUDES(findingsMutex) {
    {
      ScopedLock lock(findingsMutex);
      if (abandoned || !skipped.empty()) return false;
      if (watch->DeadlinePassed() || watch->RemainingMs() < needed) {
        skipped = label;
        return false;
      }
    }
    Step(label);
    return true;
  }
  // A probe that ended once the bound was spent: the driver's abort may
  // have ended it, and then the check did not see all of it.
  void NoteIfCutShort() {
    if (!watch->DeadlinePassed()) return;
    Record([&]() REQUIRES(findingsMutex) {
      if (cutShort.empty()) cutShort = steps.back();
    });
  }
  void Step(const std::string& label) {
    size_t index = 0;
    Record([&]() REQUIRES(findingsMutex) {
      steps.push_back(label);
      index = steps.size() - 1;
    });
    watch->SetStep(index, label);
  }

  // --- The sinks ---
  // The first of the check's sinks, in place of the one the component had.
  void HandOverSink() {
    Step("handing the component the check's sink (setEventSink)");
    if (!component.CanSetEventSink()) return;
    EngineApiSink* answered = nullptr;
    bool done = false;
    Guard([&] {
      answered = component.SetEventSink(firstSink);
      done = true;
    });
    if (!done) return;
    sinkGiven = true;
    sinkNow = firstSink;
    // What goes back at the end: what it had, when that is a sink that is
    // not the check's own.
    const bool aSink = answered && answered != firstSink && answered != secondSink && sinkHandles.IsLive(answered);
    hostSink = aSink ? answered : nullptr;
    // An event of the component on it from now on breaks the contract.
    if (aSink) hostTag = sinkHandles.Oversee(hostSink, watch);
    if (hostTag) watch->Replaced(hostTag, true);
    if (answered && !aSink)
      NotePrevious(answered, "null or a sink of its host's (it had not been handed one of the check's yet)");
  }
  // The second of the check's sinks, in place of the first: an event on the
  // first from now on breaks the contract.
  void SwapSink() {
    if (!sinkGiven) return;
    Step("handing the component a second sink of the check's (setEventSink)");
    EngineApiSink* answered = nullptr;
    bool done = false;
    Guard([&] {
      answered = component.SetEventSink(secondSink);
      done = true;
    });
    if (!done) return;
    CheckPrevious(answered, firstSink);
    watch->Replaced(firstTag, false);
    sinkNow = secondSink;
  }
  // The previous sink that setEventSink answered, against the one it was
  // handed before: null too when it raised no event on that one.
  void CheckPrevious(EngineApiSink* answered, EngineApiSink* expected) {
    if (answered == expected) return;
    if (!answered && watch->RaisedOn(TagOf(expected)) == 0) return;
    NotePrevious(answered, Describe(expected));
  }
  void NotePrevious(EngineApiSink* answered, const std::string& expected) {
    const std::string given = Describe(answered);
    Record([&]() REQUIRES(findingsMutex) { sinkFindings.push_back(SinkFinding{steps.size() - 1, given, expected}); });
  }
  std::string Describe(EngineApiSink* sink) const {
    if (!sink) return "null";
    if (sink == firstSink) return "the check's first sink";
    if (sink == secondSink) return "the check's second sink";
    if (sink == hostSink) return "the sink it had before the check";
    return sinkHandles.IsLive(sink) ? "a sink it was not handed" : "a value that is no sink";
  }
  // What the watch knows one of the check's sinks, or the host's, by.
  const void* TagOf(EngineApiSink* sink) const {
    if (!sink) return nullptr;
    if (sink == firstSink) return firstTag;
    if (sink == secondSink) return secondTag;
    return sink == hostSink ? hostTag : nullptr;
  }

  ProbeResult Probe(EngineContext& target, const Path& path, uint32_t budget) {
    target.SetModeText(std::string(path.mode));
    target.SetSelectionBits(path.selection);
    target.SetRequestTimeout(budget);
    ProbeResult result;
    result.span.first = watch->LastOperation();
    Guard([&] { target.ProbeFeatures(path.item); });
    NoteIfCutShort();
    result.ends = target.GetRequestEnds();
    result.span.last = watch->LastOperation();
    return result;
  }

  // The path again, aborted from another thread while it waits; its offers
  // read before it starts, while it waits, right after the abort's cancel
  // and after the probe. False when the step was skipped.
  bool AbortWhileItWaits(const Path& path) {
    if (!Begin(std::string(path.label) + ", aborted from another thread while it waits", CancelBudget()))
      return false;
    auto test = std::make_shared<StaleTest>();
    test->offers = path.offers;
    test->before = Offers(path);
    watch->Arm(
        CheckWatch::Action::kAbort, context, [this, test, &path] { test->pending = Offers(path); },
        [this, test, &path] { test->afterCancel = Offers(path); });
    Probe(*context, path, DriverEndsBudget());
    test->operation = watch->Disarm();
    if (test->operation) {
      test->after = Offers(path);
      Record([&]() REQUIRES(findingsMutex) { staleTests.push_back(*test); });
    }
    return true;
  }

  // A second context whose request the driver destroys while it waits (or
  // the check, once the probe has returned, when it never waited).
  void RunOnContextDestroyedWhileItWaits(const Path& path) {
    auto* other = new EngineContext(0, &settings, nullptr, std::string(kModeFirst));
    Prepare(*other);
    other->AddItem(path.item, false);
    watch->SetCurrentContext(other);
    watch->Arm(CheckWatch::Action::kDestroy, other);
    other->SetModeText(std::string(path.mode));
    other->SetSelectionBits(path.selection);
    other->SetRequestTimeout(DriverEndsBudget());
    Guard([&] { other->ProbeFeatures(path.item); });
    NoteIfCutShort();
    const bool destroyed = watch->Disarm() != 0;
    watch->SetCurrentContext(context);
    if (!destroyed) EngineContext::Destroy(other);
  }

  void Report(int32_t item) {
    char* report = nullptr;
    if (context->BuildReportDocument(item, &report)) context->ReleaseItemBuffer(item, &report);
  }

  // Whether each offer of the path shows a value, as the probe reads it.
  std::vector<OfferRead> Offers(const Path& path) {
    std::vector<OfferRead> reads;
    for (std::string_view offer : path.offers) {
      const std::string name(offer);
      OfferRead read;
      Guard([&] {
        if (void* entry = component.FindEntryHandle(name, false)) {
          read.shows = !ReadSteady(entry, false, "getEntryText", name, &read.flips).empty();
        }
      });
      if (!read.shows && !read.flips) Record([&]() REQUIRES(findingsMutex) { seenClear.insert(name); });
      reads.push_back(read);
    }
    return reads;
  }

  // The entry's text, read twice, and a third time when the two differ: it
  // flips when the third read answers the first's text again (a text that
  // changed once may be the component's own doing meanwhile). The latest
  // text.
  std::string ReadSteady(void* entry, bool plain, const char* function, const std::string& name,
                         bool* flipped = nullptr) {
    const std::string first = component.ReadEntryText(entry, plain);
    std::string second = component.ReadEntryText(entry, plain);
    if (first == second) return second;
    std::string third = component.ReadEntryText(entry, plain);
    if (third == first) {
      // It tells nothing of the offers either way.
      if (flipped) *flipped = true;
      // A thread of the component's may change the entry between any two
      // reads, and did so twice maybe: a flip that the reads make goes on
      // with every read, one that the component's own threads make seldom
      // does (twice in a row is what such a thread may well do).
      std::string latest = third;
      for (uint32_t read = 3; read < kFlipReads; ++read) {
        latest = component.ReadEntryText(entry, plain);
        if (latest != (read % 2 ? second : first)) return latest;
      }
      const std::string answered = Shown(first) + ", then " + Shown(second) + ", then " + Shown(third) +
                                   " and so on, one and the other in turn, " + std::to_string(kFlipReads) + " reads";
      Record([&]() REQUIRES(findingsMutex) { entryFindings.push_back(EntryFinding{steps.size() - 1, function, name, Kind::kEntryTextFlips, answered}); });
      return latest;
    }
    return third;
  }

  // Every entry the engine reads, looked up twice (the same handle both
  // times) and read as the engine reads it; the state's name and the two
  // texts.
  void ReadEntries() {
    Step("the entries the engine reads");
    std::vector<std::pair<std::string, bool>> names = {
        {std::string(kFeature1Entry), false}, {std::string(kFeature2Entry), false},
        {std::string(kOutcomeEntryName), false}, {std::string(kStateEntryName), false},
        {std::string(kFragmentEntryName), false}, {std::string(kLevelEntry), true}};
    // As many value classes as the report reads, up to the first missing.
    for (uint32_t index = 1; index <= ContextSettings::kMaxIndexedEntries; ++index) {
      names.emplace_back(std::string(kIndexedEntryPrefix) + std::string(kNameJoiner) + std::to_string(index) +
                             std::string(kNameJoiner) + std::string(kIndexedEntrySuffix),
                         false);
    }
    for (const auto& entry : names) {
      // Not a structured binding: the lambdas below capture these, which
      // clang before 16 refuses for bindings.
      const std::string& name = entry.first;
      const bool create = entry.second;
      const bool offer = name == kFeature1Entry || name == kFeature2Entry;
      void* first = nullptr;
      void* second = nullptr;
      Guard([&] { first = component.FindEntryHandle(name, create); });
      Guard([&] { second = component.FindEntryHandle(name, create); });
      if (first && second && first != second) NoteEntry(Kind::kEntryHandleChanges, "findEntry", name);
      if (!first) {
        if (offer) Record([&]() REQUIRES(findingsMutex) { seenClear.insert(name); });
        // The value classes are read up to the first that is missing.
        if (name.rfind(kIndexedEntryPrefix, 0) == 0) break;
        continue;
      }
      if (name == kLevelEntry) continue;
      if (name == kFragmentEntryName) {
        Guard([&] { component.ReadEntryKind(first); });
        continue;
      }
      Guard([&] {
        bool flipped = false;
        const std::string text = ReadSteady(first, false, "getEntryText", name, &flipped);
        CheckText(text, "getEntryText", name);
        if (offer && text.empty() && !flipped) Record([&]() REQUIRES(findingsMutex) { seenClear.insert(name); });
      });
      Guard([&] { CheckText(ReadSteady(first, true, "getEntryPlainText", name), "getEntryPlainText", name); });
    }
    Guard([&] {
      std::string name;
      component.GetState(&name);
      CheckText(name, "getState");
    });
    Guard([&] { CheckText(component.GetTextA(), "getTextA"); });
    Guard([&] { CheckText(component.GetTextB(), "getTextB"); });
  }

  void CheckText(const std::string& text, const char* function, const std::string& name = {}) {
    if (!IsUtf8(text)) NoteEntry(Kind::kTextNotUtf8, function, name);
  }
  void NoteEntry(Kind kind, const char* function, const std::string& name) {
    Record([&]() REQUIRES(findingsMutex) { entryFindings.push_back(EntryFinding{steps.size() - 1, function, name, kind, {}}); });
  }

  // A call into the component whose failure the check takes as an answer:
  // the breaches that matter are noted as they happen.
  template <typename Fn>
  static void Guard(Fn&& fn) {
    try {
      fn();
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      TranslateCurrentException();
    }
  }

  // The reads of a text that flips before that is a finding.
  static constexpr uint32_t kFlipReads = 11;

  TableComponent& component;
  // The check keeps the engine's side of the component for as long as it
  // runs: also when the calling thread has returned without it.
  const TableComponent::Hold held;
  const uint32_t boundMs;
  std::shared_ptr<CheckWatch> watch;
  CheckClock clock;
  ContextSettings settings;
  EngineContext* context = nullptr;
  SinkHandles& sinkHandles;
  // The check's two sinks, and what the watch knows them by.
  EngineApiSink* firstSink = nullptr;
  EngineApiSink* secondSink = nullptr;
  const void* firstTag = nullptr;
  const void* secondTag = nullptr;
  // What the watch knows the host's sink by while the check oversees it.
  const void* hostTag = nullptr;
  // The sink the component had before the check, given back at its end;
  // and the one of the check's that it has now.
  EngineApiSink* hostSink = nullptr;
  EngineApiSink* sinkNow = nullptr;
  bool sinkGiven = false;
  bool watching = false;
  std::atomic<bool> outOfMemory{false};
  uint32_t tableSize = 0;
  std::thread driver;
  // What the findings are made of, written on the check's threads and read
  // by the calling thread (also while the check's thread may go on, once
  // it was left inside the component): under findingsMutex, which is taken
  // before the watch's mutex and under which nothing else is called.
  mutable Mutex findingsMutex;
  bool abandoned GUARDED_BY(findingsMutex) = false;
  std::vector<std::string> steps GUARDED_BY(findingsMutex);
  std::string skipped GUARDED_BY(findingsMutex);
  // The first step that the bound may have cut short.
  std::string cutShort GUARDED_BY(findingsMutex);
  std::vector<StaleTest> staleTests GUARDED_BY(findingsMutex);
  std::vector<EntryFinding> entryFindings GUARDED_BY(findingsMutex);
  std::vector<SinkFinding> sinkFindings GUARDED_BY(findingsMutex);
  // The offers that the check saw without a value at least once.
  std::set<std::string> seenClear GUARDED_BY(findingsMutex);
};

}  // namespace

int32_t CheckComponent(TableComponent& component, uint32_t boundMs, std::vector<CheckFinding>& findings,
                       WaitClock* clock, SinkHandles* sinks, CheckProgress progress) {
  findings.clear();
  if (boundMs < kCheckMinBoundMs) return ENGINE_RESULT_FAILURE;
  try {
    auto check =
        std::make_shared<Check>(component, boundMs, clock, sinks ? *sinks : LinkedSinkHandles(), progress);
    if (!check->SetUp()) return ENGINE_RESULT_FAILURE;
    // The check on a thread of its own, which holds it: when a function of
    // the component does not return, the calling thread returns without it.
    std::thread running([check] { check->RunAndEnd(); });
    const bool ended = check->WaitForEnd();
    if (ended) {
      running.join();
    } else {
      running.detach();
    }
    if (check->OutOfMemory()) return ENGINE_RESULT_OUT_OF_MEMORY;
    findings = check->Findings(!ended);
    return 0;
  } catch (const std::bad_alloc&) {
    findings.clear();
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    TranslateCurrentException();
    findings.clear();
    return ENGINE_RESULT_FAILURE;
  }
}

}  // namespace engine
