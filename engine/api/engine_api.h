/*
 * engine_api.h: the one header a host of the engine library includes.
 *
 * Plain C functions (extern "C", unmangled names) to create and destroy the
 * engine's settings objects, contexts and event sinks and to call their
 * operations. No C++ exception leaves any of them: each answers its failure
 * value instead (documented per group below and in docs/engine-api.md).
 *
 * Texts are UTF-8 and zero-terminated. A text handed out is copied into the
 * caller's buffer: every Get...Text function returns the text's full length
 * in bytes (without the zero), writes at most capacity - 1 bytes and a zero
 * (nothing when capacity is 0), and returns -1 for a null object. Document
 * blocks (reports, parameter documents) belong to their item: give them back
 * with EngineContextReleaseItemBuffer, never free them.
 *
 * The component is a C++ object of the host's build that implements
 * engine::Component (engine/context/component.h), compiled with the same
 * compiler as the library; the host hands its address to
 * EngineContextSetComponent. The same holds for the optional host object
 * (engine::HostObject).
 */
#ifndef ENGINE_API_H
#define ENGINE_API_H

#include <stddef.h>
#include <stdint.h>

/* Set by the library's own build to its platform's export attribute. */
#ifndef ENGINE_API_EXPORT
#define ENGINE_API_EXPORT
#endif

#ifdef __cplusplus
namespace engine {
class Component;
class ContextSettings;
class EngineContext;
class EngineItem;
class EventHandler;
class EventSink;
class HostObject;
class PendingOperation;
}  // namespace engine
typedef engine::ContextSettings EngineApiSettings;
typedef engine::EngineContext EngineApiContext;
typedef engine::EngineItem EngineApiItem;
typedef engine::EventSink EngineApiSink;
typedef engine::EventHandler EngineApiEventHandler;
typedef engine::Component EngineApiComponent;
typedef engine::HostObject EngineApiHostObject;
typedef engine::PendingOperation EngineApiPendingOperation;
#define ENGINE_API extern "C" ENGINE_API_EXPORT
#else
typedef struct EngineApiSettings EngineApiSettings;
typedef struct EngineApiContext EngineApiContext;
typedef struct EngineApiItem EngineApiItem;
typedef struct EngineApiSink EngineApiSink;
typedef struct EngineApiEventHandler EngineApiEventHandler;
typedef struct EngineApiComponent EngineApiComponent;
typedef struct EngineApiHostObject EngineApiHostObject;
typedef struct EngineApiPendingOperation EngineApiPendingOperation;
#define ENGINE_API extern ENGINE_API_EXPORT
#endif

/* Version of this interface; a host compares it with ENGINE_API_VERSION. */
#define ENGINE_API_VERSION 1
ENGINE_API uint32_t EngineApiGetVersion(void);

/* Result codes of the document operations and of the calls that create. */
#define ENGINE_RESULT_SUCCESS 0
#define ENGINE_RESULT_REJECTED (-12)
#define ENGINE_RESULT_TRANSFER_REFUSED (-13)
#define ENGINE_RESULT_OUT_OF_MEMORY (-17)
#define ENGINE_RESULT_FAILURE (-101)

/* Codes handed to an event callback. */
#define ENGINE_EVENT_NOTIFICATION 0
#define ENGINE_EVENT_FIRST_SIGNAL (-1)
#define ENGINE_EVENT_SECOND_SIGNAL (-2)

/* The host's event callback: the component that raised the notification
 * (null for the two signals), the code, the sink's user data. */
typedef void (*EngineApiEventCallback)(EngineApiComponent* source, int32_t code, uintptr_t userData);

/* Called on the channel's thread when a channel transfer completes. */
typedef void (*EngineApiTransferCallback)(EngineApiContext* context, EngineApiItem* item, uint32_t userValue,
                                          uint32_t completionValue);

/* An item's parameters (mode text UTF-8; null means the empty text). */
typedef struct EngineApiParameterRecord {
  const char* mode;
  uint16_t selectionBits;
  uint32_t timeoutMs;
  uint16_t level;
  uint16_t featureMask;
  uint32_t furtherNumber1;
  uint32_t furtherNumber2;
} EngineApiParameterRecord;

/* ---- Settings (null on failure; setters ignore a null object) ---- */
ENGINE_API EngineApiSettings* EngineSettingsCreate(void);
/* Destroy only after every context that uses the settings. */
ENGINE_API void EngineSettingsDestroy(EngineApiSettings* settings);

