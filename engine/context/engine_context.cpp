#include "engine/context/engine_context.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/context/engine_errors.h"

namespace engine {

thread_local EngineContext::ActiveCall* EngineContext::ActiveCall::innermost = nullptr;

EngineContext::ActiveCall::ActiveCall(EngineContext& context) : context(context), outer(innermost) {
  innermost = this;
  ScopedLock lock(context.stateMutex);
  ++context.activeCalls;
  admitted = !context.closing.load();
}

EngineContext::ActiveCall::~ActiveCall() {
  innermost = outer;
  bool endsContext = false;
  {
    ScopedLock lock(context.stateMutex);
    endsContext = --context.activeCalls == 0 && context.endWhenCallsLeave;
    context.callsLeft.notify_all();
  }
  // Destroyed from inside this call or another one that has returned: the
  // context ends here, and neither this call nor its caller uses it again.
  if (endsContext) delete &context;
}

void EngineContext::Destroy(EngineContext* context) {
  if (context && !context->Close()) delete context;
}

bool EngineContext::Close() {
  bool inside = false;
  for (const ActiveCall* call = ActiveCall::innermost; call; call = call->outer) {
    if (&call->context == this) inside = true;
  }
  {
    ScopedLock lock(stateMutex);
    closing.store(true);
    if (inside) endWhenCallsLeave = true;
  }
  // The request that waits is cancelled; every request leaves at its next
  // poll and no new one starts.
  Abort();
  return inside;
}

void EngineContext::Shut() {
  {
    ScopedLock lock(stateMutex);
    closing.store(true);
  }
  Abort();
}

void EngineContext::WaitForCallsToLeave() {
  ScopedLock lock(stateMutex);
  while (lock.OwnsLock() && activeCalls != 0) lock.Wait(callsLeft);
}

EngineContext::EngineContext() = default;

EngineContext::EngineContext(uint32_t creatorValue, ContextSettings* settings, SettingsLink* settingsLink,
                             HostObject* host, std::string modeText)
    : host(host), creatorValue(creatorValue), settings(settings), settingsLink(settingsLink) {
  ApplyMode(modeText);
  if (settingsLink) settingsLink->AttachContext(this);
}

void EngineContext::ApplyMode(const std::string& mode) {
  const bool entries = mode != kModeSecond && settingsLink && settingsLink->HasEntries();
  {
    ScopedLock lock(defaultsMutex);
    modeText = mode;
    if (mode != kModeSecond) {
      selectionBits = entries ? 0x0010 : 0x0001;
      level = 127;
    } else {
      selectionBits = 0;
      level = 0;
    }
    requestTimeoutMs = 20000;
    furtherNumber1 = 1;
    furtherNumber2 = 10000;
    featureMask = 0;
    auxiliaryValue = 0;
  }

  std::string skeleton;
  for (std::string_view segment : kParameterSkeleton) skeleton += segment;
  // The declaration is kept so that written documents begin with the
  // skeleton's header, encoding included. A failed load (memory) leaves the
  // document without a root, which the write direction refuses.
  ScopedLock lock(documentMutex);
  parameterDocument.load_buffer(skeleton.data(), skeleton.size(), pugi::parse_default | pugi::parse_declaration,
                                pugi::encoding_utf8);
}

EngineContext::~EngineContext() {
  // Requests and other calls still running on other threads use the context:
  // stop them and let them leave first. (Destroy has closed it already, or
  // the context is deleted directly, never from inside one of its calls.)
  {
    ScopedLock lock(stateMutex);
    closing.store(true);
  }
  Abort();
  WaitForCallsToLeave();
  // Transfers still queued on the channel reach the items and the monitor:
  // let them finish before either goes.
  channel.Stop();
  for (auto& item : items) {
    item->GetTransferState()->transferValue4 = 0;
    item->GetTransferState()->transferValue3 = 0;
    item->GetOutputHolder()->outputValue1 = 0;
    item.reset();
  }
  items.clear();
  itemsById.clear();
  parameterDocument.reset();
  // The settings outlive the context; they must not keep pointing at it.
  if (settingsLink) settingsLink->DetachContext(this);
}

uint32_t EngineContext::QueryHost() {
  if (!host) return 0;
  ActiveCall call(*this);
  if (!call.Admitted()) return 0;
  try {
    HostQueryTarget* target = host->Lookup(settings);
    const uint32_t answer = target ? target->Query() : 0;
    // Destroyed from inside the host's query: no answer of a context that
    // has gone.
    return IsClosing() ? 0 : answer;
  } catch (...) {
    TranslateCurrentException();
    return 0;
  }
}

WaitClock& EngineContext::GetWaitClock() const {
  WaitClock* clock = waitClock.load();
  return clock ? *clock : PlatformWaitClock();
}

void EngineContext::Abort() {
  RunningRequest* target = nullptr;
  {
    ScopedLock lock(stateMutex);
    if (!lock.OwnsLock() || !busy) return;
    abortRequested = true;
    // An operation that is still being started is not recorded yet: its
    // request sees abortRequested when it records it and cancels it then.
    // One that was cancelled already (its budget ran out, or an earlier
    // Abort) is not cancelled again.
    if (!pendingRequest || pendingRequest->cancelled) return;
    target = pendingRequest;
    target->cancelled = true;
    ++target->cancelsInFlight;
  }
  // Outside the lock: the component's Cancel may report events or complete
  // on this thread, and what that reaches may call Abort again.
  try {
    target->handle->Cancel();
  } catch (...) {
    // The waiting request still notices the abort after its budget.
    TranslateCurrentException();
  }
  ScopedLock lock(stateMutex);
  if (!lock.OwnsLock()) return;
  --target->cancelsInFlight;
  cancelsDone.notify_all();
}

bool EngineContext::ForgetOperation(RunningRequest& request) {
  ScopedLock lock(stateMutex);
  if (!lock.OwnsLock()) return false;
  if (pendingRequest == &request) pendingRequest = nullptr;
  // Only this request's: an Abort further up this thread's own stack may be
  // cancelling another request's operation, and it cannot return before
  // this one does.
  if (request.cancelsInFlight > 0) {
    GetWaitClock().WaitingForCancel();
    while (request.cancelsInFlight != 0) lock.Wait(cancelsDone);
  }
  return abortRequested;
}

bool EngineContext::BeginBusyBracket() {
  ScopedLock lock(stateMutex);
  // One bracket at a time: a second one would share busy and the abort with
  // the first, whose end would leave the context idle - out of an abort's
  // reach - while the second still ran. (An abort is pending only while
  // busy.)
  if (!lock.OwnsLock() || busy || abortRequested || closing.load()) return false;
  busy = true;
  requestEnds.store(0);
  return true;
}

void EngineContext::EndBusyBracket() {
  ScopedLock lock(stateMutex);
  if (!lock.OwnsLock()) return;
  busy = false;
  abortRequested = false;
  pendingRequest = nullptr;
}

bool EngineContext::IsBusy() const {
  ScopedLock lock(stateMutex);
  return lock.OwnsLock() && busy;
}

bool EngineContext::IsAbortRequested() const {
  ScopedLock lock(stateMutex);
  return lock.OwnsLock() && abortRequested;
}

PendingOperation* EngineContext::GetPendingOperation() const {
  ScopedLock lock(stateMutex);
  return lock.OwnsLock() && pendingRequest ? pendingRequest->handle : nullptr;
}

EngineItem* EngineContext::AddItem(int32_t id, bool variantFlag) {
  auto item = std::make_unique<EngineItem>(*this, id);
  item->SetVariantFlag(variantFlag);
  EngineItem* added = item.get();
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return nullptr;
  items.push_back(std::move(item));
  try {
    ItemsWithId& same = itemsById[id];
    if (!same.first) {
      same.first = added;
    } else {
      same.later.push_back(added);
    }
  } catch (...) {
    // Out of memory: the registry stays as it was.
    items.pop_back();
    throw;
  }
  return added;
}

EngineItem* EngineContext::FindItem(int32_t id) const {
  ScopedLock lock(objectMutex);
  return lock.OwnsLock() ? FirstItem(id) : nullptr;
}

bool EngineContext::SetItemParameters(int32_t id, ParameterRecord record) {
  return WithItem(id, [&](EngineItem& item) { item.SetParameters(record); });
}

void EngineContext::SetTransferValue1(int32_t id, uint32_t value) {
  WithItem(id, [&](EngineItem& item) { item.GetTransferState()->transferValue1 = value; });
}

int32_t EngineContext::GetTransferValue2(int32_t id) const {
  int32_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetTransferState()->transferValue2; });
  return value;
}

