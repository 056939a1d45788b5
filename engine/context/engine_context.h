// EngineContext: the object through which a host drives one independent use
// of the engine. It owns the item registry, the defaults from which each
// item's parameters start, the parameter document, the transfer channel and
// its outcome monitor, and the request state (busy, abort, pending
// operation, last error). It refers to, without owning, its settings, the
// embedded component and the host object.
//
// Locks. Every lock of the engine, in one place (docs/engine-api.md says the
// same for hosts). Each is a Mutex or RecursiveMutex taken only through
// ScopedLock (scoped_lock.h), and what it guards carries GUARDED_BY, so that
// clang's thread-safety analysis proves every access (an error in the clang
// builds):
//
//   EngineContext::stateMutex    busy, abortRequested, the pending request
//                                and each running request's cancel state,
//                                the calls that run foreign code (ActiveCall)
//                                and the context's end (closing)
//   EngineContext::objectMutex   the item registry (the list and the index
//                                by identifier) and, through WithItem only,
//                                every item's parameters, transfer state and
//                                output holder (its two document blocks): a
//                                block is swapped and freed under it, never
//                                filled or read there by the host
//   EngineContext::defaultsMutex the seven defaults an item's parameters
//                                start from (mode text, selection bits,
//                                time-out, level, feature mask, the two
//                                further numbers), the auxiliary value and
//                                the two report texts
//   EngineContext::documentMutex the context's one parameter document, held
//                                while a write fills and serialises it
//   ContextSettings::objectMutex everything the settings hold: the entry
//                                list (a report takes a copy), the texts,
//                                the number, the feature flags and the
//                                contexts that use the settings
//   EventSink::objectMutex       the sink's switch, user data and delivery
//                                state (who delivers, what waits)
//   the notifier table's mutex   the records of a watched component's
//                                released notifiers (the notifiers are
//                                handles of the library's handle table,
//                                engine/api/component_table.cpp)
//   CompletionNotifier's mutex   closed, callback, user data; held while the
//                                notifier's callback runs, and the engine
//                                registers only its own callbacks
//                                (MarkDone, ChannelCompletionCallback)
//   OutcomeMonitor::recordMutex  the monitor's record
//   TransferChannel's mutex      the queue of transfers
//   IdleCancelHolder::mutex      the holder's pending operation
//   TableComponent::recordMutex  the records of a C component's entry and
//                                container handles looked up outside any
//                                lookup scope (engine/api/component_table.h)
//   the API's transfer callbacks the host's channel callbacks of transfers
//                                not yet completed (engine_api.cpp)
//   TableComponent::watchMutex   whether a check watches the component
//   a check's record mutex       what the checked component did and the
//                                check's own thread's state
//                                (engine/api/component_check.cpp)
//   a check's findingsMutex      what its findings are made of: the steps
//                                and what the check read of the component
//                                (engine/api/component_check.cpp)
//   SinkObject::overseerMutex    the check that oversees a host's sink
//                                (engine/api/sink_handle.h)
//   the linked sinks' mutex      the sinks of a build with the engine
//                                linked in, by handle
//                                (engine/api/sink_handle.cpp)
//   the library's handle table   listMutex: its free slots; waitMutex: a
//                                destroy waiting for the calls of other
//                                threads (engine/api/handle_table.cpp; a
//                                handle - of settings, a context, a sink, a
//                                host object, a component or a notifier -
//                                is looked up without a lock)
//   SettingsObject::contextsMutex, ContextObject::componentsMutex,
//   SinkObject::sourcesMutex     the contexts made on the settings, the
//                                components held by a context, by a sink
//                                (engine/api/library_objects.h,
//                                engine/api/sink_handle.h)
//
// Order: none of them is taken while another is held, with two
// exceptions, both the engine's own code: a notifier's mutex is held when
// ChannelCompletionCallback takes recordMutex, and a check's findingsMutex
// is held while it asks its record (under its record mutex) for what the
// component did. (A completion reaches the watch of a checked component,
// and then its notifier, holding a use of the notifier's handle, no lock.)
// What runs while one is held: the engine's own code on the data that lock
// guards, the standard library and the XML library on copies and documents
// of the engine's, and the heap (an item's blocks are allocated outside the
// locks and freed under objectMutex). So a host that calls anything, on any
// thread, in any order, meets no lock that waits for another of ours.
// No lock of the engine is held while code of the component (any operation
// of Component, PendingOperation, Entry, EntryContainer, EventStatus, Event,
// and so every function of a C component's table) or of the host (the event
// callback, the channel callback, the host object and its table) runs, so
// whatever that code calls back into - Abort, any other entry point, the
// same or another context or sink - meets no lock of ours already held.
// What that costs:
//   - the component's operation starts outside stateMutex; an Abort that
//     comes while it starts sets abortRequested, and the request cancels the
//     operation itself once it has recorded it (RunRequest);
//   - Abort cancels outside stateMutex; the running request counts that
//     Cancel, and its handle is not released until the Cancel has returned;
//     an operation is cancelled once, by whoever comes first (the expiry,
//     an Abort, the request itself when an abort came while it started);
//   - an item's pending transfer is cancelled outside objectMutex, holding
//     the transfer's record, so that a replaced operation is released once
//     that Cancel has returned;
//   - the sink runs its code-0 callback outside its lock; one callback at a
//     time is kept by delivering on one thread at a time: a notification
//     that comes while another is delivered waits in the sink's queue (the
//     component's thread is not held), see EventSink.
// Waits on foreign code, the only ones: SetUserData and SetEnabled of a
// sink, called from outside the sink's running callback, return once that
// callback has; a request that ends waits for an Abort's Cancel of its own
// operation to return before it releases the operation; Destroy waits for
// the calls of other threads that run foreign code to return (the requests
// among them leave at their next poll).
//
// Definitions live in engine_context.cpp (construction, accessors, registry,
// abort), requests.cpp (component requests), channel.cpp (channel
// operations) and, for what needs a room above this one, there: the
// creators' constructor with the settings (engine/settings/), the report,
// the feature probe and the parameter document (engine/documents/).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "engine/context/component.h"
#include "engine/context/engine_item.h"
#include "engine/context/engine_texts.h"
#include "engine/context/host_object.h"
#include "engine/context/lockable_object.h"
#include "engine/context/outcome_monitor.h"
#include "engine/context/parameter_record.h"
#include "engine/context/scoped_lock.h"
#include "engine/context/settings_link.h"
#include "engine/context/thread_annotations.h"
#include "engine/context/transfer_channel.h"
#include "engine/context/wait_clock.h"

