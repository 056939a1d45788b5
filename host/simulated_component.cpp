#include "host/simulated_component.h"

#include <atomic>
#include <thread>

#include "engine/context/outcome_monitor.h"

namespace engine {

// Lock order: an operation's mutex may be held while the component's mutex
// or the notifier's is taken, never the other way round. Hooks run with no
// lock of the component held. The component reads an operation's state
// through its atomics only.
class SimulatedComponent::Operation : public PendingOperation {
 public:
  Operation(SimulatedComponent& owner, std::string requestName, CompletionNotifier* notifier, Timing timing)
      : owner(owner), requestName(std::move(requestName)), notifier(notifier), timing(timing) {}

  ~Operation() override {
    Shut();
    if (thread.joinable()) thread.join();
  }

  void Cancel() override {
    std::function<void()> hook;
    {
      std::lock_guard lock(owner.mutex);
      ++owner.cancelCount;
      hook = owner.cancelHook;
    }
    if (hook) hook();
    {
      std::lock_guard lock(mutex);
      cancelled.store(true);
      if (timing.honoursCancel && timing.completesInCancel) DeliverOnce(true);
      wake.notify_all();
    }
    if (finished.load()) owner.NoteFinished();
  }

  void Release() override {
    bool repeated;
    {
      std::lock_guard lock(mutex);
      repeated = released.exchange(true);
      wake.notify_all();
    }
    {
      std::lock_guard lock(owner.mutex);
      ++owner.releaseCount;
      if (repeated) ++owner.repeatedReleaseCount;
    }
    owner.NoteFinished();
  }

  // The component is going: the thread ends without completing.
  void Shut() {
    std::lock_guard lock(mutex);
    shut.store(true);
    wake.notify_all();
  }

  void OpenGate() {
    std::lock_guard lock(mutex);
    gateOpen.store(true);
    wake.notify_all();
  }

  // Completion inside StartOperation.
  void CompleteAtStart() {
    {
      std::lock_guard lock(mutex);
      DeliverOnce(false);
    }
    owner.NoteFinished();
  }

  void Run() {
    {
      std::unique_lock lock(mutex);
      auto stop = [this] { return WouldFinish(); };
      if (timing.kind == Timing::Kind::kAfterDelay)
        wake.wait_for(lock, std::chrono::milliseconds(timing.delayMs), stop);
      else
        wake.wait(lock, stop);
      // The released test and the delivery happen under this mutex, which
      // Release takes too: once Release has returned, the notifier is not
      // reached any more.
      if (!shut.load() && !released.load()) DeliverOnce(cancelled.load() && timing.honoursCancel);
      finished.store(true);
    }
    owner.NoteFinished();
  }

  // Nothing more will come from this operation: completed, released or shut.
  bool IsFinished() const { return finished.load(); }
  bool IsReleased() const { return released.load(); }
  bool IsGated() const { return timing.kind == Timing::Kind::kGate; }
  const std::string& GetRequestName() const { return requestName; }
  // About to finish without further input, and not finished yet.
  bool IsUnderway() const {
    if (finished.load()) return false;
    if (timing.kind == Timing::Kind::kAtStart) return false;
    return WouldFinish();
  }

  std::thread thread;

 private:
  bool WouldFinish() const {
    return shut.load() || released.load() || delivered.load() || (cancelled.load() && timing.honoursCancel) ||
           gateOpen.load();
  }

  // Under mutex. At most one completion per operation, and none after
  // Release.
  void DeliverOnce(bool wasCancelled) {
    if (delivered.load() || released.load() || shut.load()) return;
    delivered.store(true);
    if (!wasCancelled) owner.ApplyCompletionEntries(requestName);
    auto when = std::chrono::steady_clock::now();
    const uint32_t value = wasCancelled ? kCompletedCancelled : kCompletedNormally;
    bool accepted = notifier && notifier->Complete(value, 0);
    owner.CountCompletion(accepted, when);
    if (notifier && owner.CompletesTwice()) owner.CountCompletion(notifier->Complete(value, 0), when);
    // Completed inside StartOperation: no thread of its own follows.
    if (timing.kind == Timing::Kind::kAtStart) finished.store(true);
  }

