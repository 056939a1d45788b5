// The exported functions: each one forwards to the engine's objects and
// stops every exception at the boundary, answering its failure value.
//
// Every handle of the header is the address of the engine's object behind
// it (a sink's: of EngineApiSink, engine/events/sink_handle.h). The two callbacks that the engine calls
// with its own objects (a sink's, a channel transfer's) reach the host
// through a forwarder here that turns those objects into handles, so that
// the host's function is called with exactly the type it was declared with.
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

#include "engine/check/component_check.h"
#include "engine/context/component_table.h"
#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/events/event_sink.h"
#include "engine/events/sink_handle.h"
#include "engine/settings/context_settings.h"

namespace {

using engine::ContextSettings;
using engine::EngineContext;
using engine::EngineItem;
using engine::TableComponent;
using engine::TableHostObject;

ContextSettings* Of(EngineApiSettings* settings) { return reinterpret_cast<ContextSettings*>(settings); }
const ContextSettings* Of(const EngineApiSettings* settings) {
  return reinterpret_cast<const ContextSettings*>(settings);
}
EngineApiSettings* HandleOf(ContextSettings* settings) { return reinterpret_cast<EngineApiSettings*>(settings); }
EngineContext* Of(EngineApiContext* context) { return reinterpret_cast<EngineContext*>(context); }
const EngineContext* Of(const EngineApiContext* context) { return reinterpret_cast<const EngineContext*>(context); }
EngineApiContext* HandleOf(EngineContext* context) { return reinterpret_cast<EngineApiContext*>(context); }
EngineApiItem* HandleOf(EngineItem* item) { return reinterpret_cast<EngineApiItem*>(item); }

// The host's channel callbacks of the transfers that have not completed
// yet, by the number the engine's transfer carries instead of the host's
// user value. The mutex guards only the table; no callback runs under it.
struct PendingTransferCallback {
  EngineApiTransferCallback callback;
  uint32_t userValue;
};
std::mutex transferCallbackMutex;
std::unordered_map<uint32_t, PendingTransferCallback> transferCallbacks;
uint32_t lastTransferKey = 0;

uint32_t KeepTransferCallback(EngineApiTransferCallback callback, uint32_t userValue) {
  std::lock_guard lock(transferCallbackMutex);
  do {
    ++lastTransferKey;
  } while (transferCallbacks.count(lastTransferKey) != 0);
  transferCallbacks.emplace(lastTransferKey, PendingTransferCallback{callback, userValue});
  return lastTransferKey;
}

std::optional<PendingTransferCallback> TakeTransferCallback(uint32_t key) {
  std::lock_guard lock(transferCallbackMutex);
  auto found = transferCallbacks.find(key);
  if (found == transferCallbacks.end()) return std::nullopt;
  PendingTransferCallback kept = found->second;
  transferCallbacks.erase(found);
  return kept;
}

void ForwardTransfer(EngineContext* context, EngineItem* item, uint32_t key, uint32_t completionValue) {
  if (std::optional<PendingTransferCallback> kept = TakeTransferCallback(key))
    kept->callback(HandleOf(context), HandleOf(item), kept->userValue, completionValue);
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
  return Guarded<EngineApiSettings*>(nullptr, [] { return HandleOf(new ContextSettings()); });
}

void EngineSettingsDestroy(EngineApiSettings* settings) {
  GuardedVoid([&] { delete Of(settings); });
}

void EngineSettingsSetFirstText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { Of(settings)->SetFirstText(TextOf(text)); });
}
int32_t EngineSettingsGetFirstText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetFirstText(); });
}
void EngineSettingsSetNumericValue(EngineApiSettings* settings, int32_t value) {
  if (settings) Of(settings)->SetNumericValue(value);
}
int32_t EngineSettingsGetNumericValue(const EngineApiSettings* settings) {
  return settings ? Of(settings)->GetNumericValue() : 0;
}
void EngineSettingsSetSecondText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { Of(settings)->SetSecondText(TextOf(text)); });
}
int32_t EngineSettingsGetSecondText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetSecondText(); });
}
void EngineSettingsSetThirdText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { Of(settings)->SetThirdText(TextOf(text)); });
}
int32_t EngineSettingsGetThirdText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetThirdText(); });
}
void EngineSettingsSetFeatureList(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { Of(settings)->SetFeatureList(TextOf(text)); });
}
int32_t EngineSettingsGetFeatureList(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetFeatureList(); });
}
void EngineSettingsAppendFeatureListItem(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { Of(settings)->AppendFeatureListItem(TextOf(text)); });
}

