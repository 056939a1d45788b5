/*
 * engine_api.h: the one header a host of the engine library includes.
 *
 * Plain C (C99 and C++ alike): functions with unmangled names, opaque
 * handles, fixed-width integers, UTF-8 texts, results as codes. No C++ type
 * crosses the library boundary in either direction, so a host may be built
 * with any compiler, or written in any language that can call C functions
 * and be called back by them.
 *
 * The engine's objects (settings, contexts, items, sinks, notifiers, texts,
 * and the engine's side of a component or host object) are opaque handles:
 * the engine creates and destroys them. The host's component and its host
 * object are tables of C functions plus a context pointer of the host's
 * own ("self"), handed to EngineComponentCreate and EngineHostObjectCreate.
 *
 * Every handle is checked before anything of it is used; none is the
 * address of an object. (The one value that is not such a handle is the
 * item that a channel callback is handed: it tells the host's items apart,
 * and no function takes it back.) A handle names its object from the function that
 * made it until its destroy function; any other value - null, a handle
 * destroyed already (also once another object has been made since), a
 * value made up, the host's own self, a live handle of another kind
 * (settings passed as a context) - is refused: the function touches
 * nothing and answers as for null, the failure value given per function
 * below (docs/engine-api.md has them in one table). So a second destroy,
 * also one on another thread at the same moment, does nothing.
 *
 * Destroying a handle ends it at once, for every thread. What a context
 * uses - its settings, its host object, every component set on it - it
 * keeps until it has ended itself: settings, a host object or a component
 * whose handle is destroyed while a context uses them live on, unseen,
 * until the last context that uses them has been destroyed, and go then.
 * The host may therefore destroy them in any order; only the self of a
 * component or a host object must stay valid for as long as their
 * functions may be called: until every context that used them has been
 * destroyed (and, for a component, every sink that forwarded one of its
 * notifications).
 *
 * No C++ exception leaves any function: each answers its failure value
 * instead (documented per group below and in docs/engine-api.md; the
 * component's contract in full is docs/writing-a-component.md).
 *
 * Texts are UTF-8 and zero-terminated. A text handed out is copied into the
 * caller's buffer: every Get...Text function returns the text's full length
 * in bytes (without the zero), writes at most capacity - 1 bytes and a zero
 * (nothing when capacity is 0), and returns -1 for a null or refused
 * object, writing nothing. Document
 * blocks (reports, parameter documents) belong to their item: give them back
 * with EngineContextReleaseItemBuffer, never free them. The item keeps one
 * of each kind, and the next build of that kind for the item frees the one
 * before, on whatever thread it runs: a host that builds one item's
 * documents from two threads at once may see its block freed by the other
 * build.
 *
 * Any thread may call any function at any time: what two calls share is
 * guarded or copied inside the engine (docs/engine-api.md, "Threads and
 * locks"). What the host keeps in order is reading its blocks, as above,
 * and ending an object only once no other thread calls it.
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
#define ENGINE_API extern "C" ENGINE_API_EXPORT
#else
#define ENGINE_API extern ENGINE_API_EXPORT
#endif

/* The engine's objects. */
typedef struct EngineApiSettings EngineApiSettings;
typedef struct EngineApiContext EngineApiContext;
typedef struct EngineApiItem EngineApiItem;
typedef struct EngineApiSink EngineApiSink;
/* The engine's side of a host's component and host object. */
typedef struct EngineApiComponent EngineApiComponent;
typedef struct EngineApiHostObject EngineApiHostObject;
/* Handed to the component for the length of one call or one operation. */
typedef struct EngineApiNotifier EngineApiNotifier;
typedef struct EngineApiText EngineApiText;

/* Version of this interface. It rises by one whenever the interface grows:
 * a function or a constant added, or a member added at the end of a table
 * (whose size field tells the engine which version the host built it
 * with). Nothing that one version declares is removed or changes its
 * meaning in a later one, so a library serves every host built against a
 * header of its own version or an older one.
 * EngineApiGetVersion answers the version of the header that the library
 * was built with. A host checks, before it calls anything else, that the
 * library is not older than its header - never that the two are equal:
 *
 *   if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion())) refuse;
 *
 * Version 3 added EngineComponentCheck (with its finding codes and the
 * component library's factory) and the component table's setEventSink.
 * Version 4 added EngineComponentCheckWithProgress, the finding's note and
 * the finding codes from ENGINE_CHECK_CANCEL_DOES_NOT_RETURN on. */
#define ENGINE_API_VERSION 4
#define ENGINE_API_VERSION_COMPATIBLE(libraryVersion) ((uint32_t)(libraryVersion) >= (uint32_t)ENGINE_API_VERSION)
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

/* Called on the channel's thread when a channel transfer completes, with
 * the handle of the context that started it. `item` tells which of the
 * context's items the transfer served (the same value for the same item
 * while it lives); it is no handle: no function takes it, and it must not
 * be dereferenced. */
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

