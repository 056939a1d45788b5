/*
 * A host of the engine library in plain C (C99), with a small component of
 * its own behind the C component table (c_component.c). It runs a feature
 * probe, a report, a parameter document round trip, one event, a probe that
 * another thread aborts and the engine's check of its component, and checks
 * every answer: the exit status is 0 when all of them are what the engine
 * promises, 1 otherwise. It needs engine_api.h and the library, nothing else
 * of the engine.
 */
#include "c_threads.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_component.h"
#include "engine_api.h"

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
  CComponent* component;
  EngineApiContext* context;
  int startedBefore;
} Aborter;

static void AbortOnceStarted(void* argument) {
  Aborter* aborter = (Aborter*)argument;
  CComponentWaitForStart(aborter->component, aborter->startedBefore);
  EngineContextAbort(aborter->context);
}

/* Each finding of the engine's check of the component. */
static void PrintFinding(const EngineApiCheckFinding* finding, uintptr_t userData) {
  (void)userData;
  printf("%s %s: %s (%s)\n", finding->note ? "note" : "finding", finding->code, finding->text, finding->operation);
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
  CComponent* component;
  EngineApiComponent* engine;
  EngineApiSettings* settings;
  EngineApiContext* context;
  EngineApiSink* sink;
  EventSeen seen = {NULL, 99, 0};
  Aborter aborter;
  Thread abortThread;
  CComponentCounts counts;
  char* block = NULL;
  char edited[2048];
  int found = 0;

  /* Before anything else: a library of this header's version or a later
   * one serves this host; an older one may lack what the header declares. */
  if (!ENGINE_API_VERSION_COMPATIBLE(EngineApiGetVersion())) {
    printf("c-host: the library speaks interface %u; this host needs %u or later\n",
           (unsigned)EngineApiGetVersion(), (unsigned)ENGINE_API_VERSION);
    return 1;
  }

  component = CComponentCreate();
  Check(component != NULL, "the library takes the component's table");
  if (!component) return 1;
  engine = CComponentEngine(component);

  settings = EngineSettingsCreate();
  EngineSettingsSetThirdText(settings, "Office Laser");
  EngineSettingsSetFeature(settings, 1, 1);
  EngineSettingsSetFeature(settings, 2, 1);
  context = EngineContextCreate(1, settings, NULL, ENGINE_MODE_PRIMARY);
  EngineContextSetComponent(context, engine);
  /* The item starts from the context's defaults; the probe then runs with
   * selection bits 0: one Query. */
  EngineContextAddItem(context, 1, 1);
  EngineContextSetSelectionBits(context, 0);

  sink = EngineSinkCreate();
  EngineSinkSetCallback(sink, OnEvent);
  EngineSinkSetUserData(sink, (uintptr_t)&seen);
  EngineSinkSetEnabled(sink, 1);
  /* The component raises its events on the sink from now on. */
  CComponentUseSink(component, sink);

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
    Check(CComponentEntryNumber(component, ENGINE_ENTRY_LEVEL, &found) == 0x7f && found,
          "the component learnt the level");
    Check(EngineContextApplyParameterDocument(context, 1, "<Parameters><Mode>Primary</Mode>") ==
              ENGINE_RESULT_REJECTED,
          "a document that is not well-formed is refused");
  } else {
    Check(0, "the parameter document is written");
  }

  /* An event of the component, forwarded to the callback and acknowledged. */
  CComponentRaise(component, ENGINE_EVENT_TEXT_RENDER);
  Check(seen.calls == 1 && seen.code == ENGINE_EVENT_NOTIFICATION && seen.source == engine,
        "the notification reaches the callback with its component");
  Check(EngineComponentGetSelf(seen.source) == component, "which leads back to the host's own object");
  Check(CComponentGetCounts(component).acknowledgements == 1, "and is acknowledged to the component");

  /* A probe whose request the component holds, aborted from another thread:
   * it finds nothing, and its request ends tell that from "not offered". */
  CComponentHoldRequests(component, 1);
  aborter.component = component;
  aborter.context = context;
  aborter.startedBefore = CComponentGetCounts(component).started;
  if (ThreadCreate(&abortThread, AbortOnceStarted, &aborter)) {
    Check(EngineContextProbeFeatures(context, 1) == 0, "the aborted probe finds nothing");
    ThreadJoin(abortThread);
    Check(EngineContextGetRequestEnds(context) == ENGINE_REQUEST_ABORTED, "and says its request was aborted");
    Check(CComponentGetCounts(component).cancels == 1, "the abort cancelled the held operation once");
  } else {
    Check(0, "the aborting thread starts");
  }
  CComponentHoldRequests(component, 0);

  /* The engine's check of the component: it keeps the contract. The check
   * gives the component a sink of its own meanwhile and this one back. */
  Check(EngineComponentCheck(engine, PrintFinding, 0, 2000) == 0, "the engine's check finds nothing to mend");
  seen.calls = 0;
  CComponentRaise(component, ENGINE_EVENT_TEXT_RENDER);
  Check(seen.calls == 1, "and the component's events reach this sink again");

  CComponentUseSink(component, NULL);
  EngineSinkDestroy(sink);
  EngineContextDestroy(context);
  EngineSettingsDestroy(settings);
  counts = CComponentGetCounts(component);
  Check(counts.started == counts.releases, "every operation was given back");
  CComponentDestroy(component);

  printf("%s\n", failures ? "c-host: FAILED" : "c-host: every answer as expected");
  return failures ? 1 : 0;
}
