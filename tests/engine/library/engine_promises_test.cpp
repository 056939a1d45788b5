// What engine_api.h and docs/engine-api.md promise, one row each, and the
// mistakes of a host or a component that the engine survives, one row each:
// all through the library as a host loads it, with a component written the
// way a C host writes one (a table of functions over a struct of its own).
// Rows that depend on which thread gets somewhere first give the test the
// order (a gate inside the component, waits on a condition).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "engine_test_support.h"
#include "library/loaded_engine.h"

namespace {

using engine_library::Api;
using engine::testing_support::kWaitLimit;

const Api* gApi = nullptr;

// --- The component ---------------------------------------------------------

struct RigEntry {
  int32_t kind = 0;
  std::string text;
  std::string fragment;
  int32_t number = 0;
};

// What the engine holds as an entry handle: one per name, or, with fresh
// handles, a new one for every lookup.
struct EntryHandle {
  RigEntry* entry;
};

struct Rig {
  enum class Start { kCompleteInline, kCompleteInlineTwice, kKeep, kFail, kCompleteInlineThenFail };

  // What it does (set before the engine runs).
  Start start = Start::kCompleteInline;
  int32_t startFailure = ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
  bool completesOnCancel = true;
  bool clearsOffersAtStart = false;
  bool freshHandles = false;
  int32_t textResult = ENGINE_COMPONENT_OK;
  // Entry texts that an operation completing inline leaves.
  std::map<std::string, std::string> completionEntries;
  // Run inside the component's functions, outside its lock.
  std::function<void()> onStart;
  std::function<void(void* operation, int entered)> onCancel;
  std::function<void()> onFind;

  // What it saw.
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, RigEntry> entries;
  std::map<std::string, EntryHandle> handles;
  std::vector<std::unique_ptr<EntryHandle>> freshlyMade;
  std::vector<std::string> requests;
  std::vector<EngineApiNotifier*> notifiers;
  std::vector<int32_t> completionAnswers;
  EngineApiNotifier* kept = nullptr;
  int starts = 0;
  int cancels = 0;
  int insideCancel = 0;
  int mostInsideCancel = 0;
  int acknowledgements = 0;
  std::vector<std::string> events;
  // Operation handles: 0 for the requests, others for the host's transfers.
  int operations[3] = {0, 1, 2};
  // The thread that released operation 1 last.
  std::thread::id releasedOn;

  std::string NameOf(void* operation) const {
    return std::to_string(static_cast<int*>(operation) - operations);
  }
  void Note(const std::function<void()>& change) {
    std::lock_guard lock(mutex);
    change();
    changed.notify_all();
  }
  bool WaitFor(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kWaitLimit, condition);
  }
  int32_t Complete(EngineApiNotifier* notifier, uint32_t value1) {
    const int32_t answer = gApi->EngineNotifierComplete(notifier, value1, 0);
    Note([&] { completionAnswers.push_back(answer); });
    return answer;
  }
};

Rig& R(void* self) { return *static_cast<Rig*>(self); }

int32_t Give(EngineApiText* text, const std::string& value) {
  return gApi->EngineTextAssign(text, value.data(), static_cast<uint32_t>(value.size()));
}

int32_t RigStart(void* self, const char* name, const char* argument, EngineApiNotifier* notifier,
                 const EngineApiOption*, uint32_t, void** operation) {
  Rig& rig = R(self);
  std::function<void()> hook;
  rig.Note([&] {
    ++rig.starts;
    rig.requests.push_back(std::string(name) + "(" + argument + ")");
    rig.notifiers.push_back(notifier);
    if (rig.clearsOffersAtStart) rig.entries[ENGINE_ENTRY_COPY_OFFER].text.clear();
    hook = rig.onStart;
  });
  if (hook) hook();
  if (rig.start == Rig::Start::kFail) return rig.startFailure;
  if (rig.start == Rig::Start::kCompleteInlineThenFail) {
    rig.Complete(notifier, 0);
    return rig.startFailure;
  }
  *operation = &rig.operations[0];
  if (rig.start == Rig::Start::kKeep) {
    rig.Note([&] { rig.kept = notifier; });
    return ENGINE_COMPONENT_OK;
  }
  rig.Note([&] {
    for (const auto& [entry, text] : rig.completionEntries) rig.entries[entry].text = text;
  });
  rig.Complete(notifier, 0);
  if (rig.start == Rig::Start::kCompleteInlineTwice) rig.Complete(notifier, 0);
  return ENGINE_COMPONENT_OK;
}

int32_t RigCancel(void* self, void* operation) {
  Rig& rig = R(self);
  std::function<void(void*, int)> hook;
  int entered = 0;
  rig.Note([&] {
    entered = ++rig.cancels;
    rig.mostInsideCancel = std::max(rig.mostInsideCancel, ++rig.insideCancel);
    rig.events.push_back("cancel " + rig.NameOf(operation));
    hook = rig.onCancel;
  });
  if (hook) hook(operation, entered);
  EngineApiNotifier* completing = nullptr;
  rig.Note([&] {
    if (rig.completesOnCancel && operation == &rig.operations[0]) completing = std::exchange(rig.kept, nullptr);
  });
  if (completing) rig.Complete(completing, 1);
  rig.Note([&] {
    --rig.insideCancel;
    rig.events.push_back("cancelled " + rig.NameOf(operation));
  });
  return ENGINE_COMPONENT_OK;
}

int32_t RigRelease(void* self, void* operation) {
  Rig& rig = R(self);
  rig.Note([&] {
    rig.events.push_back("release " + rig.NameOf(operation));
    if (operation == &rig.operations[0]) rig.kept = nullptr;
    if (operation == &rig.operations[1]) rig.releasedOn = std::this_thread::get_id();
  });
  return ENGINE_COMPONENT_OK;
}

int32_t RigContainer(void* self, void** container) {
  *container = self;
  return ENGINE_COMPONENT_OK;
}

int32_t RigFind(void* self, void*, const char* name, int32_t create, void** entry) {
  Rig& rig = R(self);
  std::function<void()> hook;
  rig.Note([&] { hook = rig.onFind; });
  if (hook) hook();
  std::lock_guard lock(rig.mutex);
  auto found = rig.entries.find(name);
  if (found == rig.entries.end()) {
    if (!create) {
      *entry = nullptr;
      return ENGINE_COMPONENT_OK;
    }
    found = rig.entries.emplace(name, RigEntry{}).first;
  }
  if (rig.freshHandles) {
    rig.freshlyMade.push_back(std::make_unique<EntryHandle>(EntryHandle{&found->second}));
    *entry = rig.freshlyMade.back().get();
  } else {
    EntryHandle& handle = rig.handles[name];
    handle.entry = &found->second;
    *entry = &handle;
  }
  return ENGINE_COMPONENT_OK;
}

RigEntry Read(void* self, void* entry) {
  std::lock_guard lock(R(self).mutex);
  return *static_cast<EntryHandle*>(entry)->entry;
}

int32_t RigKind(void* self, void* entry, int32_t* kind) {
  *kind = Read(self, entry).kind;
  return ENGINE_COMPONENT_OK;
}
int32_t RigText(void* self, void* entry, EngineApiText* text) {
  if (R(self).textResult != ENGINE_COMPONENT_OK) return R(self).textResult;
  return Give(text, Read(self, entry).text);
}
int32_t RigFragment(void* self, void* entry, EngineApiText* fragment) {
  return Give(fragment, Read(self, entry).fragment);
}
int32_t RigNumber(void* self, void* entry, int32_t number) {
  std::lock_guard lock(R(self).mutex);
  static_cast<EntryHandle*>(entry)->entry->number = number;
  return ENGINE_COMPONENT_OK;
}
int32_t RigState(void*, int32_t* code, EngineApiText* name) {
  *code = 0;
  return name ? Give(name, "Idle") : ENGINE_COMPONENT_OK;
}
int32_t RigSetState(void*, const char*, int32_t) { return ENGINE_COMPONENT_OK; }
int32_t RigTextA(void*, EngineApiText* text) { return Give(text, "rig"); }
int32_t RigAcknowledge(void* self, uint32_t) {
  R(self).Note([&] { ++R(self).acknowledgements; });
  return ENGINE_COMPONENT_OK;
}

const EngineApiComponentTable kRigTable = {
    sizeof(EngineApiComponentTable), &RigStart, &RigCancel, &RigRelease, &RigContainer, &RigFind, &RigKind,
    &RigText, &RigText, &RigFragment, &RigNumber, &RigState, &RigSetState, &RigTextA, &RigTextA,
    &RigAcknowledge, nullptr};

// --- The host ----------------------------------------------------------------

class Hosted : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    gApi = engine_library::LoadedApi(&error);
    ASSERT_NE(gApi, nullptr) << error;
  }

  void SetUp() override {
    ASSERT_NE(gApi, nullptr);
    settings = api.EngineSettingsCreate();
    api.EngineSettingsSetFeature(settings, 1, 1);
    component = api.EngineComponentCreate(&kRigTable, &rig);
    ASSERT_NE(component, nullptr);
    context = NewContext(settings);
  }
  void TearDown() override {
    if (context) api.EngineContextDestroy(context);
    api.EngineSettingsDestroy(settings);
    api.EngineComponentDestroy(component);
  }

  // A context on the rig, whose probe makes one request (Query) and whose
  // requests wait a minute before they cancel.
  EngineApiContext* NewContext(EngineApiSettings* with) {
    EngineApiContext* made = api.EngineContextCreate(1, with, nullptr, ENGINE_MODE_PRIMARY);
    api.EngineContextSetComponent(made, component);
    api.EngineContextSetSelectionBits(made, 0);
    api.EngineContextSetRequestTimeout(made, 60000);
    return made;
  }

  std::string Report(EngineApiContext* of, int32_t id) {
    char* block = nullptr;
    if (!api.EngineContextBuildReportDocument(of, id, &block)) return {};
    std::string text = block;
    api.EngineContextReleaseItemBuffer(of, id, &block);
    return text;
  }

  // Runs a probe on a thread of its own.
  std::thread ProbeOnAnotherThread(int32_t* result) {
    return std::thread([this, result] { *result = api.EngineContextProbeFeatures(context, 0); });
  }

  const Api& api = *gApi;
  Rig rig;
  EngineApiComponent* component = nullptr;
  EngineApiSettings* settings = nullptr;
  EngineApiContext* context = nullptr;
};