void EngineSettingsSetFeature(EngineApiSettings* settings, int32_t number, uint32_t value) {
  if (!settings) return;
  switch (number) {
    case 1: Of(settings)->SetFeature1(value); break;
    case 2: Of(settings)->SetFeature2(value); break;
    case 3: Of(settings)->SetFeature3(value); break;
    case 4: Of(settings)->SetFeature4(value); break;
    case 5: Of(settings)->SetFeature5(value); break;
    case 6: Of(settings)->SetFeature6(value); break;
    case 7: Of(settings)->SetFeature7(value); break;
    case 8: Of(settings)->SetFeature8(value); break;
    default: break;
  }
}
uint32_t EngineSettingsIsFeature(const EngineApiSettings* settings, int32_t number) {
  return settings ? Of(settings)->IsFeature(number) : 0;
}
int32_t EngineSettingsAnyFirstGroupFeature(const EngineApiSettings* settings) {
  return settings ? Of(settings)->AnyFirstGroupFeature() : 0;
}
int32_t EngineSettingsAnySecondGroupFeature(const EngineApiSettings* settings) {
  return settings ? Of(settings)->AnySecondGroupFeature() : 0;
}

int32_t EngineSettingsAddEntry(EngineApiSettings* settings, const char* text) {
  if (!settings) return ENGINE_RESULT_FAILURE;
  try {
    Of(settings)->AddEntry(TextOf(text));
    return ENGINE_RESULT_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
void EngineSettingsClearEntries(EngineApiSettings* settings) {
  if (settings) GuardedVoid([&] { Of(settings)->ClearEntries(); });
}
int32_t EngineSettingsContainsEntry(const EngineApiSettings* settings, const char* text) {
  if (!settings) return 0;
  return Guarded<int32_t>(0, [&] { return Of(settings)->ContainsEntry(TextOf(text)); });
}
int32_t EngineSettingsGetComponentTextA(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetComponentTextA(); });
}
int32_t EngineSettingsGetComponentTextB(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings != nullptr, buffer, capacity, [&] { return Of(settings)->GetComponentTextB(); });
}
int32_t EngineSettingsGetEntryFragment(const EngineApiSettings* settings, const char* entryName, char* buffer,
                                       uint32_t capacity) {
  if (!settings) return -1;
  return Guarded<int32_t>(
      -1, [&] { return CopyBytesOut(Of(settings)->GetEntryFragment(TextOf(entryName)), buffer, capacity); });
}
int32_t EngineSettingsHasBothValueClasses(const EngineApiSettings* settings) {
  if (!settings) return 0;
  return Guarded<int32_t>(0, [&] { return Of(settings)->HasBothValueClasses() ? 1 : 0; });
}

// ---- Contexts ----

EngineApiContext* EngineContextCreate(uint32_t creatorValue, EngineApiSettings* settings, EngineApiHostObject* host,
                                      const char* modeText) {
  return Guarded<EngineApiContext*>(
      nullptr, [&] { return HandleOf(new EngineContext(creatorValue, Of(settings), host ? TableHostObject::FromHandle(host) : nullptr, TextOf(modeText))); });
}

void EngineContextDestroy(EngineApiContext* context) {
  GuardedVoid([&] { EngineContext::Destroy(Of(context)); });
}

