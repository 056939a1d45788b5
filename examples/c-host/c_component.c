/*
 * The C example's component (c_component.h). Its lock guards everything of
 * it; the lock is held while an operation completes (EngineNotifierComplete
 * runs none of the component's code), so that a cancel finds an operation
 * either completed or not yet decided: an operation that a cancel reached
 * first fills in no offer. It is never held while the engine is called for
 * anything else.
 */
#include "c_threads.h"

#include <stdio.h>
#include <string.h>

#include "c_component.h"

#define ENTRY_COUNT 8

typedef struct {
  const char* name; /* null: a free slot */
  char text[128];
  int32_t kind;
  int32_t number;
} Entry;

typedef struct {
  CComponent* owner;
  EngineApiNotifier* notifier;
  char request[32];
  int cancelled;
  int released;
  Thread thread;
} Operation;

struct CComponent {
  Lock lock;
  Condition changed;
  Entry entries[ENTRY_COUNT];
  int holdRequests;
  CComponentCounts counts;
  EngineApiSink* sink;
  int raising; /* events on their way to the sink */
  EngineApiComponent* engine;
};

/* Under the lock. */
static Entry* FindSlot(CComponent* component, const char* name, int create) {
  int i;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (component->entries[i].name && strcmp(component->entries[i].name, name) == 0) return &component->entries[i];
  }
  if (!create) return NULL;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (!component->entries[i].name) {
      /* Names that live as long as the program: the host's and the
       * contract's fixed texts. */
      component->entries[i].name = name;
      return &component->entries[i];
    }
  }
  return NULL;
}

/* Under the lock. */
static void SetSlot(CComponent* component, const char* name, int32_t kind, const char* text) {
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
  CComponent* component = operation->owner;
  LockTake(&component->lock);
  while (component->holdRequests && !operation->cancelled && !operation->released)
    ConditionWait(&component->changed, &component->lock);
  if (!operation->released) {
    /* A query that ran its course shows that feature 1 is offered; one that
     * a cancel reached first shows nothing. */
    if (!operation->cancelled && strcmp(operation->request, ENGINE_REQUEST_QUERY) == 0)
      SetSlot(component, ENGINE_ENTRY_COPY_OFFER, 0, "offered");
    EngineNotifierComplete(operation->notifier, operation->cancelled ? 1u : 0u, 0u);
  }
  LockGive(&component->lock);
}

static int32_t StartOperation(void* self, const char* requestName, const char* argument,
                              EngineApiNotifier* notifier, const EngineApiOption* options, uint32_t optionCount,
                              void** handle) {
  CComponent* component = (CComponent*)self;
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
  LockTake(&component->lock);
  /* The offer is the answer of the request that starts now, whichever it
   * is (the engine reads it after a Probe and an Inspect too): one that
   * does not run its course leaves none behind. */
  SetSlot(component, ENGINE_ENTRY_COPY_OFFER, 0, "");
  LockGive(&component->lock);
  if (!ThreadCreate(&operation->thread, RunOperation, operation)) {
    free(operation);
    return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  }
  LockTake(&component->lock);
  ++component->counts.started;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
  *handle = operation;
  return ENGINE_COMPONENT_OK;
}

