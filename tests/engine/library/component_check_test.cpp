// EngineComponentCheck through the library as a host loads it: each hostile
// mode of SimulatedComponent (offered through the C table as a host's
// component is) gives its finding and nothing else, the modes that the
// contract allows give none, and the same component gives the same
// findings on every run. What the check leaves behind: no operation, no
// thread, the component's sink as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/simulated_component.h"
#include "library/the_api.h"

#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

namespace {

using engine::SimulatedComponent;
using engine_library::Api;
using Timing = SimulatedComponent::Timing;

using engine_library::TheApi;

// The threads of this process.
size_t ThreadCount() {
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry;
  entry.dwSize = sizeof entry;
  size_t count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
#endif
}

struct Finding {
  std::string code;
  std::string text;
  std::string operation;
  std::string contract;
  int32_t note = 0;
  bool operator==(const Finding&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Finding& finding) {
    return out << "\n  " << finding.code << " | " << finding.operation << " | " << finding.text;
  }
};

struct CheckRun {
  int32_t answer = 0;
  std::vector<Finding> findings;
  std::set<std::string> Codes() const {
    std::set<std::string> codes;
    for (const Finding& finding : findings) codes.insert(finding.code);
    return codes;
  }
};

void Collect(const EngineApiCheckFinding* finding, uintptr_t userData) {
  reinterpret_cast<CheckRun*>(userData)->findings.push_back(
      Finding{finding->code, finding->text, finding->operation, finding->contract, finding->note});
}

// A SimulatedComponent set up as a well-behaved component whose offers are
// the answer of its requests, offered through the table with its events
// going to the sink the table is handed.
struct Subject {
  Subject() : table(component, host::EntryPointsOf(TheApi())) {
    table.SetEventAttach([this](engine::EventHandler* handler) { component.SetEventHandler(handler); });
    component.SetDefaultTiming(Timing::AtStart());
    component.SetState(1, "Warm");
    component.SetOutcome(true);
    component.SetCompletionEntry(ENGINE_REQUEST_QUERY, ENGINE_ENTRY_COPY_OFFER, "offered");
    component.SetCompletionEntry(ENGINE_REQUEST_PROBE, ENGINE_ENTRY_COPY_OFFER, "offered");
    component.SetCompletionEntry(ENGINE_REQUEST_INSPECT, ENGINE_ENTRY_COPY_OFFER, "offered");
    component.SetCompletionEntry(ENGINE_REQUEST_INSPECT, ENGINE_ENTRY_SCAN_OFFER, "offered");
    component.SetEntry(ENGINE_ENTRY_DEVICE_STATE, 0, ENGINE_DEVICE_STATE_READY);
    component.SetEntry("Value_1_Class", 0, ENGINE_VALUE_CLASS_MARKED);
    component.SetEntry("Value_2_Class", 0, ENGINE_VALUE_CLASS_SEALED);
    component.SetFragmentEntry(ENGINE_ENTRY_REPORT_FRAGMENT, "<Toner level=\"80\"/>");
    component.SetTexts("simulated", "1.0");
  }

  // A check that does not return is a hang of this program, not a wait
  // without end.
  CheckRun Check(uint32_t boundMs) {
    CheckRun run;
    engine::testing_support::WithinLimit("EngineComponentCheck", [&] {
      run.answer = TheApi().EngineComponentCheck(table.Get(), &Collect, reinterpret_cast<uintptr_t>(&run), boundMs);
    });
    return run;
  }

  SimulatedComponent component;
  host::ComponentTable table;
};

struct Row {
  const char* name;
  std::function<void(Subject&)> setUp;
  std::set<std::string> codes;
  uint32_t boundMs = 2000;
  // A text that the first finding's operation holds, when it matters.
  const char* firstOperation = "";
  // Checked again, the component gives the same findings: not one that
  // keeps what the first check left (an offer that the second check never
  // sees clear is none of a request's answer to it).
  bool sameWhenCheckedAgain = true;
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

// An Inspect that completes only when it is cancelled, the rest at once:
// the check finds an Inspect pending, so that it can see what a request
// cancelled before it completed leaves behind.
void HoldInspect(Subject& subject) { subject.component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::Never()); }

void RaiseEventsInsideStart(Subject& subject) {
  subject.component.SetStartHook([&component = subject.component] {
    component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false);
    component.RaiseNotification(ENGINE_EVENT_TEXT_STATE_CHANGED, false);
    component.RaiseFirstSignal();
  });
}

