#include "engine/api/component_table.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/context/engine_errors.h"
#include "engine/context/engine_texts.h"
#include "engine/context/lasting.h"
#include "engine/context/outcome_monitor.h"
#include "engine/documents/document_texts.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

// A failure code outside the known ones: not an engine error, so that it
// counts like any foreign exception.
struct UnknownComponentResult {
  int32_t result;
};

// Every function of a table, for the check at creation.
template <typename Table, typename... Members>
bool HasAll(const Table& table, Members... members) {
  return ((table.*members != nullptr) && ...);
}

template <typename Table>
bool LargeEnough(const Table* table) {
  return table && table->size >= sizeof(Table);
}

// The operation whose cancelOperation runs on this thread, if any: a
// completion that comes inside it is the cancel's own.
struct CancelOnThisThread {
  const ComponentWatch* watch = nullptr;
  uint64_t operation = 0;
};
thread_local CancelOnThisThread cancelOnThisThread;

class CancelScope {
 public:
  CancelScope(const ComponentWatch* watch, uint64_t operation) : outer(cancelOnThisThread) {
    cancelOnThisThread = {watch, operation};
  }
  ~CancelScope() { cancelOnThisThread = outer; }
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  CancelOnThisThread outer;
};

bool InsideCancelOf(const ComponentWatch* watch, uint64_t operation) {
  return watch && cancelOnThisThread.watch == watch && cancelOnThisThread.operation == operation;
}

// A call of a function of the component's table, told to the watch (when
// there is one) before and after.
template <typename Call>
int32_t CallWatched(ComponentWatch* watch, const char* function, uint64_t operation, Call&& call) {
  if (!watch) return call();
  class Back {
   public:
    explicit Back(ComponentWatch& watch) : watch(watch) {}
    ~Back() { watch.Returned(); }
    Back(const Back&) = delete;
    Back& operator=(const Back&) = delete;

   private:
    ComponentWatch& watch;
  };
  watch->Calling(function, operation);
  Back back(*watch);
  return call();
}

// Joins a target name and a key the way the requests name their options.
constexpr bool IsOptionName(std::string_view name, std::string_view target, std::string_view key) {
  return name.size() == target.size() + kOptionSeparator.size() + key.size() && name.substr(0, target.size()) == target &&
         name.substr(target.size(), kOptionSeparator.size()) == kOptionSeparator &&
         name.substr(target.size() + kOptionSeparator.size()) == key;
}

// The public header names the contract's texts for hosts; they are the
// engine's own.
static_assert(std::string_view(ENGINE_MODE_PRIMARY) == kModeFirst);
static_assert(std::string_view(ENGINE_MODE_SECONDARY) == kModeSecond);
static_assert(std::string_view(ENGINE_MODE_DUAL) == kModeDual);
static_assert(std::string_view(ENGINE_REQUEST_QUERY) == kFirstModeRequest);
static_assert(std::string_view(ENGINE_REQUEST_INSPECT) == kExtraRequest);
static_assert(std::string_view(ENGINE_REQUEST_PROBE) == kProbeRequest);
static_assert(std::string_view(ENGINE_REQUEST_DISCOVER) == kFallbackRequest);
static_assert(std::string_view(ENGINE_REQUEST_CALIBRATE) == kSecondModeRequest);
static_assert(std::string_view(ENGINE_ARGUMENT_BASIC) == kVariantOffArgument);
static_assert(std::string_view(ENGINE_ARGUMENT_EXTENDED) == kVariantOnArgument);
static_assert(std::string_view(ENGINE_ARGUMENT_PREPARE) == kExtraArgument);
static_assert(std::string_view(ENGINE_ARGUMENT_BEGIN) == kStepOneArgument);
static_assert(std::string_view(ENGINE_ARGUMENT_FINISH) == kStepTwoArgument);
static_assert(IsOptionName(ENGINE_OPTION_RENDER_STAGE, kTargetName1, kOptionKeyA));
static_assert(IsOptionName(ENGINE_OPTION_RENDER_COUNT, kTargetName1, kOptionKeyB));
static_assert(IsOptionName(ENGINE_OPTION_DELIVER_STAGE, kTargetName2, kOptionKeyA));
static_assert(IsOptionName(ENGINE_OPTION_DELIVER_COUNT, kTargetName2, kOptionKeyB));
static_assert(std::string_view(ENGINE_ENTRY_COPY_OFFER) == kFeature1Entry);
static_assert(std::string_view(ENGINE_ENTRY_SCAN_OFFER) == kFeature2Entry);
static_assert(std::string_view(ENGINE_ENTRY_OUTCOME) == kOutcomeEntryName);
static_assert(std::string_view(ENGINE_OUTCOME_SUCCEEDED) == kOutcomeSuccessText);
static_assert(std::string_view(ENGINE_ENTRY_REPORT_FRAGMENT) == kFragmentEntryName);
static_assert(std::string_view(ENGINE_ENTRY_LEVEL) == kLevelEntry);
static_assert(std::string_view(ENGINE_ENTRY_DEVICE_STATE) == kStateEntryName);
static_assert(std::string_view(ENGINE_DEVICE_STATE_READY) == kStateEntryValue);
static_assert(std::string_view(ENGINE_ENTRY_VALUE_CLASS_PREFIX).substr(0, kIndexedEntryPrefix.size()) ==
                  kIndexedEntryPrefix &&
              std::string_view(ENGINE_ENTRY_VALUE_CLASS_PREFIX).substr(kIndexedEntryPrefix.size()) == kNameJoiner);