  SimulatedComponent& owner;
  std::string requestName;
  CompletionNotifier* notifier;
  Timing timing;
  std::mutex mutex;
  std::condition_variable wake;
  std::atomic<bool> cancelled{false};
  std::atomic<bool> gateOpen{false};
  std::atomic<bool> delivered{false};
  std::atomic<bool> shut{false};
  std::atomic<bool> released{false};
  std::atomic<bool> finished{false};
};

class SimulatedComponent::SimulatedEntry : public Entry {
 public:
  int32_t GetKind() override {
    std::lock_guard lock(mutex);
    return kind;
  }
  std::string GetText() override {
    std::lock_guard lock(mutex);
    return text;
  }
  std::string GetPlainText() override {
    std::lock_guard lock(mutex);
    return plainText;
  }
  std::string GetFragment() override {
    std::lock_guard lock(mutex);
    return fragment;
  }
  void SetNumber(int32_t value) override {
    std::lock_guard lock(mutex);
    number = value;
  }

  void Set(int32_t newKind, std::string newText, std::string newPlainText, std::string newFragment) {
    std::lock_guard lock(mutex);
    kind = newKind;
    text = std::move(newText);
    plainText = std::move(newPlainText);
    fragment = std::move(newFragment);
  }
  std::optional<int32_t> GetNumber() const {
    std::lock_guard lock(mutex);
    return number;
  }

  // Guarded by the component's mutex.
  bool present = false;

 private:
  mutable std::mutex mutex;
  int32_t kind = 0;
  std::string text;
  std::string plainText;
  std::string fragment;
  std::optional<int32_t> number;
};

// An object of its own for an entry, answering what the entry answers.
class SimulatedComponent::EntryView : public Entry {
 public:
  explicit EntryView(Entry& entry) : entry(entry) {}
  int32_t GetKind() override { return entry.GetKind(); }
  std::string GetText() override { return entry.GetText(); }
  std::string GetPlainText() override { return entry.GetPlainText(); }
  std::string GetFragment() override { return entry.GetFragment(); }
  void SetNumber(int32_t value) override { entry.SetNumber(value); }

 private:
  Entry& entry;
};

namespace {

class SimulatedEventStatus : public EventStatus {
 public:
  explicit SimulatedEventStatus(bool suppressed) : suppressed(suppressed) {}
  bool IsSuppressed() override { return suppressed; }

 private:
  bool suppressed;
};

class SimulatedEvent : public Event {
 public:
  explicit SimulatedEvent(std::string text) : text(std::move(text)) {}
  std::string GetPlainText() override { return text; }