void EngineContext::SetTransferValue3(int32_t id, uint32_t value) {
  WithItem(id, [&](EngineItem& item) { item.GetTransferState()->transferValue3 = value; });
}

void EngineContext::SetOutputValues(int32_t id, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4) {
  WithItem(id, [&](EngineItem& item) {
    OutputHolder* holder = item.GetOutputHolder();
    holder->outputValue1 = value1;
    holder->outputValue2 = value2;
    holder->outputValue3 = value3;
    holder->outputValue4 = value4;
  });
}

void EngineContext::SetTransferValue4(int32_t id, uint32_t value) {
  WithItem(id, [&](EngineItem& item) { item.GetTransferState()->transferValue4 = value; });
}

void EngineContext::SetTransferValue5(int32_t id, uint32_t value) {
  WithItem(id, [&](EngineItem& item) {
    item.GetTransferState()->EnableOption(1);
    item.GetTransferState()->transferValue5 = value;
  });
}

bool EngineContext::GetTransferValue6(int32_t id) const {
  bool value = false;
  WithItem(id, [&](EngineItem& item) { value = item.GetTransferState()->transferValue6; });
  return value;
}

void EngineContext::SetTransferValue7(int32_t id, uint32_t value) {
  WithItem(id, [&](EngineItem& item) { item.GetTransferState()->transferValue7 = value; });
}

