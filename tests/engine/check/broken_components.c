/*
 * Components for component-check, each broken on purpose in one way or
 * correct in an unusual one: its factory (CreateEngineComponent) makes the
 * one that the argument names - a broken one after the finding it gives
 * ("second-completion", ...), a correct one after what is unusual about it
 * ("offers-set-unasked", ...) - or, with no argument or "none", the
 * component they all start from, which keeps the contract. Null for any
 * other argument.
 *
 * The component needs no thread: every operation completes inside
 * startOperation, except an Inspect, which waits until it is cancelled and
 * completes inside cancelOperation (so that a check finds one pending). It
 * clears its offers when any request starts and fills them in when a
 * request completes without a cancel, and it raises a Render notification
 * on its sink whenever an operation starts. A function that does not
 * return spins: a sleep of the platform's would need the platform.
 */
#include <stdlib.h>
#include <string.h>

#include "engine_api.h"

#ifdef _WIN32
#define BROKEN_EXPORT __declspec(dllexport)
#else
#define BROKEN_EXPORT __attribute__((visibility("default")))
#endif

typedef enum {
  kNone,
  kSecondCompletion,
  kCompletionAfterRelease,
  kCompletionWithoutStart,
  kNoCompletionAfterCancel,
  kCancelDoesNotReturn,
  kStaleOffer,
  kOfferFilledInCancel,
  kEntryHandleChanges,
  kEntryTextFlips,
  kCreatedEntryMissing,
  kTextNotUtf8,
  kNotificationWithoutSource,
  kEventFromAnotherComponent,
  kEventOnReplacedSink,
  kEventOnHostSink,
  kWrongPreviousSink,
  kFailureCodeOutsideTable,
  kAcknowledgeFailed,
  kTableSizeBetweenVersions,
  kCrashInCallback,
  kCrashInStart,
  kExitInAcknowledge,
  kStackOverflowInCallback,
  /* Correct, in an unusual way. */
  kOffersSetUnasked,
  kSlowStart,
  kStartNeverReturns,
  kNoEventsNoPreviousSink,
  kVersion2Table,
  kHostSink,
  kModeCount
} Mode;

static const char* const kModeNames[kModeCount] = {
    "none",
    ENGINE_CHECK_SECOND_COMPLETION,
    ENGINE_CHECK_COMPLETION_AFTER_RELEASE,
    ENGINE_CHECK_COMPLETION_WITHOUT_START,
    ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL,
    ENGINE_CHECK_CANCEL_DOES_NOT_RETURN,
    ENGINE_CHECK_STALE_OFFER,
    "offer-filled-in-cancel",
    ENGINE_CHECK_ENTRY_HANDLE_CHANGES,
    ENGINE_CHECK_ENTRY_TEXT_FLIPS,
    ENGINE_CHECK_CREATED_ENTRY_MISSING,
    ENGINE_CHECK_TEXT_NOT_UTF8,
    ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE,
    ENGINE_CHECK_EVENT_FROM_ANOTHER_COMPONENT,
    ENGINE_CHECK_EVENT_ON_REPLACED_SINK,
    "event-on-host-sink",
    ENGINE_CHECK_WRONG_PREVIOUS_SINK,
    ENGINE_CHECK_FAILURE_CODE_OUTSIDE_TABLE,
    ENGINE_CHECK_ACKNOWLEDGE_FAILED,
    ENGINE_CHECK_TABLE_SIZE_BETWEEN_VERSIONS,
    "crash-in-callback",
    "crash-in-start",
    "exit-in-acknowledge",
    "stack-overflow-in-callback",
    "offers-set-unasked",
    "slow-start",
    "start-never-returns",
    "no-events-no-previous-sink",
    "version-2-table",
    "host-sink",
};

#define ENTRY_COUNT 5

typedef struct {
  const char* name;
  const char* text;
  int32_t kind;
  int32_t number;
} Entry;

/* What an entry handle is when every lookup answers a new one. */
typedef struct FreshHandle {
  Entry* entry;
  struct FreshHandle* next;
} FreshHandle;

typedef struct {
  EngineApiNotifier* notifier;
  int held; /* an Inspect: completes when cancelled */
  int completed;
} Operation;