/* ======================================================================
 * The component
 *
 * The engine drives an embedded component that works asynchronously. The
 * host supplies it as a table of C functions and a context pointer of its
 * own (self, handed back as the first argument of every function), and
 * makes the engine's side of it with EngineComponentCreate. The whole
 * contract - which requests each operation makes, which entries it reads,
 * which notifications the sink forwards - is docs/writing-a-component.md.
 *
 * Every function of the table answers ENGINE_COMPONENT_OK (0) or a failure
 * code. A failure code stops what the engine was doing the way an error of
 * that kind does: during a request it is the request's end (the probe goes
 * on with its next step), and the number in brackets is the last error it
 * leaves (EngineContextGetLastError); elsewhere the engine's operation fails
 * as a whole and answers its failure value (the probe and the report 0, an
 * applied document ENGINE_RESULT_FAILURE, the sink drops the event). Any
 * other non-zero value counts as [5].
 * ====================================================================== */
#define ENGINE_COMPONENT_OK 0
#define ENGINE_COMPONENT_RESOURCE_EXHAUSTED 1 /* [1] out of memory or of another resource */
#define ENGINE_COMPONENT_INVALID_REQUEST 2     /* [2] the request or its argument is not valid */
#define ENGINE_COMPONENT_UNSUPPORTED_REQUEST 3 /* [3] the component does not offer the request */
#define ENGINE_COMPONENT_ACCESS_DENIED 4       /* [4] refused to this caller */
#define ENGINE_COMPONENT_FAILED 5              /* [5] the component failed inside */
#define ENGINE_COMPONENT_CONNECTION_LOST 6     /* [5] the device or service behind it is gone */
#define ENGINE_COMPONENT_ERROR 7               /* [5] any other error of the component */

/* The kind of an entry whose value is a fragment (getEntryKind). */
#define ENGINE_ENTRY_KIND_FRAGMENT 15

/* One property of a request's options: the engine sets number A, number B
 * or both (has... non-zero). */
typedef struct EngineApiOption {
  const char* name;
  uint32_t numberA;
  uint32_t numberB;
  int32_t hasNumberA;
  int32_t hasNumberB;
} EngineApiOption;

/* The component's functions. Unless a function says otherwise:
 * - it may be called on any thread of the host, while other functions of the
 *   same component run on other threads, and also from inside another of
 *   its own calls (an event the component raises may lead the host's
 *   callback straight back into the engine and the component);
 * - no lock of the engine is held while it runs: it may call any function
 *   of the engine (abort a context, raise an event, complete an operation);
 * - pointer arguments are valid for the length of the call only; texts are
 *   UTF-8 and zero-terminated; the engine frees nothing of the component's,
 *   and the component frees nothing of the engine's;
 * - results are handed back through the out arguments, which the engine
 *   sets to 0 / null before the call; a text goes back by
 *   EngineTextAssign(text, bytes, length), the engine copies it. */