int32_t EngineContext::GetTransferValue8(int32_t id) const {
  int32_t value = -1;
  WithItem(id, [&](EngineItem& item) { value = item.GetTransferState()->transferValue8; });
  return value;
}

bool EngineContext::SetItemData(int32_t id, const std::string& bytes) {
  return WithItem(id, [&](EngineItem& item) {
    OutputHolder* holder = item.GetOutputHolder();
    // The old block goes: an output holder must not keep referring to it.
    if (holder->GetAdoptedData() && holder->GetAdoptedData() == item.GetTransferState()->GetData())
      holder->ForgetAdoptedData();
    item.GetTransferState()->SetData(bytes);
  });
}

int32_t EngineContext::GetItemDataLength(int32_t id) const {
  int32_t length = 0;
  WithItem(id, [&](EngineItem& item) { length = item.GetTransferState()->GetDataLength(); });
  return length;
}

bool EngineContext::SetItemDestination(int32_t id, char** destination, int32_t capacity) {
  return WithItem(id, [&](EngineItem& item) { item.GetOutputHolder()->SetDestination(destination, capacity); });
}

bool EngineContext::SetItemPendingTransfer(int32_t id, PendingOperation* operation, bool active,
                                           bool (*same)(PendingOperation* held, PendingOperation* given),
                                           bool* taken) {
  if (taken) *taken = false;
  ActiveCall call(*this);
  if (!call.Admitted()) return false;
  // Made before the lock: the record that takes the operation over.
  auto fresh = operation ? std::make_shared<PendingTransfer>(operation) : nullptr;
  std::shared_ptr<PendingTransfer> previous;
  bool kept = false;
  const bool found = WithItem(id, [&](EngineItem& item) {
    TransferState* state = item.GetTransferState();
    PendingTransfer* held = state->GetPendingTransfer();
    if (operation && held && (held->GetOperation() == operation || (same && same(held->GetOperation(), operation)))) {
      // Handed in again: the record that holds it stays.
      kept = true;
    } else {
      previous = state->ExchangePendingTransfer(fresh);
    }
    state->SetTransferActive(operation && active);
  });
  // The new record did not take the operation over (no item, or the item
  // holds it already): it stays the caller's.
  if (fresh && (!found || kept)) fresh->Detach();
  if (taken) *taken = found && fresh && !kept;
  // The replaced record goes here, outside the lock; it releases the
  // component's operation unless a cancel of it still runs, which then
  // releases it as it returns.
  previous.reset();
  return found;
}

uint32_t EngineContext::GetTransferValue7(int32_t id) const {
  uint32_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetTransferState()->transferValue7.load(); });
  return value;
}

void EngineContext::TriggerItem(int32_t id) {
  WithItem(id, [](EngineItem& item) { item.Trigger(); });
}

