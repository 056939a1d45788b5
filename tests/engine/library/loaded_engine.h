// The engine library as a host loads it at run time (LoadLibraryW on
// Windows, dlopen elsewhere): every function of engine_api.h found by its
// exported name, once per test program, for the suites that go through the
// library alone.
#pragma once

#include <string>

#include "engine_api.h"
#include "host/engine_entry_points.h"
#include "platform/library_loader.h"
#include "platform/text.h"

#ifndef ENGINE_LIBRARY_PATH
#error ENGINE_LIBRARY_PATH names the engine library to load
#endif

#define ENGINE_LIBRARY_FUNCTIONS(X) \
  X(EngineApiGetVersion) X(EngineComponentCreate) X(EngineComponentDestroy) X(EngineComponentGetSelf)            \
  X(EngineNotifierComplete) X(EngineTextAssign) X(EngineSinkHandleEvent) X(EngineHostObjectCreate)               \
  X(EngineHostObjectDestroy) X(EngineSettingsCreate) X(EngineSettingsDestroy) X(EngineSettingsSetFirstText)      \
  X(EngineSettingsGetFirstText) X(EngineSettingsSetNumericValue) X(EngineSettingsGetNumericValue)                \
  X(EngineSettingsSetSecondText) X(EngineSettingsGetSecondText) X(EngineSettingsSetThirdText)                    \
  X(EngineSettingsGetThirdText) X(EngineSettingsSetFeatureList) X(EngineSettingsGetFeatureList)                  \
  X(EngineSettingsAppendFeatureListItem) X(EngineSettingsSetFeature) X(EngineSettingsIsFeature)                  \
  X(EngineSettingsAnyFirstGroupFeature) X(EngineSettingsAnySecondGroupFeature) X(EngineSettingsAddEntry)         \
  X(EngineSettingsClearEntries) X(EngineSettingsContainsEntry) X(EngineSettingsGetComponentTextA)                \
  X(EngineSettingsGetComponentTextB) X(EngineSettingsGetEntryFragment) X(EngineSettingsHasBothValueClasses)      \
  X(EngineContextCreate) X(EngineContextDestroy) X(EngineContextSetComponent) X(EngineContextGetComponent)       \
  X(EngineContextGetCreatorValue) X(EngineContextSetModeText) X(EngineContextGetModeText)                        \
  X(EngineContextIsSecondMode) X(EngineContextIsDualMode) X(EngineContextSetSelectionBits)                       \
  X(EngineContextGetSelectionBits) X(EngineContextSetRequestTimeout) X(EngineContextGetRequestTimeout)           \
  X(EngineContextSetLevel) X(EngineContextGetLevel) X(EngineContextSetFeatureMask)                               \
  X(EngineContextGetFeatureMask) X(EngineContextAddFeatureBits) X(EngineContextSetFurtherNumber1)                \
  X(EngineContextGetFurtherNumber1) X(EngineContextSetFurtherNumber2) X(EngineContextGetFurtherNumber2)          \
  X(EngineContextSetAuxiliaryValue) X(EngineContextGetAuxiliaryValue) X(EngineContextIsInProgress)               \
  X(EngineContextGetLastError) X(EngineContextGetRequestEnds) X(EngineContextQueryHost) X(EngineContextAbort)    \
  X(EngineContextSetReportContextText) X(EngineContextSetReportContextText2) X(EngineContextAddItem)             \
  X(EngineContextSetItemParameters) X(EngineContextGetItemMode) X(EngineContextGetItemSelectionBits)             \
  X(EngineContextGetItemTimeout) X(EngineContextGetItemLevel) X(EngineContextGetItemFeatureMask)                 \
  X(EngineContextGetItemFurtherNumber1) X(EngineContextGetItemFurtherNumber2)                                    \
  X(EngineContextAddItemFeatureBits) X(EngineContextSetTransferValue1) X(EngineContextGetTransferValue2)         \
  X(EngineContextSetTransferValue3) X(EngineContextSetOutputValues) X(EngineContextSetTransferValue4)            \
  X(EngineContextSetTransferValue5) X(EngineContextGetTransferValue6) X(EngineContextSetTransferValue7)          \
  X(EngineContextGetTransferValue8) X(EngineContextTriggerItem) X(EngineContextReleaseItemBuffer)                \
  X(EngineContextTransferItemData) X(EngineContextCancelItemTransfer) X(EngineContextSetItemData)                \
  X(EngineContextGetItemDataLength) X(EngineContextSetItemDestination) X(EngineContextSetItemPendingTransfer)    \
  X(EngineContextGetTransferValue7) X(EngineContextRunChannelStep) X(EngineContextStartChannelTransfer)          \
  X(EngineContextStartItemTransfer) X(EngineContextGetChannelStatus) X(EngineContextSetInProgress)               \
  X(EngineContextBuildReportDocument) X(EngineContextProbeFeatures) X(EngineContextWriteParameterDocument)       \
  X(EngineContextApplyParameterDocument) X(EngineSinkCreate) X(EngineSinkDestroy) X(EngineSinkSetCallback)       \
  X(EngineSinkGetCallback) X(EngineSinkSetUserData) X(EngineSinkGetUserData) X(EngineSinkSetEnabled)             \
  X(EngineSinkIsEnabled) X(EngineSinkSetLinkValue) X(EngineSinkGetLinkValue) X(EngineComponentCheck)      \
  X(EngineComponentCheckWithProgress)

namespace engine_library {

struct Api {
#define ENGINE_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  ENGINE_LIBRARY_FUNCTIONS(ENGINE_LIBRARY_MEMBER)
#undef ENGINE_LIBRARY_MEMBER
};

// The library, loaded on the first call and kept for the program's life.
// Null, with the reason in *error, when it cannot be loaded or lacks a
// function.
inline const Api* LoadedApi(std::string* error) {
  static std::string failure;
  static const Api* const loaded = []() -> const Api* {
    // Never unloaded: a thread the engine left to end by itself may still be
    // on its way out of the library when the program ends.
    static platform::LoadedLibrary& library = *new platform::LoadedLibrary();
    static Api api;
    if (!library.Load(platform::FromUtf8(ENGINE_LIBRARY_PATH), &failure)) {
      failure = std::string(ENGINE_LIBRARY_PATH) + ": " + failure;
      return nullptr;
    }
#define ENGINE_LIBRARY_FIND(name)                              \
  api.name = library.Find<decltype(&::name)>(#name);           \
  if (!api.name) {                                             \
    failure = #name " is not exported";                        \
    return nullptr;                                            \
  }
    ENGINE_LIBRARY_FUNCTIONS(ENGINE_LIBRARY_FIND)
#undef ENGINE_LIBRARY_FIND
    return &api;
  }();
  if (!loaded && error) *error = failure;
  return loaded;
}

}  // namespace engine_library