ENGINE_API void EngineSettingsSetFirstText(EngineApiSettings* settings, const char* text);
ENGINE_API int32_t EngineSettingsGetFirstText(const EngineApiSettings* settings, char* buffer, uint32_t capacity);
ENGINE_API void EngineSettingsSetNumericValue(EngineApiSettings* settings, int32_t value);
ENGINE_API int32_t EngineSettingsGetNumericValue(const EngineApiSettings* settings);
ENGINE_API void EngineSettingsSetSecondText(EngineApiSettings* settings, const char* text);
ENGINE_API int32_t EngineSettingsGetSecondText(const EngineApiSettings* settings, char* buffer, uint32_t capacity);
ENGINE_API void EngineSettingsSetThirdText(EngineApiSettings* settings, const char* text);
ENGINE_API int32_t EngineSettingsGetThirdText(const EngineApiSettings* settings, char* buffer, uint32_t capacity);
ENGINE_API void EngineSettingsSetFeatureList(EngineApiSettings* settings, const char* text);
ENGINE_API int32_t EngineSettingsGetFeatureList(const EngineApiSettings* settings, char* buffer, uint32_t capacity);
ENGINE_API void EngineSettingsAppendFeatureListItem(EngineApiSettings* settings, const char* text);
/* Features 1 to 8; non-zero enables. Other numbers are ignored. */
ENGINE_API void EngineSettingsSetFeature(EngineApiSettings* settings, int32_t number, uint32_t value);
/* Features 1 to 7; 0 for any other number. */
ENGINE_API uint32_t EngineSettingsIsFeature(const EngineApiSettings* settings, int32_t number);
ENGINE_API int32_t EngineSettingsAnyFirstGroupFeature(const EngineApiSettings* settings);
ENGINE_API int32_t EngineSettingsAnySecondGroupFeature(const EngineApiSettings* settings);
/* The entry list; 0 or ENGINE_RESULT_OUT_OF_MEMORY / _FAILURE. */
ENGINE_API int32_t EngineSettingsAddEntry(EngineApiSettings* settings, const char* text);
ENGINE_API void EngineSettingsClearEntries(EngineApiSettings* settings);
ENGINE_API int32_t EngineSettingsContainsEntry(const EngineApiSettings* settings, const char* text);
/* Through the context's component. */
ENGINE_API int32_t EngineSettingsGetComponentTextA(const EngineApiSettings* settings, char* buffer,
                                                   uint32_t capacity);
ENGINE_API int32_t EngineSettingsGetComponentTextB(const EngineApiSettings* settings, char* buffer,
                                                   uint32_t capacity);
/* Bytes (may hold zeros): returns the length, copies at most capacity. */
ENGINE_API int32_t EngineSettingsGetEntryFragment(const EngineApiSettings* settings, const char* entryName,
                                                  char* buffer, uint32_t capacity);
ENGINE_API int32_t EngineSettingsHasBothValueClasses(const EngineApiSettings* settings);

/* ---- Contexts ---- */
/* settings and host may be null; the mode text selects the defaults. */
ENGINE_API EngineApiContext* EngineContextCreate(uint32_t creatorValue, EngineApiSettings* settings,
                                                 EngineApiHostObject* host, const char* modeText);
/* Only when no call into the context is running. */
ENGINE_API void EngineContextDestroy(EngineApiContext* context);

ENGINE_API void EngineContextSetComponent(EngineApiContext* context, EngineApiComponent* component);
ENGINE_API EngineApiComponent* EngineContextGetComponent(const EngineApiContext* context);
ENGINE_API uint32_t EngineContextGetCreatorValue(const EngineApiContext* context);
ENGINE_API void EngineContextSetModeText(EngineApiContext* context, const char* text);
ENGINE_API int32_t EngineContextGetModeText(const EngineApiContext* context, char* buffer, uint32_t capacity);
ENGINE_API int32_t EngineContextIsSecondMode(const EngineApiContext* context);
ENGINE_API int32_t EngineContextIsDualMode(const EngineApiContext* context);
ENGINE_API void EngineContextSetSelectionBits(EngineApiContext* context, uint16_t bits);
ENGINE_API uint16_t EngineContextGetSelectionBits(const EngineApiContext* context);
ENGINE_API void EngineContextSetRequestTimeout(EngineApiContext* context, uint32_t milliseconds);
ENGINE_API uint32_t EngineContextGetRequestTimeout(const EngineApiContext* context);
ENGINE_API void EngineContextSetLevel(EngineApiContext* context, uint16_t level);
ENGINE_API uint16_t EngineContextGetLevel(const EngineApiContext* context);
ENGINE_API void EngineContextSetFeatureMask(EngineApiContext* context, uint16_t mask);
ENGINE_API uint16_t EngineContextGetFeatureMask(const EngineApiContext* context);
ENGINE_API void EngineContextAddFeatureBits(EngineApiContext* context, uint16_t bits);
ENGINE_API void EngineContextSetFurtherNumber1(EngineApiContext* context, uint32_t value);
ENGINE_API uint32_t EngineContextGetFurtherNumber1(const EngineApiContext* context);
ENGINE_API void EngineContextSetFurtherNumber2(EngineApiContext* context, uint32_t value);
ENGINE_API uint32_t EngineContextGetFurtherNumber2(const EngineApiContext* context);
ENGINE_API void EngineContextSetAuxiliaryValue(EngineApiContext* context, uint32_t value);
ENGINE_API uint32_t EngineContextGetAuxiliaryValue(const EngineApiContext* context);
ENGINE_API int32_t EngineContextIsInProgress(const EngineApiContext* context);
/* 0: the last component request ended without exception; 1 to 5: kind of
 * exception; 5 before the first request (and for a null context). */