static_assert(std::string_view(ENGINE_ENTRY_VALUE_CLASS_SUFFIX).substr(0, kNameJoiner.size()) == kNameJoiner &&
              std::string_view(ENGINE_ENTRY_VALUE_CLASS_SUFFIX).substr(kNameJoiner.size()) == kIndexedEntrySuffix);
static_assert(std::string_view(ENGINE_VALUE_CLASS_PLAIN) == kValueClass1Text);
static_assert(std::string_view(ENGINE_VALUE_CLASS_MARKED) == kValueClass2Text);
static_assert(std::string_view(ENGINE_VALUE_CLASS_SEALED) == kValueClass3Text);
static_assert(std::string_view(ENGINE_EVENT_TEXT_RENDER) == kTargetName1);
static_assert(std::string_view(ENGINE_EVENT_TEXT_STATE_CHANGED) == kTriggerText);
static_assert(ENGINE_ENTRY_KIND_FRAGMENT == kFragmentEntryKind);
// A failure code is its kind's place in the order plus one, which the
// host's translation back relies on.
static_assert(ENGINE_COMPONENT_RESOURCE_EXHAUSTED == static_cast<int>(EngineErrorKind::kResourceExhausted) + 1);
static_assert(ENGINE_COMPONENT_INVALID_REQUEST == static_cast<int>(EngineErrorKind::kInvalidRequest) + 1);
static_assert(ENGINE_COMPONENT_UNSUPPORTED_REQUEST == static_cast<int>(EngineErrorKind::kUnsupportedRequest) + 1);
static_assert(ENGINE_COMPONENT_ACCESS_DENIED == static_cast<int>(EngineErrorKind::kAccessDenied) + 1);
static_assert(ENGINE_COMPONENT_FAILED == static_cast<int>(EngineErrorKind::kComponentFailure) + 1);
static_assert(ENGINE_COMPONENT_CONNECTION_LOST == static_cast<int>(EngineErrorKind::kConnectionLost) + 1);
static_assert(ENGINE_COMPONENT_ERROR == static_cast<int>(EngineErrorKind::kGeneral) + 1);
static_assert(ENGINE_COMPONENT_ERROR == kEngineErrorKindCount);

// The count of each kind of breach, for the whole process.
std::atomic<uint64_t> breachCounts[kContractBreachKinds] = {};

// What a notifier handle stands for: the operation it was handed out with
// (TableComponent::Operation is one), so that a notifier costs no
// allocation of its own. Fixed before the handle is made, but for the
// first completion's mark. The handle table owns it from then on and ends
// it - and the operation with it - once the handle has been retired and
// its last use has left.
class NotifierEntry {
 public:
  explicit NotifierEntry(const TableComponent& owner) : owner(owner) {}
  virtual ~NotifierEntry() = default;
  NotifierEntry(const NotifierEntry&) = delete;
  NotifierEntry& operator=(const NotifierEntry&) = delete;

  const TableComponent& owner;
  // The request's notifier, which the completion reaches.
  CompletionNotifier* notifier = nullptr;
  std::shared_ptr<ComponentWatch> watch;
  uint64_t watchOperation = 0;
  std::atomic<bool> completed{false};
};