const Row kRows[] = {
    // What the contract allows: no finding.
    {"completes inside startOperation", [](Subject&) {}, {}},
    {"completes on a thread of its own",
     [](Subject& s) { s.component.SetDefaultTiming(Timing::OnItsOwnThread()); },
     {}},
    {"an Inspect completes inside cancelOperation, on the cancelling thread",
     [](Subject& s) { s.component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::Never().CompletingInCancel()); },
     {}},
    {"an Inspect completes only when cancelled, its offers cleared when it starts", HoldInspect, {}},
    // Its offer shows after a cancel, but it completed, as having run its
    // course, before its cancelOperation returned (OpenGates returns once
    // it has): what it filled in is its own.
    {"an Inspect runs its course on its own thread while a cancel comes in",
     [](Subject& s) {
       s.component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::StubbornGated());
       s.component.SetCancelHook([&component = s.component] { component.OpenGates(ENGINE_REQUEST_INSPECT); });
     },
     {}},
    {"raises events from inside startOperation and cancelOperation",
     [](Subject& s) {
       RaiseEventsInsideStart(s);
       s.component.SetCancelHook([&component = s.component] {
         component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false);
       });
       s.component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::Never());
     },
     {}},
    // Each breaks one promise.
    {"completes twice", [](Subject& s) { s.component.SetCompletesTwice(true); }, {ENGINE_CHECK_SECOND_COMPLETION}},
    {"completes once more after the release",
     [](Subject& s) { s.table.SetCompletesAfterRelease(true); },
     {ENGINE_CHECK_COMPLETION_AFTER_RELEASE}},
    {"never completes, not even when cancelled",
     [](Subject& s) { s.component.SetDefaultTiming(Timing::Unresponsive()); },
     {ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL},
     1000},
    // A cancel that answers a failure on the requesting thread ends the
    // request there, which waits for nothing; one that an abort sends
    // from another thread leaves the request waiting, for nothing here.
    {"refuses to cancel an Inspect, which never completes",
     [](Subject& s) {
       HoldInspect(s);
       s.component.SetCancelHook(
           [] { engine::ThrowEngineError(engine::EngineErrorKind::kUnsupportedRequest, "will not cancel"); });
     },
     {ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL},
     1000,
     "aborted from another thread while it waits"},
    // Its cancelled Inspect completes inside cancelOperation, so that the
    // cancel has reached it before it completed in every run: one that
    // completes on its own thread may do so before its cancelOperation
    // has returned, and then what it left cannot be told from what it
    // filled in.
    {"keeps the offers of earlier requests",
     [](Subject& s) {
       s.component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::Never().CompletingInCancel());
       s.component.SetKeepsEarlierOffers(true);
     },
     {ENGINE_CHECK_STALE_OFFER},
     2000,
     "",
     false},
    {"answers every lookup with an entry object of its own",
     [](Subject& s) { s.component.SetFreshEntryObjects(true); },
     {ENGINE_CHECK_ENTRY_HANDLE_CHANGES}},
    {"answers a text that is not UTF-8",
     [](Subject& s) { s.component.SetTexts("simulated \xC3\x28", "1.0"); },
     {ENGINE_CHECK_TEXT_NOT_UTF8}},
    {"raises a notification without itself as the source",
     [](Subject& s) {
       s.component.SetStartHook([&component = s.component] {
         component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false, false);
       });
     },
     {ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE}},
    {"throws what is no engine error, a code outside the table",
     [](Subject& s) { s.component.SetStartHook([] { throw std::runtime_error("not an engine error"); }); },
     {ENGINE_CHECK_FAILURE_CODE_OUTSIDE_TABLE}},
    {"refuses an acknowledgement",
     [](Subject& s) {
       RaiseEventsInsideStart(s);
       s.component.SetAcknowledgeFailure(engine::EngineErrorKind::kComponentFailure);
     },
     {ENGINE_CHECK_ACKNOWLEDGE_FAILED}},
};

