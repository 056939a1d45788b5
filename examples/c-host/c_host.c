/*
 * A host of the engine library in plain C (C99), with a small component of
 * its own behind the C component table. It runs a feature probe, a report, a
 * parameter document round trip, one event and a probe that another thread
 * aborts, and checks every answer: the exit status is 0 when all of them are
 * what the engine promises, 1 otherwise. It needs engine_api.h and the
 * library, nothing else of the engine.
 *
 * The component keeps a few named entries and a state. Each operation runs
 * on a thread of its own and completes at once - or, while the component
 * holds its requests, only when it is cancelled.
 */
#if !defined(_WIN32) && !defined(_POSIX_C_SOURCE)
#define _POSIX_C_SOURCE 200809L
#endif

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine_api.h"

/* ---- Threads, a lock and a condition, on either platform ---- */

#ifdef _WIN32
#include <windows.h>
typedef HANDLE Thread;
typedef CRITICAL_SECTION Lock;
typedef CONDITION_VARIABLE Condition;
typedef struct {
  void (*run)(void*);
  void* argument;
} ThreadStart;
static DWORD WINAPI ThreadMain(LPVOID start) {
  ThreadStart what = *(ThreadStart*)start;
  free(start);
  what.run(what.argument);
  return 0;
}
static int ThreadCreate(Thread* thread, void (*run)(void*), void* argument) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return 0;
  start->run = run;
  start->argument = argument;
  *thread = CreateThread(NULL, 0, ThreadMain, start, 0, NULL);
  if (!*thread) free(start);
  return *thread != NULL;
}
static void ThreadJoin(Thread thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}
static void LockInit(Lock* lock) { InitializeCriticalSection(lock); }
static void LockFree(Lock* lock) { DeleteCriticalSection(lock); }
static void LockTake(Lock* lock) { EnterCriticalSection(lock); }
static void LockGive(Lock* lock) { LeaveCriticalSection(lock); }
static void ConditionInit(Condition* condition) { InitializeConditionVariable(condition); }
static void ConditionFree(Condition* condition) { (void)condition; }
static void ConditionWait(Condition* condition, Lock* lock) { SleepConditionVariableCS(condition, lock, INFINITE); }
static void ConditionWakeAll(Condition* condition) { WakeAllConditionVariable(condition); }
#else
#include <pthread.h>
typedef pthread_t Thread;
typedef pthread_mutex_t Lock;
typedef pthread_cond_t Condition;
typedef struct {
  void (*run)(void*);
  void* argument;
} ThreadStart;
static void* ThreadMain(void* start) {
  ThreadStart what = *(ThreadStart*)start;
  free(start);
  what.run(what.argument);
  return NULL;
}
static int ThreadCreate(Thread* thread, void (*run)(void*), void* argument) {
  ThreadStart* start = (ThreadStart*)malloc(sizeof *start);
  if (!start) return 0;
  start->run = run;
  start->argument = argument;
  if (pthread_create(thread, NULL, ThreadMain, start) == 0) return 1;
  free(start);
  return 0;
}
static void ThreadJoin(Thread thread) { pthread_join(thread, NULL); }
static void LockInit(Lock* lock) { pthread_mutex_init(lock, NULL); }
static void LockFree(Lock* lock) { pthread_mutex_destroy(lock); }
static void LockTake(Lock* lock) { pthread_mutex_lock(lock); }
static void LockGive(Lock* lock) { pthread_mutex_unlock(lock); }
static void ConditionInit(Condition* condition) { pthread_cond_init(condition, NULL); }
static void ConditionFree(Condition* condition) { pthread_cond_destroy(condition); }
static void ConditionWait(Condition* condition, Lock* lock) { pthread_cond_wait(condition, lock); }
static void ConditionWakeAll(Condition* condition) { pthread_cond_broadcast(condition); }
#endif

/* ---- The component ---- */

#define ENTRY_COUNT 8

typedef struct {
  const char* name; /* null: a free slot */
  char text[128];
  int32_t kind;
  int32_t number;
} Entry;

typedef struct Component Component;

typedef struct {
  Component* owner;
  EngineApiNotifier* notifier;
  char request[32];
  int cancelled;
  int released;
  Thread thread;
} Operation;

struct Component {
  Lock lock; /* guards everything below; never held while the engine is called */
  Condition changed;
  Entry entries[ENTRY_COUNT];
  int holdRequests; /* operations complete only when cancelled */
  int started;
  int cancels;
  int releases;
  int acknowledgements;
  EngineApiComponent* engine; /* the engine's side, for the events */
};

