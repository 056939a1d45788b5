// The engine's side of the C tables through which a host supplies its
// component and its host object (engine_api.h): a Component and a HostObject
// made of the host's functions, so that contexts, requests, the probe, the
// documents and the sink go on speaking the engine's own interfaces.
//
// Each call of the engine becomes one call of the table. A failure code
// that the table answers becomes the exception of its kind (as a C++
// component would throw it), so the request that made the call records
// exactly the last error of that kind. Nothing of the host's is freed here;
// the records kept for the host's entry handles go with the component.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/api/engine_api.h"
#include "engine/api/handle_table.h"
#include "engine/context/component.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/thread_annotations.h"
#include "engine/context/component_watch.h"
#include "engine/context/host_object.h"

// A text that the engine hands a component to fill (EngineTextAssign). The
// component sees a handle of it (engine::IssuedText), never its address.
// The mutex guards the two fields against two threads of the component
// assigning at once; nothing else runs under it.
struct EngineApiText {
  engine::Mutex mutex;
  std::string value GUARDED_BY(mutex);
  // The engine could not hold what the component assigned.
  bool refused GUARDED_BY(mutex) = false;
};

namespace engine {

// Throws the exception of the failure code's kind; nothing for
// ENGINE_COMPONENT_OK. A code outside the known ones is thrown as a failure
// that is not an engine error (last error 5).
void ThrowForComponentResult(int32_t result);

class TableComponent;

// Counts the breach (process-wide, by kind) and tells the watch concerned:
// `watch` when the caller knows it (a sink's), else the watch of the
// component that committed it, when the engine knows that component.
void NoteContractBreach(ContractBreach breach, const TableComponent* component, const BreachDetail& detail = {},
                        ComponentWatch* watch = nullptr) noexcept;
// How many breaches of that kind the process has seen.
uint64_t ContractBreachCount(ContractBreach breach) noexcept;

// What the library's unload does (and, for a test, any moment): the
// process's tables - the handle table, whose entries components and
// notifiers are, and the notifier table's records - give back their heap
// when nothing lives in them. True when both did.
bool ReleaseIdleTables() noexcept;

// Tells apart what the notifier table hands out for one watched
// component's operations: forgotten when the watch ends, so that a late
// completion after that only counts.
void ForgetRetiredNotifiers(const ComponentWatch* watch) noexcept;

class TableComponent final : public Component {
 public:
  // None when the table is null, smaller than this version's or lacks a
  // function. The component has no handle until Publish.
  [[nodiscard]] static std::unique_ptr<TableComponent> Create(const EngineApiComponentTable* table, void* self);
  // Its handle, the handle table owning the component from now on; null
  // (the component gone) for none or when no slot can be had.
  [[nodiscard]] static EngineApiComponent* Publish(std::unique_ptr<TableComponent> component) noexcept;
  ~TableComponent() override;

  TableComponent(const TableComponent&) = delete;
  TableComponent& operator=(const TableComponent&) = delete;

  void* GetSelf() const { return self; }

  // A watch for the component (component_watch.h): false when it has one
  // already. Unwatch drops it; calls on their way keep it alive until they
  // return.
  bool Watch(std::shared_ptr<ComponentWatch> watch);
  void Unwatch();
  std::shared_ptr<ComponentWatch> CurrentWatch() const;

  // The component's own handles and answers, through its table and without
  // any record of the engine's (for a check of the component). A failure
  // code throws as everywhere else.
  void* FindEntryHandle(const std::string& name, bool create);
  int32_t ReadEntryKind(void* entry);
  std::string ReadEntryText(void* entry, bool plain);
  // Whether the table has setEventSink (version 3), and the call: the sink
  // it raised its events on until now.
  bool CanSetEventSink() const { return table.setEventSink != nullptr; }
  EngineApiSink* SetEventSink(EngineApiSink* sink);
  // The size the host's table said it has (its size member).
  uint32_t GetTableSize() const { return table.size; }