// One test a row, each a ctest test of its own (tests/engine/CMakeLists.txt),
// so that the rows, each spending up to its bound, run side by side.
class ComponentCheckRow : public ::testing::TestWithParam<Row> {};

TEST_P(ComponentCheckRow, GivesItsFindingAndNothingElse) {
  const Row& row = GetParam();
  // Before the count, the threads that a runtime starts once, for the rest
  // of the process: GoogleTest on Windows at a thread's first trace,
  // ThreadSanitizer at the process's first thread of its own.
  SCOPED_TRACE(row.name);
  std::thread([] {}).join();
  const size_t threadsBefore = ThreadCount();
  {
    Subject subject;
    row.setUp(subject);
    const CheckRun first = subject.Check(row.boundMs);
    EXPECT_EQ(first.answer, static_cast<int32_t>(first.findings.size()));
    EXPECT_EQ(first.Codes(), row.codes);
    if (*row.firstOperation && !first.findings.empty()) {
      EXPECT_NE(first.findings.front().operation.find(row.firstOperation), std::string::npos)
          << first.findings.front().operation;
    }
    for (const Finding& finding : first.findings) {
      SCOPED_TRACE(finding.code + ": " + finding.operation);
      EXPECT_FALSE(finding.text.empty());
      EXPECT_FALSE(finding.operation.empty());
      EXPECT_FALSE(finding.contract.empty());
    }
    // Nothing of the check is left: every operation it started is
    // released, and the component's events go where they went before.
    EXPECT_TRUE(subject.component.WaitSettled(engine::testing_support::kWaitLimit));
    EXPECT_EQ(subject.component.GetOutstandingCount(), 0u);
    EXPECT_EQ(subject.component.GetStartCount(), subject.component.GetReleaseCount());
    EXPECT_EQ(subject.table.GetEventSink(), nullptr);
    // The same component, checked again: the same findings, word for
    // word.
    const CheckRun second = subject.Check(row.boundMs);
    if (row.sameWhenCheckedAgain) {
      EXPECT_EQ(second.findings, first.findings);
    }
  }
  EXPECT_TRUE(engine::testing_support::WaitUntil([&] { return ThreadCount() <= threadsBefore; }))
      << "threads before: " << threadsBefore << ", after: " << ThreadCount();
}