struct Row {
  const char* name;
  void (*run)(Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context);
};

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  std::string name;
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
}

// Reaches the fixture's members from a row.
class Rows : public Hosted, public ::testing::WithParamInterface<Row> {
 public:
  Rig& GetRig() { return rig; }
  EngineApiComponent* GetComponent() { return component; }
  EngineApiSettings* GetSettings() { return settings; }
  std::string ReportOf(EngineApiContext* of, int32_t id) { return Report(of, id); }
  EngineApiContext* MakeContext(EngineApiSettings* with) { return NewContext(with); }
  std::thread Probe(int32_t* result) { return ProbeOnAnotherThread(result); }
};

Rows& Of(Hosted& host) { return static_cast<Rows&>(host); }

// --- What the header and the docs say the engine does ------------------------

class Promises : public Rows {};

TEST_P(Promises, Hold) { GetParam().run(*this, rig, api, context); }

// The host's event callback: counts, and records what it got.
struct Heard {
  std::vector<std::pair<EngineApiComponent*, int32_t>> events;
  std::function<void()> then;
};
void HearEvent(EngineApiComponent* source, int32_t code, uintptr_t userData) {
  auto* heard = reinterpret_cast<Heard*>(userData);
  heard->events.emplace_back(source, code);
  if (heard->then) heard->then();
}

// What the channel callback of the handle row was given.
struct ChannelHandleSeen {
  std::mutex mutex;
  std::condition_variable changed;
  const Api* api = nullptr;
  EngineApiContext* context = nullptr;
  int32_t inProgressAfter = -1;
  bool called = false;
};
ChannelHandleSeen* gChannelHandle = nullptr;
void NoteChannelHandle(EngineApiContext* context, EngineApiItem*, uint32_t, uint32_t) {
  const Api& api = *gChannelHandle->api;
  api.EngineContextSetInProgress(context, 0);
  const int32_t after = api.EngineContextIsInProgress(context);
  std::lock_guard lock(gChannelHandle->mutex);
  gChannelHandle->context = context;
  gChannelHandle->inProgressAfter = after;
  gChannelHandle->called = true;
  gChannelHandle->changed.notify_all();
}

// The C component table, with setEventSink, whose size the row sets.
std::atomic<int> gSinkSetCalls{0};
int32_t CountSinkSet(void*, EngineApiSink*, EngineApiSink** previous) {
  ++gSinkSetCalls;
  *previous = nullptr;
  return ENGINE_COMPONENT_OK;
}