  // The handle that hosts see: an entry of the library's handle table
  // (handle_table.h), made with the component.
  EngineApiComponent* GetHandle() const { return handle; }
  // The handle of an engine component made from a table; none for none (or
  // for a component of another kind, which a build with the engine linked
  // in may hand a context).
  static EngineApiComponent* HandleOf(Component* component) {
    auto* table = dynamic_cast<TableComponent*>(component);
    return table ? table->handle : nullptr;
  }

  // A hold keeps the component from ending: its handle may be destroyed
  // meanwhile (and is refused from then on), the component itself ends
  // when the last hold goes. The live handle holds it until
  // DestroyTableComponent. Holds are uses of the handle table's entry.
  class Hold {
   public:
    Hold() = default;
    TableComponent* get() const { return use.As<TableComponent>(); }
    TableComponent* operator->() const { return get(); }
    explicit operator bool() const { return static_cast<bool>(use); }

   private:
    friend class TableComponent;
    explicit Hold(api::HeldUse use) : use(std::move(use)) {}
    api::HeldUse use;
  };
  // The component behind a handle that a host or component hands back, held,
  // when the handle is live; none (and the breach noted) for any other value:
  // null, one destroyed already (also once another component has taken its
  // slot), a value made up, a live handle of another kind.
  static Hold Live(const EngineApiComponent* handle) noexcept;
  // The component of a live handle, without a hold: for a caller that keeps
  // the handle live meanwhile (the suites of a build with the engine linked
  // in, which own their components); none for any other value.
  static TableComponent* FromHandle(const EngineApiComponent* handle) noexcept { return Live(handle).get(); }
  // The handle is refused from now on; the component ends once nothing
  // holds it. False for a handle that is not live.
  static bool Retire(EngineApiComponent* handle) noexcept;

  // An operation of this component that the host hands in itself (an
  // item's pending transfer). The result cancels and releases it through
  // the table; Discard gives it up without releasing the host's operation.
  PendingOperation* AdoptOperation(void* operation);
  static void Discard(PendingOperation* adopted);
  // True when both are engine operations of the same component standing for
  // the same host handle.
  static bool SameOperation(PendingOperation* held, PendingOperation* given);

  PendingOperation* StartOperation(const std::string& requestName, const std::string& argument,
                                   CompletionNotifier* notifier, uint32_t reserved1, uint32_t reserved2,
                                   RequestOptions* options, uint32_t reserved3, uint32_t reserved4) override;
  EntryContainer* GetEntryContainer() override;
  int32_t GetState(std::string* stateName) override;
  void SetStateByName(const std::string& stateName, int32_t outcome) override;
  std::string GetTextA() override;
  std::string GetTextB() override;
  void Acknowledge(uint32_t value) override;

  // Records of container and entry handles kept until the component goes:
  // those looked up outside any EntryLookupScope (the engine's own lookups
  // all run inside one).
  size_t GetKeptRecordCount() const;

 private:
  class Operation;
  class Container;
  class TableEntry;

  // The engine's object for one of the host's container or entry handles:
  // made in the innermost lookup scope of the thread (and gone with it), or,
  // outside any scope, once per handle and kept until the component goes
  // (under recordMutex, which guards nothing else and is never held while
  // the host's code runs).
  template <typename Record>
  Record* RecordFor(void* handle) EXCLUDES(recordMutex);
  // The records kept of each kind.
  std::unordered_map<void*, std::unique_ptr<Container>>& Kept(Container*) REQUIRES(recordMutex) { return containers; }
  std::unordered_map<void*, std::unique_ptr<TableEntry>>& Kept(TableEntry*) REQUIRES(recordMutex) { return entries; }

  TableComponent(const EngineApiComponentTable& table, void* self);