typedef struct EngineApiComponentTable {
  /* sizeof(EngineApiComponentTable): this version of the table. */
  uint32_t size;

  /* Starts an operation and returns at once with its handle in *operation
   * (non-null, the component's own; null counts as a failure [5]). The
   * operation ends by EngineNotifierComplete on the notifier, exactly once,
   * from any thread, also inside this call and also after a cancel; the
   * notifier stays valid until releaseOperation of this operation has
   * returned, and must not be used afterwards. Options: optionCount
   * properties, valid for this call. With a failure code (or a null
   * handle) no operation was started, nothing is released, and the
   * notifier must not be used; a completion made before such a start
   * returned is dropped (see EngineNotifierComplete). */
  int32_t (*startOperation)(void* self, const char* requestName, const char* argument, EngineApiNotifier* notifier,
                            const EngineApiOption* options, uint32_t optionCount, void** operation);
  /* Asks the operation to end early; returns at once. Its completion still
   * comes through its notifier (also inside this call). May come from any
   * thread while the request waits (the time-out's on the request's thread,
   * an abort's on the aborting one), at most once for one operation -
   * whichever comes first, however many aborts and the expiry meet on it,
   * so never two at once - and never after releaseOperation. */
  int32_t (*cancelOperation)(void* self, void* operation);
  /* The engine is done with the operation: after this call returns the
   * component does not touch its notifier. Called exactly once per handle. */
  int32_t (*releaseOperation)(void* self, void* operation);

  /* The entry container in *container, or null when there is none. */
  int32_t (*getEntryContainer)(void* self, void** container);
  /* The entry of that name in *entry, or null when there is none; with
   * create non-zero, always an entry (made empty when missing). An entry
   * handle names one entry: return the same handle for the same entry, and
   * keep it valid while the component exists, or at least until the
   * engine's call that looked it up has returned. The engine uses a
   * container or entry handle only during the call that looked it up and
   * keeps nothing of it afterwards. */
  int32_t (*findEntry)(void* self, void* container, const char* name, int32_t create, void** entry);
  /* The kind code in *kind; ENGINE_ENTRY_KIND_FRAGMENT marks a fragment. */
  int32_t (*getEntryKind)(void* self, void* entry, int32_t* kind);
  /* The value as text (empty when there is none). */
  int32_t (*getEntryText)(void* self, void* entry, EngineApiText* text);
  /* The value as plain text (what the sink compares). */
  int32_t (*getEntryPlainText)(void* self, void* entry, EngineApiText* text);
  /* The value as a fragment: any bytes, zero bytes included. */
  int32_t (*getEntryFragment)(void* self, void* entry, EngineApiText* fragment);
  /* Stores the number in the entry. */
  int32_t (*setEntryNumber)(void* self, void* entry, int32_t number);

  /* The state code in *code (0, 1 and 2 are told apart); its name into
   * name when name is not null. */
  int32_t (*getState)(void* self, int32_t* code, EngineApiText* name);
  /* Records the outcome (1 or 2) for the named state. */
  int32_t (*setStateByName)(void* self, const char* stateName, int32_t outcome);
  int32_t (*getTextA)(void* self, EngineApiText* text);
  int32_t (*getTextB)(void* self, EngineApiText* text);
  /* Called with 0 right after the host's callback has returned for a
   * forwarded notification of this component; it has nothing to refuse and
   * answers ENGINE_COMPONENT_OK. */
  int32_t (*acknowledge)(void* self, uint32_t value);

  /* ---- Version 3 ---- */
  /* May be null: a component that raises no events, or whose host hands it
   * its sink by other means. The component raises its events on sink from
   * now on (null: on none) and hands back in *previous the sink it raised
   * them on until now (null for none). Once it returns, no event of the
   * component reaches *previous any more: a component that raises events
   * on threads of its own waits here for one that is on its way.
   * EngineComponentCheck hands its own sink in for the length of the check
   * and the previous one back at its end. */
  int32_t (*setEventSink)(void* self, EngineApiSink* sink, EngineApiSink** previous);
} EngineApiComponentTable;

/* The size of a version 2 table (every member up to acknowledge), which
 * EngineComponentCreate takes as well: its setEventSink counts as null. */
#define ENGINE_COMPONENT_TABLE_SIZE_2 offsetof(EngineApiComponentTable, setEventSink)

/* The engine's side of the component: null when the table is null, smaller
 * than version 2's (ENGINE_COMPONENT_TABLE_SIZE_2) or lacks one of the
 * functions up to acknowledge. The engine reads size bytes of the table,
 * never more: members of a later version that the host's table does not
 * have, or does not hold whole (a size that ends inside a member), count
 * as null. The table is copied; self is the component's. Hand the result
 * to EngineContextSetComponent (several contexts may share it) and as the
 * source of the component's events.
 * EngineComponentDestroy ends the handle at once; the component itself
 * lives on while a context that it was set on exists and while a sink that
 * forwarded one of its notifications exists (a notification that waits in
 * a sink's queue still reaches it), and its functions may be called until
 * then. A value that is no such handle (the component's own self, say, or
 * one destroyed already) is refused wherever it is handed in:
 * EngineContextSetComponent sets no component, EngineSinkHandleEvent takes
 * it for no source, EngineComponentGetSelf answers null,
 * EngineComponentCheck ENGINE_RESULT_FAILURE and EngineComponentDestroy
 * does nothing. */
ENGINE_API EngineApiComponent* EngineComponentCreate(const EngineApiComponentTable* table, void* self);
ENGINE_API void EngineComponentDestroy(EngineApiComponent* component);
/* The self pointer it was made with (null for null). */
ENGINE_API void* EngineComponentGetSelf(const EngineApiComponent* component);

/* Completion of an operation, from any thread of the component: 1 when it
 * reached the waiting request - also one that comes while startOperation
 * is still running, since the engine cannot know yet whether that start
 * will fail: when it then fails, the completion is dropped (the request
 * ends as failed, nothing is released). 0 when the request no longer
 * listens (it has stopped waiting), for a second completion of the same
 * operation, for a notifier whose operation was released or whose start
 * had failed already, and for a value the engine never handed out as a
 * notifier. A notifier is a handle,
 * checked before use: nothing of a stale or unknown one is touched. The two
 * values are the component's; the engine's requests do not read them. */
ENGINE_API int32_t EngineNotifierComplete(EngineApiNotifier* notifier, uint32_t value1, uint32_t value2);
/* Puts length bytes into a text the engine asked for (a later call
 * replaces it). ENGINE_COMPONENT_OK, ENGINE_COMPONENT_RESOURCE_EXHAUSTED
 * when the engine cannot hold them, ENGINE_COMPONENT_INVALID_REQUEST for a
 * null text, or null bytes with a length. Valid only inside the call that
 * handed the text out: a text is a handle, and once that call has returned
 * (or for a value the engine never handed out as a text) it is refused
 * with ENGINE_COMPONENT_INVALID_REQUEST and nothing is written. */