int32_t EngineContext::ReleaseItemBuffer(int32_t id, char** buffer) {
  if (!buffer) return 0;
  // The item's own data, or one of its two documents: true once found.
  auto release = [buffer](EngineItem& item) {
    TransferState* state = item.GetTransferState();
    OutputHolder* holder = item.GetOutputHolder();
    if (state->GetData() == *buffer) {
      // The data stays the caller's pointer value; only the item lets go.
      if (holder->GetAdoptedData() == *buffer) holder->ForgetAdoptedData();
      state->ClearData();
      return true;
    }
    if (holder->FirstBuffer() == *buffer) {
      holder->FreeFirstBuffer();
      *buffer = nullptr;
      return true;
    }
    if (holder->SecondBuffer() == *buffer) {
      holder->FreeSecondBuffer();
      *buffer = nullptr;
      return true;
    }
    return false;
  };
  ScopedLock lock(objectMutex);
  if (!lock.OwnsLock()) return 0;
  auto found = itemsById.find(id);
  if (found == itemsById.end()) return 0;
  // The items with the identifier in order of addition: a later one is
  // asked when the first holds no such buffer.
  if (release(*found->second.first)) return 0;
  for (EngineItem* later : found->second.later) {
    if (release(*later)) return 0;
  }
  return 0;
}

bool EngineContext::ReplaceItemBlock(int32_t id, bool first, char* block) {
  const bool found = WithItem(id, [first, &block](EngineItem& item) {
    OutputHolder* holder = item.GetOutputHolder();
    if (first) {
      holder->SetFirstBuffer(&block);
    } else {
      holder->SetSecondBuffer(&block);
    }
  });
  if (!found) FreeItemBlock(block);
  return found;
}

int32_t EngineContext::TransferItemData(int32_t id) {
  // Under the lock: the data is the item's until ClearData or SetItemData
  // on another thread, which wait for this.
  int32_t result = kTransferRefused;
  WithItem(id, [&result](EngineItem& item) {
    TransferState* state = item.GetTransferState();
    OutputHolder* holder = item.GetOutputHolder();
    int32_t length = state->GetDataLength();
    if (length <= 0) return;
    // Without a destination nothing would reach the caller: that is no
    // transfer.
    char** destination = holder->GetDestination();
    if (!destination) return;
    if (holder->GetCapacity() == 0) {
      holder->AdoptData(state->GetData());
      result = 0;
      return;
    }
    if (length > holder->GetCapacity()) return;
    // A capacity without a block behind it cannot take the data.
    if (!*destination) return;
    std::memcpy(*destination, state->GetData(), static_cast<size_t>(length));
    result = 0;
  });
  return result;
}

bool EngineContext::CancelItemTransfer(int32_t id) {
  ActiveCall call(*this);
  if (!call.Admitted()) return false;
  // The record is held while its operation is cancelled outside the lock: a
  // replacement meanwhile leaves its release to this call.
  std::shared_ptr<PendingTransfer> record;
  bool active = false;
  WithItem(id, [&](EngineItem& item) {
    record = item.GetTransferState()->SharePendingTransfer();
    active = item.GetTransferState()->IsTransferActive();
  });
  if (!record) return false;
  if (active && record->GetOperation()) {
    try {
      record->GetOperation()->Cancel();
    } catch (...) {
      TranslateCurrentException();
    }
  }
  return true;
}

void EngineContext::SetModeText(std::string value) {
  ScopedLock lock(defaultsMutex);
  modeText = std::move(value);
}

std::string EngineContext::GetModeText() const {
  ScopedLock lock(defaultsMutex);
  return modeText;
}

bool EngineContext::IsSecondMode() const {
  ScopedLock lock(defaultsMutex);
  return modeText == kModeSecond;
}

bool EngineContext::IsDualMode() const {
  ScopedLock lock(defaultsMutex);
  return modeText == kModeDual;
}

void EngineContext::SetSelectionBits(uint16_t value) {
  ScopedLock lock(defaultsMutex);
  selectionBits = value;
}

uint16_t EngineContext::GetSelectionBits() const {
  ScopedLock lock(defaultsMutex);
  return selectionBits;
}

void EngineContext::SetRequestTimeout(uint32_t value) {
  ScopedLock lock(defaultsMutex);
  requestTimeoutMs = value;
}

uint32_t EngineContext::GetRequestTimeout() const {
  ScopedLock lock(defaultsMutex);
  return requestTimeoutMs;
}

