#include "engine/check/component_check.h"

#include <algorithm>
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
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

using SteadyClock = std::chrono::steady_clock;

static_assert(kCheckMinBoundMs == ENGINE_CHECK_MIN_BOUND_MS);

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

// The order in which findings of one step are reported.
enum class Kind {
  kSecondCompletion,
  kCompletionAfterRelease,
  kCompletionWithoutStart,
  kNoCompletionAfterCancel,
  kStaleOffer,
  kEntryHandleChanges,
  kTextNotUtf8,
  kNotificationWithoutSource,
  kFailureCodeOutsideTable,
  kAcknowledgeFailed,
  kBoundSpent,
};

struct KindText {
  const char* code;
  std::string_view contract;
};

KindText TextOf(Kind kind) {
  switch (kind) {
    case Kind::kSecondCompletion: return {ENGINE_CHECK_SECOND_COMPLETION, kOnceOnly};
    case Kind::kCompletionAfterRelease: return {ENGINE_CHECK_COMPLETION_AFTER_RELEASE, kNotAfterRelease};
    case Kind::kCompletionWithoutStart: return {ENGINE_CHECK_COMPLETION_WITHOUT_START, kNotWithoutStart};
    case Kind::kNoCompletionAfterCancel: return {ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL, kCompletesAfterCancel};
    case Kind::kStaleOffer: return {ENGINE_CHECK_STALE_OFFER, kOffersCleared};
    case Kind::kEntryHandleChanges: return {ENGINE_CHECK_ENTRY_HANDLE_CHANGES, kSameHandle};
    case Kind::kTextNotUtf8: return {ENGINE_CHECK_TEXT_NOT_UTF8, kTextsUtf8};
    case Kind::kNotificationWithoutSource: return {ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE, kNotificationSource};
    case Kind::kFailureCodeOutsideTable: return {ENGINE_CHECK_FAILURE_CODE_OUTSIDE_TABLE, kKnownCodes};
    case Kind::kAcknowledgeFailed: return {ENGINE_CHECK_ACKNOWLEDGE_FAILED, kAcknowledgeAnswers};
    case Kind::kBoundSpent: return {ENGINE_CHECK_BOUND_SPENT, {}};
  }
  return {"", {}};
}

// --- What the component did ---------------------------------------------