// The notifiers handed to components: entries of the library's handle
// table (handle_table.h), so that a late or made-up handle names no
// notifier and nothing of it is touched. A completion holds a use of its
// entry while it goes through to the request's notifier, and retiring the
// entry (when the operation is released, or its start failed) waits for
// the uses of other threads: a request never goes while a completion is on
// its way to it. No lock is held meanwhile.
//
// The handles of a watched component's operations are remembered once
// retired, with the operation they stood for, until the watch ends: a
// completion that comes after the release is told to the watch as that
// operation's. The table's mutex guards only those records; nothing else
// runs under it.
class NotifierTable {
 public:
  // The entry's handle; the handle table owns the entry from now on. Throws
  // std::bad_alloc (the entry still the caller's) when no handle can be had.
  EngineApiNotifier* Register(NotifierEntry& entry) {
    const uintptr_t handle = api::HandleTable::Of().Add(api::HandleKind::kNotifier, &entry, [](void* object) {
      delete static_cast<NotifierEntry*>(object);
    });
    return reinterpret_cast<EngineApiNotifier*>(handle);
  }

  // Refuses the handle and returns once no completion is on its way through
  // it on another thread; its entry has ended then (unless this thread is
  // inside a completion through it, which ends it as it leaves). watch and
  // operation: as registered, read before the entry ends; started: the
  // operation was started and released (else its start failed).
  void Retire(EngineApiNotifier* handle, const std::shared_ptr<ComponentWatch>& watch, uint64_t operation,
              bool started) noexcept {
    if (watch) {
      // Before the handle is refused, so that a completion it refuses finds
      // the record.
      ScopedLock lock(mutex);
      try {
        if (lock.OwnsLock()) retired[Bits(handle)] = Retired{watch, operation, started};
      } catch (...) {
        // Without room the late completion is still refused; it only
        // counts, unattributed.
      }
    }
    api::HandleTable::Of().End(Bits(handle), api::HandleKind::kNotifier);
  }

  void Forget(const ComponentWatch* watch) noexcept {
    // The holds go outside the mutex: the last one ends the watch.
    std::vector<std::shared_ptr<ComponentWatch>> going;
    ScopedLock lock(mutex);
    for (auto it = retired.begin(); it != retired.end();) {
      if (it->second.watch.get() == watch) {
        try {
          going.push_back(std::move(it->second.watch));
        } catch (...) {
          // Ends under the mutex then; a watch's end calls nothing.
        }
        it = retired.erase(it);
      } else {
        ++it;
      }
    }
  }

  // With no watch's retired handle kept, the records' room goes back to
  // the heap (the notifiers themselves are the handle table's).
  bool ReleaseIdle() noexcept {
    ScopedLock lock(mutex);
    if (!lock.OwnsLock() || !retired.empty()) return false;
    decltype(retired)().swap(retired);
    return true;
  }

  int32_t Complete(EngineApiNotifier* handle, uint32_t value1, uint32_t value2) {
    api::CallUse use = api::HandleTable::Of().Enter(Bits(handle), api::HandleKind::kNotifier);
    if (!use) {
      std::shared_ptr<ComponentWatch> watch;
      BreachDetail detail;
      {
        ScopedLock lock(mutex);
        auto found = lock.OwnsLock() ? retired.find(Bits(handle)) : retired.end();
        if (found != retired.end()) {
          watch = found->second.watch;
          detail.operation = found->second.operation;
          detail.started = found->second.started;
        }
      }
      NoteContractBreach(ContractBreach::kStaleNotifier, nullptr, detail, watch.get());
      return 0;
    }
    NotifierEntry& entry = *use.As<NotifierEntry>();
    if (entry.completed.exchange(true)) {
      BreachDetail detail;
      detail.operation = entry.watchOperation;
      NoteContractBreach(ContractBreach::kSecondCompletion, &entry.owner, detail, entry.watch.get());
      return 0;
    }
    // Before the request hears of it, so that the watch never sees the
    // request go on ahead of the completion.
    if (entry.watch)
      entry.watch->Completed(entry.watchOperation, InsideCancelOf(entry.watch.get(), entry.watchOperation));
    return entry.notifier->Complete(value1, value2) ? 1 : 0;
  }

 private:
  struct Retired {
    std::shared_ptr<ComponentWatch> watch;
    uint64_t operation = 0;
    bool started = true;
  };

  static uintptr_t Bits(const EngineApiNotifier* handle) { return reinterpret_cast<uintptr_t>(handle); }

  Mutex mutex;
  std::unordered_map<uintptr_t, Retired> retired GUARDED_BY(mutex);
};

// Never destroyed: a component's thread may complete while the process ends.
NotifierTable& Notifiers() { return Lasting<NotifierTable>(); }
const ReleasedAtUnload<NotifierTable> gNotifiersReleased;

}  // namespace