typedef struct {
  Mode mode;
  EngineApiComponent* engine;
  EngineApiSink* sink;
  Entry entries[ENTRY_COUNT];
  FreshHandle* fresh;
  /* The notifier of the operation released last, for the mode that
   * completes it once more. */
  EngineApiNotifier* released;
  /* The first sink it was ever handed, which one mode goes on raising its
   * events on; another component's handle, which one mode names as the
   * source of its events; how often CopyOffer was read. */
  EngineApiSink* firstSink;
  EngineApiComponent* other;
  unsigned copyReads;
  /* A sink of the library's own, which it hands its component as its host
   * would, before any check. */
  EngineApiSink* hostSink;
} Broken;

/* Work that takes a while; for ever with 0 rounds. */
static void Spin(unsigned long rounds) {
  volatile unsigned long done = 0;
  while (rounds == 0 || done < rounds) ++done;
}

/* A null pointer, read. */
static int32_t Crash(void) {
  volatile int32_t* nothing = NULL;
  return *nothing;
}

/* Calls itself until the stack is spent (never a loop: each call has
 * work left after the one it makes). */
static int32_t Deeper(int32_t depth) {
  volatile char frame[512];
  frame[0] = (char)depth;
  if (depth < 0) return 0;
  return Deeper(depth + 1) + frame[0];
}

enum { kCopyOffer, kScanOffer, kOutcome, kFragment, kLevel };

static Entry* Named(Broken* broken, const char* name) {
  int i;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (strcmp(broken->entries[i].name, name) == 0) return &broken->entries[i];
  }
  return NULL;
}

static void Complete(Broken* broken, Operation* operation) {
  operation->completed = 1;
  EngineNotifierComplete(operation->notifier, 0, 0);
  if (broken->mode == kSecondCompletion) EngineNotifierComplete(operation->notifier, 0, 0);
}

static int32_t Start(void* self, const char* request, const char* argument, EngineApiNotifier* notifier,
                     const EngineApiOption* options, uint32_t optionCount, void** handle) {
  Broken* broken = (Broken*)self;
  Operation* operation;
  (void)argument;
  (void)options;
  (void)optionCount;
  if (broken->mode == kCompletionWithoutStart && strcmp(request, ENGINE_REQUEST_QUERY) == 0) {
    /* Refused, and completed all the same. */
    EngineNotifierComplete(notifier, 0, 0);
    return ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
  }
  if (strcmp(request, ENGINE_REQUEST_CALIBRATE) == 0) {
    if (broken->mode == kCrashInStart) return Crash();
    if (broken->mode == kStartNeverReturns) Spin(0);
  }
  if (broken->mode == kSlowStart) Spin(20000000);
  if (broken->mode == kCompletionAfterRelease && broken->released) {
    EngineNotifierComplete(broken->released, 0, 0);
    broken->released = NULL;
  }
  if (broken->sink && broken->mode != kNoEventsNoPreviousSink)
    EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0,
                          broken->mode == kNotificationWithoutSource    ? NULL
                          : broken->mode == kEventFromAnotherComponent ? broken->other
                                                                       : broken->engine,
                          0, ENGINE_EVENT_TEXT_RENDER);
  if (broken->mode == kEventOnReplacedSink && broken->firstSink && broken->firstSink != broken->sink)
    EngineSinkHandleEvent(broken->firstSink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0,
                          ENGINE_EVENT_TEXT_RENDER);
  if (broken->mode == kEventOnHostSink && broken->hostSink != broken->sink)
    EngineSinkHandleEvent(broken->hostSink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0,
                          ENGINE_EVENT_TEXT_RENDER);
  operation = (Operation*)calloc(1, sizeof *operation);
  if (!operation) return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  operation->notifier = notifier;
  *handle = operation;
  if (broken->mode != kStaleOffer && broken->mode != kOffersSetUnasked) {
    broken->entries[kCopyOffer].text = "";
    broken->entries[kScanOffer].text = "";
  }
  if (broken->mode == kNoCompletionAfterCancel) return ENGINE_COMPONENT_OK;
  if (strcmp(request, ENGINE_REQUEST_INSPECT) == 0) {
    operation->held = 1;
    return ENGINE_COMPONENT_OK;
  }
  if ((strcmp(request, ENGINE_REQUEST_QUERY) == 0 || strcmp(request, ENGINE_REQUEST_PROBE) == 0) &&
      broken->mode != kOffersSetUnasked)
    broken->entries[kCopyOffer].text = "offered";
  Complete(broken, operation);
  return ENGINE_COMPONENT_OK;
}