const Row kPromises[] = {
    {"EngineNotifierComplete answers 1 for the first completion and 0 for a second one, inline",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kCompleteInlineTwice;
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
       EXPECT_EQ(rig.completionAnswers, (std::vector<int32_t>{1, 0}));
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
     }},
    {"EngineNotifierComplete answers 1 for the first completion and 0 for a second one, from a thread",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.kept != nullptr; }));
       EngineApiNotifier* notifier = rig.kept;
       std::thread([&] {
         rig.Complete(notifier, 0);
         rig.Complete(notifier, 0);
       }).join();
       probe.join();
       EXPECT_EQ(rig.completionAnswers, (std::vector<int32_t>{1, 0}));
       EXPECT_EQ(found, 0);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
     }},
    {"EngineNotifierComplete answers 0 for a notifier whose operation was released",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       api.EngineContextProbeFeatures(context, 0);
       ASSERT_EQ(rig.notifiers.size(), 1u);
       ASSERT_EQ(rig.events, std::vector<std::string>{"release 0"});
       // Its memory is the engine's business: nothing of it is touched
       // (AddressSanitizer and valgrind say so).
       EXPECT_EQ(rig.Complete(rig.notifiers[0], 0), 0);
       EXPECT_EQ(rig.Complete(rig.notifiers[0], 1), 0);
       // Nor does it name the notifier of the operation after it, which
       // takes its place.
       rig.start = Rig::Start::kKeep;
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.kept != nullptr; }));
       EXPECT_EQ(rig.Complete(rig.notifiers[0], 0), 0);
       EXPECT_EQ(rig.Complete(rig.kept, 0), 1) << "the running operation's own completion reaches it";
       probe.join();
     }},
    {"EngineNotifierComplete answers 0 for a notifier the engine never handed out",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       api.EngineContextProbeFeatures(context, 0);
       ASSERT_EQ(rig.notifiers.size(), 1u);
       const uintptr_t real = reinterpret_cast<uintptr_t>(rig.notifiers[0]);
       int local = 0;
       for (uintptr_t value : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0x10}, ~uintptr_t{0}, real ^ (uintptr_t{1} << 40),
                               real + 1, reinterpret_cast<uintptr_t>(&local)}) {
         SCOPED_TRACE(value);
         EXPECT_EQ(api.EngineNotifierComplete(reinterpret_cast<EngineApiNotifier*>(value), 0, 0), 0);
       }
     }},
    {"EngineNotifierComplete answers 0 for the notifier of an operation that did not start",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kFail;
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_FAILED);
       EXPECT_EQ(api.EngineContextGetLastError(context), 3u);
       ASSERT_EQ(rig.notifiers.size(), 1u);
       EXPECT_EQ(rig.Complete(rig.notifiers[0], 0), 0);
       EXPECT_TRUE(rig.events.empty()) << "nothing started, nothing released";
     }},
    {"A completion made while its start still runs, which then fails, is answered 1 and dropped",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       for (bool fromAnotherThread : {false, true}) {
         SCOPED_TRACE(fromAnotherThread ? "on another thread, before the start returns" : "inside the start");
         rig.start = fromAnotherThread ? Rig::Start::kFail : Rig::Start::kCompleteInlineThenFail;
         rig.onStart = [&rig, fromAnotherThread] {
           if (!fromAnotherThread) return;
           EngineApiNotifier* notifier = nullptr;
           rig.Note([&] { notifier = rig.notifiers.back(); });
           std::thread([&rig, notifier] { rig.Complete(notifier, 0); }).join();
         };
         rig.Note([&] { rig.completionAnswers.clear(); });
         EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
         EXPECT_EQ(rig.completionAnswers, std::vector<int32_t>{1})
             << "the engine cannot know yet that the start will fail";
         EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_FAILED) << "the completion was dropped";
         EXPECT_EQ(api.EngineContextGetLastError(context), 3u);
         EXPECT_TRUE(rig.events.empty()) << "nothing started, nothing released";
         EXPECT_EQ(rig.Complete(rig.notifiers.back(), 0), 0) << "once the failed start has returned";
       }
     }},
    {"An abort on a context where no probe runs changes nothing and is not kept for the next probe",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       api.EngineContextAbort(context);
       api.EngineContextAbort(context);
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
       // Between two probes: the one before was aborted, the next runs.
       rig.start = Rig::Start::kKeep;
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.kept != nullptr; }));
       api.EngineContextAbort(context);
       probe.join();
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
       api.EngineContextAbort(context);
       rig.start = Rig::Start::kCompleteInline;
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
       EXPECT_EQ(rig.starts, 3);
       EXPECT_EQ(rig.cancels, 1) << "only the running probe's operation";
     }},
    {"A probe called while another probe of the context runs answers 0 at once; an abort still reaches the other",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.kept != nullptr; }));
       // A second probe that were let in would complete at once.
       rig.Note([&] { rig.start = Rig::Start::kCompleteInline; });
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
       EXPECT_EQ(rig.starts, 1) << "nothing asked of the component";
       EXPECT_EQ(api.EngineContextIsInProgress(context), 1) << "the running probe's indicator stays raised";
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), 0u) << "the running probe's: none of its requests ended";
       api.EngineContextAbort(context);
       probe.join();
       EXPECT_EQ(found, 0);
       EXPECT_EQ(rig.cancels, 1);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
       EXPECT_EQ(api.EngineContextIsInProgress(context), 0);
     }},
    {"A probe started from a callback inside a running probe of the same context answers 0 and does not wait",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       int32_t nested = -1;
       rig.onStart = [&] {
         if (nested == -1) nested = api.EngineContextProbeFeatures(context, 0);
       };
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
       EXPECT_EQ(nested, 0);
       EXPECT_EQ(rig.starts, 1);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
     }},
    {"A host stops a probe that another thread is about to start: its flag, and aborts until the call returns",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       std::atomic<bool> stop{false};
       std::atomic<bool> returned{false};
       bool passed = false;
       bool abortedOnce = false;
       int32_t found = -1;
       std::thread prober([&] {
         if (!stop) {
           // Past its test of the flag, the thread waits until the first
           // abort has come and gone: that one found no probe.
           rig.Note([&] { passed = true; });
           EXPECT_TRUE(rig.WaitFor([&] { return abortedOnce; }));
           found = api.EngineContextProbeFeatures(context, 0);
         }
         returned = true;
       });
       ASSERT_TRUE(rig.WaitFor([&] { return passed; }));
       stop = true;
       api.EngineContextAbort(context);
       rig.Note([&] { abortedOnce = true; });
       while (!returned) {
         api.EngineContextAbort(context);
         std::this_thread::yield();
       }
       prober.join();
       EXPECT_EQ(found, 0);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
       // Refused before it started, or cancelled once, whichever the abort
       // met.
       EXPECT_LE(rig.starts, 1);
       EXPECT_EQ(rig.cancels, rig.starts);
     }},
    {"A host stops a probe that another thread is about to start: its component aborts inside startOperation",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       bool stop = true;  // set by the host before the probe began; that abort was not kept
       api.EngineContextAbort(context);
       rig.onStart = [&] {
         if (stop) api.EngineContextAbort(context);
       };
       api.EngineContextSetSelectionBits(context, 0x0001);  // two requests: the second is refused
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
       EXPECT_EQ(rig.requests, std::vector<std::string>{"Inspect(Prepare)"});
       EXPECT_EQ(rig.events, (std::vector<std::string>{"cancel 0", "cancelled 0", "release 0"}));
     }},
    {"Every failing call that hands out a buffer sets the output to null",
     [](Hosted& host, Rig&, const Api& api, EngineApiContext*& context) {
       char* const unchanged = reinterpret_cast<char*>(0x1);
       EngineApiContext* bare = Of(host).MakeContext(nullptr);
       api.EngineContextAddItem(bare, 1, 0);
       struct Call {
         const char* what;
         std::function<int32_t(char**)> call;
         int32_t failure;
       };
       const std::vector<Call> calls = {
           {"report, no context", [&](char** out) { return api.EngineContextBuildReportDocument(nullptr, 1, out); }, 0},
           {"report, unknown item", [&](char** out) { return api.EngineContextBuildReportDocument(context, 9, out); }, 0},
           {"report, no settings", [&](char** out) { return api.EngineContextBuildReportDocument(bare, 1, out); }, 0},
           {"parameters, no context",
            [&](char** out) { return api.EngineContextWriteParameterDocument(nullptr, 1, out); }, ENGINE_RESULT_FAILURE},
           {"parameters, unknown item",
            [&](char** out) { return api.EngineContextWriteParameterDocument(context, 9, out); }, ENGINE_RESULT_FAILURE},
       };
       for (const Call& c : calls) {
         SCOPED_TRACE(c.what);
         char* output = unchanged;
         EXPECT_EQ(c.call(&output), c.failure);
         EXPECT_EQ(output, nullptr);
       }
       api.EngineContextDestroy(bare);
     }},
    {"ContextText is always in the report: the context's first text, empty when none is set",
     [](Hosted& host, Rig&, const Api& api, EngineApiContext*& context) {
       api.EngineContextAddItem(context, 1, 0);
       struct Case {
         const char* set;
         const char* text;
       };
       for (const Case& c : {Case{nullptr, ""}, Case{"", ""}, Case{"Host 2.0", "Host 2.0"}, Case{nullptr, ""}}) {
         SCOPED_TRACE(c.set ? c.set : "null");
         api.EngineContextSetReportContextText(context, c.set);
         const std::string report = Of(host).ReportOf(context, 1);
         pugi::xml_document document;
         ASSERT_TRUE(document.load_string(report.c_str())) << report;
         pugi::xml_node element = document.document_element().child("ContextText");
         ASSERT_TRUE(element) << report;
         EXPECT_STREQ(element.text().get(), c.text);
       }
     }},
    {"Without settings the report answers 0 and an applied document -12; the rest works",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*&) {
       EngineApiContext* bare = Of(host).MakeContext(nullptr);
       ASSERT_EQ(api.EngineContextAddItem(bare, 1, 0), 0);
       char* report = reinterpret_cast<char*>(0x1);
       EXPECT_EQ(api.EngineContextBuildReportDocument(bare, 1, &report), 0);
       EXPECT_EQ(report, nullptr);
       char* written = nullptr;
       ASSERT_EQ(api.EngineContextWriteParameterDocument(bare, 1, &written), ENGINE_RESULT_SUCCESS);
       const std::string document = written;
       EXPECT_NE(document.find("<Mode>Primary</Mode>"), std::string::npos) << document;
       EXPECT_EQ(api.EngineContextApplyParameterDocument(bare, 1, document.c_str()), ENGINE_RESULT_REJECTED)
           << "no features to accept a mode with";
       EXPECT_EQ(api.EngineContextGetItemTimeout(bare, 1), api.EngineContextGetRequestTimeout(bare));
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       EXPECT_EQ(api.EngineContextProbeFeatures(bare, 1), 1);
       EXPECT_EQ(api.EngineContextGetFeatureMask(bare), 0x0001);
       api.EngineContextDestroy(bare);
     }},
    {"A code-0 notification comes with its component: one without a source is not forwarded",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*&) {
       EngineApiSink* sink = api.EngineSinkCreate();
       Heard heard;
       api.EngineSinkSetCallback(sink, &HearEvent);
       api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&heard));
       api.EngineSinkSetEnabled(sink, 1);
       EngineApiComponent* source = Of(host).GetComponent();
       api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, nullptr, 0, ENGINE_EVENT_TEXT_RENDER);
       api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, source, 0, ENGINE_EVENT_TEXT_RENDER);
       api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr, 0, nullptr);
       api.EngineSinkDestroy(sink);
       EXPECT_EQ(heard.events, (std::vector<std::pair<EngineApiComponent*, int32_t>>{
                                   {source, ENGINE_EVENT_NOTIFICATION}, {nullptr, ENGINE_EVENT_FIRST_SIGNAL}}));
       EXPECT_EQ(rig.acknowledgements, 1);
     }},
    {"A failing entry read ends the probe with its failure in the request ends and the last error",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       rig.textResult = ENGINE_COMPONENT_ACCESS_DENIED;
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
       EXPECT_NE(api.EngineContextGetRequestEnds(context) & ENGINE_REQUEST_FAILED, 0u)
           << "not exactly COMPLETED: \"not offered\" cannot be concluded";
       EXPECT_EQ(api.EngineContextGetLastError(context), 4u);
     }},
    {"An aborted probe still reads the offers, and its ends say ABORTED",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       ASSERT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
       // An offer left by that probe: read again after an abort.
       rig.start = Rig::Start::kKeep;
       for (bool clears : {false, true}) {
         SCOPED_TRACE(clears ? "the component clears its offers when a request starts" : "offer left");
         rig.clearsOffersAtStart = clears;
         const int starts = rig.starts;
         int32_t found = -1;
         std::thread probe = Of(host).Probe(&found);
         ASSERT_TRUE(rig.WaitFor([&] { return rig.starts > starts; }));
         api.EngineContextAbort(context);
         probe.join();
         EXPECT_EQ(found, clears ? 0 : 1);
         EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
       }
     }},
    {"An identifier that no item has: every per-item function's answer, and nothing touched",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       api.EngineContextAddItem(context, 1, 0);
       const int32_t id = 9;
       char text[8] = "x";
       EXPECT_EQ(api.EngineContextGetItemMode(context, id, text, sizeof text), 0);
       EXPECT_STREQ(text, "");
       EXPECT_EQ(api.EngineContextGetItemSelectionBits(context, id), 0);
       EXPECT_EQ(api.EngineContextGetItemTimeout(context, id), 0u);
       EXPECT_EQ(api.EngineContextGetItemLevel(context, id), 0);
       EXPECT_EQ(api.EngineContextGetItemFeatureMask(context, id), 0);
       EXPECT_EQ(api.EngineContextGetItemFurtherNumber1(context, id), 0u);
       EXPECT_EQ(api.EngineContextGetItemFurtherNumber2(context, id), 0u);
       EXPECT_EQ(api.EngineContextGetTransferValue2(context, id), 0);
       EXPECT_EQ(api.EngineContextGetTransferValue6(context, id), 0);
       EXPECT_EQ(api.EngineContextGetTransferValue7(context, id), 0u);
       EXPECT_EQ(api.EngineContextGetTransferValue8(context, id), -1);
       EXPECT_EQ(api.EngineContextGetItemDataLength(context, id), 0);
       const EngineApiParameterRecord record = {ENGINE_MODE_DUAL, 1, 5, 1, 1, 1, 1};
       EXPECT_EQ(api.EngineContextSetItemParameters(context, id, &record), ENGINE_RESULT_FAILURE);
       EXPECT_EQ(api.EngineContextSetItemData(context, id, "abc", 3), ENGINE_RESULT_FAILURE);
       char* destination = nullptr;
       EXPECT_EQ(api.EngineContextSetItemDestination(context, id, &destination, 0), ENGINE_RESULT_FAILURE);
       EXPECT_EQ(api.EngineContextSetItemPendingTransfer(context, id, &rig.operations[1], 1), ENGINE_RESULT_FAILURE);
       EXPECT_TRUE(rig.events.empty()) << "the operation stays the host's";
       EXPECT_EQ(api.EngineContextTransferItemData(context, id), ENGINE_RESULT_TRANSFER_REFUSED);
       EXPECT_EQ(api.EngineContextCancelItemTransfer(context, id), 0);
       char* buffer = text;
       EXPECT_EQ(api.EngineContextReleaseItemBuffer(context, id, &buffer), 0);
       EXPECT_EQ(buffer, text);
       char* output = nullptr;
       EXPECT_EQ(api.EngineContextBuildReportDocument(context, id, &output), 0);
       EXPECT_EQ(api.EngineContextWriteParameterDocument(context, id, &output), ENGINE_RESULT_FAILURE);
       EXPECT_EQ(api.EngineContextApplyParameterDocument(context, id, "<Parameters><Mode>Primary</Mode>"
                                                                      "<Features>Copy</Features></Parameters>"),
                 ENGINE_RESULT_FAILURE)
           << "not -12: the document is not what was wrong";
       EXPECT_EQ(api.EngineContextApplyParameterDocument(context, id, "<broken"), ENGINE_RESULT_FAILURE);
       EXPECT_EQ(api.EngineContextApplyParameterDocument(context, id, nullptr), ENGINE_RESULT_FAILURE);
       EXPECT_EQ(api.EngineContextRunChannelStep(context, static_cast<uint32_t>(id), 0), ENGINE_TRANSFER_NO_ITEM);
       // Setters do nothing, and the probe runs with the variant off.
       api.EngineContextSetTransferValue1(context, id, 1);
       api.EngineContextSetTransferValue3(context, id, 1);
       api.EngineContextSetTransferValue4(context, id, 1);
       api.EngineContextSetTransferValue5(context, id, 1);
       api.EngineContextSetTransferValue7(context, id, 1);
       api.EngineContextSetOutputValues(context, id, 1, 2, 3, 4);
       api.EngineContextTriggerItem(context, id);
       api.EngineContextAddItemFeatureBits(context, id, 0x0001);
       EXPECT_EQ(api.EngineContextProbeFeatures(context, id), 0);
       EXPECT_EQ(rig.requests, std::vector<std::string>{"Query(Basic)"});
       EXPECT_FALSE(rig.entries.count(ENGINE_ENTRY_LEVEL)) << "no document reached the component";
       EXPECT_EQ(api.EngineContextGetItemFeatureMask(context, 1), 0);
       EXPECT_EQ(api.EngineContextGetTransferValue7(context, 1), 0u);
       EXPECT_NE(Of(host).ReportOf(context, 1), "");
     }},
    {"AddItem with an identifier that is there already answers 0; the first item is the one reached",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       ASSERT_EQ(api.EngineContextAddItem(context, 1, 0), 0);
       EXPECT_EQ(api.EngineContextAddItem(context, 1, 1), 0);
       const std::string report = Of(host).ReportOf(context, 1);
       EXPECT_EQ(report.find("ValueClasses"), std::string::npos) << "the first item has no variant flag";
       api.EngineContextProbeFeatures(context, 1);
       EXPECT_EQ(rig.requests, std::vector<std::string>{"Query(Basic)"});
       const EngineApiParameterRecord record = {ENGINE_MODE_PRIMARY, 1, 4500, 127, 1, 1, 10000};
       EXPECT_EQ(api.EngineContextSetItemParameters(context, 1, &record), ENGINE_RESULT_SUCCESS);
       EXPECT_EQ(api.EngineContextGetItemTimeout(context, 1), 4500u);
     }},
    {"TransferItemData without a destination refuses: nothing would reach the host",
     [](Hosted&, Rig&, const Api& api, EngineApiContext*& context) {
       ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
       ASSERT_EQ(api.EngineContextSetItemData(context, 5, "abc", 3), 0);
       EXPECT_EQ(api.EngineContextTransferItemData(context, 5), ENGINE_RESULT_TRANSFER_REFUSED);
       char* handed = nullptr;
       ASSERT_EQ(api.EngineContextSetItemDestination(context, 5, &handed, 0), 0);
       EXPECT_EQ(api.EngineContextTransferItemData(context, 5), 0);
       ASSERT_NE(handed, nullptr);
       EXPECT_EQ(std::string(handed, 3), "abc");
       EXPECT_EQ(api.EngineContextReleaseItemBuffer(context, 5, &handed), 0);
     }},
    {"A component table whose size ends inside a member has only the members it holds whole",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*&) {
       EngineApiComponentTable functions = kRigTable;
       functions.setEventSink = &CountSinkSet;
       const uint32_t whole = sizeof(EngineApiComponentTable);
       for (uint32_t size : {whole - 1, whole - 4, uint32_t{ENGINE_COMPONENT_TABLE_SIZE_2} + 4, whole}) {
         SCOPED_TRACE(size);
         functions.size = size;
         EngineApiComponent* component = api.EngineComponentCreate(&functions, &rig);
         ASSERT_NE(component, nullptr) << "version 2's members are all there";
         gSinkSetCalls = 0;
         EXPECT_GE(api.EngineComponentCheck(component, nullptr, 0, 1000), 0);
         // The check hands its two sinks in, one after the other, and the
         // previous one back, when the table has setEventSink.
         EXPECT_EQ(gSinkSetCalls.load(), size == whole ? 3 : 0);
         api.EngineComponentDestroy(component);
       }
     }},
    {"The channel callback receives the context's own handle, which reaches the context",
     [](Hosted&, Rig&, const Api& api, EngineApiContext*& context) {
       ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
       ASSERT_EQ(api.EngineContextSetItemData(context, 5, "12345", 5), 0);
       ChannelHandleSeen seen;
       seen.api = &api;
       gChannelHandle = &seen;
       ASSERT_EQ(api.EngineContextStartChannelTransfer(context, 5, 0, &NoteChannelHandle, 1), ENGINE_CHANNEL_STARTED);
       std::unique_lock lock(seen.mutex);
       ASSERT_TRUE(seen.changed.wait_for(lock, kWaitLimit, [&] { return seen.called; }));
       EXPECT_EQ(seen.context, context);
       EXPECT_EQ(seen.inProgressAfter, 0) << "lowered through the handle the callback got";
       lock.unlock();
       gChannelHandle = nullptr;
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, Promises, ::testing::ValuesIn(kPromises), RowName);

// --- Mistakes the engine survives ---------------------------------------------

class Mistakes : public Rows {};

TEST_P(Mistakes, AreSurvived) { GetParam().run(*this, rig, api, context); }

// The channel callbacks of the destroy-from-the-callback row.
struct ChannelSeen {
  std::mutex mutex;
  std::condition_variable changed;
  bool secondStarted = false;
  bool destroyReturned = false;
  std::vector<std::string> order;
  const Api* api = nullptr;
};
ChannelSeen* gChannel = nullptr;

void DestroyingTransferCallback(EngineApiContext* context, EngineApiItem*, uint32_t, uint32_t) {
  {
    std::unique_lock lock(gChannel->mutex);
    EXPECT_TRUE(gChannel->changed.wait_for(lock, kWaitLimit, [] { return gChannel->secondStarted; }));
    gChannel->order.push_back("first");
  }
  gChannel->api->EngineContextDestroy(context);
  std::lock_guard lock(gChannel->mutex);
  gChannel->order.push_back("destroyed");
  gChannel->destroyReturned = true;
  gChannel->changed.notify_all();
}

void LaterTransferCallback(EngineApiContext* context, EngineApiItem*, uint32_t, uint32_t completionValue) {
  // Still there: the context ends once this transfer has completed.
  gChannel->api->EngineContextSetInProgress(context, 0);
  std::lock_guard lock(gChannel->mutex);
  gChannel->order.push_back("second " + std::to_string(completionValue));
}

// The sink callback of the destroy-from-inside-the-probe row.
struct DestroyOnEvent {
  const Api* api;
  EngineApiContext* context;
  int calls = 0;
};
void DestroyingEventCallback(EngineApiComponent*, int32_t code, uintptr_t userData) {
  auto* destroy = reinterpret_cast<DestroyOnEvent*>(userData);
  if (code != ENGINE_EVENT_NOTIFICATION) return;
  ++destroy->calls;
  destroy->api->EngineContextDestroy(destroy->context);
}

// --- Handles that are not what they claim --------------------------------------

// A block that a made-up handle points at: nothing may write into it.
struct Bait {
  Bait() { bytes.fill(0xA5); }
  bool Untouched() const {
    return std::all_of(bytes.begin(), bytes.end(), [](unsigned char byte) { return byte == 0xA5; });
  }
  template <typename Handle>
  Handle* As() {
    return reinterpret_cast<Handle*>(bytes.data() + 64);
  }
  std::array<unsigned char, 4096> bytes;
};

void UnexpectedTransfer(EngineApiContext*, EngineApiItem*, uint32_t, uint32_t) {
  ADD_FAILURE() << "a refused start completed";
}

// Every function that takes a context, with a value that names no live
// context: each answers as for null, and nothing is asked of the component.
void ExpectRefusedAsContext(const Api& api, Rig& rig, EngineApiContext* value) {
  const int starts = rig.starts;
  const size_t events = rig.events.size();
  char text[8] = "x";
  EXPECT_EQ(api.EngineContextGetComponent(value), nullptr);
  EXPECT_EQ(api.EngineContextGetCreatorValue(value), 0u);
  api.EngineContextSetModeText(value, ENGINE_MODE_DUAL);
  EXPECT_EQ(api.EngineContextGetModeText(value, text, sizeof text), -1);
  EXPECT_STREQ(text, "x");
  EXPECT_EQ(api.EngineContextIsSecondMode(value), 0);
  EXPECT_EQ(api.EngineContextIsDualMode(value), 0);
  api.EngineContextSetSelectionBits(value, 3);
  EXPECT_EQ(api.EngineContextGetSelectionBits(value), 0);
  api.EngineContextSetRequestTimeout(value, 7);
  EXPECT_EQ(api.EngineContextGetRequestTimeout(value), 0u);
  api.EngineContextSetLevel(value, 9);
  EXPECT_EQ(api.EngineContextGetLevel(value), 0);
  api.EngineContextSetFeatureMask(value, 1);
  api.EngineContextAddFeatureBits(value, 2);
  EXPECT_EQ(api.EngineContextGetFeatureMask(value), 0);
  api.EngineContextSetFurtherNumber1(value, 3);
  EXPECT_EQ(api.EngineContextGetFurtherNumber1(value), 0u);
  api.EngineContextSetFurtherNumber2(value, 4);
  EXPECT_EQ(api.EngineContextGetFurtherNumber2(value), 0u);
  api.EngineContextSetAuxiliaryValue(value, 5);
  EXPECT_EQ(api.EngineContextGetAuxiliaryValue(value), 0u);
  api.EngineContextSetInProgress(value, 1);
  EXPECT_EQ(api.EngineContextIsInProgress(value), 0);
  EXPECT_EQ(api.EngineContextGetLastError(value), 5u);
  EXPECT_EQ(api.EngineContextGetRequestEnds(value), 0u);
  EXPECT_EQ(api.EngineContextQueryHost(value), 0u);
  api.EngineContextAbort(value);
  api.EngineContextSetComponent(value, nullptr);
  api.EngineContextSetReportContextText(value, "text");
  api.EngineContextSetReportContextText2(value, "text");
  EXPECT_EQ(api.EngineContextAddItem(value, 1, 0), ENGINE_RESULT_FAILURE);
  const EngineApiParameterRecord record = {ENGINE_MODE_DUAL, 1, 5, 1, 1, 1, 1};
  EXPECT_EQ(api.EngineContextSetItemParameters(value, 1, &record), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineContextGetItemMode(value, 1, text, sizeof text), -1);
  EXPECT_EQ(api.EngineContextGetItemSelectionBits(value, 1), 0);
  EXPECT_EQ(api.EngineContextGetItemTimeout(value, 1), 0u);
  EXPECT_EQ(api.EngineContextGetItemLevel(value, 1), 0);
  EXPECT_EQ(api.EngineContextGetItemFeatureMask(value, 1), 0);
  EXPECT_EQ(api.EngineContextGetItemFurtherNumber1(value, 1), 0u);
  EXPECT_EQ(api.EngineContextGetItemFurtherNumber2(value, 1), 0u);
  api.EngineContextAddItemFeatureBits(value, 1, 1);
  api.EngineContextSetTransferValue1(value, 1, 1);
  EXPECT_EQ(api.EngineContextGetTransferValue2(value, 1), 0);
  api.EngineContextSetTransferValue3(value, 1, 1);
  api.EngineContextSetOutputValues(value, 1, 1, 2, 3, 4);
  api.EngineContextSetTransferValue4(value, 1, 1);
  api.EngineContextSetTransferValue5(value, 1, 1);
  EXPECT_EQ(api.EngineContextGetTransferValue6(value, 1), 0);
  api.EngineContextSetTransferValue7(value, 1, 1);
  EXPECT_EQ(api.EngineContextGetTransferValue7(value, 1), 0u);
  EXPECT_EQ(api.EngineContextGetTransferValue8(value, 1), -1);
  api.EngineContextTriggerItem(value, 1);
  char* buffer = text;
  EXPECT_EQ(api.EngineContextReleaseItemBuffer(value, 1, &buffer), 0);
  EXPECT_EQ(buffer, text);
  EXPECT_EQ(api.EngineContextTransferItemData(value, 1), ENGINE_RESULT_TRANSFER_REFUSED);
  EXPECT_EQ(api.EngineContextCancelItemTransfer(value, 1), 0);
  EXPECT_EQ(api.EngineContextSetItemData(value, 1, "abc", 3), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineContextGetItemDataLength(value, 1), 0);
  char* destination = nullptr;
  EXPECT_EQ(api.EngineContextSetItemDestination(value, 1, &destination, 0), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineContextSetItemPendingTransfer(value, 1, &rig.operations[1], 1), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineContextRunChannelStep(value, 1, 0), ENGINE_TRANSFER_NO_ITEM);
  EXPECT_EQ(api.EngineContextStartChannelTransfer(value, 1, 0, &UnexpectedTransfer, 1), ENGINE_CHANNEL_NO_CONTEXT);
  EXPECT_EQ(api.EngineContextStartItemTransfer(value, 1, 0), ENGINE_CHANNEL_NO_CONTEXT);
  EXPECT_EQ(api.EngineContextGetChannelStatus(value), ENGINE_TRANSFER_NO_ITEM);
  char* output = text;
  EXPECT_EQ(api.EngineContextBuildReportDocument(value, 1, &output), 0);
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(api.EngineContextProbeFeatures(value, 1), 0);
  output = text;
  EXPECT_EQ(api.EngineContextWriteParameterDocument(value, 1, &output), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(output, nullptr);
  EXPECT_EQ(api.EngineContextApplyParameterDocument(value, 1, "<Parameters/>"), ENGINE_RESULT_FAILURE);
  api.EngineContextDestroy(value);
  EXPECT_EQ(rig.starts, starts) << "nothing asked of the component";
  EXPECT_EQ(rig.events.size(), events);
}

// The same for every function that takes settings.
void ExpectRefusedAsSettings(const Api& api, EngineApiSettings* value) {
  char text[8] = "x";
  api.EngineSettingsSetFirstText(value, "a");
  EXPECT_EQ(api.EngineSettingsGetFirstText(value, text, sizeof text), -1);
  api.EngineSettingsSetNumericValue(value, 3);
  EXPECT_EQ(api.EngineSettingsGetNumericValue(value), 0);
  api.EngineSettingsSetSecondText(value, "a");
  EXPECT_EQ(api.EngineSettingsGetSecondText(value, text, sizeof text), -1);
  api.EngineSettingsSetThirdText(value, "a");
  EXPECT_EQ(api.EngineSettingsGetThirdText(value, text, sizeof text), -1);
  api.EngineSettingsSetFeatureList(value, "a");
  api.EngineSettingsAppendFeatureListItem(value, "b");
  EXPECT_EQ(api.EngineSettingsGetFeatureList(value, text, sizeof text), -1);
  api.EngineSettingsSetFeature(value, 7, 1);
  EXPECT_EQ(api.EngineSettingsIsFeature(value, 7), 0u);
  EXPECT_EQ(api.EngineSettingsAnyFirstGroupFeature(value), 0);
  EXPECT_EQ(api.EngineSettingsAnySecondGroupFeature(value), 0);
  EXPECT_EQ(api.EngineSettingsAddEntry(value, "a"), ENGINE_RESULT_FAILURE);
  api.EngineSettingsClearEntries(value);
  EXPECT_EQ(api.EngineSettingsContainsEntry(value, "a"), 0);
  EXPECT_EQ(api.EngineSettingsGetComponentTextA(value, text, sizeof text), -1);
  EXPECT_EQ(api.EngineSettingsGetComponentTextB(value, text, sizeof text), -1);
  EXPECT_EQ(api.EngineSettingsGetEntryFragment(value, ENGINE_ENTRY_REPORT_FRAGMENT, text, sizeof text), -1);
  EXPECT_EQ(api.EngineSettingsHasBothValueClasses(value), 0);
  EXPECT_STREQ(text, "x");
  // Null settings are none; any other value that is no live settings makes
  // no context.
  if (value) {
    EXPECT_EQ(api.EngineContextCreate(1, value, nullptr, ENGINE_MODE_PRIMARY), nullptr);
  }
  api.EngineSettingsDestroy(value);
}

// The same for every function that takes a sink.
void ExpectRefusedAsSink(const Api& api, EngineApiComponent* source, EngineApiSink* value) {
  api.EngineSinkSetCallback(value, &HearEvent);
  EXPECT_EQ(api.EngineSinkGetCallback(value), nullptr);
  api.EngineSinkSetUserData(value, 5);
  EXPECT_EQ(api.EngineSinkGetUserData(value), 0u);
  api.EngineSinkSetEnabled(value, 1);
  EXPECT_EQ(api.EngineSinkIsEnabled(value), 0);
  api.EngineSinkSetLinkValue(value, 5);
  EXPECT_EQ(api.EngineSinkGetLinkValue(value), 0u);
  api.EngineSinkHandleEvent(value, ENGINE_HANDLER_NOTIFICATION, 0, source, 0, ENGINE_EVENT_TEXT_RENDER);
  api.EngineSinkHandleEvent(value, ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr, 0, nullptr);
  api.EngineSinkDestroy(value);
}

// And for a component: it names none wherever it is handed in; its destroy
// does nothing.
void ExpectRefusedAsComponent(const Api& api, EngineApiComponent* value) {
  EXPECT_EQ(api.EngineComponentGetSelf(value), nullptr);
  EXPECT_EQ(api.EngineComponentCheck(value, nullptr, 0, 1000), ENGINE_RESULT_FAILURE);
  EngineApiContext* context = api.EngineContextCreate(1, nullptr, nullptr, ENGINE_MODE_PRIMARY);
  api.EngineContextSetComponent(context, value);
  EXPECT_EQ(api.EngineContextGetComponent(context), nullptr) << "no component set";
  api.EngineContextDestroy(context);
  Heard heard;
  EngineApiSink* sink = api.EngineSinkCreate();
  api.EngineSinkSetCallback(sink, &HearEvent);
  api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&heard));
  api.EngineSinkSetEnabled(sink, 1);
  api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, value, 0, ENGINE_EVENT_TEXT_RENDER);
  EXPECT_TRUE(heard.events.empty()) << "a notification from no source is not forwarded";
  api.EngineSinkDestroy(sink);
  api.EngineComponentDestroy(value);
}