static Entry* FindSlot(Component* component, const char* name, int create) {
  int i;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (component->entries[i].name && strcmp(component->entries[i].name, name) == 0) return &component->entries[i];
  }
  if (!create) return NULL;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (!component->entries[i].name) {
      /* The names the engine asks for live as long as the program: the
       * contract's fixed texts. */
      component->entries[i].name = name;
      return &component->entries[i];
    }
  }
  return NULL;
}

static void SetEntry(Component* component, const char* name, int32_t kind, const char* text) {
  Entry* entry = FindSlot(component, name, 1);
  if (!entry) return;
  entry->kind = kind;
  strncpy(entry->text, text, sizeof entry->text - 1);
  entry->text[sizeof entry->text - 1] = 0;
}

/* The operation's own thread: waits while the component holds requests and
 * nobody cancelled, then completes - unless the engine has released the
 * operation, after which its notifier is not touched. */
static void RunOperation(void* argument) {
  Operation* operation = (Operation*)argument;
  Component* component = operation->owner;
  int complete;
  LockTake(&component->lock);
  while (component->holdRequests && !operation->cancelled && !operation->released)
    ConditionWait(&component->changed, &component->lock);
  complete = !operation->released;
  /* A query that ran its course shows that feature 1 is offered. */
  if (complete && !operation->cancelled && strcmp(operation->request, ENGINE_REQUEST_QUERY) == 0)
    SetEntry(component, ENGINE_ENTRY_COPY_OFFER, 0, "offered");
  LockGive(&component->lock);
  if (complete) EngineNotifierComplete(operation->notifier, operation->cancelled ? 1u : 0u, 0u);
}

static int32_t StartOperation(void* self, const char* requestName, const char* argument,
                              EngineApiNotifier* notifier, const EngineApiOption* options, uint32_t optionCount,
                              void** handle) {
  Component* component = (Component*)self;
  Operation* operation = (Operation*)calloc(1, sizeof *operation);
  (void)argument;
  (void)options;
  (void)optionCount;
  if (!operation) return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  if (strlen(requestName) >= sizeof operation->request) {
    free(operation);
    return ENGINE_COMPONENT_INVALID_REQUEST;
  }
  operation->owner = component;
  operation->notifier = notifier;
  strcpy(operation->request, requestName);
  if (!ThreadCreate(&operation->thread, RunOperation, operation)) {
    free(operation);
    return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  }
  LockTake(&component->lock);
  ++component->started;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
  *handle = operation;
  return ENGINE_COMPONENT_OK;
}

