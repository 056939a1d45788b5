// The exported functions: each one forwards to the engine's objects and
// stops every exception at the boundary, answering its failure value.
#include "engine/api/engine_api.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"

namespace {

using engine::ContextSettings;
using engine::EngineContext;
using engine::EventSink;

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
  return Guarded<EngineApiSettings*>(nullptr, [] { return new ContextSettings(); });
}

void EngineSettingsDestroy(EngineApiSettings* settings) {
  GuardedVoid([&] { delete settings; });
}

void EngineSettingsSetFirstText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { settings->SetFirstText(TextOf(text)); });
}
int32_t EngineSettingsGetFirstText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetFirstText(); });
}
void EngineSettingsSetNumericValue(EngineApiSettings* settings, int32_t value) {
  if (settings) settings->SetNumericValue(value);
}
int32_t EngineSettingsGetNumericValue(const EngineApiSettings* settings) {
  return settings ? settings->GetNumericValue() : 0;
}
void EngineSettingsSetSecondText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { settings->SetSecondText(TextOf(text)); });
}
int32_t EngineSettingsGetSecondText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetSecondText(); });
}
void EngineSettingsSetThirdText(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { settings->SetThirdText(TextOf(text)); });
}
int32_t EngineSettingsGetThirdText(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetThirdText(); });
}
void EngineSettingsSetFeatureList(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { settings->SetFeatureList(TextOf(text)); });
}
int32_t EngineSettingsGetFeatureList(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetFeatureList(); });
}
void EngineSettingsAppendFeatureListItem(EngineApiSettings* settings, const char* text) {
  if (settings) GuardedVoid([&] { settings->AppendFeatureListItem(TextOf(text)); });
}

void EngineSettingsSetFeature(EngineApiSettings* settings, int32_t number, uint32_t value) {
  if (!settings) return;
  switch (number) {
    case 1: settings->SetFeature1(value); break;
    case 2: settings->SetFeature2(value); break;
    case 3: settings->SetFeature3(value); break;
    case 4: settings->SetFeature4(value); break;
    case 5: settings->SetFeature5(value); break;
    case 6: settings->SetFeature6(value); break;
    case 7: settings->SetFeature7(value); break;
    case 8: settings->SetFeature8(value); break;
    default: break;
  }
}
uint32_t EngineSettingsIsFeature(const EngineApiSettings* settings, int32_t number) {
  return settings ? settings->IsFeature(number) : 0;
}
int32_t EngineSettingsAnyFirstGroupFeature(const EngineApiSettings* settings) {
  return settings ? settings->AnyFirstGroupFeature() : 0;
}
int32_t EngineSettingsAnySecondGroupFeature(const EngineApiSettings* settings) {
  return settings ? settings->AnySecondGroupFeature() : 0;
}

int32_t EngineSettingsAddEntry(EngineApiSettings* settings, const char* text) {
  if (!settings) return ENGINE_RESULT_FAILURE;
  try {
    settings->AddEntry(TextOf(text));
    return ENGINE_RESULT_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
void EngineSettingsClearEntries(EngineApiSettings* settings) {
  if (settings) GuardedVoid([&] { settings->ClearEntries(); });
}
int32_t EngineSettingsContainsEntry(const EngineApiSettings* settings, const char* text) {
  if (!settings) return 0;
  return Guarded<int32_t>(0, [&] { return settings->ContainsEntry(TextOf(text)); });
}
int32_t EngineSettingsGetComponentTextA(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetComponentTextA(); });
}
int32_t EngineSettingsGetComponentTextB(const EngineApiSettings* settings, char* buffer, uint32_t capacity) {
  return TextGetter(settings, buffer, capacity, [&] { return settings->GetComponentTextB(); });
}
int32_t EngineSettingsGetEntryFragment(const EngineApiSettings* settings, const char* entryName, char* buffer,
                                       uint32_t capacity) {
  if (!settings) return -1;
  return Guarded<int32_t>(
      -1, [&] { return CopyBytesOut(settings->GetEntryFragment(TextOf(entryName)), buffer, capacity); });
}
int32_t EngineSettingsHasBothValueClasses(const EngineApiSettings* settings) {
  if (!settings) return 0;
  return Guarded<int32_t>(0, [&] { return settings->HasBothValueClasses() ? 1 : 0; });
}

// ---- Contexts ----

EngineApiContext* EngineContextCreate(uint32_t creatorValue, EngineApiSettings* settings, EngineApiHostObject* host,
                                      const char* modeText) {
  return Guarded<EngineApiContext*>(
      nullptr, [&] { return new EngineContext(creatorValue, settings, host, TextOf(modeText)); });
}