static int32_t Cancel(void* self, void* handle) {
  Broken* broken = (Broken*)self;
  Operation* operation = (Operation*)handle;
  if (broken->mode == kCancelDoesNotReturn) Spin(0);
  /* Cancelled before it completed: no offer (but in one mode). */
  if (operation->held && !operation->completed && broken->mode != kNoCompletionAfterCancel) {
    if (broken->mode == kOfferFilledInCancel) {
      broken->entries[kCopyOffer].text = "offered";
      broken->entries[kScanOffer].text = "offered";
    }
    Complete(broken, operation);
  }
  return ENGINE_COMPONENT_OK;
}

static int32_t Release(void* self, void* handle) {
  Broken* broken = (Broken*)self;
  Operation* operation = (Operation*)handle;
  if (broken->mode == kCompletionAfterRelease) broken->released = operation->notifier;
  free(operation);
  return ENGINE_COMPONENT_OK;
}

static int32_t Container(void* self, void** container) {
  *container = self;
  return ENGINE_COMPONENT_OK;
}

static int32_t Find(void* self, void* container, const char* name, int32_t create, void** entry) {
  Broken* broken = (Broken*)self;
  Entry* found = Named(broken, name);
  (void)container;
  *entry = found;
  /* A lookup that is to make the entry when missing finds none. */
  if (broken->mode == kCreatedEntryMissing && create && found == &broken->entries[kLevel]) *entry = NULL;
  if (found && broken->mode == kEntryHandleChanges) {
    FreshHandle* fresh = (FreshHandle*)malloc(sizeof *fresh);
    if (!fresh) return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
    fresh->entry = found;
    fresh->next = broken->fresh;
    broken->fresh = fresh;
    *entry = fresh;
  }
  return ENGINE_COMPONENT_OK;
}

static Entry* EntryOf(Broken* broken, void* handle) {
  return broken->mode == kEntryHandleChanges ? ((FreshHandle*)handle)->entry : (Entry*)handle;
}

static int32_t Kind(void* self, void* entry, int32_t* kind) {
  *kind = EntryOf((Broken*)self, entry)->kind;
  return ENGINE_COMPONENT_OK;
}

static int32_t Text(void* self, void* entry, EngineApiText* text) {
  Broken* broken = (Broken*)self;
  Entry* read = EntryOf(broken, entry);
  const char* value = read->text;
  /* Offered at every other read. */
  if (broken->mode == kEntryTextFlips && read == &broken->entries[kCopyOffer])
    value = broken->copyReads++ % 2 ? "" : "offered";
  return EngineTextAssign(text, value, (uint32_t)strlen(value));
}

static int32_t Number(void* self, void* entry, int32_t number) {
  EntryOf((Broken*)self, entry)->number = number;
  return ENGINE_COMPONENT_OK;
}

static int32_t State(void* self, int32_t* code, EngineApiText* name) {
  (void)self;
  *code = 1;
  return name ? EngineTextAssign(name, "Ready", 5) : ENGINE_COMPONENT_OK;
}

static int32_t SetState(void* self, const char* name, int32_t outcome) {
  (void)self;
  (void)name;
  (void)outcome;
  return ENGINE_COMPONENT_OK;
}

static int32_t TextA(void* self, EngineApiText* text) {
  /* "broken" and a byte that starts a two-byte sequence, followed by none. */
  const char* value = ((Broken*)self)->mode == kTextNotUtf8 ? "broken \xC3(" : "broken";
  if (((Broken*)self)->mode == kCrashInCallback) return Crash();
  return EngineTextAssign(text, value, (uint32_t)strlen(value));
}

static int32_t TextB(void* self, EngineApiText* text) {
  if (((Broken*)self)->mode == kStackOverflowInCallback) return Deeper(0);
  if (((Broken*)self)->mode == kFailureCodeOutsideTable) return 42;
  return EngineTextAssign(text, "1.0", 3);
}

static int32_t Acknowledge(void* self, uint32_t value) {
  (void)value;
  if (((Broken*)self)->mode == kExitInAcknowledge) exit(3);
  return ((Broken*)self)->mode == kAcknowledgeFailed ? ENGINE_COMPONENT_FAILED : ENGINE_COMPONENT_OK;
}