ENGINE_API uint32_t EngineContextGetLastError(const EngineApiContext* context);
ENGINE_API uint32_t EngineContextQueryHost(EngineApiContext* context);
/* From any thread: stops the component request that is running. */
ENGINE_API void EngineContextAbort(EngineApiContext* context);

/* The two texts the context supplies to every report: the first may be
 * absent (null), the second is always written (null means empty). */
ENGINE_API void EngineContextSetReportContextText(EngineApiContext* context, const char* text);
ENGINE_API void EngineContextSetReportContextText2(EngineApiContext* context, const char* text);

/* ---- Items ---- */
/* 0, ENGINE_RESULT_OUT_OF_MEMORY or ENGINE_RESULT_FAILURE. */
ENGINE_API int32_t EngineContextAddItem(EngineApiContext* context, int32_t id, int32_t variantFlag);
ENGINE_API int32_t EngineContextSetItemParameters(EngineApiContext* context, int32_t id,
                                                  const EngineApiParameterRecord* record);
ENGINE_API int32_t EngineContextGetItemMode(const EngineApiContext* context, int32_t id, char* buffer,
                                            uint32_t capacity);
ENGINE_API uint16_t EngineContextGetItemSelectionBits(const EngineApiContext* context, int32_t id);
ENGINE_API uint32_t EngineContextGetItemTimeout(const EngineApiContext* context, int32_t id);
ENGINE_API uint16_t EngineContextGetItemLevel(const EngineApiContext* context, int32_t id);
ENGINE_API uint16_t EngineContextGetItemFeatureMask(const EngineApiContext* context, int32_t id);
ENGINE_API uint32_t EngineContextGetItemFurtherNumber1(const EngineApiContext* context, int32_t id);
ENGINE_API uint32_t EngineContextGetItemFurtherNumber2(const EngineApiContext* context, int32_t id);
ENGINE_API void EngineContextAddItemFeatureBits(EngineApiContext* context, int32_t id, uint16_t bits);

ENGINE_API void EngineContextSetTransferValue1(EngineApiContext* context, int32_t id, uint32_t value);
ENGINE_API int32_t EngineContextGetTransferValue2(const EngineApiContext* context, int32_t id);
ENGINE_API void EngineContextSetTransferValue3(EngineApiContext* context, int32_t id, uint32_t value);
ENGINE_API void EngineContextSetOutputValues(EngineApiContext* context, int32_t id, uint32_t value1, uint32_t value2,
                                             uint32_t value3, uint32_t value4);
ENGINE_API void EngineContextSetTransferValue4(EngineApiContext* context, int32_t id, uint32_t value);
ENGINE_API void EngineContextSetTransferValue5(EngineApiContext* context, int32_t id, uint32_t value);
ENGINE_API int32_t EngineContextGetTransferValue6(const EngineApiContext* context, int32_t id);
ENGINE_API void EngineContextSetTransferValue7(EngineApiContext* context, int32_t id, uint32_t value);
ENGINE_API int32_t EngineContextGetTransferValue8(const EngineApiContext* context, int32_t id);
ENGINE_API void EngineContextTriggerItem(EngineApiContext* context, int32_t id);
/* Gives back a block an item handed out; sets *buffer to null when it was a
 * document block. Always 0. */
ENGINE_API int32_t EngineContextReleaseItemBuffer(EngineApiContext* context, int32_t id, char** buffer);
/* 0 or ENGINE_RESULT_TRANSFER_REFUSED. */
ENGINE_API int32_t EngineContextTransferItemData(EngineApiContext* context, int32_t id);
ENGINE_API int32_t EngineContextCancelItemTransfer(EngineApiContext* context, int32_t id);

/* ---- Channel ----
 * A transfer moves the data of the item whose identifier is its first value.
 * The calls below return 0 (ENGINE_CHANNEL_STARTED for the two starts) or
 * ENGINE_RESULT_FAILURE when the context or the item is missing. */
#define ENGINE_CHANNEL_STARTED 0u
#define ENGINE_CHANNEL_NO_CONTEXT 1u
#define ENGINE_CHANNEL_STOPPED 2u
#define ENGINE_TRANSFER_DONE 0u
#define ENGINE_TRANSFER_NO_ITEM 1u