void EngineContextDestroy(EngineApiContext* context) {
  GuardedVoid([&] { delete context; });
}

void EngineContextSetComponent(EngineApiContext* context, EngineApiComponent* component) {
  if (context) context->SetComponent(component);
}
EngineApiComponent* EngineContextGetComponent(const EngineApiContext* context) {
  return context ? context->GetComponent() : nullptr;
}
uint32_t EngineContextGetCreatorValue(const EngineApiContext* context) {
  return context ? context->GetCreatorValue() : 0;
}
void EngineContextSetModeText(EngineApiContext* context, const char* text) {
  if (context) GuardedVoid([&] { context->SetModeText(TextOf(text)); });
}
int32_t EngineContextGetModeText(const EngineApiContext* context, char* buffer, uint32_t capacity) {
  return TextGetter(context, buffer, capacity, [&] { return context->GetModeText(); });
}
int32_t EngineContextIsSecondMode(const EngineApiContext* context) {
  return context && context->IsSecondMode() ? 1 : 0;
}
int32_t EngineContextIsDualMode(const EngineApiContext* context) { return context && context->IsDualMode() ? 1 : 0; }
void EngineContextSetSelectionBits(EngineApiContext* context, uint16_t bits) {
  if (context) context->SetSelectionBits(bits);
}
uint16_t EngineContextGetSelectionBits(const EngineApiContext* context) {
  return context ? context->GetSelectionBits() : 0;
}
void EngineContextSetRequestTimeout(EngineApiContext* context, uint32_t milliseconds) {
  if (context) context->SetRequestTimeout(milliseconds);
}
uint32_t EngineContextGetRequestTimeout(const EngineApiContext* context) {
  return context ? context->GetRequestTimeout() : 0;
}
void EngineContextSetLevel(EngineApiContext* context, uint16_t level) {
  if (context) context->SetLevel(level);
}
uint16_t EngineContextGetLevel(const EngineApiContext* context) { return context ? context->GetLevel() : 0; }
void EngineContextSetFeatureMask(EngineApiContext* context, uint16_t mask) {
  if (context) context->SetFeatureMask(mask);
}
uint16_t EngineContextGetFeatureMask(const EngineApiContext* context) {
  return context ? context->GetFeatureMask() : 0;
}
void EngineContextAddFeatureBits(EngineApiContext* context, uint16_t bits) {
  if (context) context->AddFeatureBits(bits);
}
void EngineContextSetFurtherNumber1(EngineApiContext* context, uint32_t value) {
  if (context) context->SetFurtherNumber1(value);
}
uint32_t EngineContextGetFurtherNumber1(const EngineApiContext* context) {
  return context ? context->GetFurtherNumber1() : 0;
}
void EngineContextSetFurtherNumber2(EngineApiContext* context, uint32_t value) {
  if (context) context->SetFurtherNumber2(value);
}
uint32_t EngineContextGetFurtherNumber2(const EngineApiContext* context) {
  return context ? context->GetFurtherNumber2() : 0;
}
void EngineContextSetAuxiliaryValue(EngineApiContext* context, uint32_t value) {
  if (context) context->SetAuxiliaryValue(value);
}
uint32_t EngineContextGetAuxiliaryValue(const EngineApiContext* context) {
  return context ? context->GetAuxiliaryValue() : 0;
}
int32_t EngineContextIsInProgress(const EngineApiContext* context) {
  return context && context->IsInProgress() ? 1 : 0;
}
uint32_t EngineContextGetLastError(const EngineApiContext* context) { return context ? context->GetLastError() : 5; }
uint32_t EngineContextQueryHost(EngineApiContext* context) {
  if (!context) return 0;
  return Guarded<uint32_t>(0, [&] { return context->QueryHost(); });
}
void EngineContextAbort(EngineApiContext* context) {
  if (context) GuardedVoid([&] { context->Abort(); });
}

void EngineContextSetReportContextText(EngineApiContext* context, const char* text) {
  if (!context) return;
  GuardedVoid([&] {
    context->SetReportContextText(text ? std::optional<std::string>(std::string(text)) : std::nullopt);
  });
}
void EngineContextSetReportContextText2(EngineApiContext* context, const char* text) {
  if (context) GuardedVoid([&] { context->SetReportContextText2(TextOf(text)); });
}

// ---- Items ----

