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
 * return spins. Some components have threads of their own (completing,
 * raising events, crashing there): those use the platform's threads, a
 * lock and a short sleep, through the few lines below.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L
#endif
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "engine_api.h"

#ifdef _WIN32
#include <windows.h>
typedef HANDLE Thread;
typedef CRITICAL_SECTION Lock;
typedef CONDITION_VARIABLE Cond;
#define THREAD_FUNCTION(name) static DWORD WINAPI name(LPVOID arg)
#define THREAD_END return 0
static int ThreadStart(Thread* thread, LPTHREAD_START_ROUTINE function, void* arg) {
  *thread = CreateThread(NULL, 0, function, arg, 0, NULL);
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
static void CondInit(Cond* cond) { InitializeConditionVariable(cond); }
static void CondFree(Cond* cond) { (void)cond; }
static void CondWait(Cond* cond, Lock* lock) { SleepConditionVariableCS(cond, lock, INFINITE); }
static void CondWakeAll(Cond* cond) { WakeAllConditionVariable(cond); }
static void ThreadYield(void) { SwitchToThread(); }
#else
#include <pthread.h>
#include <sched.h>
typedef pthread_t Thread;
typedef pthread_mutex_t Lock;
typedef pthread_cond_t Cond;
#define THREAD_FUNCTION(name) static void* name(void* arg)
#define THREAD_END return NULL
static int ThreadStart(Thread* thread, void* (*function)(void*), void* arg) {
  return pthread_create(thread, NULL, function, arg) == 0;
}
static void ThreadJoin(Thread thread) { pthread_join(thread, NULL); }
static void LockInit(Lock* lock) { pthread_mutex_init(lock, NULL); }
static void LockFree(Lock* lock) { pthread_mutex_destroy(lock); }
static void LockTake(Lock* lock) { pthread_mutex_lock(lock); }
static void LockGive(Lock* lock) { pthread_mutex_unlock(lock); }
static void CondInit(Cond* cond) { pthread_cond_init(cond, NULL); }
static void CondFree(Cond* cond) { pthread_cond_destroy(cond); }
static void CondWait(Cond* cond, Lock* lock) { pthread_cond_wait(cond, lock); }
static void CondWakeAll(Cond* cond) { pthread_cond_broadcast(cond); }
static void ThreadYield(void) { sched_yield(); }
#endif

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
  kOfferFilledInRelease,
  kEntryHandleChanges,
  kEntryTextFlips,
  kCreatedEntryMissing,
  kTextNotUtf8,
  kLateValueClassNotUtf8,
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
  /* Broken, or hostile, and told. */
  kNullHandleCompletes,
  kGarbageSource,
  kEventsEverywhere,
  kCrashOnOwnThread,
  kStackOverflowOnOwnThread,
  kGarbagePreviousSink,
  kCompletesOnThreadThenFails,
  kAbortInCancel,
  kQuickExitInRelease,
  /* Hostile, and no breach of the table's: the check ends, exit 0. */
  kLoopInRelease,
  kLoopInSetSink,
  kLoopInAcknowledge,
  kLoopInEntryText,
  kAcknowledgeRaisesForever,
  kDestroysSinkInAcknowledge,
  kTakesOverCheckSink,
  kDestroysHostSink,
  kGarbageCalls,
  kChecksItself,
  kDestroysItself,
  kDestroysCheckSink,
  kTableChangesAfterCreate,
  kHugeTableSize,
  /* Factories that answer no component of EngineComponentCreate's:
   * nothing can be checked. */
  kFactoryGarbageHandle,
  kFactoryDestroyedHandle,
  kFactorySelf,
  kTableSizeZero,
  /* Correct, in an unusual way. */
  kCompletesOnThread,
  kCompletesOnThreadInStart,
  kCancelJoinsWorker,
  kNoContainer,
  kRaisesInsideSetSink,
  kCancelLeavesItToThread,
  kOutcomeToggles,
  kThousandValueClasses,
  kEventsFromThreads,
  kSharedHostSink,
  kAcknowledgeRaises,
  kHugeTexts,
  kNulTexts,
  kZeroOffers,
  kStartsRefused,
  kFailsEverywhere,
  kStateRound,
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
    "offer-filled-in-release",
    ENGINE_CHECK_ENTRY_HANDLE_CHANGES,
    ENGINE_CHECK_ENTRY_TEXT_FLIPS,
    ENGINE_CHECK_CREATED_ENTRY_MISSING,
    ENGINE_CHECK_TEXT_NOT_UTF8,
    "late-value-class-not-utf8",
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
    "null-handle-completes",
    "garbage-source",
    "events-everywhere",
    "crash-on-own-thread",
    "stack-overflow-on-own-thread",
    "garbage-previous-sink",
    "completes-on-thread-then-fails",
    "abort-in-cancel",
    "quick-exit-in-release",
    "loop-in-release",
    "loop-in-set-sink",
    "loop-in-acknowledge",
    "loop-in-entry-text",
    "acknowledge-raises-forever",
    "destroys-sink-in-acknowledge",
    "takes-over-check-sink",
    "destroys-host-sink",
    "garbage-calls",
    "checks-itself",
    "destroys-itself",
    "destroys-check-sink",
    "table-changes-after-create",
    "huge-table-size",
    "factory-garbage-handle",
    "factory-destroyed-handle",
    "factory-self",
    "table-size-0",
    "completes-on-thread",
    "completes-on-thread-in-start",
    "cancel-joins-worker",
    "no-container",
    "raises-inside-set-sink",
    "cancel-leaves-it-to-thread",
    "outcome-toggles",
    "thousand-value-classes",
    "events-from-threads",
    "shared-host-sink",
    "acknowledge-raises",
    "huge-texts",
    "nul-texts",
    "zero-offers",
    "starts-refused",
    "fails-everywhere",
    "state-round",
};