 private:
  std::string text;
};

}  // namespace

SimulatedComponent::SimulatedComponent() = default;

SimulatedComponent::~SimulatedComponent() {
  std::list<std::shared_ptr<Operation>> going;
  {
    std::lock_guard lock(mutex);
    going.swap(operations);
  }
  // Each operation's destructor ends and joins its thread.
  going.clear();
}

void SimulatedComponent::SetDefaultTiming(Timing timing) {
  std::lock_guard lock(mutex);
  defaultTiming = timing;
}

void SimulatedComponent::SetTiming(const std::string& requestName, Timing timing) {
  std::lock_guard lock(mutex);
  timings[requestName] = timing;
}

void SimulatedComponent::SetStartHook(std::function<void()> hook, bool once) {
  std::lock_guard lock(mutex);
  startHook = std::move(hook);
  startHookOnce = once;
}

void SimulatedComponent::ThrowOnStart(EngineErrorKind kind) {
  SetStartHook([kind] { ThrowEngineError(kind, "simulated"); });
}

void SimulatedComponent::SetStartedHook(std::function<void()> hook) {
  std::lock_guard lock(mutex);
  startedHook = std::move(hook);
}

void SimulatedComponent::SetCancelHook(std::function<void()> hook) {
  std::lock_guard lock(mutex);
  cancelHook = std::move(hook);
}

void SimulatedComponent::SetCompletionEntry(const std::string& requestName, const std::string& entryName,
                                            const std::string& text) {
  std::lock_guard lock(mutex);
  completionEntries.emplace(requestName, std::make_pair(entryName, text));
}

void SimulatedComponent::SetOutcome(bool succeeded) {
  SetEntry(std::string(kOutcomeEntryName), 0, succeeded ? std::string(kOutcomeSuccessText) : std::string("Failed"));
}

void SimulatedComponent::SetState(int32_t code, const std::string& name) {
  std::lock_guard lock(mutex);
  stateCode = code;
  stateName = name;
}

void SimulatedComponent::QueueStateCodes(std::vector<int32_t> codes) {
  std::lock_guard lock(mutex);
  queuedStateCodes = std::move(codes);
}

void SimulatedComponent::SetTexts(const std::string& newTextA, const std::string& newTextB) {
  std::lock_guard lock(mutex);
  textA = newTextA;
  textB = newTextB;
}

void SimulatedComponent::SetEntry(const std::string& name, int32_t kind, const std::string& text) {
  SetEntry(name, kind, text, text);
}

void SimulatedComponent::SetEntry(const std::string& name, int32_t kind, const std::string& text,
                                  const std::string& plainText) {
  std::lock_guard lock(mutex);
  SimulatedEntry& entry = EntryLocked(name);
  entry.Set(kind, text, plainText, {});
  entry.present = true;
}

void SimulatedComponent::SetFragmentEntry(const std::string& name, const std::string& fragment) {
  std::lock_guard lock(mutex);
  SimulatedEntry& entry = EntryLocked(name);
  entry.Set(kFragmentEntryKind, {}, {}, fragment);
  entry.present = true;
}

void SimulatedComponent::RemoveEntry(const std::string& name) {
  std::lock_guard lock(mutex);
  auto found = entries.find(name);
  if (found != entries.end()) found->second->present = false;
}

void SimulatedComponent::SetEntryContainerAvailable(bool available) {
  std::lock_guard lock(mutex);
  entryContainerAvailable = available;
}

void SimulatedComponent::SetRecording(bool on) {
  std::lock_guard lock(mutex);
  recording = on;
}

void SimulatedComponent::SetKeepsEarlierOffers(bool keep) {
  std::lock_guard lock(mutex);
  keepsEarlierOffers = keep;
}

void SimulatedComponent::SetCompletesTwice(bool twice) {
  std::lock_guard lock(mutex);
  completesTwice = twice;
}

bool SimulatedComponent::CompletesTwice() const {
  std::lock_guard lock(mutex);
  return completesTwice;
}

void SimulatedComponent::SetFreshEntryObjects(bool fresh) {
  std::lock_guard lock(mutex);
  freshEntryObjects = fresh;
}

void SimulatedComponent::SetAcknowledgeFailure(std::optional<EngineErrorKind> kind) {
  std::lock_guard lock(mutex);
  acknowledgeFailure = kind;
}

void SimulatedComponent::SetEventHandler(EventHandler* handler) {
  std::lock_guard lock(mutex);
  eventHandler = handler;
}

bool SimulatedComponent::HasEntry(const std::string& name) const {
  std::lock_guard lock(mutex);
  auto found = entries.find(name);
  return found != entries.end() && found->second->present;
}

std::string SimulatedComponent::GetEntryText(const std::string& name) const {
  std::lock_guard lock(mutex);
  auto found = entries.find(name);
  if (found == entries.end() || !found->second->present) return {};
  return found->second->GetText();
}

std::optional<int32_t> SimulatedComponent::GetEntryNumber(const std::string& name) const {
  std::lock_guard lock(mutex);
  auto found = entries.find(name);
  if (found == entries.end() || !found->second->present) return std::nullopt;
  return found->second->GetNumber();
}

std::vector<SimulatedComponent::RequestRecord> SimulatedComponent::GetRequests() const {
  std::lock_guard lock(mutex);
  return requests;
}

size_t SimulatedComponent::GetStartCount() const {
  std::lock_guard lock(mutex);
  return startCount;
}

size_t SimulatedComponent::GetStartCallCount() const {
  std::lock_guard lock(mutex);
  return startCallCount;
}

size_t SimulatedComponent::GetCancelCount() const {
  std::lock_guard lock(mutex);
  return cancelCount;
}

size_t SimulatedComponent::GetReleaseCount() const {
  std::lock_guard lock(mutex);
  return releaseCount;
}

size_t SimulatedComponent::GetRepeatedReleaseCount() const {
  std::lock_guard lock(mutex);
  return repeatedReleaseCount;
}

size_t SimulatedComponent::GetOutstandingCount() const {
  std::lock_guard lock(mutex);
  size_t outstanding = 0;
  for (const auto& operation : operations) {
    if (!operation->IsReleased()) ++outstanding;
  }
  return outstanding;
}

size_t SimulatedComponent::GetDeliveredCount() const {
  std::lock_guard lock(mutex);
  return deliveredCount;
}

size_t SimulatedComponent::GetRefusedCount() const {
  std::lock_guard lock(mutex);
  return refusedCount;
}

std::chrono::steady_clock::time_point SimulatedComponent::GetLastDeliveryTime() const {
  std::lock_guard lock(mutex);
  return lastDelivery;
}

size_t SimulatedComponent::GetStateQueryCount() const {
  std::lock_guard lock(mutex);
  return stateQueries;
}

std::vector<std::pair<std::string, int32_t>> SimulatedComponent::GetStateOutcomes() const {
  std::lock_guard lock(mutex);
  return stateOutcomes;
}

std::vector<uint32_t> SimulatedComponent::GetAcknowledgements() const {
  std::lock_guard lock(mutex);
  return acknowledgements;
}

bool SimulatedComponent::WaitForStarts(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex);
  return started.wait_for(lock, timeout, [&] { return startCount >= count; });
}