INSTANTIATE_TEST_SUITE_P(HostileModes, ComponentCheckRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// What follows a version 2 table in the host's memory: a function where a
// later version has setEventSink, which the engine must never take for one.
int gPastTheTableCalls = 0;
int32_t PastTheTable(void*, EngineApiSink*, EngineApiSink** previous) {
  ++gPastTheTableCalls;
  if (previous) *previous = nullptr;
  return ENGINE_COMPONENT_OK;
}

TEST(ComponentCheck, AVersion2TableIsTakenAndNothingPastItsSizeIsRead) {
  static_assert(ENGINE_COMPONENT_TABLE_SIZE_2 + sizeof(void*) == sizeof(EngineApiComponentTable));
  struct Version2Table {
    unsigned char members[ENGINE_COMPONENT_TABLE_SIZE_2];
    int32_t (*after)(void*, EngineApiSink*, EngineApiSink**);
  };
  const auto version2 = [](const EngineApiComponentTable& table) {
    auto* old = new Version2Table();
    std::memcpy(old->members, &table, ENGINE_COMPONENT_TABLE_SIZE_2);
    const uint32_t size = ENGINE_COMPONENT_TABLE_SIZE_2;
    std::memcpy(old->members, &size, sizeof size);
    old->after = &PastTheTable;
    return std::unique_ptr<Version2Table>(old);
  };
  // The same component that raises a notification without itself as the
  // source: through a version 3 table the check hands it its sink and sees
  // that; through a version 2 one it has no way to, and the component
  // works all the same.
  for (const bool older : {false, true}) {
    SCOPED_TRACE(older ? "version 2 table" : "version 3 table");
    Subject subject;
    subject.component.SetStartHook([&component = subject.component] {
      component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false, false);
    });
    const std::unique_ptr<Version2Table> table = version2(host::ComponentTable::Functions());
    EngineApiComponentTable full = host::ComponentTable::Functions();
    EngineApiComponent* component = TheApi().EngineComponentCreate(
        older ? reinterpret_cast<const EngineApiComponentTable*>(table.get()) : &full, &subject.table);
    ASSERT_NE(component, nullptr);
    CheckRun run;
    run.answer = TheApi().EngineComponentCheck(component, &Collect, reinterpret_cast<uintptr_t>(&run), 2000);
    TheApi().EngineComponentDestroy(component);
    EXPECT_EQ(gPastTheTableCalls, 0);
    EXPECT_EQ(run.Codes(), older ? std::set<std::string>{}
                                 : std::set<std::string>{ENGINE_CHECK_NOTIFICATION_WITHOUT_SOURCE});
    EXPECT_EQ(subject.component.GetStartCount(), subject.component.GetReleaseCount());
  }
}

TEST(ComponentCheck, RefusesWhatItCannotCheck) {
  Subject subject;
  const Api& api = TheApi();
  EXPECT_EQ(api.EngineComponentCheck(nullptr, nullptr, 0, 1000), ENGINE_RESULT_FAILURE);
  // The component's own self by mistake is no component.
  EXPECT_EQ(api.EngineComponentCheck(reinterpret_cast<EngineApiComponent*>(&subject.table), nullptr, 0, 1000),
            ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineComponentCheck(subject.table.Get(), nullptr, 0, ENGINE_CHECK_MIN_BOUND_MS - 1),
            ENGINE_RESULT_FAILURE);
  EXPECT_EQ(subject.component.GetStartCount(), 0u);
  // Without a report the answer is the count alone; the least bound is
  // taken.
  subject.component.SetCompletesTwice(true);
  EXPECT_GT(api.EngineComponentCheck(subject.table.Get(), nullptr, 0, ENGINE_CHECK_MIN_BOUND_MS), 0);
}

TEST(ComponentCheck, OneCheckOfAComponentAtATime) {
  Subject subject;
  // The first check waits for a completion that never comes until its
  // bound is spent; a second one meanwhile is refused.
  subject.component.SetDefaultTiming(Timing::Unresponsive());
  CheckRun first;
  std::thread checking([&] { first = subject.Check(300); });
  ASSERT_TRUE(subject.component.WaitForStarts(1, engine::testing_support::kWaitLimit));
  EXPECT_EQ(TheApi().EngineComponentCheck(subject.table.Get(), nullptr, 0, 1000), ENGINE_RESULT_FAILURE);
  checking.join();
  EXPECT_EQ(first.Codes(), std::set<std::string>{ENGINE_CHECK_NO_COMPLETION_AFTER_CANCEL});
}

// What the check tells as it goes: each step, and on each thread the calls
// of the component and their returns, in pairs.
struct Told {
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<std::string> calls;
  std::map<std::thread::id, int> open;
  int unpaired = 0;
  CheckRun run;
};

void Tell(int32_t what, const char* text, uintptr_t userData) {
  Told& told = *reinterpret_cast<Told*>(userData);
  std::lock_guard lock(told.mutex);
  switch (what) {
    case ENGINE_CHECK_PROGRESS_STEP:
      told.steps.push_back(text);
      break;
    case ENGINE_CHECK_PROGRESS_CALL:
      told.calls.push_back(text);
      ++told.open[std::this_thread::get_id()];
      break;
    case ENGINE_CHECK_PROGRESS_RETURN:
      if (--told.open[std::this_thread::get_id()] < 0) ++told.unpaired;
      break;
    default:
      ++told.unpaired;
  }
}