// And for a host object: no context is created with it; its destroy does
// nothing.
void ExpectRefusedAsHostObject(const Api& api, EngineApiHostObject* value) {
  if (value) {
    EXPECT_EQ(api.EngineContextCreate(1, nullptr, value, ENGINE_MODE_PRIMARY), nullptr);
  }
  api.EngineHostObjectDestroy(value);
}

// A host object whose query answers a number of its own.
struct CountingHost {
  EngineApiSettings* settingsSeen = nullptr;
  uint32_t answer = 7;
  static int32_t Lookup(void* self, EngineApiSettings* settings, void** target) {
    static_cast<CountingHost*>(self)->settingsSeen = settings;
    *target = self;
    return ENGINE_COMPONENT_OK;
  }
  static int32_t Query(void*, void* target, uint32_t* result) {
    *result = static_cast<CountingHost*>(target)->answer;
    return ENGINE_COMPONENT_OK;
  }
  static constexpr EngineApiHostTable kTable = {sizeof(EngineApiHostTable), &Lookup, &Query};
};

// The settings text a context's report shows as its heading.
std::string HeadingOf(Hosted& host, EngineApiContext* context) {
  const std::string report = Of(host).ReportOf(context, 1);
  pugi::xml_document document;
  if (!document.load_string(report.c_str())) return "(no report)";
  return document.document_element().child("Heading").text().get();
}

