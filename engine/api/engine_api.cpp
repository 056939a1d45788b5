// The exported functions: each one looks its handles up first
// (library_objects.h: a value that is no live handle of its kind is
// refused with the function's failure value, and nothing of it touched),
// forwards to the engine's objects and stops every exception at the
// boundary, answering its failure value.
//
// The two callbacks that the engine calls with its own objects (a sink's,
// a channel transfer's) reach the host through a forwarder that turns
// those objects into handles, so that the host's function is called with
// exactly the type it was declared with.
//
// A function added to the interface is its declaration in engine_api.h
// (ENGINE_API_VERSION one up), its forwarder here, its place in
// docs/engine-api.md and its test. What the hosts of this tree know of the
// header - the names they look up, the Python host's version, constants
// and types - is made from it when they are built (api_lists.cmake), and
// the boundary check holds the library's exports against it.
#include "engine/api/engine_api.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/api/component_check.h"
#include "engine/api/component_table.h"
#include "engine/api/library_objects.h"
#include "engine/api/sink_handle.h"
#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/context/scoped_lock.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"

namespace {

using engine::ContextSettings;
using engine::EngineContext;
using engine::EngineItem;
using engine::TableComponent;
using engine::TableHostObject;
using engine::api::ContextUse;
using engine::api::SettingsUse;
using engine::api::SinkUse;

// An item's handle is its address: the host only tells items apart by it,
// and no function takes one back.
EngineApiItem* HandleOf(EngineItem* item) { return reinterpret_cast<EngineApiItem*>(item); }

// The host's channel callbacks of the transfers that have not completed
// yet, by the number the engine's transfer carries instead of the host's
// user value. The mutex guards only the table; no callback runs under it.
struct PendingTransferCallback {
  EngineApiTransferCallback callback;
  uint32_t userValue;
  EngineApiContext* context;
};
engine::Mutex transferCallbackMutex;
std::unordered_map<uint32_t, PendingTransferCallback> transferCallbacks GUARDED_BY(transferCallbackMutex);
uint32_t lastTransferKey GUARDED_BY(transferCallbackMutex) = 0;

uint32_t KeepTransferCallback(EngineApiTransferCallback callback, uint32_t userValue, EngineApiContext* context) {
  engine::ScopedLock lock(transferCallbackMutex);
  do {
    ++lastTransferKey;
  } while (transferCallbacks.count(lastTransferKey) != 0);
  transferCallbacks.emplace(lastTransferKey, PendingTransferCallback{callback, userValue, context});
  return lastTransferKey;
}

std::optional<PendingTransferCallback> TakeTransferCallback(uint32_t key) {
  engine::ScopedLock lock(transferCallbackMutex);
  auto found = transferCallbacks.find(key);
  if (found == transferCallbacks.end()) return std::nullopt;
  PendingTransferCallback kept = found->second;
  transferCallbacks.erase(found);
  return kept;
}

void ForwardTransfer(EngineContext*, EngineItem* item, uint32_t key, uint32_t completionValue) {
  if (std::optional<PendingTransferCallback> kept = TakeTransferCallback(key))
    kept->callback(kept->context, HandleOf(item), kept->userValue, completionValue);
}

// Runs fn; any exception becomes the failure value (an engine error object
// is released on the way).
template <typename Result, typename Fn>
Result Guarded(Result failure, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return failure;
  } catch (...) {
    engine::TranslateCurrentException();
    return failure;
  }
}

template <typename Fn>
void GuardedVoid(Fn&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    engine::TranslateCurrentException();
  }
}

std::string TextOf(const char* text) { return text ? std::string(text) : std::string(); }

// Copies a text into the caller's buffer: at most capacity - 1 bytes and a
// zero. Returns the full length (clamped to what the result can carry).
int32_t CopyOut(const std::string& text, char* buffer, uint32_t capacity) {
  if (buffer && capacity > 0) {
    size_t count = text.size() < capacity - 1 ? text.size() : capacity - 1;
    if (count != 0) std::memcpy(buffer, text.data(), count);
    buffer[count] = 0;
  }
  return text.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(text.size());
}