int32_t EngineContextAddItem(EngineApiContext* context, int32_t id, int32_t variantFlag) {
  if (!context) return ENGINE_RESULT_FAILURE;
  try {
    return context->AddItem(id, variantFlag != 0) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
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
    context->SetItemParameters(id, std::move(parameters));
    return ENGINE_RESULT_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}

int32_t EngineContextGetItemMode(const EngineApiContext* context, int32_t id, char* buffer, uint32_t capacity) {
  return TextGetter(context, buffer, capacity, [&] { return context->GetItemMode(id); });
}
uint16_t EngineContextGetItemSelectionBits(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemSelectionBits(id) : 0;
}
uint32_t EngineContextGetItemTimeout(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemTimeout(id) : 0;
}
uint16_t EngineContextGetItemLevel(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemLevel(id) : 0;
}
uint16_t EngineContextGetItemFeatureMask(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemFeatureMask(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber1(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemFurtherNumber1(id) : 0;
}
uint32_t EngineContextGetItemFurtherNumber2(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemFurtherNumber2(id) : 0;
}
void EngineContextAddItemFeatureBits(EngineApiContext* context, int32_t id, uint16_t bits) {
  if (context) context->AddItemFeatureBits(id, bits);
}

void EngineContextSetTransferValue1(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) context->SetTransferValue1(id, value);
}
int32_t EngineContextGetTransferValue2(const EngineApiContext* context, int32_t id) {
  return context ? context->GetTransferValue2(id) : 0;
}
void EngineContextSetTransferValue3(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) context->SetTransferValue3(id, value);
}
void EngineContextSetOutputValues(EngineApiContext* context, int32_t id, uint32_t value1, uint32_t value2,
                                  uint32_t value3, uint32_t value4) {
  if (context) context->SetOutputValues(id, value1, value2, value3, value4);
}
void EngineContextSetTransferValue4(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) context->SetTransferValue4(id, value);
}
void EngineContextSetTransferValue5(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) context->SetTransferValue5(id, value);
}
int32_t EngineContextGetTransferValue6(const EngineApiContext* context, int32_t id) {
  return context && context->GetTransferValue6(id) ? 1 : 0;
}
void EngineContextSetTransferValue7(EngineApiContext* context, int32_t id, uint32_t value) {
  if (context) context->SetTransferValue7(id, value);
}
int32_t EngineContextGetTransferValue8(const EngineApiContext* context, int32_t id) {
  return context ? context->GetTransferValue8(id) : -1;
}
void EngineContextTriggerItem(EngineApiContext* context, int32_t id) {
  if (context) GuardedVoid([&] { context->TriggerItem(id); });
}
int32_t EngineContextReleaseItemBuffer(EngineApiContext* context, int32_t id, char** buffer) {
  if (context) GuardedVoid([&] { context->ReleaseItemBuffer(id, buffer); });
  return 0;
}
int32_t EngineContextTransferItemData(EngineApiContext* context, int32_t id) {
  if (!context) return ENGINE_RESULT_TRANSFER_REFUSED;
  return Guarded<int32_t>(ENGINE_RESULT_TRANSFER_REFUSED, [&] { return context->TransferItemData(id); });
}
int32_t EngineContextCancelItemTransfer(EngineApiContext* context, int32_t id) {
  if (!context) return 0;
  return Guarded<int32_t>(0, [&] { return context->CancelItemTransfer(id) ? 1 : 0; });
}

// ---- Channel ----

int32_t EngineContextSetItemData(EngineApiContext* context, int32_t id, const char* bytes, int32_t length) {
  if (!context || length < 0 || (!bytes && length > 0)) return ENGINE_RESULT_FAILURE;
  try {
    std::string copy = length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string();
    return context->SetItemData(id, copy) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
  } catch (const std::bad_alloc&) {
    return ENGINE_RESULT_OUT_OF_MEMORY;
  } catch (...) {
    engine::TranslateCurrentException();
    return ENGINE_RESULT_FAILURE;
  }
}
int32_t EngineContextGetItemDataLength(const EngineApiContext* context, int32_t id) {
  return context ? context->GetItemDataLength(id) : 0;
}
int32_t EngineContextSetItemDestination(EngineApiContext* context, int32_t id, char** destination, int32_t capacity) {
  if (!context || capacity < 0) return ENGINE_RESULT_FAILURE;
  return context->SetItemDestination(id, destination, capacity) ? ENGINE_RESULT_SUCCESS : ENGINE_RESULT_FAILURE;
}
int32_t EngineContextSetItemPendingTransfer(EngineApiContext* context, int32_t id,
                                            EngineApiPendingOperation* operation, int32_t active) {
  if (!context) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] {
    return context->SetItemPendingTransfer(id, operation, active != 0) ? ENGINE_RESULT_SUCCESS
                                                                       : ENGINE_RESULT_FAILURE;
  });
}
uint32_t EngineContextGetTransferValue7(const EngineApiContext* context, int32_t id) {
  return context ? context->GetTransferValue7(id) : 0;
}
uint32_t EngineContextGetChannelStatus(const EngineApiContext* context) {
  return context ? context->GetChannelStatus() : engine::kTransferNoItem;
}
void EngineContextSetInProgress(EngineApiContext* context, int32_t inProgress) {
  if (context) context->SetInProgress(inProgress != 0);
}