void SimulatedComponent::WaitReleasedFinished() {
  std::vector<std::shared_ptr<Operation>> finished;
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] {
      for (const auto& operation : operations) {
        if (operation->IsReleased() && !operation->IsFinished()) return false;
      }
      return true;
    });
    ReapLocked(finished);
  }
  // Destroyed outside the lock: each joins its thread.
  finished.clear();
}

size_t SimulatedComponent::OpenGates(const std::string& requestName) {
  std::vector<std::shared_ptr<Operation>> opened;
  {
    std::lock_guard lock(mutex);
    for (const auto& operation : operations) {
      if (operation->IsGated() && !operation->IsFinished() && !operation->IsReleased() &&
          (requestName.empty() || operation->GetRequestName() == requestName))
        opened.push_back(operation);
    }
  }
  for (const auto& operation : opened) operation->OpenGate();
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] {
    for (const auto& operation : opened) {
      if (!operation->IsFinished()) return false;
    }
    return true;
  });
  return opened.size();
}

bool SimulatedComponent::IsSettled() const {
  std::lock_guard lock(mutex);
  for (const auto& operation : operations) {
    if (operation->IsUnderway()) return false;
  }
  return true;
}

bool SimulatedComponent::WaitSettled(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [this] {
    for (const auto& operation : operations) {
      if (operation->IsUnderway()) return false;
    }
    return true;
  });
}

bool SimulatedComponent::WaitForCompletions(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, limit, [&] { return deliveredCount + refusedCount >= count; });
}

void SimulatedComponent::NoteFinished() {
  // Taken and given back so that a waiter between its test and its wait
  // does not miss this.
  { std::lock_guard lock(mutex); }
  changed.notify_all();
}

void SimulatedComponent::RaiseFirstSignal() {
  EventHandler* handler;
  {
    std::lock_guard lock(mutex);
    handler = eventHandler;
  }
  if (handler) handler->HandleFirstSignal(0, nullptr, this, nullptr);
}

void SimulatedComponent::RaiseSecondSignal() {
  EventHandler* handler;
  {
    std::lock_guard lock(mutex);
    handler = eventHandler;
  }
  if (handler) handler->HandleSecondSignal(0, nullptr, this, nullptr);
}

void SimulatedComponent::RaiseNotification(const std::string& text, bool suppressed, bool withSource) {
  EventHandler* handler;
  {
    std::lock_guard lock(mutex);
    handler = eventHandler;
  }
  SimulatedEventStatus status(suppressed);
  SimulatedEvent event(text);
  if (handler) handler->HandleNotification(0, &status, withSource ? this : nullptr, &event);
}

PendingOperation* SimulatedComponent::StartOperation(const std::string& requestName, const std::string& argument,
                                                     CompletionNotifier* notifier, uint32_t reserved1,
                                                     uint32_t reserved2, RequestOptions* options, uint32_t reserved3,
                                                     uint32_t reserved4) {
  RequestRecord record;
  record.name = requestName;
  record.argument = argument;
  record.further[0] = reserved1;
  record.further[1] = reserved2;
  record.further[2] = reserved3;
  record.further[3] = reserved4;
  if (options) {
    record.options.reserve(options->GetProperties().size());
    for (const auto& property : options->GetProperties()) {
      OptionRecord option{property->GetName(), std::nullopt, std::nullopt};
      if (property->HasNumberA()) option.numberA = property->GetNumberA();
      if (property->HasNumberB()) option.numberB = property->GetNumberB();
      record.options.push_back(std::move(option));
    }
  }

  std::function<void()> hook;
  {
    std::lock_guard lock(mutex);
    ++startCallCount;
    if (recording) requests.push_back(std::move(record));
    hook = startHook;
    if (startHookOnce) startHook = nullptr;
  }
  if (hook) hook();

  std::vector<std::shared_ptr<Operation>> finished;
  std::shared_ptr<Operation> handle;
  Timing timing;
  std::function<void()> afterStart;
  {
    std::lock_guard lock(mutex);
    ReapLocked(finished);
    // The offers are the answer of the request that starts now.
    if (!keepsEarlierOffers) {
      for (const auto& [request, filled] : completionEntries) {
        auto found = entries.find(filled.first);
        if (found != entries.end()) found->second->present = false;
      }
    }
    timing = TimingFor(requestName);
    handle = std::make_shared<Operation>(*this, requestName, notifier, timing);
    operations.push_back(handle);
    if (timing.kind != Timing::Kind::kAtStart) handle->thread = std::thread(&Operation::Run, handle.get());
    ++startCount;
    afterStart = startedHook;
    started.notify_all();
  }
  finished.clear();
  if (timing.kind == Timing::Kind::kAtStart) handle->CompleteAtStart();
  if (afterStart) afterStart();
  return handle.get();
}