// Bytes without a terminator of their own: copies at most capacity.
int32_t CopyBytesOut(const std::string& bytes, char* buffer, uint32_t capacity) {
  if (buffer && capacity > 0) {
    size_t count = bytes.size() < capacity ? bytes.size() : capacity;
    if (count != 0) std::memcpy(buffer, bytes.data(), count);
  }
  return bytes.size() > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(bytes.size());
}

int32_t TextGetter(bool present, char* buffer, uint32_t capacity, const auto& read) {
  if (!present) return -1;
  return Guarded<int32_t>(-1, [&] { return CopyOut(read(), buffer, capacity); });
}

}  // namespace

uint32_t EngineApiGetVersion(void) { return ENGINE_API_VERSION; }

// ---- Settings ----

EngineApiSettings* EngineSettingsCreate(void) {
  return Guarded<EngineApiSettings*>(nullptr, [] { return engine::api::AddSettings(); });
}

void EngineSettingsDestroy(EngineApiSettings* settings) { engine::api::RetireSettings(settings); }

void EngineSettingsSetFirstText(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->SetFirstText(TextOf(text)); });
}
int32_t EngineSettingsGetFirstText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] { return s->GetFirstText(); });
}
void EngineSettingsSetNumericValue(EngineApiSettings* settings, int32_t value) {
  SettingsUse s(settings);
  if (s) s->SetNumericValue(value);
}
int32_t EngineSettingsGetNumericValue(const EngineApiSettings* settings) {
  SettingsUse s(settings);
  return s ? s->GetNumericValue() : 0;
}
void EngineSettingsSetSecondText(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->SetSecondText(TextOf(text)); });
}
int32_t EngineSettingsGetSecondText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] { return s->GetSecondText(); });
}
void EngineSettingsSetThirdText(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->SetThirdText(TextOf(text)); });
}
int32_t EngineSettingsGetThirdText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] { return s->GetThirdText(); });
}
void EngineSettingsSetFeatureList(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->SetFeatureList(TextOf(text)); });
}
int32_t EngineSettingsGetFeatureList(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] { return s->GetFeatureList(); });
}
void EngineSettingsAppendFeatureListItem(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->AppendFeatureListItem(TextOf(text)); });
}

void EngineSettingsSetFeature(EngineApiSettings* settings, int32_t number, uint32_t value) {
  SettingsUse s(settings);
  if (!s) return;
  switch (number) {
    case 1: s->SetFeature1(value); break;
    case 2: s->SetFeature2(value); break;
    case 3: s->SetFeature3(value); break;
    case 4: s->SetFeature4(value); break;
    case 5: s->SetFeature5(value); break;
    case 6: s->SetFeature6(value); break;
    case 7: s->SetFeature7(value); break;
    case 8: s->SetFeature8(value); break;
    default: break;
  }
}
uint32_t EngineSettingsIsFeature(const EngineApiSettings* settings, int32_t number) {
  SettingsUse s(settings);
  return s ? s->IsFeature(number) : 0;
}
int32_t EngineSettingsAnyFirstGroupFeature(const EngineApiSettings* settings) {
  SettingsUse s(settings);
  return s ? s->AnyFirstGroupFeature() : 0;
}
int32_t EngineSettingsAnySecondGroupFeature(const EngineApiSettings* settings) {
  SettingsUse s(settings);
  return s ? s->AnySecondGroupFeature() : 0;
}