void NoteContractBreach(ContractBreach breach, const TableComponent* component, const BreachDetail& detail,
                        ComponentWatch* watch) noexcept {
  const auto kind = static_cast<size_t>(breach);
  if (kind < kContractBreachKinds) breachCounts[kind].fetch_add(1, std::memory_order_relaxed);
  if (watch) {
    watch->Breach(breach, detail);
  } else if (component) {
    if (std::shared_ptr<ComponentWatch> own = component->CurrentWatch()) own->Breach(breach, detail);
  }
}

void ForgetRetiredNotifiers(const ComponentWatch* watch) noexcept { Notifiers().Forget(watch); }

bool ReleaseIdleTables() noexcept {
  const bool notifiers = Notifiers().ReleaseIdle();
  return api::HandleTable::ReleaseIdle() && notifiers;
}

uint64_t ContractBreachCount(ContractBreach breach) noexcept {
  const auto kind = static_cast<size_t>(breach);
  return kind < kContractBreachKinds ? breachCounts[kind].load(std::memory_order_relaxed) : 0;
}

void ThrowForComponentResult(int32_t result) {
  switch (result) {
    case ENGINE_COMPONENT_OK:
      return;
    case ENGINE_COMPONENT_RESOURCE_EXHAUSTED:
      ThrowEngineError(EngineErrorKind::kResourceExhausted, "the component ran out of a resource");
    case ENGINE_COMPONENT_INVALID_REQUEST:
      ThrowEngineError(EngineErrorKind::kInvalidRequest, "the component refused the request as invalid");
    case ENGINE_COMPONENT_UNSUPPORTED_REQUEST:
      ThrowEngineError(EngineErrorKind::kUnsupportedRequest, "the component does not offer the request");
    case ENGINE_COMPONENT_ACCESS_DENIED:
      ThrowEngineError(EngineErrorKind::kAccessDenied, "the component denied access");
    case ENGINE_COMPONENT_FAILED:
      ThrowEngineError(EngineErrorKind::kComponentFailure, "the component failed");
    case ENGINE_COMPONENT_CONNECTION_LOST:
      ThrowEngineError(EngineErrorKind::kConnectionLost, "the component lost its connection");
    case ENGINE_COMPONENT_ERROR:
      ThrowEngineError(EngineErrorKind::kGeneral, "the component reported an error");
    default:
      throw UnknownComponentResult{result};
  }
}

// --- Operations ---

// The engine's handle of one operation of the host's. The host's handle is
// set once the component has started it; the notifier handle is the one the
// component completes, retired once the operation is released (or was never
// started), after which the component's completions reach nothing. The
// operation is that handle's entry: with a notifier, it ends when the
// handle table ends the entry; without one (an operation the host handed
// in), when it is released or given up. A watched component's operation
// carries its watch and the watch's number for it.
class TableComponent::Operation final : public PendingOperation, public NotifierEntry {
 public:
  explicit Operation(const TableComponent& owner) : NotifierEntry(owner) {}

  void Cancel() override {
    if (watch) watch->CancelEntered(watchOperation);
    int32_t result;
    {
      CancelScope scope(watch.get(), watchOperation);
      result = CallWatched(watch.get(), "cancelOperation", watchOperation,
                           [&] { return owner.table.cancelOperation(owner.self, handle); });
    }
    if (watch) watch->CancelReturned(watchOperation, result == ENGINE_COMPONENT_OK);
    owner.Answered(result, "cancelOperation", watchOperation);
  }
  void Release() override {
    const int32_t result = CallWatched(watch.get(), "releaseOperation", watchOperation,
                                       [&] { return owner.table.releaseOperation(owner.self, handle); });
    if (watch) watch->ReleaseReturned(watchOperation);
    const TableComponent& component = owner;
    const uint64_t number = watchOperation;
    Go(true);
    component.Answered(result, "releaseOperation", number);
  }
  // Gone without a word to the host: its operation stays its own.
  void Discard() { Go(false); }

  void* handle = nullptr;
  EngineApiNotifier* notifierHandle = nullptr;

 private:
  ~Operation() override = default;

  // Nothing of the operation is touched after this. released: the
  // component was asked to release it (else it never started).
  void Go(bool released) {
    if (notifierHandle) {
      Notifiers().Retire(notifierHandle, watch, watchOperation, released);
    } else {
      delete this;
    }
  }
};

PendingOperation* TableComponent::AdoptOperation(void* operation) {
  auto* adopted = new Operation(*this);
  adopted->handle = operation;
  return adopted;
}