namespace engine {

class ContextSettings;

class EngineContext : public LockableObject {
 public:
  // The constructor that creators use: defaults by mode, parameter skeleton
  // loaded. The settings, when given, learn that this context uses them.
  // Defined with the settings (engine/settings/context_settings.cpp), which
  // hand themselves in as what the context asks of them too.
  EngineContext(uint32_t creatorValue, ContextSettings* settings, HostObject* host, std::string modeText);
  // No settings, host or component, the starting defaults, an empty
  // parameter document.
  EngineContext();
  ~EngineContext() override;

  // --- Accessors ---
  // Fixed at construction, or atomic: no lock.
  HostObject* GetHost() const { return host; }
  uint32_t GetCreatorValue() const { return creatorValue; }
  TransferChannel& GetChannel() { return channel; }
  OutcomeMonitor& GetOutcomeMonitor() { return outcomeMonitor; }
  void SetComponent(Component* value) { component.store(value); }
  Component* GetComponent() const { return component.load(); }
  ContextSettings* GetSettings() const { return settings; }
  // The defaults an item's parameters start from, the auxiliary value and
  // the two report texts: each read or written under defaultsMutex, so that
  // a host may change them on one thread while others read them.
  void SetModeText(std::string value) EXCLUDES(defaultsMutex);
  std::string GetModeText() const EXCLUDES(defaultsMutex);
  bool IsSecondMode() const EXCLUDES(defaultsMutex);
  bool IsDualMode() const EXCLUDES(defaultsMutex);
  void SetSelectionBits(uint16_t value) EXCLUDES(defaultsMutex);
  uint16_t GetSelectionBits() const EXCLUDES(defaultsMutex);
  void SetRequestTimeout(uint32_t value) EXCLUDES(defaultsMutex);
  uint32_t GetRequestTimeout() const EXCLUDES(defaultsMutex);
  void SetLevel(uint16_t value) EXCLUDES(defaultsMutex);
  uint16_t GetLevel() const EXCLUDES(defaultsMutex);
  void SetFeatureMask(uint16_t value) EXCLUDES(defaultsMutex);
  uint16_t GetFeatureMask() const EXCLUDES(defaultsMutex);
  void AddFeatureBits(uint16_t bits) EXCLUDES(defaultsMutex);
  void SetFurtherNumber1(uint32_t value) EXCLUDES(defaultsMutex);
  uint32_t GetFurtherNumber1() const EXCLUDES(defaultsMutex);
  void SetFurtherNumber2(uint32_t value) EXCLUDES(defaultsMutex);
  uint32_t GetFurtherNumber2() const EXCLUDES(defaultsMutex);
  void SetAuxiliaryValue(uint32_t value) EXCLUDES(defaultsMutex);
  uint32_t GetAuxiliaryValue() const EXCLUDES(defaultsMutex);
  // The seven defaults at one moment, as a record.
  ParameterRecord GetDefaults() const EXCLUDES(defaultsMutex);
  void SetInProgress(bool value) { inProgress.store(value); }
  bool IsInProgress() const { return inProgress.load(); }
  // Written by the channel's completions, cleared by RunChannelStep.
  void SetChannelStatus(uint32_t value) { channelStatus.store(value); }
  uint32_t GetChannelStatus() const { return channelStatus.load(); }
  // 0: the last request ended without exception; 1 to 5: the kind of the
  // exception that ended it; 5 before the first request.
  uint32_t GetLastError() const { return lastError.load(); }
  // How the requests since the last busy bracket began ended: any of the
  // kRequest... bits. The last error says what failed, this what stopped:
  // a request whose budget ran out, or that an abort refused or ended,
  // answers like one that completed and found nothing.
  static constexpr uint32_t kRequestCompleted = 0x1;
  static constexpr uint32_t kRequestTimedOut = 0x2;
  static constexpr uint32_t kRequestAborted = 0x4;
  static constexpr uint32_t kRequestFailed = 0x8;
  uint32_t GetRequestEnds() const { return requestEnds.load(); }
  // A copy of the parameter document as it stands (under documentMutex).
  void CopyParameterDocument(pugi::xml_document& copy) const EXCLUDES(documentMutex);