int32_t EngineSettingsAddEntry(EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (!s) return ENGINE_RESULT_FAILURE;
  try {
    s->AddEntry(TextOf(text));
    return ENGINE_RESULT_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
void EngineSettingsClearEntries(EngineApiSettings* settings) {
  SettingsUse s(settings);
  if (s) GuardedVoid([&] { s->ClearEntries(); });
}
int32_t EngineSettingsContainsEntry(const EngineApiSettings* settings, const char* text) {
  SettingsUse s(settings);
  if (!s) return 0;
  return Guarded<int32_t>(0, [&] { return s->ContainsEntry(TextOf(text)); });
}
// The settings' component queries go to the component of the context
// created last on them that still exists, which is held while they ask.
int32_t EngineSettingsGetComponentTextA(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] {
    return engine::api::WithOwnerComponent(s.Object(), [](engine::Component* component) {
      return component ? component->GetTextA() : std::string();
    });
  });
}
int32_t EngineSettingsGetComponentTextB(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  SettingsUse s(settings);
  return TextGetter(static_cast<bool>(s), buffer, capacity, [&] {
    return engine::api::WithOwnerComponent(s.Object(), [](engine::Component* component) {
      return component ? component->GetTextB() : std::string();
    });
  });
}
int32_t EngineSettingsGetEntryFragment(const EngineApiSettings* settings, const char* entryName, char* buffer,
                                       uint32_t capacity) {
  SettingsUse s(settings);
  if (!s) return -1;
  return Guarded<int32_t>(-1, [&] {
    const std::string fragment = engine::api::WithOwnerComponent(s.Object(), [&](engine::Component* component) {
      return ContextSettings::GetEntryFragment(component, TextOf(entryName));
    });
    return CopyBytesOut(fragment, buffer, capacity);
  });
}
int32_t EngineSettingsHasBothValueClasses(const EngineApiSettings* settings) {
  SettingsUse s(settings);
  if (!s) return 0;
  return Guarded<int32_t>(0, [&] {
    return engine::api::WithOwnerComponent(s.Object(), [](engine::Component* component) {
      return ContextSettings::HasBothValueClasses(component) ? 1 : 0;
    });
  });
}

// ---- Contexts ----

EngineApiContext* EngineContextCreate(uint32_t creatorValue, EngineApiSettings* settings, EngineApiHostObject* host,
                                      const char* modeText) {
  return Guarded<EngineApiContext*>(
      nullptr, [&] { return engine::api::AddContext(creatorValue, settings, host, modeText); });
}

void EngineContextDestroy(EngineApiContext* context) { engine::api::EndContext(context); }

void EngineContextSetComponent(EngineApiContext* context, EngineApiComponent* component) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c.Object().SetComponent(component); });
}
EngineApiComponent* EngineContextGetComponent(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? TableComponent::HandleOf(c->GetComponent()) : nullptr;
}
uint32_t EngineContextGetCreatorValue(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetCreatorValue() : 0;
}
void EngineContextSetModeText(EngineApiContext* context, const char* text) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c->SetModeText(TextOf(text)); });
}
int32_t EngineContextGetModeText(const EngineApiContext* context, char* buffer, uint32_t capacity) {
  ContextUse c(context);
  return TextGetter(static_cast<bool>(c), buffer, capacity, [&] { return c->GetModeText(); });
}
int32_t EngineContextIsSecondMode(const EngineApiContext* context) {
  ContextUse c(context);
  return c && c->IsSecondMode() ? 1 : 0;
}
int32_t EngineContextIsDualMode(const EngineApiContext* context) {
  ContextUse c(context);
  return c && c->IsDualMode() ? 1 : 0;
}
void EngineContextSetSelectionBits(EngineApiContext* context, uint16_t bits) {
  ContextUse c(context);
  if (c) c->SetSelectionBits(bits);
}
uint16_t EngineContextGetSelectionBits(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetSelectionBits() : 0;
}
void EngineContextSetRequestTimeout(EngineApiContext* context, uint32_t milliseconds) {
  ContextUse c(context);
  if (c) c->SetRequestTimeout(milliseconds);
}
uint32_t EngineContextGetRequestTimeout(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetRequestTimeout() : 0;
}
void EngineContextSetLevel(EngineApiContext* context, uint16_t level) {
  ContextUse c(context);
  if (c) c->SetLevel(level);
}
uint16_t EngineContextGetLevel(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetLevel() : 0;
}
void EngineContextSetFeatureMask(EngineApiContext* context, uint16_t mask) {
  ContextUse c(context);
  if (c) c->SetFeatureMask(mask);
}
uint16_t EngineContextGetFeatureMask(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetFeatureMask() : 0;
}
void EngineContextAddFeatureBits(EngineApiContext* context, uint16_t bits) {
  ContextUse c(context);
  if (c) c->AddFeatureBits(bits);
}
void EngineContextSetFurtherNumber1(EngineApiContext* context, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetFurtherNumber1(value);
}
uint32_t EngineContextGetFurtherNumber1(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetFurtherNumber1() : 0;
}
void EngineContextSetFurtherNumber2(EngineApiContext* context, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetFurtherNumber2(value);
}
uint32_t EngineContextGetFurtherNumber2(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetFurtherNumber2() : 0;
}
void EngineContextSetAuxiliaryValue(EngineApiContext* context, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetAuxiliaryValue(value);
}
uint32_t EngineContextGetAuxiliaryValue(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetAuxiliaryValue() : 0;
}
int32_t EngineContextIsInProgress(const EngineApiContext* context) {
  ContextUse c(context);
  return c && c->IsInProgress() ? 1 : 0;
}
uint32_t EngineContextGetLastError(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetLastError() : 5;
}
uint32_t EngineContextGetRequestEnds(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetRequestEnds() : 0;
}
uint32_t EngineContextQueryHost(EngineApiContext* context) {
  ContextUse c(context);
  if (!c) return 0;
  return Guarded<uint32_t>(0, [&] { return c->QueryHost(); });
}
void EngineContextAbort(EngineApiContext* context) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c->Abort(); });
}