/* The item's data: a copy of length bytes (ENGINE_RESULT_OUT_OF_MEMORY when
 * it cannot be held; a negative length or a null text with a length is
 * ENGINE_RESULT_FAILURE). The item owns its copy. */
ENGINE_API int32_t EngineContextSetItemData(EngineApiContext* context, int32_t id, const char* bytes, int32_t length);
/* Bytes of data the item holds; 0 without data or item. */
ENGINE_API int32_t EngineContextGetItemDataLength(const EngineApiContext* context, int32_t id);
/* Where EngineContextTransferItemData puts the data: *destination is the
 * host's block of capacity bytes, and the data is copied into it. With
 * capacity 0 nothing is copied: *destination receives the item's own data
 * pointer, which stays the item's (give it back with
 * EngineContextReleaseItemBuffer). The host keeps destination and its block
 * valid while the item may transfer. */
ENGINE_API int32_t EngineContextSetItemDestination(EngineApiContext* context, int32_t id, char** destination,
                                                   int32_t capacity);
/* The component operation behind the item's transfer, or null for none. The
 * item takes it over and releases it when it is replaced or the context
 * goes. While active is non-zero, EngineContextCancelItemTransfer cancels it
 * and the completion of an item transfer is recorded (transfer value 7). */
ENGINE_API int32_t EngineContextSetItemPendingTransfer(EngineApiContext* context, int32_t id,
                                                       EngineApiPendingOperation* operation, int32_t active);
ENGINE_API uint32_t EngineContextGetTransferValue7(const EngineApiContext* context, int32_t id);

/* One transfer run to its end on the caller's thread; its status. */
ENGINE_API uint32_t EngineContextRunChannelStep(EngineApiContext* context, uint32_t first, uint32_t second);
/* Starts a transfer on the channel's thread; the status of the last
 * completed transfer is EngineContextGetChannelStatus. With a callback, the
 * in-progress indicator stays raised until the host lowers it, typically
 * from the callback (EngineContextSetInProgress with 0). */
ENGINE_API uint32_t EngineContextStartChannelTransfer(EngineApiContext* context, uint32_t first, uint32_t second,
                                                      EngineApiTransferCallback callback, uint32_t userValue);
/* An item transfer: its completion records the number of bytes moved as the
 * item's transfer value 7 (when its pending transfer is active) and lowers
 * the in-progress indicator. */
ENGINE_API uint32_t EngineContextStartItemTransfer(EngineApiContext* context, uint32_t first, uint32_t second);
ENGINE_API uint32_t EngineContextGetChannelStatus(const EngineApiContext* context);
/* Raises (non-zero) or lowers the in-progress indicator. */
ENGINE_API void EngineContextSetInProgress(EngineApiContext* context, int32_t inProgress);

/* ---- Documents and the feature probe ---- */
/* 1 with *output the item's report (zero-terminated), or 0 with *output
 * null. */
ENGINE_API int32_t EngineContextBuildReportDocument(EngineApiContext* context, int32_t id, char** output);
/* 1 when a feature was found or the component's requests succeeded. Blocks
 * the caller while the component works; EngineContextAbort ends it. */
ENGINE_API int32_t EngineContextProbeFeatures(EngineApiContext* context, int32_t id);
/* ENGINE_RESULT_SUCCESS with *output the item's parameter document, else a
 * result code with *output null. */
ENGINE_API int32_t EngineContextWriteParameterDocument(EngineApiContext* context, int32_t id, char** output);
/* Validates the document and stores it in the item: a result code. */
ENGINE_API int32_t EngineContextApplyParameterDocument(EngineApiContext* context, int32_t id, const char* text);

/* ---- Event sinks ---- */
ENGINE_API EngineApiSink* EngineSinkCreate(void);
/* Unregister the sink from the component first. */
ENGINE_API void EngineSinkDestroy(EngineApiSink* sink);
/* The handler to register with the component (engine::EventHandler). */
ENGINE_API EngineApiEventHandler* EngineSinkGetHandler(EngineApiSink* sink);
/* Stores the callback only once; later calls change nothing. */
ENGINE_API void EngineSinkSetCallback(EngineApiSink* sink, EngineApiEventCallback callback);
ENGINE_API EngineApiEventCallback EngineSinkGetCallback(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetUserData(EngineApiSink* sink, uintptr_t userData);
ENGINE_API uintptr_t EngineSinkGetUserData(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetEnabled(EngineApiSink* sink, int32_t enabled);
ENGINE_API int32_t EngineSinkIsEnabled(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetLinkValue(EngineApiSink* sink, uint32_t value);
ENGINE_API uint32_t EngineSinkGetLinkValue(const EngineApiSink* sink);

#endif /* ENGINE_API_H */