  // The two texts the context supplies to the report (elements 5 and 6),
  // set by the host. The first may be absent.
  void SetReportContextText(std::optional<std::string> text) EXCLUDES(defaultsMutex);
  std::optional<std::string> GetReportContextText() const EXCLUDES(defaultsMutex);
  void SetReportContextText2(std::string text) EXCLUDES(defaultsMutex);
  std::string GetReportContextText2() const EXCLUDES(defaultsMutex);

  // The host's lookup with the settings, then the query on what it found; 0
  // without a host or when the lookup finds nothing.
  uint32_t QueryHost();

  // The clock of every wait of this context's requests; none means the
  // platform's (tick count and Sleep). Set it before requests run.
  void SetWaitClock(WaitClock* clock) { waitClock.store(clock); }
  WaitClock& GetWaitClock() const;

  // Ends the context as a host does: a context that calls on other threads
  // are using (a probe, a report, ...) is closed first - their requests stop
  // waiting at their next poll, new calls are refused - and destroyed once
  // they have returned. Called on a thread that is itself inside such a
  // call (from the component's code or the host's callback that the call
  // runs), it closes the context and leaves its end to that call, which
  // destroys it as it returns. Deleting the context directly closes it the
  // same way, but must not happen from inside one of its calls.
  static void Destroy(EngineContext* context);
  // Closes the context as Destroy does, and leaves its end to its owner,
  // which deletes it once no call into it runs any more (the library's
  // handle table, which knows when that is).
  void Shut();
  // True once Destroy, Shut (or the destructor) has begun.
  bool IsClosing() const { return closing.load(); }