void EngineContextSetComponent(EngineApiContext* context, EngineApiComponent* component) {
  if (context) Of(context)->SetComponent(TableComponent::Live(component));
}
EngineApiComponent* EngineContextGetComponent(const EngineApiContext* context) {
  return context ? TableComponent::HandleOf(Of(context)->GetComponent()) : nullptr;
}
uint32_t EngineContextGetCreatorValue(const EngineApiContext* context) {
  return context ? Of(context)->GetCreatorValue() : 0;
}
void EngineContextSetModeText(EngineApiContext* context, const char* text) {
  if (context) GuardedVoid([&] { Of(context)->SetModeText(TextOf(text)); });
}
int32_t EngineContextGetModeText(const EngineApiContext* context, char* buffer, uint32_t capacity) {
  return TextGetter(context != nullptr, buffer, capacity, [&] { return Of(context)->GetModeText(); });
}
int32_t EngineContextIsSecondMode(const EngineApiContext* context) {
  return context && Of(context)->IsSecondMode() ? 1 : 0;
}
int32_t EngineContextIsDualMode(const EngineApiContext* context) { return context && Of(context)->IsDualMode() ? 1 : 0; }
void EngineContextSetSelectionBits(EngineApiContext* context, uint16_t bits) {
  if (context) Of(context)->SetSelectionBits(bits);
}
uint16_t EngineContextGetSelectionBits(const EngineApiContext* context) {
  return context ? Of(context)->GetSelectionBits() : 0;
}
void EngineContextSetRequestTimeout(EngineApiContext* context, uint32_t milliseconds) {
  if (context) Of(context)->SetRequestTimeout(milliseconds);
}
uint32_t EngineContextGetRequestTimeout(const EngineApiContext* context) {
  return context ? Of(context)->GetRequestTimeout() : 0;
}
void EngineContextSetLevel(EngineApiContext* context, uint16_t level) {
  if (context) Of(context)->SetLevel(level);
}
uint16_t EngineContextGetLevel(const EngineApiContext* context) { return context ? Of(context)->GetLevel() : 0; }
void EngineContextSetFeatureMask(EngineApiContext* context, uint16_t mask) {
  if (context) Of(context)->SetFeatureMask(mask);
}
uint16_t EngineContextGetFeatureMask(const EngineApiContext* context) {
  return context ? Of(context)->GetFeatureMask() : 0;
}
void EngineContextAddFeatureBits(EngineApiContext* context, uint16_t bits) {
  if (context) Of(context)->AddFeatureBits(bits);
}
void EngineContextSetFurtherNumber1(EngineApiContext* context, uint32_t value) {
  if (context) Of(context)->SetFurtherNumber1(value);
}
uint32_t EngineContextGetFurtherNumber1(const EngineApiContext* context) {
  return context ? Of(context)->GetFurtherNumber1() : 0;
}
void EngineContextSetFurtherNumber2(EngineApiContext* context, uint32_t value) {
  if (context) Of(context)->SetFurtherNumber2(value);
}
uint32_t EngineContextGetFurtherNumber2(const EngineApiContext* context) {
  return context ? Of(context)->GetFurtherNumber2() : 0;
}
void EngineContextSetAuxiliaryValue(EngineApiContext* context, uint32_t value) {
  if (context) Of(context)->SetAuxiliaryValue(value);
}
uint32_t EngineContextGetAuxiliaryValue(const EngineApiContext* context) {
  return context ? Of(context)->GetAuxiliaryValue() : 0;
}
int32_t EngineContextIsInProgress(const EngineApiContext* context) {
  return context && Of(context)->IsInProgress() ? 1 : 0;
}
uint32_t EngineContextGetLastError(const EngineApiContext* context) { return context ? Of(context)->GetLastError() : 5; }
uint32_t EngineContextGetRequestEnds(const EngineApiContext* context) {
  return context ? Of(context)->GetRequestEnds() : 0;
}
uint32_t EngineContextQueryHost(EngineApiContext* context) {
  if (!context) return 0;
  return Guarded<uint32_t>(0, [&] { return Of(context)->QueryHost(); });
}
void EngineContextAbort(EngineApiContext* context) {
  if (context) GuardedVoid([&] { Of(context)->Abort(); });
}