void EngineContextSetReportContextText(EngineApiContext* context, const char* text) {
  ContextUse c(context);
  if (!c) return;
  GuardedVoid([&] {
    c->SetReportContextText(text ? std::optional<std::string>(std::string(text)) : std::nullopt);
  });
}
void EngineContextSetReportContextText2(EngineApiContext* context, const char* text) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c->SetReportContextText2(TextOf(text)); });
}

// ---- Items ----

int32_t EngineContextAddItem(EngineApiContext* context, int32_t id, int32_t variantFlag) {
  ContextUse c(context);
  if (!c) return ENGINE_RESULT_FAILURE;
  try {
    return c->AddItem(id, variantFlag != 0) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}

int32_t EngineContextSetItemParameters(EngineApiContext* context, int32_t id, const EngineApiParameterRecord* record) {
  ContextUse c(context);
  if (!c || !record) return ENGINE_RESULT_FAILURE;
  try {
    engine::ParameterRecord parameters;
    parameters.mode = TextOf(record->mode);
    parameters.selectionBits = record->selectionBits;
    parameters.timeoutMs = record->timeoutMs;
    parameters.level = record->level;
    parameters.featureMask = record->featureMask;
    parameters.furtherNumber1 = record->furtherNumber1;
    parameters.furtherNumber2 = record->furtherNumber2;
    return c->SetItemParameters(id, std::move(parameters)) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}

int32_t EngineContextGetItemMode(const EngineApiContext* context, int32_t id, char* buffer, uint32_t capacity) {
  ContextUse c(context);
  return TextGetter(static_cast<bool>(c), buffer, capacity, [&] { return c->GetItemMode(id); });
}
uint16_t EngineContextGetItemSelectionBits(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemSelectionBits(id) : 0;
}
uint32_t EngineContextGetItemTimeout(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemTimeout(id) : 0;
}
uint16_t EngineContextGetItemLevel(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemLevel(id) : 0;
}
uint16_t EngineContextGetItemFeatureMask(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemFeatureMask(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber1(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemFurtherNumber1(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber2(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemFurtherNumber2(id) : 0;
}
void EngineContextAddItemFeatureBits(EngineApiContext* context, int32_t id, uint16_t bits) {
  ContextUse c(context);
  if (c) c->AddItemFeatureBits(id, bits);
}

void EngineContextSetTransferValue1(EngineApiContext* context, int32_t id, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetTransferValue1(id, value);
}
int32_t EngineContextGetTransferValue2(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetTransferValue2(id) : 0;
}
void EngineContextSetTransferValue3(EngineApiContext* context, int32_t id, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetTransferValue3(id, value);
}
void EngineContextSetOutputValues(EngineApiContext* context, int32_t id, uint32_t value1, uint32_t value2,
                                  uint32_t value3, uint32_t value4) {
  ContextUse c(context);
  if (c) c->SetOutputValues(id, value1, value2, value3, value4);
}
void EngineContextSetTransferValue4(EngineApiContext* context, int32_t id, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetTransferValue4(id, value);
}
void EngineContextSetTransferValue5(EngineApiContext* context, int32_t id, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetTransferValue5(id, value);
}
int32_t EngineContextGetTransferValue6(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c && c->GetTransferValue6(id) ? 1 : 0;
}
void EngineContextSetTransferValue7(EngineApiContext* context, int32_t id, uint32_t value) {
  ContextUse c(context);
  if (c) c->SetTransferValue7(id, value);
}
int32_t EngineContextGetTransferValue8(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetTransferValue8(id) : -1;
}
void EngineContextTriggerItem(EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c->TriggerItem(id); });
}
int32_t EngineContextReleaseItemBuffer(EngineApiContext* context, int32_t id, char** buffer) {
  ContextUse c(context);
  if (c) GuardedVoid([&] { c->ReleaseItemBuffer(id, buffer); });
  return 0;
}
int32_t EngineContextTransferItemData(EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  if (!c) return ENGINE_RESULT_TRANSFER_REFUSED;
  return Guarded<int32_t>(ENGINE_RESULT_TRANSFER_REFUSED, [&] { return c->TransferItemData(id); });
}
int32_t EngineContextCancelItemTransfer(EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  if (!c) return 0;
  return Guarded<int32_t>(0, [&] { return c->CancelItemTransfer(id) ? 1 : 0; });
}

// ---- Channel ----

int32_t EngineContextSetItemData(EngineApiContext* context, int32_t id, const char* bytes, int32_t length) {
  ContextUse c(context);
  if (!c || length < 0 || (!bytes && length > 0)) return ENGINE_RESULT_FAILURE;
  try {
    std::string copy = length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
    return c->SetItemData(id, copy) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
int32_t EngineContextGetItemDataLength(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetItemDataLength(id) : 0;
}
int32_t EngineContextSetItemDestination(EngineApiContext* context, int32_t id, char** destination, int32_t capacity) {
  ContextUse c(context);
  if (!c || capacity < 0) return ENGINE_RESULT_FAILURE;
  return c->SetItemDestination(id, destination, capacity) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
}
int32_t EngineContextSetItemPendingTransfer(EngineApiContext* context, int32_t id, void* operation,
                                            int32_t active) {
  ContextUse c(context);
  if (!c) return ENGINE_RESULT_FAILURE;
  EngineContext* target = &c.Object().context;
  auto* component = static_cast<TableComponent*>(target->GetComponent());
  if (operation && !component) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] {
    // The engine's operation for the host's handle. The item keeps the one
    // it holds already when the handle is handed in again; without an item
    // the host's operation stays the host's. Either way the new one goes
    // without a word to the host.
    engine::PendingOperation* wrapped = operation ? component->AdoptOperation(operation) : nullptr;
    bool taken = false;
    const bool found = target->SetItemPendingTransfer(id, wrapped, active != 0, &TableComponent::SameOperation, &taken);
    if (wrapped && !taken) TableComponent::Discard(wrapped);
    return found ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  });
}
uint32_t EngineContextGetTransferValue7(const EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  return c ? c->GetTransferValue7(id) : 0;
}
uint32_t EngineContextGetChannelStatus(const EngineApiContext* context) {
  ContextUse c(context);
  return c ? c->GetChannelStatus() : engine::kTransferNoItem;
}
void EngineContextSetInProgress(EngineApiContext* context, int32_t inProgress) {
  ContextUse c(context);
  if (c) c->SetInProgress(inProgress != 0);
}

uint32_t EngineContextRunChannelStep(EngineApiContext* context, uint32_t first, uint32_t second) {
  ContextUse c(context);
  if (!c) return engine::kTransferNoItem;
  return Guarded<uint32_t>(engine::kTransferNoItem, [&] { return c->RunChannelStep(first, second); });
}
uint32_t EngineContextStartChannelTransfer(EngineApiContext* context, uint32_t first, uint32_t second,
                                           EngineApiTransferCallback callback, uint32_t userValue) {
  ContextUse c(context);
  if (!c) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] {
    if (!callback) return c->StartChannelTransfer(first, second, nullptr, userValue);
    const uint32_t key = KeepTransferCallback(callback, userValue, context);
    const uint32_t result = c->StartChannelTransfer(first, second, &ForwardTransfer, key);
    if (result != engine::kChannelStarted) TakeTransferCallback(key);
    return result;
  });
}
uint32_t EngineContextStartItemTransfer(EngineApiContext* context, uint32_t first, uint32_t second) {
  ContextUse c(context);
  if (!c) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] { return c->StartItemTransfer(first, second); });
}