EntryContainer* SimulatedComponent::GetEntryContainer() {
  std::lock_guard lock(mutex);
  return entryContainerAvailable ? &entryContainer : nullptr;
}

Entry* SimulatedComponent::Entries::FindEntry(const std::string& name, bool create) {
  std::lock_guard lock(owner.mutex);
  Entry* answer = nullptr;
  auto found = owner.entries.find(name);
  if (found != owner.entries.end() && found->second->present) {
    answer = found->second.get();
  } else if (create) {
    SimulatedEntry& entry = owner.EntryLocked(name);
    entry.Set(0, {}, {}, {});
    entry.present = true;
    answer = &entry;
  }
  if (answer && owner.freshEntryObjects) {
    owner.entryViews.push_back(std::make_unique<EntryView>(*answer));
    answer = owner.entryViews.back().get();
  }
  return answer;
}

int32_t SimulatedComponent::GetState(std::string* name) {
  std::lock_guard lock(mutex);
  ++stateQueries;
  if (name) *name = stateName;
  if (!queuedStateCodes.empty()) {
    int32_t code = queuedStateCodes.front();
    queuedStateCodes.erase(queuedStateCodes.begin());
    return code;
  }
  return stateCode;
}

void SimulatedComponent::SetStateByName(const std::string& name, int32_t outcome) {
  std::lock_guard lock(mutex);
  stateOutcomes.emplace_back(name, outcome);
}

std::string SimulatedComponent::GetTextA() {
  std::lock_guard lock(mutex);
  return textA;
}

std::string SimulatedComponent::GetTextB() {
  std::lock_guard lock(mutex);
  return textB;
}

void SimulatedComponent::Acknowledge(uint32_t value) {
  std::optional<EngineErrorKind> failure;
  {
    std::lock_guard lock(mutex);
    acknowledgements.push_back(value);
    failure = acknowledgeFailure;
  }
  if (failure) ThrowEngineError(*failure, "simulated acknowledgement refused");
}

SimulatedComponent::Timing SimulatedComponent::TimingFor(const std::string& requestName) const {
  auto found = timings.find(requestName);
  return found != timings.end() ? found->second : defaultTiming;
}

SimulatedComponent::SimulatedEntry& SimulatedComponent::EntryLocked(const std::string& name) {
  auto& slot = entries[name];
  if (!slot) slot = std::make_unique<SimulatedEntry>();
  return *slot;
}

void SimulatedComponent::ApplyCompletionEntries(const std::string& requestName) {
  std::lock_guard lock(mutex);
  auto [first, last] = completionEntries.equal_range(requestName);
  for (auto it = first; it != last; ++it) {
    SimulatedEntry& entry = EntryLocked(it->second.first);
    entry.Set(0, it->second.second, it->second.second, {});
    entry.present = true;
  }
}

void SimulatedComponent::ReapLocked(std::vector<std::shared_ptr<Operation>>& finished) {
  for (auto it = operations.begin(); it != operations.end();) {
    if ((*it)->IsReleased() && (*it)->IsFinished()) {
      finished.push_back(std::move(*it));
      it = operations.erase(it);
    } else {
      ++it;
    }
  }
}

void SimulatedComponent::CountCompletion(bool delivered, std::chrono::steady_clock::time_point when) {
  std::lock_guard lock(mutex);
  if (delivered) {
    ++deliveredCount;
    lastDelivery = when;
  } else {
    ++refusedCount;
  }
  changed.notify_all();
}

}  // namespace engine