void EngineContextSetReportContextText(EngineApiContext* context, const char* text) {
  if (!context) return;
  GuardedVoid([&] {
    Of(context)->SetReportContextText(text ? std::optional<std::string>(std::string(text)) : std::nullopt);
  });
}
void EngineContextSetReportContextText2(EngineApiContext* context, const char* text) {
  if (context) GuardedVoid([&] { Of(context)->SetReportContextText2(TextOf(text)); });
}

// ---- Items ----

int32_t EngineContextAddItem(EngineApiContext* context, int32_t id, int32_t variantFlag) {
  if (!context) return ENGINE_RESULT_FAILURE;
  try {
    return Of(context)->AddItem(id, variantFlag != 0) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}

int32_t EngineContextSetItemParameters(EngineApiContext* context, int32_t id, const EngineApiParameterRecord* record) {
  if (!context || !record) return ENGINE_RESULT_FAILURE;
  try {
    engine::ParameterRecord parameters;
    parameters.mode = TextOf(record->mode);
    parameters.selectionBits = record->selectionBits;
    parameters.timeoutMs = record->timeoutMs;
    parameters.level = record->level;
    parameters.featureMask = record->featureMask;
    parameters.furtherNumber1 = record->furtherNumber1;
    parameters.furtherNumber2 = record->furtherNumber2;
    return Of(context)->SetItemParameters(id, std::move(parameters)) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}

int32_t EngineContextGetItemMode(const EngineApiContext* context, int32_t id, char* buffer, uint32_t capacity) {
  return TextGetter(context != nullptr, buffer, capacity, [&] { return Of(context)->GetItemMode(id); });
}
uint16_t EngineContextGetItemSelectionBits(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemSelectionBits(id) : 0;
}
uint32_t EngineContextGetItemTimeout(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemTimeout(id) : 0;
}
uint16_t EngineContextGetItemLevel(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemLevel(id) : 0;
}
uint16_t EngineContextGetItemFeatureMask(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemFeatureMask(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber1(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemFurtherNumber1(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber2(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemFurtherNumber2(id) : 0;
}
void EngineContextAddItemFeatureBits(EngineApiContext* context, int32_t id, uint16_t bits) {
  if (context) Of(context)->AddItemFeatureBits(id, bits);
}

void EngineContextSetTransferValue1(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) Of(context)->SetTransferValue1(id, value);
}
int32_t EngineContextGetTransferValue2(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetTransferValue2(id) : 0;
}
void EngineContextSetTransferValue3(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) Of(context)->SetTransferValue3(id, value);
}
void EngineContextSetOutputValues(EngineApiContext* context, int32_t id, uint32_t value1, uint32_t value2,
                                  uint32_t value3, uint32_t value4) {
  if (context) Of(context)->SetOutputValues(id, value1, value2, value3, value4);
}
void EngineContextSetTransferValue4(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) Of(context)->SetTransferValue4(id, value);
}
void EngineContextSetTransferValue5(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) Of(context)->SetTransferValue5(id, value);
}
int32_t EngineContextGetTransferValue6(const EngineApiContext* context, int32_t id) {
  return context && Of(context)->GetTransferValue6(id) ? 1 : 0;
}
void EngineContextSetTransferValue7(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) Of(context)->SetTransferValue7(id, value);
}
int32_t EngineContextGetTransferValue8(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetTransferValue8(id) : -1;
}
void EngineContextTriggerItem(EngineApiContext* context, int32_t id) {
  if (context) GuardedVoid([&] { Of(context)->TriggerItem(id); });
}
int32_t EngineContextReleaseItemBuffer(EngineApiContext* context, int32_t id, char** buffer) {
  if (context) GuardedVoid([&] { Of(context)->ReleaseItemBuffer(id, buffer); });
  return 0;
}
int32_t EngineContextTransferItemData(EngineApiContext* context, int32_t id) {
  if (!context) return ENGINE_RESULT_TRANSFER_REFUSED;
  return Guarded<int32_t>(ENGINE_RESULT_TRANSFER_REFUSED, [&] { return Of(context)->TransferItemData(id); });
}
int32_t EngineContextCancelItemTransfer(EngineApiContext* context, int32_t id) {
  if (!context) return 0;
  return Guarded<int32_t>(0, [&] { return Of(context)->CancelItemTransfer(id) ? 1 : 0; });
}

// ---- Channel ----

int32_t EngineContextSetItemData(EngineApiContext* context, int32_t id, const char* bytes, int32_t length) {
  if (!context || length < 0 || (!bytes && length > 0)) return ENGINE_RESULT_FAILURE;
  try {
    std::string copy = length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
    return Of(context)->SetItemData(id, copy) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
int32_t EngineContextGetItemDataLength(const EngineApiContext* context, int32_t id) {
  return context ? Of(context)->GetItemDataLength(id) : 0;
}
int32_t EngineContextSetItemDestination(EngineApiContext* context, int32_t id, char** destination, int32_t capacity) {
  if (!context || capacity < 0) return ENGINE_RESULT_FAILURE;
  return Of(context)->SetItemDestination(id, destination, capacity) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
}
int32_t EngineContextSetItemPendingTransfer(EngineApiContext* context, int32_t id, void* operation,
                                            int32_t active) {
  if (!context) return ENGINE_RESULT_FAILURE;
  EngineContext* target = Of(context);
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
  return context ? Of(context)->GetTransferValue7(id) : 0;
}
uint32_t EngineContextGetChannelStatus(const EngineApiContext* context) {
  return context ? Of(context)->GetChannelStatus() : engine::kTransferNoItem;
}
void EngineContextSetInProgress(EngineApiContext* context, int32_t inProgress) {
  if (context) Of(context)->SetInProgress(inProgress != 0);
}

uint32_t EngineContextRunChannelStep(EngineApiContext* context, uint32_t first, uint32_t second) {
  if (!context) return engine::kTransferNoItem;
  return Guarded<uint32_t>(engine::kTransferNoItem, [&] { return Of(context)->RunChannelStep(first, second); });
}
uint32_t EngineContextStartChannelTransfer(EngineApiContext* context, uint32_t first, uint32_t second,
                                           EngineApiTransferCallback callback, uint32_t userValue) {
  if (!context) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] {
    if (!callback) return Of(context)->StartChannelTransfer(first, second, nullptr, userValue);
    const uint32_t key = KeepTransferCallback(callback, userValue);
    const uint32_t result = Of(context)->StartChannelTransfer(first, second, &ForwardTransfer, key);
    if (result != engine::kChannelStarted) TakeTransferCallback(key);
    return result;
  });
}
uint32_t EngineContextStartItemTransfer(EngineApiContext* context, uint32_t first, uint32_t second) {
  if (!context) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] { return Of(context)->StartItemTransfer(first, second); });
}