void EngineContext::SetLevel(uint16_t value) {
  ScopedLock lock(defaultsMutex);
  level = value;
}

uint16_t EngineContext::GetLevel() const {
  ScopedLock lock(defaultsMutex);
  return level;
}

void EngineContext::SetFeatureMask(uint16_t value) {
  ScopedLock lock(defaultsMutex);
  featureMask = value;
}

uint16_t EngineContext::GetFeatureMask() const {
  ScopedLock lock(defaultsMutex);
  return featureMask;
}

void EngineContext::AddFeatureBits(uint16_t bits) {
  // One step under the lock: a probe's bits and the host's are both kept.
  ScopedLock lock(defaultsMutex);
  featureMask = static_cast<uint16_t>(featureMask | bits);
}

void EngineContext::SetFurtherNumber1(uint32_t value) {
  ScopedLock lock(defaultsMutex);
  furtherNumber1 = value;
}

uint32_t EngineContext::GetFurtherNumber1() const {
  ScopedLock lock(defaultsMutex);
  return furtherNumber1;
}

void EngineContext::SetFurtherNumber2(uint32_t value) {
  ScopedLock lock(defaultsMutex);
  furtherNumber2 = value;
}

uint32_t EngineContext::GetFurtherNumber2() const {
  ScopedLock lock(defaultsMutex);
  return furtherNumber2;
}

void EngineContext::SetAuxiliaryValue(uint32_t value) {
  ScopedLock lock(defaultsMutex);
  auxiliaryValue = value;
}

uint32_t EngineContext::GetAuxiliaryValue() const {
  ScopedLock lock(defaultsMutex);
  return auxiliaryValue;
}

ParameterRecord EngineContext::GetDefaults() const {
  ParameterRecord record;
  ScopedLock lock(defaultsMutex);
  record.mode = modeText;
  record.selectionBits = selectionBits;
  record.timeoutMs = requestTimeoutMs;
  record.level = level;
  record.featureMask = featureMask;
  record.furtherNumber1 = furtherNumber1;
  record.furtherNumber2 = furtherNumber2;
  return record;
}

void EngineContext::SetReportContextText(std::optional<std::string> text) {
  ScopedLock lock(defaultsMutex);
  reportContextText = std::move(text);
}

std::optional<std::string> EngineContext::GetReportContextText() const {
  ScopedLock lock(defaultsMutex);
  return reportContextText;
}

void EngineContext::SetReportContextText2(std::string text) {
  ScopedLock lock(defaultsMutex);
  reportContextText2 = std::move(text);
}

std::string EngineContext::GetReportContextText2() const {
  ScopedLock lock(defaultsMutex);
  return reportContextText2;
}

void EngineContext::CopyParameterDocument(pugi::xml_document& copy) const {
  ScopedLock lock(documentMutex);
  copy.reset(parameterDocument);
}

std::string EngineContext::GetItemMode(int32_t id) const {
  std::string mode;
  WithItem(id, [&](EngineItem& item) { mode = item.GetParameters()->mode; });
  return mode;
}

uint16_t EngineContext::GetItemSelectionBits(int32_t id) const {
  uint16_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->selectionBits; });
  return value;
}

uint32_t EngineContext::GetItemTimeout(int32_t id) const {
  uint32_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->timeoutMs; });
  return value;
}

uint16_t EngineContext::GetItemLevel(int32_t id) const {
  uint16_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->level; });
  return value;
}

uint16_t EngineContext::GetItemFeatureMask(int32_t id) const {
  uint16_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->featureMask; });
  return value;
}

uint32_t EngineContext::GetItemFurtherNumber1(int32_t id) const {
  uint32_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->furtherNumber1; });
  return value;
}

uint32_t EngineContext::GetItemFurtherNumber2(int32_t id) const {
  uint32_t value = 0;
  WithItem(id, [&](EngineItem& item) { value = item.GetParameters()->furtherNumber2; });
  return value;
}

void EngineContext::AddItemFeatureBits(int32_t id, uint16_t bits) {
  WithItem(id, [&](EngineItem& item) {
    ParameterRecord* record = item.GetParameters();
    if (record) record->featureMask = static_cast<uint16_t>(record->featureMask | bits);
  });
}

}  // namespace engine