ENGINE_API int32_t EngineTextAssign(EngineApiText* text, const char* bytes, uint32_t length);

/* The component's events, raised on an engine sink (EngineSinkCreate), on
 * any thread of the component, also from inside its own functions. The sink
 * is the host's to hand to its component; it reads source's entries and
 * acknowledges to it. A notification is forwarded with its source only:
 * one raised with a null source is dropped (the two signals never carry
 * one). A notification has an event text (null: no event object) and may
 * be suppressed (non-zero: to be ignored). */
#define ENGINE_HANDLER_FIRST_SIGNAL 0
#define ENGINE_HANDLER_SECOND_SIGNAL 1
#define ENGINE_HANDLER_NOTIFICATION 2
#define ENGINE_HANDLER_PROGRESS 3
#define ENGINE_HANDLER_STATE_CHANGE 4
ENGINE_API void EngineSinkHandleEvent(EngineApiSink* sink, int32_t handler, uint32_t value,
                                      EngineApiComponent* source, int32_t suppressed, const char* eventText);

/* ---- The host object ----
 * For EngineContextQueryHost: lookup finds the object that answers for the
 * context's settings (null: none, the query answers 0), query asks it. Both
 * run on the thread that called EngineContextQueryHost, without any lock of
 * the engine; a failure code makes the query answer 0. */
typedef struct EngineApiHostTable {
  /* sizeof(EngineApiHostTable). */
  uint32_t size;
  int32_t (*lookup)(void* self, EngineApiSettings* settings, void** target);
  int32_t (*query)(void* self, void* target, uint32_t* result);
} EngineApiHostTable;

/* Null when the table is null, too small or lacks a function; the table is
 * copied. EngineHostObjectDestroy ends the handle at once (no context can
 * be created with it afterwards); the contexts created with it keep using
 * it, and its functions may be called, until the last of them has been
 * destroyed. */
ENGINE_API EngineApiHostObject* EngineHostObjectCreate(const EngineApiHostTable* table, void* self);
ENGINE_API void EngineHostObjectDestroy(EngineApiHostObject* host);

/* ---- The contract's fixed texts ----
 * What the engine asks of a component and reads from it, by name (see
 * docs/writing-a-component.md for when). */
/* Context modes. */
#define ENGINE_MODE_PRIMARY "Primary"
#define ENGINE_MODE_SECONDARY "Secondary"
#define ENGINE_MODE_DUAL "Dual"
/* Request names of the feature probe and their arguments. */
#define ENGINE_REQUEST_QUERY "Query"
#define ENGINE_REQUEST_INSPECT "Inspect"
#define ENGINE_REQUEST_PROBE "Probe"
#define ENGINE_REQUEST_DISCOVER "Discover"
#define ENGINE_REQUEST_CALIBRATE "Calibrate"
#define ENGINE_ARGUMENT_BASIC "Basic"
#define ENGINE_ARGUMENT_EXTENDED "Extended"
#define ENGINE_ARGUMENT_PREPARE "Prepare"
#define ENGINE_ARGUMENT_BEGIN "Begin"
#define ENGINE_ARGUMENT_FINISH "Finish"
/* The options of every request: number A is the context's second further
 * number, number B its first further number + 1. */
#define ENGINE_OPTION_RENDER_STAGE "Render.Stage"
#define ENGINE_OPTION_RENDER_COUNT "Render.Count"
#define ENGINE_OPTION_DELIVER_STAGE "Deliver.Stage"
#define ENGINE_OPTION_DELIVER_COUNT "Deliver.Count"
/* Entries the engine reads (and "Level", which it writes). */
#define ENGINE_ENTRY_COPY_OFFER "CopyOffer"
#define ENGINE_ENTRY_SCAN_OFFER "ScanOffer"
#define ENGINE_ENTRY_OUTCOME "Outcome"
#define ENGINE_OUTCOME_SUCCEEDED "Succeeded"
#define ENGINE_ENTRY_REPORT_FRAGMENT "ReportFragment"
#define ENGINE_ENTRY_LEVEL "Level"
#define ENGINE_ENTRY_DEVICE_STATE "DeviceState"
#define ENGINE_DEVICE_STATE_READY "Ready"
/* Value_1_Class, Value_2_Class, ...: up to the first missing one. */
#define ENGINE_ENTRY_VALUE_CLASS_PREFIX "Value_"
#define ENGINE_ENTRY_VALUE_CLASS_SUFFIX "_Class"
#define ENGINE_VALUE_CLASS_PLAIN "Plain"
#define ENGINE_VALUE_CLASS_MARKED "Marked"
#define ENGINE_VALUE_CLASS_SEALED "Sealed"
/* Event texts of a notification that the sink forwards. */
#define ENGINE_EVENT_TEXT_RENDER "Render"
#define ENGINE_EVENT_TEXT_STATE_CHANGED "StateChanged"