// ---- Documents and the feature probe ----

int32_t EngineContextBuildReportDocument(EngineApiContext* context, int32_t id, char** output) {
  ContextUse c(context);
  if (output) *output = nullptr;
  if (!c || !output) return 0;
  return Guarded<int32_t>(0, [&] { return c->BuildReportDocument(id, output) ? 1 : 0; });
}
int32_t EngineContextProbeFeatures(EngineApiContext* context, int32_t id) {
  ContextUse c(context);
  if (!c) return 0;
  return Guarded<int32_t>(0, [&] { return c->ProbeFeatures(id) ? 1 : 0; });
}
int32_t EngineContextWriteParameterDocument(EngineApiContext* context, int32_t id, char** output) {
  ContextUse c(context);
  if (output) *output = nullptr;
  if (!c || !output) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return c->WriteParameterDocument(id, output); });
}
int32_t EngineContextApplyParameterDocument(EngineApiContext* context, int32_t id, const char* text) {
  ContextUse c(context);
  if (!c) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return c->ApplyParameterDocument(id, text); });
}

// ---- Event sinks ----

EngineApiSink* EngineSinkCreate(void) {
  return Guarded<EngineApiSink*>(nullptr, [] { return engine::api::AddSink(engine::MakeSink()); });
}
void EngineSinkDestroy(EngineApiSink* sink) { engine::api::EndSink(sink); }
void EngineSinkSetCallback(EngineApiSink* sink, EngineApiEventCallback callback) {
  SinkUse s(sink);
  if (s) engine::SetSinkCallback(s.Object(), callback);
}
EngineApiEventCallback EngineSinkGetCallback(const EngineApiSink* sink) {
  SinkUse s(sink);
  return s ? s->callback.load() : nullptr;
}
void EngineSinkSetUserData(EngineApiSink* sink, uintptr_t userData) {
  SinkUse s(sink);
  if (!s) return;
  s->userData.store(userData);
  GuardedVoid([&] { s->sink.SetUserData(reinterpret_cast<uintptr_t>(&s.Object())); });
}
uintptr_t EngineSinkGetUserData(const EngineApiSink* sink) {
  SinkUse s(sink);
  return s ? s->userData.load() : 0;
}
void EngineSinkSetEnabled(EngineApiSink* sink, int32_t enabled) {
  SinkUse s(sink);
  if (s) GuardedVoid([&] { s->sink.SetEnabled(enabled != 0); });
}
int32_t EngineSinkIsEnabled(const EngineApiSink* sink) {
  SinkUse s(sink);
  return s && s->sink.IsEnabled() ? 1 : 0;
}
void EngineSinkSetLinkValue(EngineApiSink* sink, uint32_t value) {
  SinkUse s(sink);
  if (s) s->sink.SetLinkValue(value);
}
uint32_t EngineSinkGetLinkValue(const EngineApiSink* sink) {
  SinkUse s(sink);
  return s ? s->sink.GetLinkValue() : 0;
}
void EngineSinkHandleEvent(EngineApiSink* sink, int32_t handler, uint32_t value, EngineApiComponent* source,
                           int32_t suppressed, const char* eventText) {
  if (!sink) return;
  SinkUse s(sink);
  if (!s) {
    engine::NoteContractBreach(engine::ContractBreach::kStaleSink, nullptr);
    return;
  }
  engine::RaiseOnSink(s.Object(), handler, value, source, suppressed, eventText);
}