// The check's record of the component, told by the engine as it happens
// (ComponentWatch), and the state of the check's own thread (the driver),
// which acts on that record: both under one mutex, with one condition for
// every change, which the check's clock sleeps on too. Nothing is called
// under the mutex.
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
    size_t step;
  };
  enum class Action { kNone, kAbort, kDestroy };

  // The time of the check: the steady clock, or the clock given (a test's,
  // on which the driver then waits for changes instead of for time: such a
  // clock moves only while the check's own thread sleeps on it, and every
  // sleep of the check's requests tells the driver). Deadline in that
  // clock's milliseconds.
  CheckWatch(WaitClock* given, uint32_t spanMs) : given(given), deadline(NowMs() + spanMs) {}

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
      noted.push_back(Noted{breach, detail, detail.function ? detail.function : "", step});
      Changed();
    } catch (...) {
      // Without memory the breach goes unreported; the component's thread
      // goes on.
    }
  }

  // --- The check's thread ---
  void SetStep(size_t index) {
    ScopedLock lock(mutex);
    step = index;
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
  // it has not completed.
  void Arm(Action action, EngineContext* target) {
    ScopedLock lock(mutex);
    armed = action;
    armedContext = target;
    armedAfter = lastOperation;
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

  // --- The driver ---
  void RunDriver() EXCLUDES(mutex) {
    ScopedLock lock(mutex);
    while (!stopping) {
      if (armed != Action::kNone) {
        if (const uint64_t pending = FirstPendingAfter(armedAfter)) {
          const Action action = std::exchange(armed, Action::kNone);
          EngineContext* target = armedContext;
          if (action == Action::kDestroy) operations[pending].unwaited = true;
          actedOn = pending;
          actingOn = action;
          acting = true;
          lock.Unlock();
          Act([&] {
            if (action == Action::kAbort) {
              target->Abort();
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
  const uint64_t deadline;
  mutable Mutex mutex;
  std::condition_variable changed;
  uint64_t changes GUARDED_BY(mutex) = 0;
  uint64_t sequence GUARDED_BY(mutex) = 0;
  uint64_t lastOperation GUARDED_BY(mutex) = 0;
  size_t step GUARDED_BY(mutex) = 0;
  std::map<uint64_t, Operation> operations GUARDED_BY(mutex);
  std::vector<Noted> noted GUARDED_BY(mutex);
  EngineContext* abortAtStart GUARDED_BY(mutex) = nullptr;
  Action armed GUARDED_BY(mutex) = Action::kNone;
  EngineContext* armedContext GUARDED_BY(mutex) = nullptr;
  uint64_t armedAfter GUARDED_BY(mutex) = 0;
  uint64_t actedOn GUARDED_BY(mutex) = 0;
  EngineContext* current GUARDED_BY(mutex) = nullptr;
  // What the driver aborted last once the bound was spent.
  EngineContext* abortedContext GUARDED_BY(mutex) = nullptr;
  uint64_t abortedAfter GUARDED_BY(mutex) = 0;
  bool acting GUARDED_BY(mutex) = false;
  Action actingOn GUARDED_BY(mutex) = Action::kNone;
  bool stopping GUARDED_BY(mutex) = false;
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
  Check(TableComponent& component, uint32_t boundMs, WaitClock* given, SinkHandles& sinkHandles)
      : component(component),
        boundMs(boundMs),
        watch(std::make_shared<CheckWatch>(given, boundMs - kReserveMs)),
        clock(*watch),
        sinkHandles(sinkHandles),
        steps{"setting up the check"} {}

  ~Check() { TearDown(); }

  Check(const Check&) = delete;
  Check& operator=(const Check&) = delete;

  // False when another check drives the component.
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
    std::unique_ptr<SinkObject> made = MakeSink(watch);
    SetSinkCallback(*made, &CheckEventCallback);
    made->sink.SetEnabled(true);
    sink = sinkHandles.Publish(std::move(made));
    if (!sink) throw std::bad_alloc();
    driver = std::thread([this] { watch->RunDriver(); });
    watch->SetCurrentContext(context);
    Step("handing the component the check's sink (setEventSink)");
    if (component.CanSetEventSink()) {
      try {
        previousSink = component.SetEventSink(sink);
        sinkGiven = true;
      } catch (...) {
        TranslateCurrentException();
      }
    }
    return true;
  }

  void Run() {
    ReadEntries();
    // Each path once, with a budget that lets a component finish.
    std::vector<size_t> completedPaths;
    for (size_t path = 0; path < Paths().size(); ++path) {
      const Path& p = Paths()[path];
      if (!Begin(p.label, boundMs / 16)) return;
      if (Probe(*context, p, RunBudget()).ends == EngineContext::kRequestCompleted) completedPaths.push_back(path);
    }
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

    // Aborted from another thread while it waits, after the paths that ran
    // their course have filled in their offers.
    for (size_t path : {kQueryPath, kInspectPath, kDualPath}) {
      const Path& p = Paths()[path];
      for (size_t earlier : completedPaths) {
        const Path& before = Paths()[earlier];
        if (!Begin(std::string(before.label) + ", before an aborted one", boundMs / 16)) return;
        Probe(*context, before, RunBudget());
      }
      if (!Begin(std::string(p.label) + ", aborted from another thread while it waits", CancelBudget())) return;
      const std::vector<bool> before = Offers(p);
      watch->Arm(CheckWatch::Action::kAbort, context);
      Probe(*context, p, DriverEndsBudget());
      const uint64_t aborted = watch->Disarm();
      if (aborted) staleTests.push_back(StaleTest{aborted, p.offers, before, Offers(p)});
    }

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
    if (sinkGiven) {
      sinkGiven = false;
      try {
        Step("giving the component its own sink back (setEventSink)");
        component.SetEventSink(previousSink);
      } catch (...) {
        TranslateCurrentException();
      }
    }
    if (sink) sinkHandles.End(std::exchange(sink, nullptr));
    if (watching) {
      watching = false;
      component.Unwatch();
      ForgetRetiredNotifiers(watch.get());
    }
  }

  // The findings, from what the component did.
  std::vector<CheckFinding> Findings() const {
    std::vector<Ordered> found;
    // The step of the first operation cancelled too late to tell.
    std::string lateCancel;
    const auto operations = watch->Operations();
    const auto operationText = [&](uint64_t number) {
      auto it = operations.find(number);
      if (it == operations.end()) return std::string("an operation of another context");
      return it->second.request + " (" + steps[it->second.step] + ")";
    };
    const auto stepOf = [&](uint64_t number) {
      auto it = operations.find(number);
      return it == operations.end() ? steps.size() : it->second.step;
    };
    // A step that comes twice (the entries are read before and after the
    // probes) keeps the place of its first time, so that the order does not
    // depend on which of the two first saw a finding.
    const auto add = [&](size_t step, Kind kind, std::string operation, std::string text, uint64_t number = 0) {
      if (step < steps.size())
        step = static_cast<size_t>(std::find(steps.begin(), steps.end(), steps[step]) - steps.begin());
      found.push_back(Ordered{step, kind, number, std::move(operation), std::move(text)});
    };

    for (const CheckWatch::Noted& note : watch->Breaches()) {
      const std::string function = note.function.empty() ? std::string() : note.function;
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
                "EngineNotifierComplete came for an operation whose startOperation answered a failure (nothing was "
                "started).",
                note.detail.operation);
          }
          break;
        case ContractBreach::kNotificationWithoutSource:
          add(note.step, Kind::kNotificationWithoutSource,
              "EngineSinkHandleEvent with ENGINE_HANDLER_NOTIFICATION (" + steps[note.step] + ")",
              "A notification was raised on the check's sink without the component as its source (null, or a "
              "value that is no component).");
          break;
        case ContractBreach::kUnknownFailureCode:
          add(note.detail.operation ? stepOf(note.detail.operation) : note.step, Kind::kFailureCodeOutsideTable,
              function + " (" + (note.detail.operation ? operationText(note.detail.operation) : steps[note.step]) +
                  ")",
              function + " answered " + std::to_string(note.detail.code) +
                  ", a code that the table of failure codes does not have (the engine takes it for [5]).",
              note.detail.operation);
          break;
        case ContractBreach::kAcknowledgeFailed:
          add(note.step, Kind::kAcknowledgeFailed, "acknowledge (" + steps[note.step] + ")",
              "acknowledge answered " + std::to_string(note.detail.code) +
                  " after the host's callback of a notification.");
          break;
        default:
          break;
      }
    }
    for (const auto& [number, operation] : operations) {
      // Completed inside a startOperation that then answered a failure: the
      // notifier of an operation that never started was used all the same.
      if (operation.startReturned && !operation.started && operation.completed)
        add(operation.step, Kind::kCompletionWithoutStart, operationText(number),
            "EngineNotifierComplete came for an operation whose startOperation answered a failure (nothing was "
            "started).",
            number);
      if (operation.started && operation.cancelled && !operation.completed && !operation.unwaited &&
          !operation.endedByCancel) {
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
      if (!cancelledFirst) continue;
      std::string left;
      for (size_t i = 0; i < test.offers.size(); ++i) {
        if (test.before[i] && test.after[i]) left += (left.empty() ? "" : " and ") + std::string(test.offers[i]);
      }
      if (!left.empty())
        add(operation.step, Kind::kStaleOffer, operationText(test.operation),
            left + " showed a value before this request started and still showed it after the request was cancelled "
                   "before it completed: the probe answered an offer that an earlier request left.",
            test.operation);
    }
    for (const auto& [step, function, name, kind] : entryFindings) {
      if (kind == Kind::kEntryHandleChanges) {
        add(step, kind, "findEntry(" + name + ") (" + steps[step] + ")",
            "findEntry answered two different handles for " + name + ", one lookup right after the other.");
      } else {
        add(step, kind, function + (name.empty() ? "" : "(" + name + ")") + " (" + steps[step] + ")",
            function + (name.empty() ? "" : " of " + name) + " answered bytes that are not UTF-8.");
      }
    }
    // A component that never completes a cancelled operation spends the
    // bound itself: that finding says why.
    if (std::none_of(found.begin(), found.end(),
                     [](const Ordered& finding) { return finding.kind == Kind::kNoCompletionAfterCancel; })) {
      if (!skipped.empty()) {
        add(steps.size(), Kind::kBoundSpent, skipped,
            "The bound of " + std::to_string(boundMs) + " ms was spent before the check reached " + skipped +
                "; what follows it was not run. The component took long over operations that it did complete: "
                "give the check a longer bound.");
      } else if (!cutShort.empty() || !lateCancel.empty()) {
        const std::string& where = cutShort.empty() ? lateCancel : cutShort;
        add(steps.size(), Kind::kBoundSpent, where,
            "The bound of " + std::to_string(boundMs) + " ms was spent while the check ran " + where +
                ", which the bound's abort may have cut short. The component took long over operations that it did "
                "complete: give the check a longer bound.");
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
      findings.push_back(CheckFinding{what.code, finding.text, finding.operation, std::string(what.contract)});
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
  struct StaleTest {
    uint64_t operation;
    std::vector<std::string_view> offers;
    std::vector<bool> before;
    std::vector<bool> after;
  };
  struct ProbeResult {
    uint32_t ends = 0;
    Span span;
  };

  // Time kept back for the end of the check: a poll, and the teardown.
  static constexpr uint32_t kReserveMs = 20;

  // The budget of a request that may run its course.
  uint32_t RunBudget() const { return std::min(boundMs / 16, watch->RemainingMs()); }
  // The budget of a request that the driver ends: past the bound, so that
  // the request never ends by its own expiry before the driver has acted
  // (by its arm, or at the deadline) however late the driver's thread
  // runs, and what the check sees is the same on a busy machine.
  uint32_t DriverEndsBudget() const { return boundMs; }
  // What a cancelled request needs left at least: its completion is waited
  // for until the bound is spent.
  uint32_t CancelBudget() const { return boundMs / 4; }

  void Prepare(EngineContext& target) {
    target.SetComponent(&component);
    target.SetWaitClock(&clock);
  }

  // A new step, when `needed` milliseconds are left (else the first step
  // skipped is remembered, and false).
  bool Begin(const std::string& label, uint32_t needed) {
    if (!skipped.empty()) return false;
    if (watch->DeadlinePassed() || watch->RemainingMs() < needed) {
      skipped = label;
      return false;
    }
    Step(label);
    return true;
  }
  // A probe that ended once the bound was spent: the driver's abort may
  // have ended it, and then the check did not see all of it.
  void NoteIfCutShort() {
    if (cutShort.empty() && watch->DeadlinePassed()) cutShort = steps.back();
  }
  void Step(const std::string& label) {
    steps.push_back(label);
    watch->SetStep(steps.size() - 1);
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
  std::vector<bool> Offers(const Path& path) {
    std::vector<bool> shows;
    for (std::string_view name : path.offers) {
      bool value = false;
      Guard([&] {
        if (void* entry = component.FindEntryHandle(std::string(name), false))
          value = !component.ReadEntryText(entry, false).empty();
      });
      shows.push_back(value);
    }
    return shows;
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
    for (int index = 1; index <= kValueClassesRead; ++index) {
      names.emplace_back(std::string(kIndexedEntryPrefix) + std::string(kNameJoiner) + std::to_string(index) +
                             std::string(kNameJoiner) + std::string(kIndexedEntrySuffix),
                         false);
    }
    for (const auto& entry : names) {
      // Not a structured binding: the lambdas below capture these, which
      // clang before 16 refuses for bindings.
      const std::string& name = entry.first;
      const bool create = entry.second;
      void* first = nullptr;
      void* second = nullptr;
      Guard([&] { first = component.FindEntryHandle(name, create); });
      Guard([&] { second = component.FindEntryHandle(name, create); });
      if (first && second && first != second) NoteEntry(Kind::kEntryHandleChanges, "findEntry", name);
      if (!first) {
        // The value classes are read up to the first that is missing.
        if (name.rfind(kIndexedEntryPrefix, 0) == 0) break;
        continue;
      }
      if (name == kLevelEntry) continue;
      if (name == kFragmentEntryName) {
        Guard([&] { component.ReadEntryKind(first); });
        continue;
      }
      Guard([&] { CheckText(component.ReadEntryText(first, false), "getEntryText", name); });
      Guard([&] { CheckText(component.ReadEntryText(first, true), "getEntryPlainText", name); });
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
    entryFindings.emplace_back(steps.size() - 1, function, name, kind);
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

  static constexpr int kValueClassesRead = 8;

  TableComponent& component;
  const uint32_t boundMs;
  std::shared_ptr<CheckWatch> watch;
  CheckClock clock;
  ContextSettings settings;
  EngineContext* context = nullptr;
  SinkHandles& sinkHandles;
  EngineApiSink* sink = nullptr;
  EngineApiSink* previousSink = nullptr;
  bool sinkGiven = false;
  bool watching = false;
  std::thread driver;
  std::vector<std::string> steps;
  std::string skipped;
  // The first step that the bound may have cut short.
  std::string cutShort;
  std::vector<StaleTest> staleTests;
  std::vector<std::tuple<size_t, std::string, std::string, Kind>> entryFindings;
};

}  // namespace

int32_t CheckComponent(TableComponent& component, uint32_t boundMs, std::vector<CheckFinding>& findings,
                       WaitClock* clock, SinkHandles* sinks) {
  findings.clear();
  if (boundMs < kCheckMinBoundMs) return ENGINE_RESULT_FAILURE;
  try {
    Check check(component, boundMs, clock, sinks ? *sinks : LinkedSinkHandles());
    if (!check.SetUp()) return ENGINE_RESULT_FAILURE;
    check.Run();
    check.TearDown();
    findings = check.Findings();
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