// A callback that destroys its own sink, and what it saw then.
struct SelfDestroying {
  const Api* api = nullptr;
  EngineApiSink* sink = nullptr;
  int calls = 0;
  uintptr_t userDataAfter = 1;
};
void DestroyOwnSink(EngineApiComponent*, int32_t code, uintptr_t userData) {
  auto* seen = reinterpret_cast<SelfDestroying*>(userData);
  if (code != ENGINE_EVENT_NOTIFICATION) return;
  ++seen->calls;
  seen->api->EngineSinkDestroy(seen->sink);
  seen->userDataAfter = seen->api->EngineSinkGetUserData(seen->sink);
}

// A callback held at a gate, for the queued-notification row.
struct HeldCallback {
  std::mutex mutex;
  std::condition_variable changed;
  int entered = 0;
  bool open = false;
};
void HoldInCallback(EngineApiComponent*, int32_t code, uintptr_t userData) {
  auto* held = reinterpret_cast<HeldCallback*>(userData);
  if (code != ENGINE_EVENT_NOTIFICATION) return;
  std::unique_lock lock(held->mutex);
  ++held->entered;
  held->changed.notify_all();
  EXPECT_TRUE(held->changed.wait_for(lock, kWaitLimit, [&] { return held->open; }));
}

// The text of the last getTextA call, kept past it as a careless
// component might keep it.
std::atomic<EngineApiText*> gKeptText{nullptr};
int32_t KeepingTextA(void*, EngineApiText* text) {
  gKeptText = text;
  return Give(text, "kept");
}

