// The component check behind EngineComponentCheck: it drives a C component
// through the contract as the engine uses it, on contexts of its own, and
// tells the author of the component where it breaks the contract. It lives
// with the C boundary, since what it checks is the C contract: the table
// and its size, the sink handles the component is handed and hands back,
// the notifiers, the codes it answers.
//
// What it drives, in order: the component's sink (setEventSink), the
// entries the engine reads (each looked up twice, each text read twice),
// the feature probe on every path (the Primary mode with and without
// selection bit 0x0001 and the variant flag, the Secondary and the Dual
// mode), each path that reads an offer again right after it, aborted from
// another thread while it waits; a second sink of its own; the entries
// again; the same request cancelled at other moments (a budget of 0, an
// abort while the operation starts, the context destroyed while it waits);
// the report, an applied parameter document and the settings' component
// texts. The events that the component raises meanwhile go to the sinks of
// the check's own. What the component does is watched as it happens
// (ComponentWatch); the verdicts come from that record afterwards, and none
// depends on which thread got somewhere first: a breach is reported only
// from an order of events that the component itself made (a completion
// after its release, a second one, an offer that showed before a request
// started, while it waited and once it had been cancelled before it
// completed).
//
// The check runs on a thread of its own, the calling thread waits for it.
// The bound covers the waits for the component: a budget for each request
// that may run its course, the rest for the cancelled ones, whose
// completion is waited for until the bound is spent. A thread of the
// check's own (the driver) aborts from outside, destroys a context while it
// waits and ends what still waits when the bound is spent. When a function
// of the component has not returned once the bound and the margin are
// spent, the calling thread returns without the check's thread, which stays
// inside the component and ends the check whenever that call returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class SinkHandles;
class TableComponent;
class WaitClock;

struct CheckFinding {
  std::string code;
  std::string text;
  std::string operation;
  std::string contract;
  // Not a breach: what the check could not do, and why.
  bool note = false;
};

// Told as the check goes: the step it begins, the function of the
// component that is called now on the calling thread, and its return.
struct CheckProgress {
  enum : int32_t { kStep = 0, kCall = 1, kReturn = 2 };
  void (*tell)(int32_t what, const char* text, uintptr_t userData) = nullptr;
  uintptr_t userData = 0;
};

// The least bound the check accepts: below it, a component that completes
// a cancelled operation soon enough could be taken for one that does not.
inline constexpr uint32_t kCheckMinBoundMs = 100;
// How long past its bound the check waits for a function of the component
// that has not returned.
inline constexpr uint32_t kCheckMarginMs = 100;

// Checks the component within the bound (milliseconds); the findings, in
// the order the check met them, each once per operation. 0, or
// ENGINE_RESULT_FAILURE (another check drives the component, or the bound
// is below the least) or ENGINE_RESULT_OUT_OF_MEMORY, with no finding.
// The check's time is the platform's steady clock; a test hands it a clock
// of its own instead (which moves only while a thread sleeps on it: the
// check's, or the component's). The check's sinks get their handles from
// `sinks`: the library's table, or, without one, LinkedSinkHandles.
int32_t CheckComponent(TableComponent& component, uint32_t boundMs, std::vector<CheckFinding>& findings,
                       WaitClock* clock = nullptr, SinkHandles* sinks = nullptr, CheckProgress progress = {});

}  // namespace engine
