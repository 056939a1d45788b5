// The component check behind EngineComponentCheck: it drives a C component
// through the contract as the engine uses it, on contexts of its own, and
// tells the author of the component where it breaks the contract.
//
// What it drives, in order: the entries the engine reads (each looked up
// twice, each text read), the feature probe on every path (the Primary mode
// with and without selection bit 0x0001 and the variant flag, the Secondary
// and the Dual mode), the same requests cancelled at several moments (a
// budget of 0, an abort while the operation starts, an abort from another
// thread while it waits, the context destroyed while it waits), the report,
// an applied parameter document and the settings' component texts. The
// events that the component raises meanwhile go to a sink of the check's
// own. What the component does is watched as it happens (ComponentWatch);
// the verdicts come from that record afterwards, and none depends on which
// thread got somewhere first: a breach is reported only from an order of
// events that the component itself made (a completion after its release, a
// second one, an offer that showed before a request started and still
// showed once the request had been cancelled before it completed).
//
// The bound covers the waits for the component: a budget for each request
// that may run its course, the rest for the cancelled ones, whose
// completion is waited for until the bound is spent. A thread of the
// check's own aborts from outside, destroys a context while it waits and
// ends what still waits when the bound is spent.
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
};

// The least bound the check accepts: below it, a component that completes
// a cancelled operation soon enough could be taken for one that does not.
inline constexpr uint32_t kCheckMinBoundMs = 100;

// Checks the component within the bound (milliseconds); the findings, in
// the order the check met them, each once per operation. 0, or
// ENGINE_RESULT_FAILURE (another check drives the component, or the bound
// is below the least) or ENGINE_RESULT_OUT_OF_MEMORY, with no finding.
// The check's time is the platform's steady clock; a test hands it a clock
// of its own instead (which moves only while the check's thread sleeps on
// it). The check's sink gets its handle from `sinks`: the library's table,
// or, without one, LinkedSinkHandles.
int32_t CheckComponent(TableComponent& component, uint32_t boundMs, std::vector<CheckFinding>& findings,
                       WaitClock* clock = nullptr, SinkHandles* sinks = nullptr);

}  // namespace engine