// ---- Documents and the feature probe ----

int32_t EngineContextBuildReportDocument(EngineApiContext* context, int32_t id, char** output) {
  if (output) *output = nullptr;
  if (!context || !output) return 0;
  return Guarded<int32_t>(0, [&] { return Of(context)->BuildReportDocument(id, output) ? 1 : 0; });
}
int32_t EngineContextProbeFeatures(EngineApiContext* context, int32_t id) {
  if (!context) return 0;
  return Guarded<int32_t>(0, [&] { return Of(context)->ProbeFeatures(id) ? 1 : 0; });
}
int32_t EngineContextWriteParameterDocument(EngineApiContext* context, int32_t id, char** output) {
  if (output) *output = nullptr;
  if (!context || !output) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return Of(context)->WriteParameterDocument(id, output); });
}
int32_t EngineContextApplyParameterDocument(EngineApiContext* context, int32_t id, const char* text) {
  if (!context) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return Of(context)->ApplyParameterDocument(id, text); });
}

// ---- Event sinks ----

EngineApiSink* EngineSinkCreate(void) { return engine::CreateSinkHandle(); }
void EngineSinkDestroy(EngineApiSink* sink) { engine::DestroySinkHandle(sink); }
void EngineSinkSetCallback(EngineApiSink* sink, EngineApiEventCallback callback) {
  engine::SetSinkHandleCallback(sink, callback);
}
EngineApiEventCallback EngineSinkGetCallback(const EngineApiSink* sink) {
  return sink ? sink->callback.load() : nullptr;
}
void EngineSinkSetUserData(EngineApiSink* sink, uintptr_t userData) {
  if (!sink) return;
  sink->userData.store(userData);
  GuardedVoid([&] { sink->sink.SetUserData(reinterpret_cast<uintptr_t>(sink)); });
}
uintptr_t EngineSinkGetUserData(const EngineApiSink* sink) { return sink ? sink->userData.load() : 0; }
void EngineSinkSetEnabled(EngineApiSink* sink, int32_t enabled) {
  if (sink) GuardedVoid([&] { sink->sink.SetEnabled(enabled != 0); });
}
int32_t EngineSinkIsEnabled(const EngineApiSink* sink) { return sink && sink->sink.IsEnabled() ? 1 : 0; }
void EngineSinkSetLinkValue(EngineApiSink* sink, uint32_t value) {
  if (sink) sink->sink.SetLinkValue(value);
}
uint32_t EngineSinkGetLinkValue(const EngineApiSink* sink) { return sink ? sink->sink.GetLinkValue() : 0; }
void EngineSinkHandleEvent(EngineApiSink* sink, int32_t handler, uint32_t value, EngineApiComponent* source,
                           int32_t suppressed, const char* eventText) {
  engine::RaiseOnSinkHandle(sink, handler, value, source, suppressed, eventText);
}