static int32_t CancelOperation(void* self, void* handle) {
  Component* component = (Component*)self;
  LockTake(&component->lock);
  ((Operation*)handle)->cancelled = 1;
  ++component->cancels;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

/* Once this returns, the operation's thread has ended: its notifier is no
 * longer used. */
static int32_t ReleaseOperation(void* self, void* handle) {
  Component* component = (Component*)self;
  Operation* operation = (Operation*)handle;
  LockTake(&component->lock);
  operation->released = 1;
  ++component->releases;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
  ThreadJoin(operation->thread);
  free(operation);
  return ENGINE_COMPONENT_OK;
}

/* The component is its own entry container; an entry is its slot. */
static int32_t GetEntryContainer(void* self, void** container) {
  *container = self;
  return ENGINE_COMPONENT_OK;
}

static int32_t FindEntry(void* self, void* container, const char* name, int32_t create, void** entry) {
  Component* component = (Component*)self;
  (void)container;
  LockTake(&component->lock);
  *entry = FindSlot(component, name, 0);
  /* Only the entry the engine writes is made on demand. */
  if (!*entry && create && strcmp(name, ENGINE_ENTRY_LEVEL) == 0) *entry = FindSlot(component, ENGINE_ENTRY_LEVEL, 1);
  LockGive(&component->lock);
  return *entry || !create ? ENGINE_COMPONENT_OK : ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
}

static int32_t GetEntryKind(void* self, void* entry, int32_t* kind) {
  (void)self;
  *kind = ((Entry*)entry)->kind;
  return ENGINE_COMPONENT_OK;
}

/* Text, plain text and fragment are the same bytes here. */
static int32_t GetEntryText(void* self, void* entry, EngineApiText* text) {
  Component* component = (Component*)self;
  char copy[128];
  LockTake(&component->lock);
  memcpy(copy, ((Entry*)entry)->text, sizeof copy);
  LockGive(&component->lock);
  return EngineTextAssign(text, copy, (uint32_t)strlen(copy));
}

static int32_t SetEntryNumber(void* self, void* entry, int32_t number) {
  Component* component = (Component*)self;
  LockTake(&component->lock);
  ((Entry*)entry)->number = number;
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

static int32_t GetState(void* self, int32_t* code, EngineApiText* name) {
  (void)self;
  *code = 0;
  return name ? EngineTextAssign(name, "Idle", 4) : ENGINE_COMPONENT_OK;
}

static int32_t SetStateByName(void* self, const char* stateName, int32_t outcome) {
  (void)self;
  (void)stateName;
  (void)outcome;
  return ENGINE_COMPONENT_OK;
}

static int32_t GetTextA(void* self, EngineApiText* text) {
  (void)self;
  return EngineTextAssign(text, "C host component", 16);
}

static int32_t GetTextB(void* self, EngineApiText* text) {
  (void)self;
  return EngineTextAssign(text, "1.0", 3);
}

static int32_t Acknowledge(void* self, uint32_t value) {
  Component* component = (Component*)self;
  (void)value;
  LockTake(&component->lock);
  ++component->acknowledgements;
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

static const EngineApiComponentTable kComponentTable = {
    sizeof(EngineApiComponentTable),
    StartOperation,
    CancelOperation,
    ReleaseOperation,
    GetEntryContainer,
    FindEntry,
    GetEntryKind,
    GetEntryText,
    GetEntryText,
    GetEntryText,
    SetEntryNumber,
    GetState,
    SetStateByName,
    GetTextA,
    GetTextB,
    Acknowledge,
};

/* ---- The host ---- */

static int failures = 0;

static void Check(int condition, const char* what) {
  printf("%s: %s\n", condition ? "ok  " : "FAIL", what);
  if (!condition) ++failures;
}

typedef struct {
  EngineApiComponent* source;
  int32_t code;
  int calls;
} EventSeen;

static void OnEvent(EngineApiComponent* source, int32_t code, uintptr_t userData) {
  EventSeen* seen = (EventSeen*)userData;
  seen->source = source;
  seen->code = code;
  ++seen->calls;
}

/* Another thread of the host: waits until the held request has started,
 * then aborts the probe that waits for it. */
typedef struct {
  Component* component;
  EngineApiContext* context;
  int startedBefore;
} Aborter;

static void AbortOnceStarted(void* argument) {
  Aborter* aborter = (Aborter*)argument;
  Component* component = aborter->component;
  LockTake(&component->lock);
  while (component->started == aborter->startedBefore) ConditionWait(&component->changed, &component->lock);
  LockGive(&component->lock);
  EngineContextAbort(aborter->context);
}

/* Replaces the first `from` in text (of capacity bytes) by `to`. */
static int Replace(char* text, size_t capacity, const char* from, const char* to) {
  char* at = strstr(text, from);
  size_t tail;
  if (!at) return 0;
  tail = strlen(at + strlen(from));
  if ((size_t)(at - text) + strlen(to) + tail + 1 > capacity) return 0;
  memmove(at + strlen(to), at + strlen(from), tail + 1);
  memcpy(at, to, strlen(to));
  return 1;
}

int main(void) {
  Component component;
  EngineApiSettings* settings;
  EngineApiContext* context;
  EngineApiSink* sink;
  EventSeen seen = {NULL, 99, 0};
  Aborter aborter;
  Thread abortThread;
  char* block = NULL;
  char edited[2048];
  Entry* level;

  /* Before anything else: a library of this header's version or a later
   * one serves this host; an older one may lack what the header declares. */
  if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion())) {
    printf("c-host: the library speaks interface %u; this host needs %u or later\n",
           (unsigned)EngineApiGetVersion(), (unsigned)ENGINE_API_VERSION);
    return 1;
  }

  memset(&component, 0, sizeof component);
  LockInit(&component.lock);
  ConditionInit(&component.changed);
  SetEntry(&component, ENGINE_ENTRY_OUTCOME, 0, ENGINE_OUTCOME_SUCCEEDED);
  SetEntry(&component, ENGINE_ENTRY_REPORT_FRAGMENT, ENGINE_ENTRY_KIND_FRAGMENT, "<Toner level=\"80\"/>");
  SetEntry(&component, ENGINE_ENTRY_DEVICE_STATE, 0, ENGINE_DEVICE_STATE_READY);

  component.engine = EngineComponentCreate(&kComponentTable, &component);
  Check(component.engine != NULL, "the library takes the component's table");
  if (!component.engine) {
    ConditionFree(&component.changed);
    LockFree(&component.lock);
    return 1;
  }

  settings = EngineSettingsCreate();
  EngineSettingsSetThirdText(settings, "Office Laser");
  EngineSettingsSetFeature(settings, 1, 1);
  EngineSettingsSetFeature(settings, 2, 1);
  context = EngineContextCreate(1, settings, NULL, ENGINE_MODE_PRIMARY);
  EngineContextSetComponent(context, component.engine);
  /* The item starts from the context's defaults; the probe then runs with
   * selection bits 0: one Query. */
  EngineContextAddItem(context, 1, 1);
  EngineContextSetSelectionBits(context, 0);

  sink = EngineSinkCreate();
  EngineSinkSetCallback(sink, OnEvent);
  EngineSinkSetUserData(sink, (uintptr_t)&seen);
  EngineSinkSetEnabled(sink, 1);

  /* The probe: one Query, after which the component offers feature 1. */
  Check(EngineContextProbeFeatures(context, 1) == 1, "the probe finds a feature");
  Check(EngineContextGetFeatureMask(context) == 0x0001, "feature 1 is in the context's mask");
  Check(EngineContextGetRequestEnds(context) == ENGINE_REQUEST_COMPLETED, "its request completed");
  Check(EngineContextGetLastError(context) == 0, "without a failure");

  /* The report. */
  if (EngineContextBuildReportDocument(context, 1, &block)) {
    printf("%s", block);
    Check(strstr(block, "<Heading>Office Laser</Heading>") != NULL, "the report has the settings' text");
    Check(strstr(block, "<Features>Scan;Copy</Features>") != NULL, "the report names the enabled features");
    Check(strstr(block, "<Fragment><Toner level=\"80\"/></Fragment>") != NULL,
          "the report holds the component's fragment, raw");
    EngineContextReleaseItemBuffer(context, 1, &block);
    Check(block == NULL, "the report block is given back");
  } else {
    Check(0, "the report is built");
  }

  /* The parameter document, out and back in with another time-out. */
  if (EngineContextWriteParameterDocument(context, 1, &block) == ENGINE_RESULT_SUCCESS) {
    strncpy(edited, block, sizeof edited - 1);
    edited[sizeof edited - 1] = 0;
    EngineContextReleaseItemBuffer(context, 1, &block);
    Check(Replace(edited, sizeof edited, "<Timeout>20000</Timeout>", "<Timeout>4500</Timeout>") &&
              Replace(edited, sizeof edited, "<Features></Features>", "<Features>Copy</Features>"),
          "the parameter document is edited");
    Check(EngineContextApplyParameterDocument(context, 1, edited) == ENGINE_RESULT_SUCCESS,
          "the edited document is accepted");
    Check(EngineContextGetItemTimeout(context, 1) == 4500, "the item has the new time-out");
    Check(EngineContextGetItemFeatureMask(context, 1) == 0x0001, "and the feature it names");
    level = FindSlot(&component, ENGINE_ENTRY_LEVEL, 0);
    Check(level && level->number == 0x7f, "the component learnt the level");
    Check(EngineContextApplyParameterDocument(context, 1, "<Parameters><Mode>Primary</Mode>") ==
              ENGINE_RESULT_REJECTED,
          "a document that is not well-formed is refused");
  } else {
    Check(0, "the parameter document is written");
  }

  /* An event of the component, forwarded to the callback and acknowledged. */
  EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, component.engine, 0, ENGINE_EVENT_TEXT_RENDER);
  Check(seen.calls == 1 && seen.code == ENGINE_EVENT_NOTIFICATION && seen.source == component.engine,
        "the notification reaches the callback with its component");
  Check(EngineComponentGetSelf(seen.source) == &component, "which leads back to the host's own object");
  Check(component.acknowledgements == 1, "and is acknowledged to the component");

  /* A probe whose request the component holds, aborted from another thread:
   * it finds nothing, and its request ends tell that from "not offered". */
  LockTake(&component.lock);
  SetEntry(&component, ENGINE_ENTRY_COPY_OFFER, 0, "");
  component.holdRequests = 1;
  aborter.component = &component;
  aborter.context = context;
  aborter.startedBefore = component.started;
  LockGive(&component.lock);
  if (ThreadCreate(&abortThread, AbortOnceStarted, &aborter)) {
    Check(EngineContextProbeFeatures(context, 1) == 0, "the aborted probe finds nothing");
    ThreadJoin(abortThread);
    Check(EngineContextGetRequestEnds(context) == ENGINE_REQUEST_ABORTED, "and says its request was aborted");
    Check(component.cancels == 1, "the abort cancelled the held operation once");
  } else {
    Check(0, "the aborting thread starts");
  }

  EngineSinkDestroy(sink);
  EngineContextDestroy(context);
  EngineSettingsDestroy(settings);
  EngineComponentDestroy(component.engine);
  Check(component.started == component.releases, "every operation was given back");
  ConditionFree(&component.changed);
  LockFree(&component.lock);

  printf("%s\n", failures ? "c-host: FAILED" : "c-host: every answer as expected");
  return failures ? 1 : 0;
}