static int32_t CancelOperation(void* self, void* handle) {
  CComponent* component = (CComponent*)self;
  LockTake(&component->lock);
  ((Operation*)handle)->cancelled = 1;
  ++component->counts.cancels;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

/* Once this returns, the operation's thread has ended: its notifier is no
 * longer used. */
static int32_t ReleaseOperation(void* self, void* handle) {
  CComponent* component = (CComponent*)self;
  Operation* operation = (Operation*)handle;
  LockTake(&component->lock);
  operation->released = 1;
  ++component->counts.releases;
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
  CComponent* component = (CComponent*)self;
  (void)container;
  LockTake(&component->lock);
  *entry = FindSlot(component, name, 0);
  /* Only the entry the engine writes is made on demand. */
  if (!*entry && create && strcmp(name, ENGINE_ENTRY_LEVEL) == 0) *entry = FindSlot(component, ENGINE_ENTRY_LEVEL, 1);
  LockGive(&component->lock);
  return *entry || !create ? ENGINE_COMPONENT_OK : ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
}

static int32_t GetEntryKind(void* self, void* entry, int32_t* kind) {
  CComponent* component = (CComponent*)self;
  LockTake(&component->lock);
  *kind = ((Entry*)entry)->kind;
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

/* Text, plain text and fragment are the same bytes here. */
static int32_t GetEntryText(void* self, void* entry, EngineApiText* text) {
  CComponent* component = (CComponent*)self;
  char copy[128];
  LockTake(&component->lock);
  memcpy(copy, ((Entry*)entry)->text, sizeof copy);
  LockGive(&component->lock);
  return EngineTextAssign(text, copy, (uint32_t)strlen(copy));
}

static int32_t SetEntryNumber(void* self, void* entry, int32_t number) {
  CComponent* component = (CComponent*)self;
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
  CComponent* component = (CComponent*)self;
  (void)value;
  LockTake(&component->lock);
  ++component->counts.acknowledgements;
  LockGive(&component->lock);
  return ENGINE_COMPONENT_OK;
}

/* Once the sink is set, no event of the component reaches the one before:
 * an event on its way there is waited for. */
static int32_t SetEventSink(void* self, EngineApiSink* sink, EngineApiSink** previous) {
  CComponent* component = (CComponent*)self;
  LockTake(&component->lock);
  if (previous) *previous = component->sink;
  component->sink = sink;
  while (component->raising) ConditionWait(&component->changed, &component->lock);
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
    SetEventSink,
};

CComponent* CComponentCreate(void) {
  CComponent* component = (CComponent*)calloc(1, sizeof *component);
  if (!component) return NULL;
  LockInit(&component->lock);
  ConditionInit(&component->changed);
  SetSlot(component, ENGINE_ENTRY_OUTCOME, 0, ENGINE_OUTCOME_SUCCEEDED);
  SetSlot(component, ENGINE_ENTRY_REPORT_FRAGMENT, ENGINE_ENTRY_KIND_FRAGMENT, "<Toner level=\"80\"/>");
  SetSlot(component, ENGINE_ENTRY_DEVICE_STATE, 0, ENGINE_DEVICE_STATE_READY);
  component->engine = EngineComponentCreate(&kComponentTable, component);
  if (!component->engine) {
    /* The library refused the table: everything made so far goes. */
    ConditionFree(&component->changed);
    LockFree(&component->lock);
    free(component);
    return NULL;
  }
  return component;
}

void CComponentDestroy(CComponent* component) {
  if (!component) return;
  EngineComponentDestroy(component->engine);
  ConditionFree(&component->changed);
  LockFree(&component->lock);
  free(component);
}

EngineApiComponent* CComponentEngine(const CComponent* component) { return component->engine; }

void CComponentSetEntry(CComponent* component, const char* name, int32_t kind, const char* text) {
  LockTake(&component->lock);
  SetSlot(component, name, kind, text);
  LockGive(&component->lock);
}

int32_t CComponentEntryNumber(CComponent* component, const char* name, int* found) {
  Entry* entry;
  int32_t number = 0;
  LockTake(&component->lock);
  entry = FindSlot(component, name, 0);
  if (entry) number = entry->number;
  LockGive(&component->lock);
  *found = entry != NULL;
  return number;
}

void CComponentHoldRequests(CComponent* component, int hold) {
  LockTake(&component->lock);
  component->holdRequests = hold;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
}

CComponentCounts CComponentGetCounts(CComponent* component) {
  CComponentCounts counts;
  LockTake(&component->lock);
  counts = component->counts;
  LockGive(&component->lock);
  return counts;
}

void CComponentWaitForStart(CComponent* component, int started) {
  LockTake(&component->lock);
  while (component->counts.started <= started) ConditionWait(&component->changed, &component->lock);
  LockGive(&component->lock);
}

void CComponentUseSink(CComponent* component, EngineApiSink* sink) { SetEventSink(component, sink, NULL); }

void CComponentRaise(CComponent* component, const char* eventText) {
  EngineApiSink* sink;
  LockTake(&component->lock);
  sink = component->sink;
  if (sink) ++component->raising;
  LockGive(&component->lock);
  if (!sink) return;
  EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, component->engine, 0, eventText);
  LockTake(&component->lock);
  --component->raising;
  ConditionWakeAll(&component->changed);
  LockGive(&component->lock);
}

#ifdef C_COMPONENT_LIBRARY
/* The factory that component-check calls: the library is the component. */
#ifdef _WIN32
#define C_COMPONENT_EXPORT __declspec(dllexport)
#else
#define C_COMPONENT_EXPORT __attribute__((visibility("default")))
#endif

static void DestroyMade(EngineApiComponent* made) { CComponentDestroy((CComponent*)EngineComponentGetSelf(made)); }

C_COMPONENT_EXPORT EngineApiComponent* CreateEngineComponent(const char* argument,
                                                             void (**destroy)(EngineApiComponent* component));
C_COMPONENT_EXPORT EngineApiComponent* CreateEngineComponent(const char* argument,
                                                             void (**destroy)(EngineApiComponent* component)) {
  CComponent* component;
  (void)argument;
  if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion())) return NULL;
  component = CComponentCreate();
  if (!component) return NULL;
  *destroy = DestroyMade;
  return component->engine;
}
#endif