  // A text the component answers: read calls the table with the text object
  // to fill and gives back the table's answer.
  template <typename Read>
  std::string ReadText(const char* function, uint64_t operation, Read&& read) const;
  // findEntry in the host's container.
  void* FindIn(void* container, const std::string& name, bool create) const;
  // What a function of the table answered: a code that the table of failure
  // codes does not have is noted as a breach; a failure throws the error of
  // its kind.
  void Answered(int32_t result, const char* function, uint64_t operation = 0) const;
  // Calls the table's function (call answers its code), told to the watch
  // when there is one.
  template <typename Call>
  int32_t Calling(const char* function, uint64_t operation, Call&& call) const;

  // Version 2's table has no setEventSink: a copy of the members that size
  // bytes of the host's table hold whole, the rest null.
  static EngineApiComponentTable CopyOf(const EngineApiComponentTable& table);

  EngineApiComponent* handle = nullptr;
  const EngineApiComponentTable table;
  void* const self;
  // The watch, read on every call of the table: `watched` spares the lock
  // while there is none.
  std::atomic<bool> watched{false};
  mutable Mutex watchMutex;
  std::shared_ptr<ComponentWatch> watch GUARDED_BY(watchMutex);
  mutable Mutex recordMutex;
  std::unordered_map<void*, std::unique_ptr<Container>> containers GUARDED_BY(recordMutex);
  std::unordered_map<void*, std::unique_ptr<TableEntry>> entries GUARDED_BY(recordMutex);
};

class TableHostObject final : public HostObject {
 public:
  static std::unique_ptr<TableHostObject> Create(const EngineApiHostTable* table, void* self);
  ~TableHostObject() override = default;

  // A build with the engine linked in hands the settings' address over as
  // their handle; the library hands over the handle the context was created
  // with (LookupFor).
  HostQueryTarget* Lookup(ContextSettings* settings) override;
  HostQueryTarget* LookupFor(EngineApiSettings* settings);

 private:
  class Target;

  TableHostObject(const EngineApiHostTable& table, void* self) : table(table), self(self) {}

  const EngineApiHostTable table;
  void* const self;
};

// A text handed to the component for one call of its table: an entry of
// the handle table, ended once the call has returned, so that a text that
// the component keeps past the call (and assigns later, on any thread), or
// one it makes up, names nothing and nothing of it is written.
class IssuedText {
 public:
  // Throws std::bad_alloc when no handle can be had.
  IssuedText();
  ~IssuedText() { End(); }
  IssuedText(const IssuedText&) = delete;
  IssuedText& operator=(const IssuedText&) = delete;

  EngineApiText* Handle() const { return reinterpret_cast<EngineApiText*>(handle); }
  // Ends the handle - once an assignment on its way on another thread has
  // returned - and answers what the component assigned; none when the
  // engine could not hold it.
  std::optional<std::string> Take() noexcept;

 private:
  void End() noexcept;

  EngineApiText text;
  uintptr_t handle = 0;
};

// The engine's part of the functions that a component calls; the exported
// functions of the library are these (EngineComponentCreate,
// EngineComponentDestroy, EngineNotifierComplete, EngineTextAssign).
[[nodiscard]] EngineApiComponent* CreateTableComponent(const EngineApiComponentTable* table, void* self) noexcept;
void DestroyTableComponent(EngineApiComponent* component) noexcept;
// 1 when the completion reached the notifier of a running operation that
// had not completed yet, else 0 (without touching anything of a stale or
// unknown notifier's).
int32_t CompleteThroughNotifier(EngineApiNotifier* notifier, uint32_t value1, uint32_t value2) noexcept;
int32_t AssignText(EngineApiText* text, const char* bytes, uint32_t length) noexcept;

// An event that a component raises through the C interface, handed to the
// handler operation that `which` (ENGINE_HANDLER_...) names, with a status
// object that answers `suppressed` and, when there is a text, an event
// object that answers it. An unknown `which` is dropped. A notification
// without a source is noted as a breach, told to `sinkWatch` (the watch of
// the sink it was raised on) when there is one.
void DeliverEvent(EventHandler& handler, int32_t which, uint32_t value, Component* source, int32_t suppressed,
                  const char* eventText, ComponentWatch* sinkWatch = nullptr) noexcept;

}  // namespace engine
