/*
 * The C example's component: a handful of named entries and a state behind
 * the engine's C component table. Each operation runs on a thread of its
 * own and completes at once - or, while the component holds its requests,
 * only when it is cancelled. Its events go to the sink the engine's table
 * function setEventSink gave it.
 *
 * Built into the C host (c_host.c) and, on its own, into a library whose
 * factory component-check calls (CreateEngineComponent).
 */
#ifndef C_COMPONENT_H
#define C_COMPONENT_H

#include "engine_api.h"

typedef struct CComponent CComponent;

/* What the component has been asked so far. */
typedef struct {
  int started;
  int cancels;
  int releases;
  int acknowledgements;
} CComponentCounts;

/* Null when there is no memory or the library refuses the table. */
CComponent* CComponentCreate(void);
/* After every context that used it; the engine's side goes too. */
void CComponentDestroy(CComponent* component);
/* The engine's side: the handle for EngineContextSetComponent. */
EngineApiComponent* CComponentEngine(const CComponent* component);

void CComponentSetEntry(CComponent* component, const char* name, int32_t kind, const char* text);
/* The number the engine stored in the entry; 0 with *found 0 when none. */
int32_t CComponentEntryNumber(CComponent* component, const char* name, int* found);
/* Non-zero: an operation completes only when it is cancelled. */
void CComponentHoldRequests(CComponent* component, int hold);
CComponentCounts CComponentGetCounts(CComponent* component);
/* Returns once more than `started` operations have been started. */
void CComponentWaitForStart(CComponent* component, int started);
/* The sink its events go to, as the engine's setEventSink does it. */
void CComponentUseSink(CComponent* component, EngineApiSink* sink);
/* Raises a notification with that event text on its sink. */
void CComponentRaise(CComponent* component, const char* eventText);

#endif /* C_COMPONENT_H */