/* ---- Settings ----
 * Null on failure. For a settings handle that is refused (see the top of
 * this header) the setters do nothing, the text getters answer -1 and
 * leave the buffer alone, the other getters 0, EngineSettingsAddEntry
 * ENGINE_RESULT_FAILURE and EngineSettingsGetEntryFragment -1. */
ENGINE_API EngineApiSettings* EngineSettingsCreate(void);
/* Ends the handle at once. The settings themselves stay while a context
 * created on them exists, and go with the last of them; those contexts
 * read and write them as before. */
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
/* Through the component of the context created last on these settings that
 * still exists (a context's own report and probe always use its own). */
ENGINE_API int32_t EngineSettingsGetComponentTextA(const EngineApiSettings* settings, char* buffer,
                                                   uint32_t capacity);
ENGINE_API int32_t EngineSettingsGetComponentTextB(const EngineApiSettings* settings, char* buffer,
                                                   uint32_t capacity);
/* Bytes (may hold zeros): returns the length, copies at most capacity. */
ENGINE_API int32_t EngineSettingsGetEntryFragment(const EngineApiSettings* settings, const char* entryName,
                                                  char* buffer, uint32_t capacity);
ENGINE_API int32_t EngineSettingsHasBothValueClasses(const EngineApiSettings* settings);

/* ---- Contexts ----
 * For a context handle that is refused (see the top of this header) every
 * function touches nothing and answers as for null: the setters, Abort and
 * Destroy do nothing, the getters 0 (a text: -1, the buffer left alone;
 * the last error 5; transfer value 8 -1; the channel status
 * ENGINE_TRANSFER_NO_ITEM), the calls answering a result code
 * ENGINE_RESULT_FAILURE (TransferItemData ENGINE_RESULT_TRANSFER_REFUSED,
 * ReleaseItemBuffer and CancelItemTransfer 0), the report and the probe 0,
 * the channel starts ENGINE_CHANNEL_NO_CONTEXT and RunChannelStep
 * ENGINE_TRANSFER_NO_ITEM; nothing is asked of the component or the host.
 */
/* settings and host may be null; a value that is not null must be a live
 * handle of its kind, else no context is made (null). The mode text
 * (ENGINE_MODE_...) selects the defaults. Without settings the entry list counts as empty (default
 * selection bits 0x0001), EngineContextBuildReportDocument answers 0 with
 * *output null, EngineContextApplyParameterDocument answers
 * ENGINE_RESULT_REJECTED (no feature can accept a mode) and a probe records
 * what it finds in the context's feature mask only; everything else works
 * as with settings. */
ENGINE_API EngineApiContext* EngineContextCreate(uint32_t creatorValue, EngineApiSettings* settings,
                                                 EngineApiHostObject* host, const char* modeText);
/* Ends the context. Its handle is refused from the start of the call, on
 * every thread (also inside the context's own callbacks). Calls of other
 * threads that are inside the context already are stopped or finish: a
 * probe's requests stop waiting at their next poll (the operation is
 * cancelled and released), and Destroy returns once every call of another
 * thread into the context has returned. Called from inside such a call
 * (from the component's code or a callback the call set off, on its
 * thread), it returns at once and the context ends when that call
 * returns, which then answers its failure value. Also from the context's
 * own channel callback: the transfers queued behind that one complete
 * first (their callbacks get the handle, which is refused by then). A
 * second Destroy, also at the same moment on another thread, does nothing
 * and returns at once. It must not be called on a thread that a running
 * call into the context waits for. */
ENGINE_API void EngineContextDestroy(EngineApiContext* context);

/* The component the context's requests and entry reads go to (null, or a
 * value that is no live component handle: none; requests then fail with
 * last error 5). The context keeps every component set on it until it
 * ends: one that it replaced may still be in use by a call running on
 * another thread. */
ENGINE_API void EngineContextSetComponent(EngineApiContext* context, EngineApiComponent* component);
/* The handle that was set (also once it has been destroyed: it is then
 * refused wherever it is handed in), or null. */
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
/* How the requests of the last feature probe ended (reset when a probe
 * begins), any of these bits: */
#define ENGINE_REQUEST_COMPLETED 0x1u /* completed within the time budget */
#define ENGINE_REQUEST_TIMED_OUT 0x2u /* the budget ran out: cancelled once, then it completed */
#define ENGINE_REQUEST_ABORTED 0x4u   /* refused or ended by EngineContextAbort */
#define ENGINE_REQUEST_FAILED 0x8u    /* a failure code, no handle, or no component; or the
                                         component failed while the probe read its state or an
                                         entry (the last error says which) */