uint32_t EngineContextRunChannelStep(EngineApiContext* context, uint32_t first, uint32_t second) {
  if (!context) return engine::kTransferNoItem;
  return Guarded<uint32_t>(engine::kTransferNoItem, [&] { return context->RunChannelStep(first, second); });
}
uint32_t EngineContextStartChannelTransfer(EngineApiContext* context, uint32_t first, uint32_t second,
                                           EngineApiTransferCallback callback, uint32_t userValue) {
  if (!context) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] {
    return context->StartChannelTransfer(first, second, callback, userValue);
  });
}
uint32_t EngineContextStartItemTransfer(EngineApiContext* context, uint32_t first, uint32_t second) {
  if (!context) return engine::kChannelNoContext;
  return Guarded<uint32_t>(engine::kChannelStopped, [&] { return context->StartItemTransfer(first, second); });
}

// ---- Documents and the feature probe ----

int32_t EngineContextBuildReportDocument(EngineApiContext* context, int32_t id, char** output) {
  if (output) *output = nullptr;
  if (!context || !output) return 0;
  return Guarded<int32_t>(0, [&] { return context->BuildReportDocument(id, output) ? 1 : 0; });
}
int32_t EngineContextProbeFeatures(EngineApiContext* context, int32_t id) {
  if (!context) return 0;
  return Guarded<int32_t>(0, [&] { return context->ProbeFeatures(id) ? 1 : 0; });
}
int32_t EngineContextWriteParameterDocument(EngineApiContext* context, int32_t id, char** output) {
  if (output) *output = nullptr;
  if (!context || !output) return ENGINE_RESULT_FAILURE;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return context->WriteParameterDocument(id, output); });
}
int32_t EngineContextApplyParameterDocument(EngineApiContext* context, int32_t id, const char* text) {
  if (!context) return ENGINE_RESULT_FAILURE;
  if (!text) return ENGINE_RESULT_REJECTED;
  return Guarded<int32_t>(ENGINE_RESULT_FAILURE, [&] { return context->ApplyParameterDocument(id, text); });
}

// ---- Event sinks ----

EngineApiSink* EngineSinkCreate(void) {
  return Guarded<EngineApiSink*>(nullptr, [] { return new EventSink(); });
}
void EngineSinkDestroy(EngineApiSink* sink) {
  GuardedVoid([&] { delete sink; });
}
EngineApiEventHandler* EngineSinkGetHandler(EngineApiSink* sink) { return sink; }
void EngineSinkSetCallback(EngineApiSink* sink, EngineApiEventCallback callback) {
  if (sink) sink->SetCallback(callback);
}
EngineApiEventCallback EngineSinkGetCallback(const EngineApiSink* sink) {
  return sink ? sink->GetCallback() : nullptr;
}
void EngineSinkSetUserData(EngineApiSink* sink, uintptr_t userData) {
  if (sink) sink->SetUserData(userData);
}
uintptr_t EngineSinkGetUserData(const EngineApiSink* sink) { return sink ? sink->GetUserData() : 0; }
void EngineSinkSetEnabled(EngineApiSink* sink, int32_t enabled) {
  if (sink) sink->SetEnabled(enabled != 0);
}
int32_t EngineSinkIsEnabled(const EngineApiSink* sink) { return sink && sink->IsEnabled() ? 1 : 0; }
void EngineSinkSetLinkValue(EngineApiSink* sink, uint32_t value) {
  if (sink) sink->SetLinkValue(value);
}
uint32_t EngineSinkGetLinkValue(const EngineApiSink* sink) { return sink ? sink->GetLinkValue() : 0; }

static_assert(ENGINE_CHANNEL_STARTED == engine::kChannelStarted && ENGINE_CHANNEL_NO_CONTEXT == engine::kChannelNoContext &&
              ENGINE_CHANNEL_STOPPED == engine::kChannelStopped);
static_assert(ENGINE_TRANSFER_DONE == engine::kTransferDone && ENGINE_TRANSFER_NO_ITEM == engine::kTransferNoItem);
static_assert(ENGINE_RESULT_TRANSFER_REFUSED == engine::EngineContext::kTransferRefused);