// ---- The component and the host object ----

EngineApiComponent* EngineComponentCreate(const EngineApiComponentTable* table, void* self) {
  return engine::CreateTableComponent(table, self);
}
void EngineComponentDestroy(EngineApiComponent* component) { engine::DestroyTableComponent(component); }
void* EngineComponentGetSelf(const EngineApiComponent* component) {
  TableComponent* live = TableComponent::Live(component);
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
  TableComponent* checked = TableComponent::Live(component);
  if (!checked) return ENGINE_RESULT_FAILURE;
  std::vector<engine::CheckFinding> findings;
  const int32_t result = engine::CheckComponent(*checked, boundMs, findings, nullptr, {progress, userData});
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
    return host ? host.release()->GetHandle() : nullptr;
  });
}
void EngineHostObjectDestroy(EngineApiHostObject* host) { delete TableHostObject::FromHandle(host); }

static_assert(ENGINE_CHANNEL_STARTED == engine::kChannelStarted && ENGINE_CHANNEL_NO_CONTEXT == engine::kChannelNoContext &&
              ENGINE_CHANNEL_STOPPED == engine::kChannelStopped);
static_assert(ENGINE_TRANSFER_DONE == engine::kTransferDone && ENGINE_TRANSFER_NO_ITEM == engine::kTransferNoItem);
static_assert(ENGINE_RESULT_TRANSFER_REFUSED == engine::EngineContext::kTransferRefused);
static_assert(ENGINE_REQUEST_COMPLETED == engine::EngineContext::kRequestCompleted &&
              ENGINE_REQUEST_TIMED_OUT == engine::EngineContext::kRequestTimedOut &&
              ENGINE_REQUEST_ABORTED == engine::EngineContext::kRequestAborted &&
              ENGINE_REQUEST_FAILED == engine::EngineContext::kRequestFailed);