void TableComponent::Discard(PendingOperation* adopted) {
  if (adopted) static_cast<Operation*>(adopted)->Discard();
}

bool TableComponent::SameOperation(PendingOperation* held, PendingOperation* given) {
  auto* first = dynamic_cast<Operation*>(held);
  auto* second = dynamic_cast<Operation*>(given);
  return first && second && &first->owner == &second->owner && first->handle == second->handle;
}

PendingOperation* TableComponent::StartOperation(const std::string& requestName, const std::string& argument,
                                                 CompletionNotifier* notifier, uint32_t, uint32_t,
                                                 RequestOptions* options, uint32_t, uint32_t) {
  // The options as the component reads them, valid for this call: a
  // request has four, which the stack holds.
  constexpr size_t kHeld = 8;
  EngineApiOption held[kHeld];
  std::vector<EngineApiOption> more;
  EngineApiOption* list = held;
  uint32_t count = 0;
  if (options) {
    const auto& properties = options->GetProperties();
    if (properties.size() > kHeld) {
      more.resize(properties.size());
      list = more.data();
    }
    for (const auto& property : properties) {
      list[count++] = EngineApiOption{property->GetName().c_str(), property->GetNumberA(), property->GetNumberB(),
                                      property->HasNumberA() ? 1 : 0, property->HasNumberB() ? 1 : 0};
    }
  }

  // Made before the component starts anything: once it has, nothing may
  // fail on the way back.
  std::unique_ptr<Operation, void (*)(Operation*)> operation(new Operation(*this),
                                                             [](Operation* unused) { unused->Discard(); });
  if (std::shared_ptr<ComponentWatch> current = CurrentWatch()) {
    operation->watchOperation = current->StartEntered(requestName, argument);
    operation->watch = std::move(current);
  }
  if (notifier) {
    operation->notifier = notifier;
    operation->notifierHandle = Notifiers().Register(*operation);
  }
  void* handle = nullptr;
  const int32_t result = CallWatched(operation->watch.get(), "startOperation", operation->watchOperation, [&] {
    return table.startOperation(self, requestName.c_str(), argument.c_str(), operation->notifierHandle,
                                count ? list : nullptr, count, &handle);
  });
  if (operation->watch) operation->watch->StartReturned(operation->watchOperation, result == ENGINE_COMPONENT_OK && handle);
  Answered(result, "startOperation", operation->watchOperation);
  if (!handle) return nullptr;
  operation->handle = handle;
  return operation.release();
}

// --- Entries ---

template <typename Call>
int32_t TableComponent::Calling(const char* function, uint64_t operation, Call&& call) const {
  if (!watched.load()) return call();
  const std::shared_ptr<ComponentWatch> current = CurrentWatch();
  return CallWatched(current.get(), function, operation, call);
}

template <typename Read>
std::string TableComponent::ReadText(const char* function, uint64_t operation, Read&& read) const {
  IssuedText text;
  const int32_t result = Calling(function, operation, [&] { return read(text.Handle()); });
  std::optional<std::string> value = text.Take();
  Answered(result, function, operation);
  if (!value) throw std::bad_alloc();
  return std::move(*value);
}

void TableComponent::Answered(int32_t result, const char* function, uint64_t operation) const {
  if (result < ENGINE_COMPONENT_OK || result > ENGINE_COMPONENT_ERROR) {
    BreachDetail detail;
    detail.operation = operation;
    detail.function = function;
    detail.code = result;
    NoteContractBreach(ContractBreach::kUnknownFailureCode, this, detail);
  }
  ThrowForComponentResult(result);
}

class TableComponent::TableEntry final : public Entry, public EntryLookupScope::Kept {
 public:
  TableEntry(TableComponent& owner, void* handle) : owner(owner), handle(handle) {}

  int32_t GetKind() override { return owner.ReadEntryKind(handle); }
  std::string GetText() override { return owner.ReadEntryText(handle, false); }
  std::string GetPlainText() override { return owner.ReadEntryText(handle, true); }
  std::string GetFragment() override {
    return owner.ReadText("getEntryFragment", 0,
                          [&](EngineApiText* text) { return owner.table.getEntryFragment(owner.self, handle, text); });
  }
  void SetNumber(int32_t number) override {
    owner.Answered(
        owner.Calling("setEntryNumber", 0, [&] { return owner.table.setEntryNumber(owner.self, handle, number); }),
        "setEntryNumber");
  }

  TableComponent& owner;
  void* const handle;
};