static int32_t SetSink(void* self, EngineApiSink* sink, EngineApiSink** previous) {
  Broken* broken = (Broken*)self;
  if (previous) {
    *previous = broken->sink;
    if (broken->mode == kWrongPreviousSink) *previous = sink;
    if (broken->mode == kNoEventsNoPreviousSink) *previous = NULL;
  }
  if (!broken->firstSink) broken->firstSink = sink;
  broken->sink = sink;
  return ENGINE_COMPONENT_OK;
}

#define BROKEN_TABLE(size) \
  {(size), Start, Cancel, Release, Container, Find, Kind, Text, Text, Text, Number, State, SetState, TextA, TextB, \
   Acknowledge, SetSink}
static const EngineApiComponentTable kTable = BROKEN_TABLE(sizeof(EngineApiComponentTable));
/* A size that ends half way into setEventSink, and version 2's. */
static const EngineApiComponentTable kShortTable = BROKEN_TABLE(ENGINE_COMPONENT_TABLE_SIZE_2 + 4);
static const EngineApiComponentTable kVersion2 = BROKEN_TABLE(ENGINE_COMPONENT_TABLE_SIZE_2);

static void Destroy(EngineApiComponent* component) {
  Broken* broken = (Broken*)EngineComponentGetSelf(component);
  EngineComponentDestroy(component);
  if (broken->other) EngineComponentDestroy(broken->other);
  if (broken->hostSink) EngineSinkDestroy(broken->hostSink);
  while (broken->fresh) {
    FreshHandle* next = broken->fresh->next;
    free(broken->fresh);
    broken->fresh = next;
  }
  free(broken);
}

BROKEN_EXPORT EngineApiComponent* CreateEngineComponent(const char* argument,
                                                        void (**destroy)(EngineApiComponent* component));
BROKEN_EXPORT EngineApiComponent* CreateEngineComponent(const char* argument,
                                                        void (**destroy)(EngineApiComponent* component)) {
  Broken* broken;
  int mode;
  const char* wanted = argument ? argument : "none";
  for (mode = 0; mode < kModeCount && strcmp(kModeNames[mode], wanted) != 0; ++mode) {
  }
  if (mode == kModeCount) return NULL;
  broken = (Broken*)calloc(1, sizeof *broken);
  if (!broken) return NULL;
  broken->mode = (Mode)mode;
  broken->entries[kCopyOffer].name = ENGINE_ENTRY_COPY_OFFER;
  broken->entries[kScanOffer].name = ENGINE_ENTRY_SCAN_OFFER;
  broken->entries[kOutcome].name = ENGINE_ENTRY_OUTCOME;
  broken->entries[kFragment].name = ENGINE_ENTRY_REPORT_FRAGMENT;
  broken->entries[kLevel].name = ENGINE_ENTRY_LEVEL;
  broken->entries[kCopyOffer].text = "";
  broken->entries[kScanOffer].text = "";
  broken->entries[kOutcome].text = ENGINE_OUTCOME_SUCCEEDED;
  broken->entries[kFragment].text = "<Toner level=\"80\"/>";
  broken->entries[kFragment].kind = ENGINE_ENTRY_KIND_FRAGMENT;
  broken->entries[kLevel].text = "";
  if (broken->mode == kOffersSetUnasked) {
    /* Offered from the start, whatever a request does. */
    broken->entries[kCopyOffer].text = "offered";
    broken->entries[kScanOffer].text = "offered";
  }
  broken->engine = EngineComponentCreate(broken->mode == kTableSizeBetweenVersions ? &kShortTable
                                         : broken->mode == kVersion2Table         ? &kVersion2
                                                                                  : &kTable,
                                         broken);
  if (broken->mode == kEventFromAnotherComponent) broken->other = EngineComponentCreate(&kTable, broken);
  if (broken->mode == kHostSink || broken->mode == kEventOnHostSink) {
    broken->hostSink = EngineSinkCreate();
    broken->sink = broken->hostSink;
    broken->firstSink = broken->hostSink;
  }
  if (!broken->engine || (broken->mode == kEventFromAnotherComponent && !broken->other) ||
      ((broken->mode == kHostSink || broken->mode == kEventOnHostSink) && !broken->hostSink)) {
    if (broken->engine) EngineComponentDestroy(broken->engine);
    if (broken->other) EngineComponentDestroy(broken->other);
    free(broken);
    return NULL;
  }
  *destroy = Destroy;
  return broken->engine;
}