void CollectTold(const EngineApiCheckFinding* finding, uintptr_t userData) {
  Collect(finding, reinterpret_cast<uintptr_t>(&reinterpret_cast<Told*>(userData)->run));
}

TEST(ComponentCheck, TellsEachStepAndEachCallOfTheComponentAsItGoes) {
  Subject subject;
  RaiseEventsInsideStart(subject);
  Told told;
  EXPECT_EQ(TheApi().EngineComponentCheckWithProgress(subject.table.Get(), &CollectTold, &Tell,
                                                      reinterpret_cast<uintptr_t>(&told), 2000),
            0);
  EXPECT_EQ(told.run.findings, std::vector<Finding>{});
  std::lock_guard lock(told.mutex);
  ASSERT_FALSE(told.steps.empty());
  EXPECT_EQ(told.steps.front(), "handing the component the check's sink (setEventSink)");
  for (const char* step : {"the entries the engine reads", "a probe in the Primary mode",
                           "a probe in the Primary mode, aborted from another thread while it waits",
                           "giving the component its own sink back (setEventSink)"})
    EXPECT_NE(std::find(told.steps.begin(), told.steps.end(), step), told.steps.end()) << step;
  for (const char* call : {"setEventSink", "startOperation of Query(Basic)", "releaseOperation of Query(Basic)",
                           "findEntry", "getEntryText", "getTextA", "acknowledge"})
    EXPECT_NE(std::find(told.calls.begin(), told.calls.end(), call), told.calls.end()) << call;
  EXPECT_EQ(told.unpaired, 0);
  for (const auto& [thread, open] : told.open) EXPECT_EQ(open, 0);
}

// A function of the component that does not return until the test lets it.
struct Hold {
  void Wait() {
    std::unique_lock lock(mutex);
    released.wait(lock, [this] { return release; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    release = true;
    released.notify_all();
  }
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
};

TEST(ComponentCheck, AFunctionThatDoesNotReturnIsLeftAndTheComponentStaysTheChecksUntilItReturns) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "a cancel that does not return" : "a start that does not return");
    Subject subject;
    Hold hold;
    if (cancel) {
      subject.component.SetTiming(ENGINE_REQUEST_QUERY, Timing::Unresponsive());
      subject.component.SetCancelHook([&hold] { hold.Wait(); });
    } else {
      subject.component.SetStartHook([&hold] { hold.Wait(); }, true);
    }
    const CheckRun run = subject.Check(300);
    // A cancel that does not return is a breach; a start, a matter of time.
    ASSERT_EQ(run.findings.size(), 1u);
    EXPECT_EQ(run.findings[0].code, cancel ? ENGINE_CHECK_CANCEL_DOES_NOT_RETURN : ENGINE_CHECK_CALL_STILL_RUNNING);
    EXPECT_EQ(run.findings[0].note, cancel ? 0 : 1);
    EXPECT_EQ(run.answer, cancel ? 1 : 0);
    EXPECT_EQ(run.findings[0].operation,
              std::string(cancel ? "cancelOperation" : "startOperation") + " of Query(Basic) (a probe in the Primary mode)");
    // The check's thread is inside the component: the check's sink is the
    // component's still, and no other check is taken.
    EXPECT_NE(subject.table.GetEventSink(), nullptr);
    EXPECT_EQ(TheApi().EngineComponentCheck(subject.table.Get(), nullptr, 0, 1000), ENGINE_RESULT_FAILURE);
    // Once the call returns the check ends as it would have: every
    // operation released, the component's own sink back.
    hold.Release();
    EXPECT_TRUE(engine::testing_support::WaitUntil([&] {
      return subject.table.GetEventSink() == nullptr &&
             subject.component.GetStartCount() == subject.component.GetReleaseCount() &&
             TheApi().EngineComponentCheck(subject.table.Get(), nullptr, 0, ENGINE_CHECK_MIN_BOUND_MS) >= 0;
    }));
  }
}

}  // namespace