class TableComponent::Container final : public EntryContainer, public EntryLookupScope::Kept {
 public:
  Container(TableComponent& owner, void* handle) : owner(owner), handle(handle) {}

  Entry* FindEntry(const std::string& name, bool create) override {
    void* entry = owner.FindIn(handle, name, create);
    return entry ? owner.RecordFor<TableEntry>(entry) : nullptr;
  }

  TableComponent& owner;
  void* const handle;
};

TableComponent::TableComponent(const EngineApiComponentTable& table, void* self) : table(CopyOf(table)), self(self) {}

TableComponent::~TableComponent() = default;

EngineApiComponent* TableComponent::Publish(std::unique_ptr<TableComponent> component) noexcept {
  if (!component) return nullptr;
  try {
    // The component holds its handle before the handle names it: a destroy
    // with that value on another thread meanwhile is refused.
    api::HandleTable& table = api::HandleTable::Of();
    const uintptr_t handle = table.Reserve(api::HandleKind::kComponent);
    component->handle = reinterpret_cast<EngineApiComponent*>(handle);
    table.Open(handle, api::HandleKind::kComponent, component.release(),
               [](void* object) { delete static_cast<TableComponent*>(object); });
    return reinterpret_cast<EngineApiComponent*>(handle);
  } catch (...) {
    return nullptr;
  }
}

TableComponent::Hold TableComponent::Live(const EngineApiComponent* handle) noexcept {
  api::HeldUse use = api::HandleTable::Of().Hold(reinterpret_cast<uintptr_t>(handle), api::HandleKind::kComponent);
  if (use) return Hold(std::move(use));
  if (handle) NoteContractBreach(ContractBreach::kUnknownComponent, nullptr);
  return Hold();
}

bool TableComponent::Retire(EngineApiComponent* handle) noexcept {
  return api::HandleTable::Of().Retire(reinterpret_cast<uintptr_t>(handle), api::HandleKind::kComponent);
}

EngineApiComponentTable TableComponent::CopyOf(const EngineApiComponentTable& table) {
  using T = EngineApiComponentTable;
  EngineApiComponentTable copy{};
  std::memcpy(&copy, &table, std::min<size_t>(table.size, sizeof copy));
  // A size between two versions' ends inside a member: only the members it
  // holds whole are the host's, the rest count as null.
  if (table.size < offsetof(T, setEventSink) + sizeof(T::setEventSink)) copy.setEventSink = nullptr;
  return copy;
}

std::unique_ptr<TableComponent> TableComponent::Create(const EngineApiComponentTable* table, void* self) {
  using T = EngineApiComponentTable;
  // Version 2's table, or a later one: nothing past the host's size is read.
  if (!table || table->size < ENGINE_COMPONENT_TABLE_SIZE_2) return nullptr;
  const EngineApiComponentTable copy = CopyOf(*table);
  if (!HasAll(copy, &T::startOperation, &T::cancelOperation, &T::releaseOperation, &T::getEntryContainer,
              &T::findEntry, &T::getEntryKind, &T::getEntryText, &T::getEntryPlainText, &T::getEntryFragment,
              &T::setEntryNumber, &T::getState, &T::setStateByName, &T::getTextA, &T::getTextB, &T::acknowledge))
    return nullptr;
  return std::unique_ptr<TableComponent>(new TableComponent(copy, self));
}

bool TableComponent::Watch(std::shared_ptr<ComponentWatch> newWatch) {
  ScopedLock lock(watchMutex);
  if (watch || !newWatch) return false;
  watch = std::move(newWatch);
  watched.store(true);
  return true;
}

void TableComponent::Unwatch() {
  std::shared_ptr<ComponentWatch> going;
  {
    ScopedLock lock(watchMutex);
    going = std::move(watch);
    watched.store(false);
  }
}

std::shared_ptr<ComponentWatch> TableComponent::CurrentWatch() const {
  if (!watched.load()) return nullptr;
  ScopedLock lock(watchMutex);
  return watch;
}

void* TableComponent::FindIn(void* container, const std::string& name, bool create) const {
  void* entry = nullptr;
  Answered(Calling("findEntry", 0,
                   [&] { return table.findEntry(self, container, name.c_str(), create ? 1 : 0, &entry); }),
           "findEntry");
  if (create && !entry) {
    BreachDetail detail;
    detail.function = "findEntry";
    detail.entry = name.c_str();
    NoteContractBreach(ContractBreach::kCreatedEntryMissing, this, detail);
  }
  return entry;
}