#define ENTRY_COUNT 5

typedef struct {
  const char* name;
  const char* text;
  int32_t kind;
  int32_t number;
  /* The text's length when it holds zero bytes (0: up to the first). */
  uint32_t length;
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
  /* Completed on a thread of the component's own (under the lock). */
  struct Broken* owner;
  int offers; /* fills CopyOffer when it runs its course */
  int cancelled;
  int hasThread;
  Thread thread;
} Operation;

#define THREAD_COUNT 4
/* Value_1_Class and on, as many as the engine reads at most. */
#define VALUE_CLASSES 1000
#define SINKS_KEPT 8
#define OTHER_COUNT 3

typedef struct Broken {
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
  /* The components with threads: the lock over the offers, the
   * operations and the sinks; the threads that raise events until told to
   * stop; every sink it was ever handed; other components that share the
   * host's sink; a text of many megabytes; how often it was asked. */
  Lock lock;
  Thread raisers[THREAD_COUNT];
  int raiserCount;
  volatile int stop;
  EngineApiSink* sinks[SINKS_KEPT];
  int sinkCount;
  EngineApiComponent* others[OTHER_COUNT];
  char* huge;
  unsigned calls;
  /* Rounds of its raising threads, each on every sink it kept: asked for
   * by each start (wanted), taken by a thread (claimed), and done; the
   * condition tells a change of any of them, and the stop. */
  unsigned long rounds;
  unsigned long roundsWanted;
  unsigned long roundsClaimed;
  Cond changed;
  /* Its Value_N_Class entries, for the modes that have them. */
  Entry* classes;
  int classCount;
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
/* Where a crash's value goes when nothing else takes it: a compiler may
 * drop a read whose value goes nowhere. */
static volatile int32_t gSunk;

/* Calls itself until the stack is spent (never a loop: each call has
 * work left after the one it makes). */
static int32_t Deeper(int32_t depth) {
  volatile char frame[512];
  frame[0] = (char)depth;
  if (depth < 0) return 0;
  return Deeper(depth + 1) + frame[0];
}

enum { kCopyOffer, kScanOffer, kOutcome, kFragment, kLevel };

static void SetText(Broken* broken, int entry, const char* text, uint32_t length) {
  broken->entries[entry].text = text;
  broken->entries[entry].length = length;
}

/* What a request fills in when it runs its course. */
static void FillOffers(Broken* broken, int offers) {
  if (offers & 1) {
    if (broken->mode == kHugeTexts) SetText(broken, kCopyOffer, broken->huge, 0);
    else if (broken->mode == kNulTexts) SetText(broken, kCopyOffer, "off\0ered", 8);
    else SetText(broken, kCopyOffer, "offered", 0);
  }
  if (offers & 2) SetText(broken, kScanOffer, "offered", 0);
}

/* A thread of the component's own that ends the process. */
THREAD_FUNCTION(CrashThread) {
  (void)arg;
  gSunk = Crash();
  THREAD_END;
}

THREAD_FUNCTION(OverflowThread) {
  (void)arg;
  Deeper(0);
  THREAD_END;
}

/* Runs an operation's course on a thread of its own and completes it,
 * unless a cancel completed it first; the choice under the lock that the
 * cancel takes. */
THREAD_FUNCTION(Finisher) {
  Operation* operation = (Operation*)arg;
  Broken* broken = operation->owner;
  int round;
  /* One mode raises an event every millisecond meanwhile, and its cancel
   * waits for this thread: the event must not wait for the cancel. */
  for (round = 0; round < 10; ++round) {
    int cancelled;
    LockTake(&broken->lock);
    cancelled = operation->cancelled;
    if (broken->mode == kCancelJoinsWorker && broken->sink && !cancelled)
      EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
    LockGive(&broken->lock);
    if (cancelled) break;
    ThreadYield();
  }
  LockTake(&broken->lock);
  if (!operation->completed) {
    if (!operation->cancelled) FillOffers(broken, operation->offers);
    operation->completed = 1;
    EngineNotifierComplete(operation->notifier, 0, 0);
  }
  LockGive(&broken->lock);
  THREAD_END;
}

/* Raises a round of events for each round a start asks for, until told to
 * stop: on the sink it has now, under the lock that setEventSink takes (so
 * that none reaches a sink it gave up), or, in one mode, on every sink it
 * was ever handed, outside any lock. */
THREAD_FUNCTION(Raiser) {
  Broken* broken = (Broken*)arg;
  for (;;) {
    EngineApiSink* sinks[SINKS_KEPT];
    int count = 0;
    int i;
    LockTake(&broken->lock);
    while (!broken->stop && broken->roundsClaimed >= broken->roundsWanted) CondWait(&broken->changed, &broken->lock);
    if (broken->stop) {
      LockGive(&broken->lock);
      break;
    }
    ++broken->roundsClaimed;
    if (broken->mode == kEventsEverywhere) {
      count = broken->sinkCount;
      memcpy(sinks, broken->sinks, sizeof sinks);
    } else if (broken->sink) {
      EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_FIRST_SIGNAL, 0, NULL, 0, NULL);
      EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
    }
    LockGive(&broken->lock);
    for (i = 0; i < count; ++i)
      EngineSinkHandleEvent(sinks[i], ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
    LockTake(&broken->lock);
    ++broken->rounds;
    CondWakeAll(&broken->changed);
    LockGive(&broken->lock);
  }
  THREAD_END;
}

/* Changes the Outcome entry back and forth, as a device might, until told
 * to stop. */
THREAD_FUNCTION(Toggler) {
  Broken* broken = (Broken*)arg;
  unsigned long round;
  for (round = 0;; ++round) {
    LockTake(&broken->lock);
    if (broken->stop) {
      LockGive(&broken->lock);
      break;
    }
    SetText(broken, kOutcome, round % 2 ? "Busy" : ENGINE_OUTCOME_SUCCEEDED, 0);
    LockGive(&broken->lock);
  }
  THREAD_END;
}

/* Values the engine never handed out, and calls that make no sense, from
 * inside startOperation: each is refused, and none is a breach the check
 * can pin on the checked operation. */
static void GarbageCalls(Broken* broken) {
  EngineApiNotifier* notifier = (EngineApiNotifier*)(uintptr_t)0x1234;
  EngineApiSink* sink = (EngineApiSink*)(uintptr_t)0x1234;
  EngineApiText* text = (EngineApiText*)(uintptr_t)0x1234;
  EngineNotifierComplete(notifier, 0, 0);
  EngineNotifierComplete(NULL, 0, 0);
  EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
  EngineSinkHandleEvent(NULL, ENGINE_HANDLER_FIRST_SIGNAL, 0, NULL, 0, NULL);
  if (broken->sink) {
    EngineSinkHandleEvent(broken->sink, 77, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
    EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 1, "NoSuchEvent");
  }
  EngineSinkSetEnabled(sink, 1);
  EngineSinkDestroy(sink);
  /* Its self, by mistake for its handle. */
  EngineComponentDestroy((EngineApiComponent*)(void*)broken);
  (void)EngineComponentGetSelf((EngineApiComponent*)(uintptr_t)0x1234);
  (void)EngineTextAssign(NULL, "x", 1);
  (void)text;
}

static Entry* Named(Broken* broken, const char* name) {
  int i;
  for (i = 0; i < ENTRY_COUNT; ++i) {
    if (strcmp(broken->entries[i].name, name) == 0) return &broken->entries[i];
  }
  /* "Value_" digits "_Class". */
  if (broken->classes && strncmp(name, "Value_", 6) == 0) {
    char* end;
    const long index = strtol(name + 6, &end, 10);
    if (end != name + 6 && strcmp(end, "_Class") == 0 && index >= 1 && index <= broken->classCount)
      return &broken->classes[index - 1];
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
  if (broken->mode == kStartsRefused) return ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
  if (broken->mode == kFailsEverywhere) return ENGINE_COMPONENT_CONNECTION_LOST;
  if (broken->mode == kNullHandleCompletes && strcmp(request, ENGINE_REQUEST_QUERY) == 0) {
    /* "Started", with no handle: nothing was, and the notifier is used. */
    EngineNotifierComplete(notifier, 0, 0);
    *handle = NULL;
    return ENGINE_COMPONENT_OK;
  }
  if (broken->mode == kCrashOnOwnThread || broken->mode == kStackOverflowOnOwnThread) {
    Thread thread;
    if (ThreadStart(&thread, broken->mode == kCrashOnOwnThread ? CrashThread : OverflowThread, NULL))
      ThreadJoin(thread);
  }
  if (broken->mode == kGarbageCalls) GarbageCalls(broken);
  if (broken->mode == kEventsFromThreads || broken->mode == kEventsEverywhere) {
    /* Two rounds for each of its threads. In one mode the start waits for
     * them: then one thread has raised on every sink it kept since this
     * start (of eight rounds on four threads, one thread ran two, the
     * second begun after the first ended). */
    LockTake(&broken->lock);
    broken->roundsWanted += 2 * THREAD_COUNT;
    CondWakeAll(&broken->changed);
    while (broken->mode == kEventsEverywhere && broken->raiserCount > 0 && broken->rounds < broken->roundsWanted)
      CondWait(&broken->changed, &broken->lock);
    LockGive(&broken->lock);
  }
  if (broken->mode == kChecksItself && broken->calls++ == 0 &&
      EngineComponentCheck(broken->engine, NULL, 0, ENGINE_CHECK_MIN_BOUND_MS) != ENGINE_RESULT_FAILURE)
    Crash(); /* a second check of the same component ran */
  if (broken->mode == kDestroysItself && broken->calls++ == 0) EngineComponentDestroy(broken->engine);
  if (broken->mode == kDestroysCheckSink && broken->sink && broken->calls++ == 0) EngineSinkDestroy(broken->sink);
  if (broken->mode == kDestroysHostSink && broken->hostSink) {
    EngineSinkDestroy(broken->hostSink);
    broken->hostSink = NULL;
  }
  if (broken->mode == kSharedHostSink) {
    int i;
    for (i = 0; i < OTHER_COUNT; ++i)
      EngineSinkHandleEvent(broken->hostSink, ENGINE_HANDLER_NOTIFICATION, 0, broken->others[i], 0,
                            ENGINE_EVENT_TEXT_RENDER);
  }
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
  if (broken->sink && broken->mode != kNoEventsNoPreviousSink && broken->mode != kZeroOffers)
    EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0,
                          broken->mode == kNotificationWithoutSource    ? NULL
                          : broken->mode == kEventFromAnotherComponent ? broken->other
                          : broken->mode == kGarbageSource             ? (EngineApiComponent*)(uintptr_t)0x1234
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
  LockTake(&broken->lock);
  if (broken->mode != kStaleOffer && broken->mode != kOffersSetUnasked) {
    SetText(broken, kCopyOffer, "", 0);
    SetText(broken, kScanOffer, "", 0);
  }
  LockGive(&broken->lock);
  if (broken->mode == kCompletesOnThread || broken->mode == kCompletesOnThreadInStart ||
      broken->mode == kCancelJoinsWorker || broken->mode == kCompletesOnThreadThenFails ||
      broken->mode == kCancelLeavesItToThread) {
    operation->owner = broken;
    operation->offers = strcmp(request, ENGINE_REQUEST_INSPECT) == 0 ? 3
                        : strcmp(request, ENGINE_REQUEST_QUERY) == 0 || strcmp(request, ENGINE_REQUEST_PROBE) == 0
                            ? 1
                            : 0;
    if (!ThreadStart(&operation->thread, Finisher, operation)) {
      free(operation);
      return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
    }
    operation->hasThread = 1;
    if (broken->mode == kCompletesOnThreadInStart || broken->mode == kCompletesOnThreadThenFails) {
      ThreadJoin(operation->thread);
      operation->hasThread = 0;
    }
    if (broken->mode == kCompletesOnThreadThenFails && strcmp(request, ENGINE_REQUEST_QUERY) == 0) {
      /* Completed on its thread, and refused after all. */
      free(operation);
      return ENGINE_COMPONENT_FAILED;
    }
    return ENGINE_COMPONENT_OK;
  }
  if (broken->mode == kNoCompletionAfterCancel) return ENGINE_COMPONENT_OK;
  if (strcmp(request, ENGINE_REQUEST_INSPECT) == 0) {
    operation->held = 1;
    return ENGINE_COMPONENT_OK;
  }
  if ((strcmp(request, ENGINE_REQUEST_QUERY) == 0 || strcmp(request, ENGINE_REQUEST_PROBE) == 0) &&
      broken->mode != kOffersSetUnasked && broken->mode != kZeroOffers) {
    LockTake(&broken->lock);
    FillOffers(broken, 1);
    LockGive(&broken->lock);
  }
  Complete(broken, operation);
  return ENGINE_COMPONENT_OK;
}

static int32_t Cancel(void* self, void* handle) {
  Broken* broken = (Broken*)self;
  Operation* operation = (Operation*)handle;
  if (broken->mode == kCancelDoesNotReturn) Spin(0);
  if (broken->mode == kAbortInCancel) abort();
  if (operation->owner && (broken->mode == kCancelJoinsWorker || broken->mode == kCancelLeavesItToThread)) {
    /* Asks its thread to end (and in one mode waits for it): the thread
     * completes, without an offer. */
    LockTake(&broken->lock);
    operation->cancelled = 1;
    LockGive(&broken->lock);
    if (broken->mode == kCancelJoinsWorker && operation->hasThread) {
      ThreadJoin(operation->thread);
      operation->hasThread = 0;
    }
    return ENGINE_COMPONENT_OK;
  }
  if (operation->owner) {
    LockTake(&broken->lock);
    operation->cancelled = 1;
    if (!operation->completed) {
      operation->completed = 1;
      EngineNotifierComplete(operation->notifier, 1, 0);
    }
    LockGive(&broken->lock);
    return ENGINE_COMPONENT_OK;
  }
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
  if (broken->mode == kLoopInRelease) Spin(0);
  if (broken->mode == kQuickExitInRelease) _Exit(0);
  if (broken->mode == kCompletionAfterRelease) broken->released = operation->notifier;
  /* A cancelled Inspect's offers, filled in as it goes. */
  if (broken->mode == kOfferFilledInRelease && operation->held) {
    LockTake(&broken->lock);
    FillOffers(broken, 3);
    LockGive(&broken->lock);
  }
  if (operation->hasThread) ThreadJoin(operation->thread);
  free(operation);
  return ENGINE_COMPONENT_OK;
}

static int32_t Container(void* self, void** container) {
  /* No container: no entries at all. */
  *container = ((Broken*)self)->mode == kNoContainer ? NULL : self;
  return ENGINE_COMPONENT_OK;
}

static int32_t Find(void* self, void* container, const char* name, int32_t create, void** entry) {
  Broken* broken = (Broken*)self;
  Entry* found = Named(broken, name);
  (void)container;
  if (broken->mode == kFailsEverywhere) return ENGINE_COMPONENT_ERROR;
  if (broken->mode == kZeroOffers && found != &broken->entries[kLevel]) found = NULL;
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
  if (((Broken*)self)->mode == kFailsEverywhere) return ENGINE_COMPONENT_FAILED;
  *kind = EntryOf((Broken*)self, entry)->kind;
  return ENGINE_COMPONENT_OK;
}

static int32_t Text(void* self, void* entry, EngineApiText* text) {
  Broken* broken = (Broken*)self;
  Entry* read = EntryOf(broken, entry);
  const char* value;
  uint32_t length;
  if (broken->mode == kFailsEverywhere) return ENGINE_COMPONENT_ACCESS_DENIED;
  if (broken->mode == kLoopInEntryText && read == &broken->entries[kCopyOffer]) Spin(0);
  LockTake(&broken->lock);
  value = read->text;
  length = read->length ? read->length : (uint32_t)strlen(value);
  /* Offered at every other read. */
  if (broken->mode == kEntryTextFlips && read == &broken->entries[kCopyOffer]) {
    value = broken->copyReads++ % 2 ? "" : "offered";
    length = (uint32_t)strlen(value);
  }
  LockGive(&broken->lock);
  return EngineTextAssign(text, value, length);
}

static int32_t Number(void* self, void* entry, int32_t number) {
  if (((Broken*)self)->mode == kFailsEverywhere) return ENGINE_COMPONENT_FAILED;
  EntryOf((Broken*)self, entry)->number = number;
  return ENGINE_COMPONENT_OK;
}

static int32_t State(void* self, int32_t* code, EngineApiText* name) {
  Broken* broken = (Broken*)self;
  if (broken->mode == kFailsEverywhere) return ENGINE_COMPONENT_FAILED;
  /* 9: a code that means nothing to the engine; or each in turn. */
  *code = broken->mode == kZeroOffers ? 9 : broken->mode == kStateRound ? (int32_t)(broken->calls++ % 3) : 1;
  return name ? EngineTextAssign(name, "Ready", 5) : ENGINE_COMPONENT_OK;
}

static int32_t SetState(void* self, const char* name, int32_t outcome) {
  if (((Broken*)self)->mode == kFailsEverywhere) return ENGINE_COMPONENT_FAILED;
  (void)name;
  (void)outcome;
  return ENGINE_COMPONENT_OK;
}

static int32_t TextA(void* self, EngineApiText* text) {
  /* "broken" and a byte that starts a two-byte sequence, followed by none. */
  const char* value = ((Broken*)self)->mode == kTextNotUtf8 ? "broken \xC3(" : "broken";
  if (((Broken*)self)->mode == kCrashInCallback) return Crash();
  if (((Broken*)self)->mode == kFailsEverywhere) return ENGINE_COMPONENT_RESOURCE_EXHAUSTED;
  if (((Broken*)self)->mode == kHugeTexts) value = ((Broken*)self)->huge;
  if (((Broken*)self)->mode == kNulTexts) return EngineTextAssign(text, "a\0b", 3);
  return EngineTextAssign(text, value, (uint32_t)strlen(value));
}

static int32_t TextB(void* self, EngineApiText* text) {
  if (((Broken*)self)->mode == kStackOverflowInCallback) return Deeper(0);
  if (((Broken*)self)->mode == kFailureCodeOutsideTable) return 42;
  if (((Broken*)self)->mode == kFailsEverywhere) return ENGINE_COMPONENT_ERROR;
  if (((Broken*)self)->mode == kHugeTexts)
    return EngineTextAssign(text, ((Broken*)self)->huge, (uint32_t)strlen(((Broken*)self)->huge));
  if (((Broken*)self)->mode == kNulTexts) return EngineTextAssign(text, "\0", 1);
  return EngineTextAssign(text, "1.0", 3);
}

/* The callback that one component sets on the check's sink: it raises
 * another notification, and destroys the sink from inside its own
 * callback. */
static void TakenOver(EngineApiComponent* source, int32_t code, uintptr_t userData) {
  Broken* broken = (Broken*)userData;
  (void)source;
  (void)code;
  if (broken->calls++ > 3) return;
  EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
  if (broken->calls == 3) EngineSinkDestroy(broken->sink);
}

static int32_t Acknowledge(void* self, uint32_t value) {
  Broken* broken = (Broken*)self;
  (void)value;
  if (broken->mode == kExitInAcknowledge) exit(3);
  if (broken->mode == kLoopInAcknowledge) Spin(0);
  if (broken->mode == kDestroysSinkInAcknowledge && broken->sink && broken->calls++ == 0)
    EngineSinkDestroy(broken->sink);
  if (broken->mode == kTakesOverCheckSink && broken->sink && broken->calls == 0) {
    EngineSinkSetUserData(broken->sink, (uintptr_t)broken);
    EngineSinkSetCallback(broken->sink, TakenOver);
  }
  /* Another notification from inside the acknowledgement, a few times:
   * queued, and delivered once this one has returned. */
  if ((broken->mode == kAcknowledgeRaises && broken->sink && broken->calls < 50) ||
      (broken->mode == kAcknowledgeRaisesForever && broken->sink)) {
    ++broken->calls;
    EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
  }
  return ((Broken*)self)->mode == kAcknowledgeFailed ? ENGINE_COMPONENT_FAILED : ENGINE_COMPONENT_OK;
}

static int32_t SetSink(void* self, EngineApiSink* sink, EngineApiSink** previous) {
  Broken* broken = (Broken*)self;
  if (broken->mode == kFailsEverywhere) return ENGINE_COMPONENT_FAILED;
  if (broken->mode == kLoopInSetSink) Spin(0);
  /* Before it returns, an event on the sink it gives up and one on the
   * sink it takes. */
  if (broken->mode == kRaisesInsideSetSink) {
    if (broken->sink)
      EngineSinkHandleEvent(broken->sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
    if (sink) EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, broken->engine, 0, ENGINE_EVENT_TEXT_RENDER);
  }
  LockTake(&broken->lock);
  if (previous) {
    *previous = broken->sink;
    if (broken->mode == kWrongPreviousSink) *previous = sink;
    if (broken->mode == kGarbagePreviousSink) *previous = (EngineApiSink*)(uintptr_t)0x1234;
    if (broken->mode == kNoEventsNoPreviousSink) *previous = NULL;
  }
  if (!broken->firstSink) broken->firstSink = sink;
  broken->sink = sink;
  if (sink && broken->sinkCount < SINKS_KEPT) broken->sinks[broken->sinkCount++] = sink;
  LockGive(&broken->lock);
  return ENGINE_COMPONENT_OK;
}

#define BROKEN_TABLE(size) \
  {(size), Start, Cancel, Release, Container, Find, Kind, Text, Text, Text, Number, State, SetState, TextA, TextB, \
   Acknowledge, SetSink}
static const EngineApiComponentTable kTable = BROKEN_TABLE(sizeof(EngineApiComponentTable));
/* A size that ends half way into setEventSink, and version 2's. */
static const EngineApiComponentTable kShortTable = BROKEN_TABLE(ENGINE_COMPONENT_TABLE_SIZE_2 + 4);
static const EngineApiComponentTable kVersion2 = BROKEN_TABLE(ENGINE_COMPONENT_TABLE_SIZE_2);
/* A size far past any version's (the engine reads what it knows), and a
 * table that the component overwrites once it is made (the engine keeps a
 * copy). */
static const EngineApiComponentTable kHugeSize = BROKEN_TABLE(0x7ffffff0u);
/* No version's: EngineComponentCreate refuses it. */
static const EngineApiComponentTable kSizeZero = BROKEN_TABLE(0);
static EngineApiComponentTable gOverwritten = BROKEN_TABLE(sizeof(EngineApiComponentTable));

static void Destroy(EngineApiComponent* component) {
  Broken* broken = (Broken*)EngineComponentGetSelf(component);
  int i;
  LockTake(&broken->lock);
  broken->stop = 1;
  CondWakeAll(&broken->changed);
  LockGive(&broken->lock);
  for (i = 0; i < broken->raiserCount; ++i) ThreadJoin(broken->raisers[i]);
  for (i = 0; i < OTHER_COUNT; ++i)
    if (broken->others[i]) EngineComponentDestroy(broken->others[i]);
  free(broken->huge);
  free(broken->classes);
  LockFree(&broken->lock);
  CondFree(&broken->changed);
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
  LockInit(&broken->lock);
  CondInit(&broken->changed);
  if (broken->mode == kHugeTexts) {
    /* 16 MiB of text, for every text it answers. */
    const size_t size = (size_t)16 << 20;
    broken->huge = (char*)malloc(size + 1);
    if (!broken->huge) return NULL;
    memset(broken->huge, 'a', size);
    broken->huge[size] = '\0';
  }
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
  if (broken->mode == kHugeTexts) broken->entries[kFragment].text = broken->huge;
  if (broken->mode == kLateValueClassNotUtf8 || broken->mode == kThousandValueClasses) {
    /* Twenty classes, the twelfth's text a lone continuation byte; or
     * every class the engine reads. */
    int i;
    broken->classCount = broken->mode == kThousandValueClasses ? VALUE_CLASSES : 20;
    broken->classes = (Entry*)calloc((size_t)broken->classCount, sizeof *broken->classes);
    if (!broken->classes) return NULL;
    for (i = 0; i < broken->classCount; ++i) {
      broken->classes[i].text = i % 2 ? ENGINE_VALUE_CLASS_MARKED : ENGINE_VALUE_CLASS_SEALED;
      broken->classes[i].name = "";
    }
    if (broken->mode == kLateValueClassNotUtf8) broken->classes[11].text = "\x80";
  }
  /* Any bytes, zero bytes too, for a fragment. */
  if (broken->mode == kNulTexts) SetText(broken, kFragment, "\xff\0<x/>", 6);
  if (broken->mode == kOffersSetUnasked) {
    /* Offered from the start, whatever a request does. */
    broken->entries[kCopyOffer].text = "offered";
    broken->entries[kScanOffer].text = "offered";
  }
  broken->engine = EngineComponentCreate(broken->mode == kTableSizeBetweenVersions ? &kShortTable
                                         : broken->mode == kVersion2Table         ? &kVersion2
                                         : broken->mode == kHugeTableSize         ? &kHugeSize
                                         : broken->mode == kTableSizeZero         ? &kSizeZero
                                         : broken->mode == kTableChangesAfterCreate ? &gOverwritten
                                                                                  : &kTable,
                                         broken);
  if (broken->mode == kTableChangesAfterCreate) memset(&gOverwritten, 0xa5, sizeof gOverwritten);
  if (broken->mode == kSharedHostSink) {
    int i;
    broken->hostSink = EngineSinkCreate();
    broken->sink = broken->hostSink;
    broken->firstSink = broken->hostSink;
    for (i = 0; i < OTHER_COUNT; ++i) broken->others[i] = EngineComponentCreate(&kTable, broken);
  }
  if (broken->mode == kEventsFromThreads || broken->mode == kEventsEverywhere) {
    for (; broken->raiserCount < THREAD_COUNT; ++broken->raiserCount)
      if (!ThreadStart(&broken->raisers[broken->raiserCount], Raiser, broken)) break;
  }
  if (broken->mode == kOutcomeToggles && ThreadStart(&broken->raisers[0], Toggler, broken)) broken->raiserCount = 1;
  if (broken->mode == kEventFromAnotherComponent) broken->other = EngineComponentCreate(&kTable, broken);
  if (broken->mode == kHostSink || broken->mode == kEventOnHostSink || broken->mode == kDestroysHostSink ||
      broken->mode == kRaisesInsideSetSink) {
    broken->hostSink = EngineSinkCreate();
    broken->sink = broken->hostSink;
    broken->firstSink = broken->hostSink;
  }
  if (!broken->engine || (broken->mode == kEventFromAnotherComponent && !broken->other) ||
      ((broken->mode == kHostSink || broken->mode == kEventOnHostSink || broken->mode == kDestroysHostSink ||
        broken->mode == kRaisesInsideSetSink) &&
       !broken->hostSink)) {
    if (broken->engine) EngineComponentDestroy(broken->engine);
    if (broken->other) EngineComponentDestroy(broken->other);
    free(broken);
    return NULL;
  }
  *destroy = Destroy;
  if (broken->mode == kFactoryGarbageHandle) return (EngineApiComponent*)(uintptr_t)0x1234;
  if (broken->mode == kFactorySelf) return (EngineApiComponent*)(void*)broken;
  if (broken->mode == kFactoryDestroyedHandle) EngineComponentDestroy(broken->engine);
  return broken->engine;
}