// ---- The component and the host object ----

EngineApiComponent* EngineComponentCreate(const EngineApiComponentTable* table, void* self) {
  return engine::CreateTableComponent(table, self);
}
void EngineComponentDestroy(EngineApiComponent* component) { engine::DestroyTableComponent(component); }
void* EngineComponentGetSelf(const EngineApiComponent* component) {
  TableComponent::Hold live = TableComponent::Live(component);
  return live ? live->GetSelf() : nullptr;
}
int32_t EngineNotifierComplete(EngineApiNotifier* notifier, uint32_t value1, uint32_t value2) {
  return engine::CompleteThroughNotifier(notifier, value1, value2);
}
int32_t EngineTextAssign(EngineApiText* text, const char* bytes, uint32_t length) {
  return engine::AssignText(text, bytes, length);
}
int32_t EngineComponentCheck(EngineApiComponent* component, EngineApiCheckReport report, uintptr_t userData,
                             uint32_t boundMs) {
  return EngineComponentCheckWithProgress(component, report, nullptr, userData, boundMs);
}
int32_t EngineComponentCheckWithProgress(EngineApiComponent* component, EngineApiCheckReport report,
                                         EngineApiCheckProgress progress, uintptr_t userData, uint32_t boundMs) {
  TableComponent::Hold checked = TableComponent::Live(component);
  if (!checked) return ENGINE_RESULT_FAILURE;
  std::vector<engine::CheckFinding> findings;
  const int32_t result = engine::CheckComponent(*checked.get(), boundMs, findings, nullptr,
                                                &engine::api::LibrarySinkHandles(), {progress, userData});
  if (result != 0) return result;
  // After the check, on the caller's thread: the host's code runs when
  // nothing of the check is left (or, when the check's thread was left
  // inside the component, when nothing of the check runs but that).
  size_t breaches = 0;
  for (const engine::CheckFinding& finding : findings) {
    const EngineApiCheckFinding given{finding.code.c_str(), finding.text.c_str(), finding.operation.c_str(),
                                      finding.contract.c_str(), finding.note ? 1 : 0};
    if (!finding.note) ++breaches;
    if (report) report(&given, userData);
  }
  return breaches > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(breaches);
}
EngineApiHostObject* EngineHostObjectCreate(const EngineApiHostTable* table, void* self) {
  return Guarded<EngineApiHostObject*>(nullptr, [&]() -> EngineApiHostObject* {
    std::unique_ptr<TableHostObject> host = TableHostObject::Create(table, self);
    return host ? engine::api::AddHostObject(std::move(host)) : nullptr;
  });
}
void EngineHostObjectDestroy(EngineApiHostObject* host) { engine::api::RetireHostObject(host); }

static_assert(ENGINE_CHANNEL_STARTED == engine::kChannelStarted && ENGINE_CHANNEL_NO_CONTEXT == engine::kChannelNoContext &&
              ENGINE_CHANNEL_STOPPED == engine::kChannelStopped);
static_assert(ENGINE_TRANSFER_DONE == engine::kTransferDone && ENGINE_TRANSFER_NO_ITEM == engine::kTransferNoItem);
static_assert(ENGINE_RESULT_TRANSFER_REFUSED == engine::EngineContext::kTransferRefused);
static_assert(ENGINE_REQUEST_COMPLETED == engine::EngineContext::kRequestCompleted &&
              ENGINE_REQUEST_TIMED_OUT == engine::EngineContext::kRequestTimedOut &&
              ENGINE_REQUEST_ABORTED == engine::EngineContext::kRequestAborted &&
              ENGINE_REQUEST_FAILED == engine::EngineContext::kRequestFailed);