const Row kMistakes[] = {
    {"A text kept past the call that handed it out, or made up, is refused and nothing is written through it",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       EngineApiComponentTable functions = kRigTable;
       functions.getTextA = &KeepingTextA;
       EngineApiComponent* keeping = api.EngineComponentCreate(&functions, &rig);
       ASSERT_NE(keeping, nullptr);
       api.EngineContextSetComponent(context, keeping);
       char text[16] = "";
       ASSERT_EQ(api.EngineSettingsGetComponentTextA(Of(host).GetSettings(), text, sizeof text), 4);
       EXPECT_STREQ(text, "kept");
       EngineApiText* kept = gKeptText.exchange(nullptr);
       ASSERT_NE(kept, nullptr);
       EXPECT_EQ(api.EngineTextAssign(kept, "late", 4), ENGINE_COMPONENT_INVALID_REQUEST) << "its call has returned";
       std::thread elsewhere([&] { EXPECT_EQ(api.EngineTextAssign(kept, "later", 5), ENGINE_COMPONENT_INVALID_REQUEST); });
       elsewhere.join();
       Bait bait;
       for (EngineApiText* madeUp : {bait.As<EngineApiText>(), reinterpret_cast<EngineApiText*>(context),
                                     reinterpret_cast<EngineApiText*>(Of(host).GetSettings()),
                                     reinterpret_cast<EngineApiText*>(keeping), reinterpret_cast<EngineApiText*>(1)}) {
         EXPECT_EQ(api.EngineTextAssign(madeUp, "made up", 7), ENGINE_COMPONENT_INVALID_REQUEST);
       }
       EXPECT_TRUE(bait.Untouched());
       EXPECT_EQ(api.EngineSettingsGetComponentTextA(Of(host).GetSettings(), text, sizeof text), 4)
           << "the next call's text takes its answer";
       EXPECT_NE(gKeptText.exchange(nullptr), nullptr);
       api.EngineComponentDestroy(keeping);
     }},
    {"Destroy while a probe runs on another thread: the probe is stopped and has left when Destroy returns",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       rig.completesOnCancel = false;  // ignores cancels: only the context's end stops the wait
       api.EngineContextSetRequestTimeout(context, 0xFFFFFFFFu);
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.starts == 1; }));
       api.EngineContextDestroy(std::exchange(context, nullptr));
       {
         std::lock_guard lock(rig.mutex);
         EXPECT_EQ(rig.events, (std::vector<std::string>{"cancel 0", "cancelled 0", "release 0"}));
       }
       probe.join();
       EXPECT_EQ(found, 0);
     }},
    {"Destroy from the context's own channel callback: what is queued behind it still completes",
     [](Hosted&, Rig&, const Api& api, EngineApiContext*& context) {
       ChannelSeen seen;
       seen.api = &api;
       gChannel = &seen;
       ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
       ASSERT_EQ(api.EngineContextSetItemData(context, 5, "12345", 5), 0);
       EngineApiContext* ending = std::exchange(context, nullptr);
       ASSERT_EQ(api.EngineContextStartChannelTransfer(ending, 5, 0, &DestroyingTransferCallback, 1),
                 ENGINE_CHANNEL_STARTED);
       ASSERT_EQ(api.EngineContextStartChannelTransfer(ending, 5, 0, &LaterTransferCallback, 2),
                 ENGINE_CHANNEL_STARTED);
       std::unique_lock lock(seen.mutex);
       seen.secondStarted = true;
       seen.changed.notify_all();
       ASSERT_TRUE(seen.changed.wait_for(lock, kWaitLimit, [&] { return seen.destroyReturned; }));
       EXPECT_EQ(seen.order, (std::vector<std::string>{"first", "second 5", "destroyed"}));
       lock.unlock();
       gChannel = nullptr;
     }},
    {"Destroy from the host's callback on the probing thread: the context ends when the probe returns",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       EngineApiSink* sink = api.EngineSinkCreate();
       DestroyOnEvent destroy{&api, context};
       api.EngineSinkSetCallback(sink, &DestroyingEventCallback);
       api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&destroy));
       api.EngineSinkSetEnabled(sink, 1);
       EngineApiComponent* source = Of(host).GetComponent();
       rig.start = Rig::Start::kKeep;
       rig.onStart = [&] {
         api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, source, 0, ENGINE_EVENT_TEXT_RENDER);
       };
       EngineApiContext* ending = std::exchange(context, nullptr);
       EXPECT_EQ(api.EngineContextProbeFeatures(ending, 0), 0);
       EXPECT_EQ(destroy.calls, 1);
       EXPECT_EQ(rig.acknowledgements, 1);
       // Started while the context was closing: cancelled once, released.
       EXPECT_EQ(rig.events, (std::vector<std::string>{"cancel 0", "cancelled 0", "release 0"}));
       api.EngineSinkDestroy(sink);
     }},
    {"CancelItemTransfer racing SetItemPendingTransfer: the replaced operation is released after its cancel",
     [](Hosted&, Rig& rig, const Api& api, EngineApiContext*& context) {
       ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
       bool open = false;
       bool inside = false;
       rig.onCancel = [&](void* operation, int) {
         if (operation != &rig.operations[1]) return;
         std::unique_lock lock(rig.mutex);
         inside = true;
         rig.changed.notify_all();
         EXPECT_TRUE(rig.changed.wait_for(lock, kWaitLimit, [&] { return open; }));
       };
       ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, &rig.operations[1], 1), 0);
       std::thread canceller([&] { EXPECT_EQ(api.EngineContextCancelItemTransfer(context, 5), 1); });
       ASSERT_TRUE(rig.WaitFor([&] { return inside; }));
       EXPECT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, &rig.operations[2], 1), 0);
       {
         std::lock_guard lock(rig.mutex);
         EXPECT_EQ(rig.events, std::vector<std::string>{"cancel 1"}) << "released while its cancel ran";
         open = true;
         rig.changed.notify_all();
       }
       canceller.join();
       EXPECT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, nullptr, 0), 0);
       EXPECT_EQ(rig.events,
                 (std::vector<std::string>{"cancel 1", "cancelled 1", "release 1", "release 2"}));
     }},
    {"A component handle the engine did not make is refused wherever it is handed in",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       auto* madeUp = reinterpret_cast<EngineApiComponent*>(&rig);  // the component's self, not its handle
       EngineApiSink* sink = api.EngineSinkCreate();
       Heard heard;
       api.EngineSinkSetCallback(sink, &HearEvent);
       api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&heard));
       api.EngineSinkSetEnabled(sink, 1);
       api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, madeUp, 0, ENGINE_EVENT_TEXT_RENDER);
       api.EngineSinkDestroy(sink);
       EXPECT_TRUE(heard.events.empty());
       EXPECT_EQ(rig.acknowledgements, 0);
       EXPECT_EQ(api.EngineComponentGetSelf(madeUp), nullptr);
       EXPECT_EQ(api.EngineComponentGetSelf(Of(host).GetComponent()), &rig);
       api.EngineComponentDestroy(madeUp);
       api.EngineContextSetComponent(context, madeUp);
       EXPECT_EQ(api.EngineContextGetComponent(context), nullptr);
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
       EXPECT_EQ(api.EngineContextGetLastError(context), 5u) << "no component";
       EXPECT_EQ(rig.starts, 0);
     }},
    {"One cancel per operation: two aborts while the expiry's cancel runs cancel nothing",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       api.EngineContextSetRequestTimeout(context, 0);
       bool open = false;
       rig.onCancel = [&](void*, int entered) {
         if (entered != 1) return;
         std::unique_lock lock(rig.mutex);
         EXPECT_TRUE(rig.changed.wait_for(lock, kWaitLimit, [&] { return open; }));
       };
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.insideCancel == 1; }));
       // Both return while the cancel still runs: neither waits for it.
       std::thread first([&] { api.EngineContextAbort(context); });
       std::thread second([&] { api.EngineContextAbort(context); });
       first.join();
       second.join();
       rig.Note([&] {
         EXPECT_EQ(rig.cancels, 1) << "an abort cancelled the operation a second time";
         open = true;
       });
       probe.join();
       EXPECT_EQ(rig.cancels, 1);
       EXPECT_EQ(rig.mostInsideCancel, 1);
       EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
     }},
    {"A value that is no live handle of its kind is refused by every function, and nothing of it is touched",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       ASSERT_EQ(api.EngineContextAddItem(context, 1, 0), 0);
       api.EngineContextProbeFeatures(context, 1);
       ASSERT_EQ(rig.notifiers.size(), 1u);
       EngineApiSettings* settings = Of(host).GetSettings();
       EngineApiComponent* component = Of(host).GetComponent();
       EngineApiSink* sink = api.EngineSinkCreate();
       CountingHost counting;
       EngineApiHostObject* hostObject = api.EngineHostObjectCreate(&CountingHost::kTable, &counting);
       ASSERT_NE(hostObject, nullptr);
       Bait bait;
       const auto bits = [](const void* handle) { return reinterpret_cast<uintptr_t>(handle); };
       // Whatever a careless or hostile host might hand in: nothing, a
       // number, an address of its own, a live handle of another kind, a
       // live handle a bit off.
       std::vector<std::pair<std::string, uintptr_t>> values = {
           {"null", 0}, {"one", 1}, {"all bits", ~uintptr_t{0}}, {"a host's block", bits(bait.As<char>())},
           {"a notifier", bits(rig.notifiers[0])}, {"the component", bits(component)},
           {"the context", bits(context)}, {"the settings", bits(settings)}, {"the sink", bits(sink)},
           {"the host object", bits(hostObject)}};
       for (const void* live : {static_cast<const void*>(context), static_cast<const void*>(settings),
                                static_cast<const void*>(sink), static_cast<const void*>(hostObject),
                                static_cast<const void*>(component)}) {
         values.emplace_back("a live handle + 1", bits(live) + 1);
         values.emplace_back("a live handle's upper half changed", bits(live) ^ (uintptr_t{1} << 40));
         values.emplace_back("a live handle's top bits changed", bits(live) ^ (uintptr_t{1} << 62));
       }
       for (const auto& [label, value] : values) {
         SCOPED_TRACE(label);
         if (value != bits(context)) ExpectRefusedAsContext(api, rig, reinterpret_cast<EngineApiContext*>(value));
         if (value != bits(settings)) ExpectRefusedAsSettings(api, reinterpret_cast<EngineApiSettings*>(value));
         if (value != bits(sink)) ExpectRefusedAsSink(api, component, reinterpret_cast<EngineApiSink*>(value));
         if (value != bits(hostObject)) ExpectRefusedAsHostObject(api, reinterpret_cast<EngineApiHostObject*>(value));
         if (value != bits(component)) ExpectRefusedAsComponent(api, reinterpret_cast<EngineApiComponent*>(value));
         if (value != bits(rig.notifiers[0])) {
           EXPECT_EQ(api.EngineNotifierComplete(reinterpret_cast<EngineApiNotifier*>(value), 0, 0), 0);
         }
       }
       EXPECT_TRUE(bait.Untouched());
       // The live objects are as they were.
       EXPECT_EQ(api.EngineContextGetLevel(context), 127);
       EXPECT_EQ(api.EngineContextGetComponent(context), component);
       EXPECT_EQ(api.EngineContextGetItemTimeout(context, 1), 60000u);
       EXPECT_EQ(api.EngineSettingsIsFeature(settings, 1), 1u);
       EXPECT_EQ(api.EngineSettingsIsFeature(settings, 7), 0u);
       EXPECT_EQ(api.EngineSinkGetUserData(sink), 0u);
       EXPECT_EQ(api.EngineComponentGetSelf(component), &rig);
       EngineApiContext* hosted = api.EngineContextCreate(1, settings, hostObject, ENGINE_MODE_PRIMARY);
       ASSERT_NE(hosted, nullptr);
       EXPECT_EQ(api.EngineContextQueryHost(hosted), 7u);
       EXPECT_EQ(counting.settingsSeen, settings) << "the lookup gets the settings' handle";
       api.EngineContextDestroy(hosted);
       api.EngineHostObjectDestroy(hostObject);
       api.EngineSinkDestroy(sink);
     }},
    {"A handle destroyed already is refused, also once another object of its kind has taken its place",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*&) {
       // Each kind: made, destroyed, another made (where the first was, if
       // handles were addresses), and then the first handle used again.
       EngineApiContext* first = Of(host).MakeContext(Of(host).GetSettings());
       api.EngineContextDestroy(first);
       EngineApiContext* second = Of(host).MakeContext(Of(host).GetSettings());
       ExpectRefusedAsContext(api, rig, first);
       EXPECT_EQ(api.EngineContextGetLevel(second), 127) << "the new context is untouched";
       EXPECT_EQ(api.EngineContextAddItem(second, 1, 0), 0);
       EXPECT_EQ(api.EngineContextProbeFeatures(second, 1), 0);
       EXPECT_EQ(rig.starts, 1) << "the new one still probes";
       api.EngineContextDestroy(second);

       EngineApiSettings* gone = api.EngineSettingsCreate();
       api.EngineSettingsDestroy(gone);
       EngineApiSettings* kept = api.EngineSettingsCreate();
       api.EngineSettingsSetThirdText(kept, "kept");
       ExpectRefusedAsSettings(api, gone);
       char text[8] = "";
       EXPECT_EQ(api.EngineSettingsGetThirdText(kept, text, sizeof text), 4);
       EXPECT_STREQ(text, "kept");
       api.EngineSettingsDestroy(kept);

       EngineApiSink* goneSink = api.EngineSinkCreate();
       api.EngineSinkDestroy(goneSink);
       EngineApiSink* keptSink = api.EngineSinkCreate();
       api.EngineSinkSetLinkValue(keptSink, 3);
       ExpectRefusedAsSink(api, Of(host).GetComponent(), goneSink);
       EXPECT_EQ(api.EngineSinkGetLinkValue(keptSink), 3u);
       api.EngineSinkDestroy(keptSink);

       CountingHost counting;
       EngineApiHostObject* goneHost = api.EngineHostObjectCreate(&CountingHost::kTable, &counting);
       api.EngineHostObjectDestroy(goneHost);
       EngineApiHostObject* keptHost = api.EngineHostObjectCreate(&CountingHost::kTable, &counting);
       ExpectRefusedAsHostObject(api, goneHost);
       EngineApiContext* hosted = api.EngineContextCreate(1, nullptr, keptHost, ENGINE_MODE_PRIMARY);
       EXPECT_EQ(api.EngineContextQueryHost(hosted), 7u);
       api.EngineContextDestroy(hosted);
       api.EngineHostObjectDestroy(keptHost);

       // Components made one after another, each once the one before is
       // gone, so that a new one may take the memory of an old one: every
       // handle destroyed names none, whichever component lives now.
       std::vector<EngineApiComponent*> goneComponents;
       for (int round = 0; round < 8; ++round) {
         goneComponents.push_back(api.EngineComponentCreate(&kRigTable, &rig));
         api.EngineComponentDestroy(goneComponents.back());
       }
       Rig other;
       EngineApiComponent* keptComponent = api.EngineComponentCreate(&kRigTable, &other);
       for (EngineApiComponent* gone : goneComponents) {
         EXPECT_NE(gone, keptComponent) << "no handle is handed out twice";
         ExpectRefusedAsComponent(api, gone);
       }
       EXPECT_EQ(api.EngineComponentGetSelf(keptComponent), &other) << "the new component is untouched";
       api.EngineComponentDestroy(keptComponent);
     }},
    {"Settings destroyed while contexts use them: refused at once, kept until the last context has ended",
     [](Hosted& host, Rig&, const Api& api, EngineApiContext*&) {
       EngineApiSettings* settings = api.EngineSettingsCreate();
       api.EngineSettingsSetThirdText(settings, "Kept");
       api.EngineSettingsAddEntry(settings, "Tray 1");
       EngineApiContext* first = Of(host).MakeContext(settings);
       EngineApiContext* second = Of(host).MakeContext(settings);
       api.EngineContextAddItem(first, 1, 0);
       api.EngineContextAddItem(second, 1, 0);
       api.EngineSettingsDestroy(settings);
       ExpectRefusedAsSettings(api, settings);
       EXPECT_EQ(HeadingOf(host, first), "Kept") << "the context still reads its settings";
       api.EngineContextDestroy(first);
       EXPECT_EQ(HeadingOf(host, second), "Kept");
       EXPECT_NE(Of(host).ReportOf(second, 1).find("Tray 1"), std::string::npos);
       api.EngineContextDestroy(second);
     }},
    {"A host object destroyed while a context uses it still answers that context's queries",
     [](Hosted& host, Rig&, const Api& api, EngineApiContext*&) {
       CountingHost counting;
       EngineApiHostObject* hostObject = api.EngineHostObjectCreate(&CountingHost::kTable, &counting);
       EngineApiContext* hosted = api.EngineContextCreate(1, Of(host).GetSettings(), hostObject, ENGINE_MODE_PRIMARY);
       ASSERT_NE(hosted, nullptr);
       api.EngineHostObjectDestroy(hostObject);
       ExpectRefusedAsHostObject(api, hostObject);
       counting.answer = 9;
       EXPECT_EQ(api.EngineContextQueryHost(hosted), 9u);
       api.EngineContextDestroy(hosted);
     }},
    {"A component destroyed while a context uses it: refused at once, used by that context until it ends",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       EngineApiComponent* component = Of(host).GetComponent();
       api.EngineContextAddItem(context, 1, 0);
       rig.completionEntries[ENGINE_ENTRY_COPY_OFFER] = "yes";
       api.EngineComponentDestroy(component);
       EXPECT_EQ(api.EngineComponentGetSelf(component), nullptr);
       EngineApiContext* other = Of(host).MakeContext(Of(host).GetSettings());
       EXPECT_EQ(api.EngineContextGetComponent(other), nullptr) << "set on no new context";
       api.EngineContextDestroy(other);
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 1), 1) << "the context goes on with its component";
       EXPECT_EQ(rig.starts, 1);
       char text[8] = "";
       EXPECT_EQ(api.EngineSettingsGetComponentTextA(Of(host).GetSettings(), text, sizeof text), 3);
       EXPECT_STREQ(text, "rig");
       // Replaced: still held by the context, which may still be using it.
       EngineApiComponent* next = api.EngineComponentCreate(&kRigTable, &rig);
       api.EngineContextSetComponent(context, next);
       EXPECT_EQ(api.EngineContextProbeFeatures(context, 1), 1);
       EXPECT_EQ(rig.starts, 2);
       api.EngineContextDestroy(std::exchange(context, nullptr));
       api.EngineComponentDestroy(next);
       EXPECT_EQ(rig.events, (std::vector<std::string>{"release 0", "release 0"}));
     }},
    {"A component destroyed while its notification waits in a sink's queue: the notification still reaches it",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*&) {
       // The held callback's notification comes from the fixture's
       // component, the queued one from another, destroyed meanwhile.
       EngineApiComponent* delivering = Of(host).GetComponent();
       EngineApiComponent* source = api.EngineComponentCreate(&kRigTable, &rig);
       EngineApiSink* sink = api.EngineSinkCreate();
       HeldCallback held;
       api.EngineSinkSetCallback(sink, &HoldInCallback);
       api.EngineSinkSetUserData(sink, reinterpret_cast<uintptr_t>(&held));
       api.EngineSinkSetEnabled(sink, 1);
       std::thread first([&] {
         api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, delivering, 0, ENGINE_EVENT_TEXT_RENDER);
       });
       {
         std::unique_lock lock(held.mutex);
         ASSERT_TRUE(held.changed.wait_for(lock, kWaitLimit, [&] { return held.entered == 1; }));
       }
       // Queued behind the held callback: its raise returns at once.
       api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, source, 0, ENGINE_EVENT_TEXT_RENDER);
       api.EngineComponentDestroy(source);
       EXPECT_EQ(api.EngineComponentGetSelf(source), nullptr);
       {
         std::lock_guard lock(held.mutex);
         held.open = true;
         held.changed.notify_all();
       }
       first.join();
       EXPECT_EQ(held.entered, 2) << "the queued notification was delivered";
       EXPECT_EQ(rig.acknowledgements, 2) << "and acknowledged to its component";
       api.EngineSinkDestroy(sink);
     }},
    {"The settings' component query holds the context it asks through; its destroy waits for the query",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       EngineApiSettings* settings = Of(host).GetSettings();
       rig.entries[ENGINE_ENTRY_REPORT_FRAGMENT] = RigEntry{ENGINE_ENTRY_KIND_FRAGMENT, "", "<x/>", 0};
       // Released where the context ends.
       ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
       ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, &rig.operations[1], 0), 0);
       bool inside = false;
       bool open = false;
       rig.onFind = [&] {
         std::unique_lock lock(rig.mutex);
         inside = true;
         rig.changed.notify_all();
         EXPECT_TRUE(rig.changed.wait_for(lock, kWaitLimit, [&] { return open; }));
       };
       char fragment[8] = "";
       int32_t length = -2;
       std::thread asking([&] {
         length = api.EngineSettingsGetEntryFragment(settings, ENGINE_ENTRY_REPORT_FRAGMENT, fragment, sizeof fragment);
       });
       ASSERT_TRUE(rig.WaitFor([&] { return inside; }));
       rig.Note([&] { rig.onFind = nullptr; });
       EngineApiContext* ending = std::exchange(context, nullptr);
       std::thread::id destroyingThread;
       std::thread destroying([&] {
         destroyingThread = std::this_thread::get_id();
         api.EngineContextDestroy(ending);
       });
       // Refused as soon as the destroy has begun; the component goes too.
       ASSERT_TRUE(engine::testing_support::WaitUntil([&] { return api.EngineContextGetLevel(ending) == 0; }));
       api.EngineComponentDestroy(Of(host).GetComponent());
       rig.Note([&] { open = true; });
       asking.join();
       destroying.join();
       EXPECT_EQ(length, 4);
       EXPECT_EQ(std::string(fragment, 4), "<x/>") << "read from the component of the context being destroyed";
       EXPECT_EQ(rig.releasedOn, destroyingThread)
           << "the destroy waited for the query and ended the context itself";
     }},
    {"Destroyed twice at once on two threads: the second destroy does nothing and does not wait",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*& context) {
       rig.start = Rig::Start::kKeep;
       bool inside = false;
       bool open = false;
       rig.onCancel = [&](void*, int) {
         std::unique_lock lock(rig.mutex);
         inside = true;
         rig.changed.notify_all();
         EXPECT_TRUE(rig.changed.wait_for(lock, kWaitLimit, [&] { return open; }));
       };
       int32_t found = -1;
       std::thread probe = Of(host).Probe(&found);
       ASSERT_TRUE(rig.WaitFor([&] { return rig.starts == 1; }));
       EngineApiContext* ending = std::exchange(context, nullptr);
       // The first destroy cancels the waiting request, held in the cancel.
       std::thread first([&] { api.EngineContextDestroy(ending); });
       ASSERT_TRUE(rig.WaitFor([&] { return inside; }));
       api.EngineContextDestroy(ending);
       ExpectRefusedAsContext(api, rig, ending);
       rig.Note([&] { open = true; });
       first.join();
       probe.join();
       EXPECT_EQ(found, 0);
       EXPECT_EQ(rig.events, (std::vector<std::string>{"cancel 0", "cancelled 0", "release 0"}));
     }},
    {"A sink destroyed from inside its own callback ends once that callback has returned",
     [](Hosted& host, Rig& rig, const Api& api, EngineApiContext*&) {
       SelfDestroying seen;
       seen.api = &api;
       seen.sink = api.EngineSinkCreate();
       api.EngineSinkSetCallback(seen.sink, &DestroyOwnSink);
       api.EngineSinkSetUserData(seen.sink, reinterpret_cast<uintptr_t>(&seen));
       api.EngineSinkSetEnabled(seen.sink, 1);
       api.EngineSinkHandleEvent(seen.sink, ENGINE_HANDLER_NOTIFICATION, 0, Of(host).GetComponent(), 0,
                                 ENGINE_EVENT_TEXT_RENDER);
       EXPECT_EQ(seen.calls, 1);
       EXPECT_EQ(seen.userDataAfter, 0u) << "refused from the destroy on, inside the callback too";
       EXPECT_EQ(rig.acknowledgements, 1) << "the notification it was handling is acknowledged";
       ExpectRefusedAsSink(api, Of(host).GetComponent(), seen.sink);
     }},
    {"Destroyed from inside its own host query, the context ends as the query returns",
     [](Hosted& host, Rig&, const Api& api, EngineApiContext*&) {
       struct Ending {
         const Api* api;
         EngineApiContext* context = nullptr;
         uint32_t levelAfter = 1;
         static int32_t Lookup(void* self, EngineApiSettings*, void** target) {
           auto* ending = static_cast<Ending*>(self);
           ending->api->EngineContextDestroy(ending->context);
           ending->levelAfter = ending->api->EngineContextGetLevel(ending->context);
           *target = self;
           return ENGINE_COMPONENT_OK;
         }
         static int32_t Query(void*, void*, uint32_t* result) {
           *result = 8;
           return ENGINE_COMPONENT_OK;
         }
       };
       Ending ending{&api};
       const EngineApiHostTable table = {sizeof(EngineApiHostTable), &Ending::Lookup, &Ending::Query};
       EngineApiHostObject* hostObject = api.EngineHostObjectCreate(&table, &ending);
       ending.context = api.EngineContextCreate(1, Of(host).GetSettings(), hostObject, ENGINE_MODE_PRIMARY);
       api.EngineHostObjectDestroy(hostObject);
       EXPECT_EQ(api.EngineContextQueryHost(ending.context), 0u) << "no answer of a context that has gone";
       EXPECT_EQ(ending.levelAfter, 0u) << "refused inside the query already";
       ExpectRefusedAsContext(api, Of(host).GetRig(), ending.context);
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, Mistakes, ::testing::ValuesIn(kMistakes), RowName);

}  // namespace