/* A probe whose requests all completed (the bits are exactly COMPLETED) and
 * that found nothing means: not offered. With TIMED_OUT, ABORTED or FAILED
 * it does not tell. The offers are read after an aborted request too, so a
 * feature found by an aborted probe is what the component's entries said
 * at that moment. 0 before the first probe. */
ENGINE_API uint32_t EngineContextGetRequestEnds(const EngineApiContext* context);
ENGINE_API uint32_t EngineContextQueryHost(EngineApiContext* context);
/* From any thread, at any moment: stops the feature probe that runs on the
 * context at that moment, and returns without waiting for the probe (only
 * for the component's cancelOperation, when it calls one). Its request that
 * waits is cancelled (unless its budget's expiry or an earlier abort
 * cancelled it: an operation is cancelled once), its requests still to come
 * are refused, and ENGINE_REQUEST_ABORTED is among its request ends. On a context where
 * no probe runs it does nothing, and it is not kept: the next probe runs
 * its whole course. To stop a probe that another thread may be just
 * starting, see "Aborting a probe" in docs/engine-api.md. */
ENGINE_API void EngineContextAbort(EngineApiContext* context);

/* The two texts the context supplies to every report (ContextText and
 * ContextDetail, both always in the report): null or empty leaves them
 * empty. */
ENGINE_API void EngineContextSetReportContextText(EngineApiContext* context, const char* text);
ENGINE_API void EngineContextSetReportContextText2(EngineApiContext* context, const char* text);

/* ---- Items ----
 * Every function with an identifier acts on the first item added with it.
 * For an identifier that no item has, nothing is touched and the answer is:
 * the getters 0 (a text: empty; transfer value 8: -1), the setters nothing,
 * the functions that answer a result code ENGINE_RESULT_FAILURE, except
 * EngineContextTransferItemData (ENGINE_RESULT_TRANSFER_REFUSED),
 * EngineContextCancelItemTransfer (0) and EngineContextReleaseItemBuffer (0,
 * the buffer unchanged); the report 0 with *output null, both parameter
 * document directions ENGINE_RESULT_FAILURE whatever the document, and the
 * probe runs with the variant flag off. */
/* 0, ENGINE_RESULT_OUT_OF_MEMORY or ENGINE_RESULT_FAILURE. An identifier
 * that is there already also answers 0: the item added then is never
 * reached (see above). */
ENGINE_API int32_t EngineContextAddItem(EngineApiContext* context, int32_t id, int32_t variantFlag);
/* 0, ENGINE_RESULT_OUT_OF_MEMORY, or ENGINE_RESULT_FAILURE (no item, no
 * record). */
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
/* 0, or ENGINE_RESULT_TRANSFER_REFUSED: no data, more data than the
 * destination's capacity, or no destination set. */
ENGINE_API int32_t EngineContextTransferItemData(EngineApiContext* context, int32_t id);
/* 1 when the item has a pending transfer (cancelled when it is active), 0
 * otherwise. */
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
/* The operation behind the item's transfer: a handle of the context's
 * component (set with EngineContextSetComponent before), or null for none.
 * The item takes it over and releases it (releaseOperation) when it is
 * replaced or the context goes - or, when EngineContextCancelItemTransfer
 * is cancelling it on another thread at that moment, once that cancel has
 * returned, on that thread; handed in again, it stays. While active is
 * non-zero, EngineContextCancelItemTransfer cancels it (cancelOperation)
 * and the completion of an item transfer is recorded (transfer value 7).
 * ENGINE_RESULT_FAILURE without an item (the operation stays the caller's)
 * or, for an operation, without a component. */
ENGINE_API int32_t EngineContextSetItemPendingTransfer(EngineApiContext* context, int32_t id, void* operation,
                                                       int32_t active);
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
 * the caller while the component works; EngineContextAbort ends it.
 * EngineContextGetRequestEnds tells how its requests ended. One probe per
 * context at a time: called while another probe of the same context runs
 * (on another thread, or from a callback inside it) it answers 0 at once,
 * asks nothing of the component and leaves the running probe as it is -
 * its abort, its request ends, the in-progress indicator. No probe waits
 * for another. */
ENGINE_API int32_t EngineContextProbeFeatures(EngineApiContext* context, int32_t id);
/* ENGINE_RESULT_SUCCESS with *output the item's parameter document, else a
 * result code with *output null. */
ENGINE_API int32_t EngineContextWriteParameterDocument(EngineApiContext* context, int32_t id, char** output);
/* Validates the document and stores it in the item: a result code. */
ENGINE_API int32_t EngineContextApplyParameterDocument(EngineApiContext* context, int32_t id, const char* text);

/* ---- Event sinks ----
 * A sink turns the component's events (EngineSinkHandleEvent) into calls of
 * one callback: the two signals always, a notification only while the sink
 * is enabled (see docs/writing-a-component.md for which). */