  // --- Request state ---
  // Stops the component request that is running, if the context is busy:
  // sets abortRequested and cancels the pending operation (unless it was
  // cancelled already: an operation is cancelled once). On an idle context
  // it does nothing, and nothing of it is kept for the next bracket. Never
  // waits.
  void Abort() EXCLUDES(stateMutex);
  // The busy bracket around an operation's component requests. Begin
  // refuses (false) while another bracket is open (aborting or not) and once
  // the context is closing, and then changes nothing; End clears busy, the
  // abort and the pending operation, whatever the outcome.
  [[nodiscard]] bool BeginBusyBracket() EXCLUDES(stateMutex);
  void EndBusyBracket() EXCLUDES(stateMutex);
  bool IsBusy() const EXCLUDES(stateMutex);
  bool IsAbortRequested() const EXCLUDES(stateMutex);
  PendingOperation* GetPendingOperation() const EXCLUDES(stateMutex);

  // Starts one component operation and waits for its completion, polling
  // every kPollIntervalMs. The time budget (in and out, milliseconds) is the
  // limit of the wait: once it is spent the request cancels the operation
  // once and goes on waiting; it ends on the completion, or on an abort
  // noticed after the budget is spent. An abort that comes while the
  // operation is being started cancels it as soon as it is recorded. The
  // unspent budget is written back. The outcome shows in lastError and in
  // the component.
  void RunRequest(const std::string& requestName, const std::string& argument, uint32_t* timeBudgetMs);

  // --- Item registry ---
  // Creates an item for the identifier and appends it (identifiers need not
  // be unique). Throws std::bad_alloc with the registry unchanged.
  EngineItem* AddItem(int32_t id, bool variantFlag) EXCLUDES(objectMutex);
  // The first item with the identifier, in order of addition, or none. The
  // item stays until the context goes, but the lock does not stay with it:
  // what may be used of it without the lock is its identifier, its variant
  // flag (both fixed once it is added) and what is atomic in its transfer
  // state; everything else goes through the per-item operations below.
  EngineItem* FindItem(int32_t id) const EXCLUDES(objectMutex);

  // False when no item has the identifier.
  bool SetItemParameters(int32_t id, ParameterRecord record);
  void SetTransferValue1(int32_t id, uint32_t value);
  int32_t GetTransferValue2(int32_t id) const;
  void SetTransferValue3(int32_t id, uint32_t value);
  void SetOutputValues(int32_t id, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4);
  void SetTransferValue4(int32_t id, uint32_t value);
  void SetTransferValue5(int32_t id, uint32_t value);
  bool GetTransferValue6(int32_t id) const;
  void SetTransferValue7(int32_t id, uint32_t value);
  int32_t GetTransferValue8(int32_t id) const;
  void TriggerItem(int32_t id);
  // What a channel operation moves and where to (false without an item).
  // The data is a copy; the destination is the address of the caller's
  // byte pointer to a block of capacity bytes (capacity 0: the item hands
  // its own data pointer over instead of copying). The pending transfer is
  // the component operation behind the item's transfer, which the item
  // releases when it is replaced or goes (once a cancel of it that runs
  // meanwhile has returned); none clears it. An operation that the item's
  // record stands for already (same, or `same` says so) stays in that
  // record, and the one handed in is then not taken: `kept` says which.
  bool SetItemData(int32_t id, const std::string& bytes);
  int32_t GetItemDataLength(int32_t id) const;
  bool SetItemDestination(int32_t id, char** destination, int32_t capacity);
  bool SetItemPendingTransfer(int32_t id, PendingOperation* operation, bool active,
                              bool (*same)(PendingOperation* held, PendingOperation* given) = nullptr,
                              bool* taken = nullptr);
  uint32_t GetTransferValue7(int32_t id) const;
  // Takes back a buffer that an item handed out; always 0.
  int32_t ReleaseItemBuffer(int32_t id, char** buffer) EXCLUDES(objectMutex);
  // 0, or kTransferRefused (also for an identifier without item).
  [[nodiscard]] int32_t TransferItemData(int32_t id);
  // False when the item has no pending transfer (or there is no item).
  bool CancelItemTransfer(int32_t id);