void* TableComponent::FindEntryHandle(const std::string& name, bool create) {
  void* container = nullptr;
  Answered(Calling("getEntryContainer", 0, [&] { return table.getEntryContainer(self, &container); }),
           "getEntryContainer");
  return container ? FindIn(container, name, create) : nullptr;
}

int32_t TableComponent::ReadEntryKind(void* entry) {
  int32_t kind = 0;
  Answered(Calling("getEntryKind", 0, [&] { return table.getEntryKind(self, entry, &kind); }), "getEntryKind");
  return kind;
}

std::string TableComponent::ReadEntryText(void* entry, bool plain) {
  return ReadText(plain ? "getEntryPlainText" : "getEntryText", 0, [&](EngineApiText* text) {
    return (plain ? table.getEntryPlainText : table.getEntryText)(self, entry, text);
  });
}

EngineApiSink* TableComponent::SetEventSink(EngineApiSink* sink) {
  EngineApiSink* previous = nullptr;
  if (!table.setEventSink) return nullptr;
  Answered(Calling("setEventSink", 0, [&] { return table.setEventSink(self, sink, &previous); }), "setEventSink");
  return previous;
}

template <typename Record>
Record* TableComponent::RecordFor(void* handle) {
  if (EntryLookupScope* scope = EntryLookupScope::Current()) return scope->Keep(std::make_unique<Record>(*this, handle));
  ScopedLock lock(recordMutex);
  std::unique_ptr<Record>& record = Kept(static_cast<Record*>(nullptr))[handle];
  if (!record) record = std::make_unique<Record>(*this, handle);
  return record.get();
}

size_t TableComponent::GetKeptRecordCount() const {
  ScopedLock lock(recordMutex);
  return containers.size() + entries.size();
}

EntryContainer* TableComponent::GetEntryContainer() {
  void* container = nullptr;
  Answered(Calling("getEntryContainer", 0, [&] { return table.getEntryContainer(self, &container); }),
           "getEntryContainer");
  return container ? RecordFor<Container>(container) : nullptr;
}

// --- The component's own answers ---

int32_t TableComponent::GetState(std::string* stateName) {
  int32_t code = 0;
  if (!stateName) {
    Answered(Calling("getState", 0, [&] { return table.getState(self, &code, nullptr); }), "getState");
  } else {
    *stateName = ReadText("getState", 0, [&](EngineApiText* name) { return table.getState(self, &code, name); });
  }
  return code;
}

void TableComponent::SetStateByName(const std::string& stateName, int32_t outcome) {
  Answered(Calling("setStateByName", 0, [&] { return table.setStateByName(self, stateName.c_str(), outcome); }),
           "setStateByName");
}

std::string TableComponent::GetTextA() {
  return ReadText("getTextA", 0, [&](EngineApiText* text) { return table.getTextA(self, text); });
}

std::string TableComponent::GetTextB() {
  return ReadText("getTextB", 0, [&](EngineApiText* text) { return table.getTextB(self, text); });
}

void TableComponent::Acknowledge(uint32_t value) {
  const int32_t result = Calling("acknowledge", 0, [&] { return table.acknowledge(self, value); });
  if (result != ENGINE_COMPONENT_OK) {
    BreachDetail detail;
    detail.function = "acknowledge";
    detail.code = result;
    NoteContractBreach(ContractBreach::kAcknowledgeFailed, this, detail);
  }
  Answered(result, "acknowledge");
}

// --- The host object ---

// What a lookup found. QueryHost asks it at once, on the same thread, so
// one record per thread serves every lookup: a lookup that the host's query
// makes on its way in overwrites a record whose answer is already being
// asked for (Query reads it first).
class TableHostObject::Target final : public HostQueryTarget {
 public:
  uint32_t Query() override {
    const TableHostObject* asked = owner;
    void* what = target;
    uint32_t result = 0;
    ThrowForComponentResult(asked->table.query(asked->self, what, &result));
    return result;
  }

  const TableHostObject* owner = nullptr;
  void* target = nullptr;
};

std::unique_ptr<TableHostObject> TableHostObject::Create(const EngineApiHostTable* table, void* self) {
  using T = EngineApiHostTable;
  if (!LargeEnough(table) || !HasAll(*table, &T::lookup, &T::query)) return nullptr;
  return std::unique_ptr<TableHostObject>(new TableHostObject(*table, self));
}

HostQueryTarget* TableHostObject::Lookup(ContextSettings* settings) {
  return LookupFor(reinterpret_cast<EngineApiSettings*>(settings));
}