ENGINE_API EngineApiSink* EngineSinkCreate(void);
/* A sink handle is checked before use: an event raised on one that was
 * destroyed, or on a value that is no sink, is dropped without touching
 * anything; for such a handle the setters do nothing and the getters
 * answer null or 0. EngineSinkDestroy ends the handle at once and returns
 * once the calls that other threads make on the sink at that moment (the
 * events they raise, their callbacks included) have returned. Called from
 * inside the sink's own callback, it returns at once and the sink ends when
 * that event has been handled. */
ENGINE_API void EngineSinkDestroy(EngineApiSink* sink);
/* Stores the callback only once; later calls change nothing. */
ENGINE_API void EngineSinkSetCallback(EngineApiSink* sink, EngineApiEventCallback callback);
ENGINE_API EngineApiEventCallback EngineSinkGetCallback(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetUserData(EngineApiSink* sink, uintptr_t userData);
ENGINE_API uintptr_t EngineSinkGetUserData(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetEnabled(EngineApiSink* sink, int32_t enabled);
ENGINE_API int32_t EngineSinkIsEnabled(const EngineApiSink* sink);
ENGINE_API void EngineSinkSetLinkValue(EngineApiSink* sink, uint32_t value);
ENGINE_API uint32_t EngineSinkGetLinkValue(const EngineApiSink* sink);

/* ======================================================================
 * Checking a component
 *
 * EngineComponentCheck drives a component through the contract as the
 * engine uses it (docs/writing-a-component.md, "Checking a component"):
 * on contexts of its own, every request of the feature probe in each mode,
 * cancels at several moments (a spent budget, an abort while the operation
 * starts and from another thread while it waits, a destroyed context), the
 * report, an applied parameter document, the settings' component texts,
 * each entry the engine reads, and the events the component raises
 * meanwhile, on a sink of the check's own (setEventSink). Each breach it
 * sees is reported once per operation, after the check, on the calling
 * thread, in the order the check met them; the same component gives the
 * same findings on every run.
 *
 * component: a handle of EngineComponentCreate that nothing else uses
 * meanwhile (what the component does for other contexts during the check
 * counts too). report: called once per finding, breach or note (may be
 * null: only the count). boundMs: the longest the check waits for the
 * component, in all; at least ENGINE_CHECK_MIN_BOUND_MS. A component that
 * is done with each operation at once needs a few milliseconds; one that
 * never completes a cancelled operation uses the whole bound. The check
 * never judges time: a component that is slow in what it does is no
 * breach, and when the bound cut the check short a note says so.
 *
 * When the component's functions return, the check leaves nothing behind:
 * its contexts, settings, sinks and threads are gone and every operation
 * it started is released when it returns, and the component raises its
 * events on its previous sink again. Its
 * entries and state change as a probe, a report and an applied parameter
 * document change them (the Level entry is written).
 *
 * The bound holds for the component's functions too: when one of them has
 * not returned once the bound and ENGINE_CHECK_MARGIN_MS more are spent,
 * the check returns all the same, with ENGINE_CHECK_CANCEL_DOES_NOT_RETURN
 * for a cancelOperation and the note ENGINE_CHECK_CALL_STILL_RUNNING for
 * any other function. It then leaves behind the thread that is inside the
 * component (and the check's thread that waits for it, with the check's
 * context, settings and sink): once that call returns, they end the check
 * as it would have ended, give the component its previous sink back and
 * end. Until then the component is still the check's: do not use it,
 * destroy it or unload its library (component-check ends its process).
 *
 * Answers the number of findings that are breaches (0: none; notes are
 * reported but not counted), or ENGINE_RESULT_FAILURE for a value that is
 * no component, a component that another check is driving (also one whose
 * function has not returned since an earlier check), or a bound below the
 * least, ENGINE_RESULT_OUT_OF_MEMORY when the check could not set itself
 * up. Call it from a thread of the host, not from inside a function of the
 * component or a callback of the engine.
 * ====================================================================== */
#define ENGINE_CHECK_MIN_BOUND_MS 100u
/* How long past its bound the check waits for a function of the component
 * to return before it returns without it. */
#define ENGINE_CHECK_MARGIN_MS 100u

/* One finding; the texts are valid for the call of the report only. */
typedef struct EngineApiCheckFinding {
  /* A stable code, one of ENGINE_CHECK_... below. */
  const char* code;
  /* What the check saw, in a sentence. */
  const char* text;
  /* The function of the component and what the engine was doing. */
  const char* operation;
  /* The sentence of docs/writing-a-component.md or docs/engine-api.md that
   * the component breaks (empty for a note). */
  const char* contract;
  /* ---- Version 4 ---- */
  /* 1 for a note - not a breach: what the check could not do, and why -
   * 0 for a breach. A host built against version 3 reads no note and takes
   * a note for a finding (its code tells it: ENGINE_CHECK_BOUND_SPENT and
   * ENGINE_CHECK_CALL_STILL_RUNNING are the notes). */
  int32_t note;
} EngineApiCheckFinding;
typedef void (*EngineApiCheckReport)(const EngineApiCheckFinding* finding, uintptr_t userData);

#define ENGINE_CHECK_SECOND_COMPLETION "second-completion"
#define ENGINE_CHECK_COMPLETION_AFTER_RELEASE "completion-after-release"
#define ENGINE_CHECK_COMPLETION_WITHOUT_START "completion-without-start"
#define ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL "no-completion-after-cancel"
#define ENGINE_CHECK_STALE_OFFER "stale-offer"
#define ENGINE_CHECK_ENTRY_HANDLE_CHANGES "entry-handle-changes"
#define ENGINE_CHECK_TEXT_NOT_UTF8 "text-not-utf8"
#define ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE "notification-without-source"
#define ENGINE_CHECK_FAILURE_CODE_OUTSIDE_TABLE "failure-code-outside-table"
#define ENGINE_CHECK_ACKNOWLEDGE_FAILED "acknowledge-failed"
/* A note: the bound ran out before the check had driven everything (the
 * component took long over operations that it did complete). */
#define ENGINE_CHECK_BOUND_SPENT "bound-spent"
/* Version 4. */
#define ENGINE_CHECK_CANCEL_DOES_NOT_RETURN "cancel-does-not-return"
#define ENGINE_CHECK_CREATED_ENTRY_MISSING "created-entry-missing"
#define ENGINE_CHECK_ENTRY_TEXT_FLIPS "entry-text-flips"
#define ENGINE_CHECK_WRONG_PREVIOUS_SINK "wrong-previous-sink"
#define ENGINE_CHECK_EVENT_ON_REPLACED_SINK "event-on-replaced-sink"
#define ENGINE_CHECK_EVENT_FROM_ANOTHER_COMPONENT "event-from-another-component"
#define ENGINE_CHECK_TABLE_SIZE_BETWEEN_VERSIONS "table-size-between-versions"
/* A note: a function of the component other than cancelOperation had not
 * returned once the bound was spent (see above). */
#define ENGINE_CHECK_CALL_STILL_RUNNING "call-still-running"
/* component-check's own: the component ended the process of the check (a
 * crash), in the step and the function that the finding names. The engine
 * never reports it: a host that checks a component in its own process ends
 * with it. */
#define ENGINE_CHECK_COMPONENT_CRASHED "component-crashed"

ENGINE_API int32_t EngineComponentCheck(EngineApiComponent* component, EngineApiCheckReport report, uintptr_t userData,
                                        uint32_t boundMs);

/* What the check is doing, told as it goes, for a host that must say where
 * the check was should the component end the process (component-check
 * runs the check in a process of its own for that). what is one of:
 *   ENGINE_CHECK_PROGRESS_STEP    text: the step the check begins, as the
 *                                 findings' operations name it (on the
 *                                 check's thread);
 *   ENGINE_CHECK_PROGRESS_CALL    text: the function of the component that
 *                                 the engine calls now on this thread (with
 *                                 the request, for an operation's);
 *   ENGINE_CHECK_PROGRESS_RETURN  text empty: the last call told on this
 *                                 thread returned.
 * CALL and RETURN come in pairs on any thread that calls the component (the
 * check's own, and the component's threads when a sink reads its entries
 * and acknowledges), nested where the component calls the engine back. The
 * progress function must return at once and call nothing of the engine;
 * the text is valid for the call only. */
#define ENGINE_CHECK_PROGRESS_STEP 0
#define ENGINE_CHECK_PROGRESS_CALL 1
#define ENGINE_CHECK_PROGRESS_RETURN 2
typedef void (*EngineApiCheckProgress)(int32_t what, const char* text, uintptr_t userData);
/* EngineComponentCheck, with progress (may be null) told as the check goes;
 * userData goes to both report and progress. Version 4. */
ENGINE_API int32_t EngineComponentCheckWithProgress(EngineApiComponent* component, EngineApiCheckReport report,
                                                    EngineApiCheckProgress progress, uintptr_t userData,
                                                    uint32_t boundMs);

/* A library of components for component-check (and any host that loads
 * components so) exports one function of this form under the name
 * ENGINE_COMPONENT_FACTORY_NAME, as plain C (extern "C", and
 * __declspec(dllexport) on Windows). It makes a component with
 * EngineComponentCreate - argument is the text component-check's
 * --argument gives, or null - and answers its handle, with *destroy set to
 * the function that ends it (the engine's side included); null when it
 * makes none. The library links the engine library, so that both use the
 * one engine of the process. */
typedef EngineApiComponent* (*EngineApiComponentFactory)(const char* argument,
                                                         void (**destroy)(EngineApiComponent* component));
#define ENGINE_COMPONENT_FACTORY_NAME "CreateEngineComponent"

#endif /* ENGINE_API_H */