  // Per-item parameter accessors. Without an item: an empty mode, 0, and
  // AddItemFeatureBits does nothing.
  std::string GetItemMode(int32_t id) const;
  uint16_t GetItemSelectionBits(int32_t id) const;
  uint32_t GetItemTimeout(int32_t id) const;
  uint16_t GetItemLevel(int32_t id) const;
  uint16_t GetItemFeatureMask(int32_t id) const;
  uint32_t GetItemFurtherNumber1(int32_t id) const;
  uint32_t GetItemFurtherNumber2(int32_t id) const;
  void AddItemFeatureBits(int32_t id, uint16_t bits);

  // --- Channel operations ---
  uint32_t RunChannelStep(uint32_t first, uint32_t second);
  uint32_t StartChannelTransfer(uint32_t first, uint32_t second, TransferCompletionCallback callback,
                                uint32_t userValue);
  uint32_t StartItemTransfer(uint32_t first, uint32_t second);

  // --- Operations defined in engine/documents/ ---
  // The item's report into a block the item owns; false with the output
  // null otherwise.
  [[nodiscard]] bool BuildReportDocument(int32_t id, char** output);
  // Probes the component for its features inside the busy bracket; while
  // another probe of the context runs it is refused (false) and touches
  // nothing, not even the in-progress indicator.
  bool ProbeFeatures(int32_t id);
  // The item's parameters as document text in a block the item owns; 0,
  // -12, -17 or -101.
  [[nodiscard]] int32_t WriteParameterDocument(int32_t id, char** output);
  // Validates a parameter document and stores it in the item; 0, -12, -17
  // or -101.
  [[nodiscard]] int32_t ApplyParameterDocument(int32_t id, const char* text);

  // Result of TransferItemData when there is nothing to move or it does not
  // fit.
  static constexpr int32_t kTransferRefused = -13;

 private:
  // A request that has started its component operation: the handle, whether
  // it has been cancelled (an operation is cancelled once), and how many
  // Cancels of it by an Abort are running. Lives on the request's stack;
  // guarded by stateMutex.
  struct RunningRequest {
    PendingOperation* handle = nullptr;
    bool cancelled = false;
    int cancelsInFlight = 0;
  };

  // A call into the context that runs code of the component or of the host
  // (which may call Destroy): counted, so that Destroy waits for it on
  // another thread and leaves the context's end to it on its own.
  class ActiveCall {
   public:
    explicit ActiveCall(EngineContext& context);
    // May destroy the context: nothing of it is used afterwards.
    ~ActiveCall();
    ActiveCall(const ActiveCall&) = delete;
    ActiveCall& operator=(const ActiveCall&) = delete;
    // False once the context is closing: the call does nothing.
    bool Admitted() const { return admitted; }

   private:
    friend class EngineContext;
    // The calls of this thread, innermost first (a plain pointer: nothing to
    // destroy when the thread ends).
    static thread_local ActiveCall* innermost;
    EngineContext& context;
    ActiveCall* const outer;
    bool admitted = false;
  };

  // Closes the context and stops its running requests; true when the
  // calling thread is inside one of its calls, which then ends it.
  bool Close() EXCLUDES(stateMutex);
  void WaitForCallsToLeave() EXCLUDES(stateMutex);

  // The settings twice: as the documents read them, and as the context
  // itself speaks to them (the same object, or both null).
  EngineContext(uint32_t creatorValue, ContextSettings* settings, SettingsLink* settingsLink, HostObject* host,
                std::string modeText);

  void ApplyMode(const std::string& mode);
  // The first item with the identifier, in order of addition, or none.
  EngineItem* FirstItem(int32_t id) const REQUIRES(objectMutex) {
    auto found = itemsById.find(id);
    return found == itemsById.end() ? nullptr : found->second.first;
  }
  // Runs fn on the first item with the identifier under objectMutex; false
  // when there is none (or the lock is not obtained). What fn touches of the
  // item - its parameters, transfer state and output holder - is guarded by
  // objectMutex: those are reached only here.
  template <typename Fn>
  bool WithItem(int32_t id, Fn&& fn) const EXCLUDES(objectMutex) {
    ScopedLock lock(objectMutex);
    if (!lock.OwnsLock()) return false;
    EngineItem* item = FirstItem(id);
    if (!item) return false;
    fn(*item);
    return true;
  }
  // Puts the block in the item's first or second output buffer, under
  // objectMutex, and frees the block held there before (the item's earlier
  // document, or null). False when no item has the identifier: the block is
  // freed then.
  bool ReplaceItemBlock(int32_t id, bool first, char* block) EXCLUDES(objectMutex);