HostQueryTarget* TableHostObject::LookupFor(EngineApiSettings* settings) {
  void* target = nullptr;
  ThrowForComponentResult(table.lookup(self, settings, &target));
  if (!target) return nullptr;
  thread_local Target found;
  found.owner = this;
  found.target = target;
  return &found;
}

// --- The functions a component calls ---

EngineApiComponent* CreateTableComponent(const EngineApiComponentTable* table, void* self) noexcept {
  try {
    return TableComponent::Publish(TableComponent::Create(table, self));
  } catch (...) {
    return nullptr;
  }
}

void DestroyTableComponent(EngineApiComponent* component) noexcept {
  if (component && !TableComponent::Retire(component)) NoteContractBreach(ContractBreach::kUnknownComponent, nullptr);
}

int32_t CompleteThroughNotifier(EngineApiNotifier* notifier, uint32_t value1, uint32_t value2) noexcept {
  if (!notifier) {
    NoteContractBreach(ContractBreach::kStaleNotifier, nullptr);
    return 0;
  }
  try {
    return Notifiers().Complete(notifier, value1, value2);
  } catch (...) {
    // The engine registers only its own callbacks, which do not throw; a
    // completion is never thrown back into the component.
    TranslateCurrentException();
    return 0;
  }
}

IssuedText::IssuedText() : handle(api::HandleTable::Of().Add(api::HandleKind::kText, &text, nullptr)) {}

void IssuedText::End() noexcept {
  if (handle != 0) api::HandleTable::Of().EndUnheld(std::exchange(handle, 0), api::HandleKind::kText);
}

std::optional<std::string> IssuedText::Take() noexcept {
  End();
  ScopedLock lock(text.mutex);
  if (!lock.OwnsLock() || text.refused) return std::nullopt;
  return std::move(text.value);
}

int32_t AssignText(EngineApiText* text, const char* bytes, uint32_t length) noexcept {
  // The text is a handle: one that was never handed out, or whose call has
  // returned, is refused without a write.
  const api::CallUse use = api::HandleTable::Of().Enter(reinterpret_cast<uintptr_t>(text), api::HandleKind::kText);
  if (!use || (!bytes && length > 0)) return ENGINE_COMPONENT_INVALID_REQUEST;
  EngineApiText& target = *use.As<EngineApiText>();
  ScopedLock lock(target.mutex);
  if (!lock.OwnsLock()) return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  try {
    target.value.assign(bytes ? bytes : "", length);
    target.refused = false;
    return ENGINE_COMPONENT_OK;
  } catch (...) {
    target.value.clear();
    target.refused = true;
    return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  }
}

namespace {

class ValueStatus final : public EventStatus {
 public:
  explicit ValueStatus(bool suppressed) : suppressed(suppressed) {}
  bool IsSuppressed() override { return suppressed; }

 private:
  bool suppressed;
};

class TextEvent final : public Event {
 public:
  explicit TextEvent(const char* text) : text(text) {}
  std::string GetPlainText() override { return text; }

 private:
  const char* text;
};

}  // namespace

void DeliverEvent(EventHandler& handler, int32_t which, uint32_t value, Component* source, int32_t suppressed,
                  const char* eventText, ComponentWatch* sinkWatch) noexcept {
  if (sinkWatch) sinkWatch->Raised(&handler, which, source);
  ValueStatus status(suppressed != 0);
  TextEvent event(eventText ? eventText : "");
  Event* given = eventText ? &event : nullptr;
  try {
    switch (which) {
      case ENGINE_HANDLER_FIRST_SIGNAL:
        handler.HandleFirstSignal(value, &status, source, given);
        break;
      case ENGINE_HANDLER_SECOND_SIGNAL:
        handler.HandleSecondSignal(value, &status, source, given);
        break;
      case ENGINE_HANDLER_NOTIFICATION:
        // The sink drops it: a notification is forwarded with, and
        // acknowledged to, the component that raised it.
        if (!source) NoteContractBreach(ContractBreach::kNotificationWithoutSource, nullptr, {}, sinkWatch);
        handler.HandleNotification(value, &status, source, given);
        break;
      case ENGINE_HANDLER_PROGRESS:
        handler.HandleProgress(value, &status, source, given);
        break;
      case ENGINE_HANDLER_STATE_CHANGE:
        handler.HandleStateChange(value, &status, source, given);
        break;
      default:
        break;
    }
  } catch (...) {
    // Nothing goes back into the component's thread.
    TranslateCurrentException();
  }
}

}  // namespace engine