  static void ApplyRequestOptions(RequestOptions& options, uint32_t stageValue, uint32_t countValue);
  // Under stateMutex: no longer the pending request, and no Abort still
  // cancelling its operation; after this the handle may be released.
  // Answers whether an abort is pending.
  bool ForgetOperation(RunningRequest& request) EXCLUDES(stateMutex);
  void NoteRequestEnd(uint32_t end) { requestEnds.fetch_or(end); }
  static void MarkDone(uint32_t value1, uint32_t value2, void* doneFlag);

  HostObject* host = nullptr;
  uint32_t creatorValue = 0;
  TransferChannel channel;
  OutcomeMonitor outcomeMonitor;
  std::atomic<Component*> component{nullptr};
  // Taken on its own, never with another lock held or taken under it.
  mutable Mutex documentMutex;
  pugi::xml_document parameterDocument GUARDED_BY(documentMutex);
  ContextSettings* settings = nullptr;
  SettingsLink* settingsLink = nullptr;
  std::atomic<uint32_t> channelStatus{0};
  std::atomic<bool> inProgress{false};
  // The item registry: every item in order of addition (which owns them),
  // and by identifier the first item added with it and the later ones, so
  // that a per-item call costs the same whatever the number of items.
  struct ItemsWithId {
    EngineItem* first = nullptr;
    std::vector<EngineItem*> later;
  };
  std::vector<std::unique_ptr<EngineItem>> items GUARDED_BY(objectMutex);
  std::unordered_map<int32_t, ItemsWithId> itemsById GUARDED_BY(objectMutex);
  // Taken on its own, never with another lock held or taken under it.
  mutable Mutex defaultsMutex;
  uint32_t auxiliaryValue GUARDED_BY(defaultsMutex) = 0;
  uint32_t furtherNumber1 GUARDED_BY(defaultsMutex) = 1;
  uint32_t furtherNumber2 GUARDED_BY(defaultsMutex) = 10000;
  std::string modeText GUARDED_BY(defaultsMutex);
  uint16_t selectionBits GUARDED_BY(defaultsMutex) = 0;
  uint32_t requestTimeoutMs GUARDED_BY(defaultsMutex) = 20000;
  uint16_t level GUARDED_BY(defaultsMutex) = 0;
  uint16_t featureMask GUARDED_BY(defaultsMutex) = 0;
  std::optional<std::string> reportContextText GUARDED_BY(defaultsMutex);
  std::string reportContextText2 GUARDED_BY(defaultsMutex);
  std::atomic<uint32_t> lastError{5};
  std::atomic<uint32_t> requestEnds{0};
  // Not recursive: nothing that could come back runs while it is held.
  mutable Mutex stateMutex;
  bool busy GUARDED_BY(stateMutex) = false;
  bool abortRequested GUARDED_BY(stateMutex) = false;
  // The request started last that is still running, or none.
  RunningRequest* pendingRequest GUARDED_BY(stateMutex) = nullptr;
  // Calls that run foreign code (ActiveCall), and whether the last of them
  // to return ends the context.
  int activeCalls GUARDED_BY(stateMutex) = 0;
  bool endWhenCallsLeave GUARDED_BY(stateMutex) = false;
  // Read by the requests' polls without the lock.
  std::atomic<bool> closing{false};
  std::condition_variable cancelsDone;
  std::condition_variable callsLeft;
  std::atomic<WaitClock*> waitClock{nullptr};
};

// The completion of an item transfer, on the channel's thread: an item whose
// transfer is active takes the completion value as transferValue7; the
// context's in-progress indicator goes down in every case. The third value
// is not used.
void ItemTransferCompleted(EngineContext* context, EngineItem* item, uint32_t unusedValue, uint32_t completionValue);

}  // namespace engine
