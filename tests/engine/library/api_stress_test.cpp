// The whole C interface from many host threads at once, through the loaded
// library as a host has it: 16 threads on one context (and a few more
// contexts beside it, two of them sharing its settings) probe, abort, build
// and apply documents, add and change items, run the channel, raise events
// on the sinks, change the settings and the mode, while the component
// completes on the calling thread, on a thread of its own or inside cancel,
// and raises events from inside its start. The run lasts a fixed time
// (ENGINE_API_STRESS_SECONDS, 3 by default) and is random by a seed that it
// prints (ENGINE_API_STRESS_SEED replays one). Its verdict does not depend
// on how the threads meet: it checks that every answer is one the header
// documents, that the component's contract is kept (an operation cancelled
// at most once, never used after its release, every one released exactly
// once), that everything ends, and - under the sanitizers - that nothing
// touched freed or unguarded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "library/the_api.h"

namespace engine_library {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kThreads = 16;
constexpr int kContexts = 4;
// Items every context has from the start; threads add more, up to the cap.
constexpr int kSharedItems = 8;
constexpr int kItemCap = 200;
constexpr int kItemsPerThread = 60;

// Calls made and contexts ended: the watchdog's sign of life.
std::atomic<long> gProgress{0};

unsigned SeedOfRun() {
  if (const char* text = std::getenv("ENGINE_API_STRESS_SEED")) return static_cast<unsigned>(std::strtoul(text, nullptr, 10));
  return std::random_device{}();
}

double SecondsOfRun() {
  if (const char* text = std::getenv("ENGINE_API_STRESS_SECONDS")) {
    const double seconds = std::atof(text);
    if (seconds > 0) return seconds;
  }
  return 3.0;
}

// What went against the header or the component's contract: counted, and
// the first few told.
struct Violations {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::vector<std::string> first;

  void Note(const std::string& what) {
    ++count;
    std::lock_guard lock(mutex);
    if (first.size() < 20) first.push_back(what);
  }
};
Violations gViolations;

#define STRESS_EXPECT(condition, what)                          \
  do {                                                          \
    if (!(condition)) gViolations.Note(std::string(what) + ": " #condition); \
  } while (0)

// --- The component: a C table, as a host writes one ---------------------

struct Operation {
  EngineApiNotifier* notifier = nullptr;  // none for a pending transfer's
  std::atomic<bool> completed{false};
  std::atomic<int> cancels{0};
  std::atomic<bool> released{false};
  bool completeOnCancel = false;
};

class StressComponent {
 public:
  explicit StressComponent(unsigned seed) : random(seed) {
    worker = std::thread([this] { RunWorker(); });
  }
  ~StressComponent() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    worker.join();
  }

  void SetSink(EngineApiSink* value) { sink.store(value); }
  void SetHandle(EngineApiComponent* value) { handle.store(value); }

  // An operation that an item's pending transfer stands for.
  Operation* NewTransferOperation() {
    auto* operation = new Operation();
    ++made;
    return operation;
  }
  // One that stayed the host's: given back by the host itself.
  void DropTransferOperation(Operation* operation) {
    ++released;
    delete operation;
  }

  int Live() const { return made.load() - released.load(); }

  static int32_t Start(void* self, const char*, const char*, EngineApiNotifier* notifier, const EngineApiOption*,
                       uint32_t, void** operation) {
    return static_cast<StressComponent*>(self)->StartOperation(notifier, operation);
  }
  static int32_t Cancel(void* self, void* operation) {
    return static_cast<StressComponent*>(self)->CancelOperation(static_cast<Operation*>(operation));
  }
  static int32_t Release(void* self, void* operation) {
    return static_cast<StressComponent*>(self)->ReleaseOperation(static_cast<Operation*>(operation));
  }

  static int32_t Container(void* self, void** container) {
    *container = self;
    return ENGINE_COMPONENT_OK;
  }
  static int32_t Find(void* self, void*, const char* name, int32_t create, void** entry) {
    auto* component = static_cast<StressComponent*>(self);
    *entry = nullptr;
    for (Entry& candidate : component->entries) {
      if (std::strcmp(candidate.name, name) == 0) *entry = &candidate;
    }
    // Only the level is asked for with create, and the table has it.
    return *entry || !create ? ENGINE_COMPONENT_OK : ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
  }
  static int32_t Kind(void*, void* entry, int32_t* kind) {
    *kind = static_cast<Entry*>(entry)->kind;
    return ENGINE_COMPONENT_OK;
  }
  static int32_t Text(void*, void* entry, EngineApiText* text) {
    const char* value = static_cast<Entry*>(entry)->text;
    return TheApi().EngineTextAssign(text, value, static_cast<uint32_t>(std::strlen(value)));
  }
  static int32_t Number(void*, void* entry, int32_t number) {
    static_cast<Entry*>(entry)->number.store(number);
    return ENGINE_COMPONENT_OK;
  }
  static int32_t State(void* self, int32_t* code, EngineApiText* name) {
    auto* component = static_cast<StressComponent*>(self);
    *code = component->stateCode.fetch_add(1) % 4;
    return name ? TheApi().EngineTextAssign(name, "Idle", 4) : ENGINE_COMPONENT_OK;
  }
  static int32_t SetState(void*, const char*, int32_t) { return ENGINE_COMPONENT_OK; }
  static int32_t TextA(void*, EngineApiText* text) { return TheApi().EngineTextAssign(text, "stress", 6); }
  static int32_t TextB(void*, EngineApiText* text) { return TheApi().EngineTextAssign(text, "3", 1); }
  static int32_t Acknowledge(void* self, uint32_t value) {
    if (value != 0) gViolations.Note("acknowledge with a value other than 0");
    ++static_cast<StressComponent*>(self)->acknowledged;
    return ENGINE_COMPONENT_OK;
  }

  static constexpr EngineApiComponentTable kTable = {
      sizeof(EngineApiComponentTable), &Start, &Cancel, &Release, &Container, &Find, &Kind, &Text, &Text, &Text,
      &Number, &State, &SetState, &TextA, &TextB, &Acknowledge, nullptr};

 private:
  struct Entry {
    const char* name;
    int32_t kind;
    const char* text;
    std::atomic<int32_t> number{0};
  };

  enum class Way { kAtStart, kOnWorker, kOnCancel, kEventThenAtStart };

  Way NextWay() {
    std::lock_guard lock(mutex);
    return static_cast<Way>(std::uniform_int_distribution<int>(0, 3)(random));
  }

  int32_t StartOperation(EngineApiNotifier* notifier, void** handleOut) {
    auto* operation = new Operation();
    operation->notifier = notifier;
    ++made;
    *handleOut = operation;
    switch (NextWay()) {
      case Way::kEventThenAtStart:
        // A notification from inside the start, on the requesting thread:
        // whatever the host's callback does, no lock of the engine is held.
        if (EngineApiSink* target = sink.load())
          TheApi().EngineSinkHandleEvent(target, ENGINE_HANDLER_NOTIFICATION, 0, handle.load(), 0,
                                         ENGINE_EVENT_TEXT_RENDER);
        [[fallthrough]];
      case Way::kAtStart:
        CompleteOnce(*operation);
        break;
      case Way::kOnWorker: {
        std::lock_guard lock(mutex);
        queued.push_back(operation);
        wake.notify_one();
        break;
      }
      case Way::kOnCancel:
        operation->completeOnCancel = true;
        break;
    }
    return ENGINE_COMPONENT_OK;
  }

  int32_t CancelOperation(Operation* operation) {
    if (operation->released.load()) gViolations.Note("cancelOperation after releaseOperation");
    const int cancels = ++operation->cancels;
    // A request's operation is cancelled at most once; an item's pending
    // transfer each time the host cancels it.
    if (operation->notifier && cancels > 1) gViolations.Note("an operation cancelled twice");
    if (operation->completeOnCancel) CompleteOnce(*operation);
    return ENGINE_COMPONENT_OK;
  }

  int32_t ReleaseOperation(Operation* operation) {
    {
      // The worker completes under the mutex, so once this holds it no
      // completion of the operation runs, and none starts: from here the
      // notifier is no longer touched. The operation counts as released
      // only from then on - the engine may release an operation whose
      // completion the worker is making (a request that gave up waiting),
      // and that completion is no breach, since it ends before this call
      // returns.
      std::lock_guard lock(mutex);
      if (operation->released.exchange(true)) {
        gViolations.Note("an operation released twice");
        return ENGINE_COMPONENT_OK;
      }
      queued.erase(std::remove(queued.begin(), queued.end(), operation), queued.end());
    }
    ++released;
    delete operation;
    return ENGINE_COMPONENT_OK;
  }

  void CompleteOnce(Operation& operation) {
    if (operation.completed.exchange(true)) return;
    if (operation.released.load()) gViolations.Note("completing a released operation");
    const int32_t answer = TheApi().EngineNotifierComplete(operation.notifier, 0, 0);
    if (answer != 0 && answer != 1) gViolations.Note("EngineNotifierComplete answered neither 0 nor 1");
  }

  void RunWorker() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !queued.empty(); });
      if (queued.empty()) return;
      Operation* operation = queued.front();
      queued.pop_front();
      CompleteOnce(*operation);
    }
  }

  std::array<Entry, 9> entries{{{ENGINE_ENTRY_COPY_OFFER, 0, "offered", {0}},
                                {ENGINE_ENTRY_SCAN_OFFER, 0, "offered", {0}},
                                {ENGINE_ENTRY_OUTCOME, 0, ENGINE_OUTCOME_SUCCEEDED, {0}},
                                {ENGINE_ENTRY_REPORT_FRAGMENT, ENGINE_ENTRY_KIND_FRAGMENT, "<Toner level=\"80\"/>", {0}},
                                {ENGINE_ENTRY_LEVEL, 0, "", {0}},
                                {"Value_1_Class", 0, ENGINE_VALUE_CLASS_MARKED, {0}},
                                {"Value_2_Class", 0, ENGINE_VALUE_CLASS_SEALED, {0}},
                                {ENGINE_ENTRY_DEVICE_STATE, 0, ENGINE_DEVICE_STATE_READY, {0}},
                                {"Unused", 0, "", {0}}}};
  std::atomic<int> stateCode{0};
  std::atomic<EngineApiSink*> sink{nullptr};
  std::atomic<EngineApiComponent*> handle{nullptr};
  std::atomic<int> made{0};
  std::atomic<int> released{0};
  std::atomic<long> acknowledged{0};

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Operation*> queued;
  bool stopping = false;
  std::mt19937 random;
  std::thread worker;
};

// --- The host ------------------------------------------------------------

struct Host {
  StressComponent* component = nullptr;
  EngineApiComponent* handle = nullptr;
};

std::atomic<long> gCallbacks{0};
std::atomic<long> gTransferCallbacks{0};
std::atomic<EngineApiContext*> gAbortTarget{nullptr};

void OnEvent(EngineApiComponent*, int32_t code, uintptr_t) {
  if (code != ENGINE_EVENT_NOTIFICATION && code != ENGINE_EVENT_FIRST_SIGNAL && code != ENGINE_EVENT_SECOND_SIGNAL)
    gViolations.Note("an event callback with an undocumented code");
  // The host's callback may call into the engine: here it aborts.
  if ((++gCallbacks % 7) == 0) {
    if (EngineApiContext* target = gAbortTarget.load()) TheApi().EngineContextAbort(target);
  }
}

std::atomic<bool> gEnding{false};

void OnTransfer(EngineApiContext* context, EngineApiItem*, uint32_t, uint32_t) {
  ++gTransferCallbacks;
  // The callback lowers the indicator, as a host does, until the contexts
  // are being ended.
  if (!gEnding.load()) TheApi().EngineContextSetInProgress(context, 0);
}

int32_t Lookup(void* self, EngineApiSettings*, void** target) {
  *target = self;
  return ENGINE_COMPONENT_OK;
}
int32_t Query(void*, void*, uint32_t* result) {
  *result = 42;
  return ENGINE_COMPONENT_OK;
}
const EngineApiHostTable kHostTable = {sizeof(EngineApiHostTable), &Lookup, &Query};

// What one thread may do; the documents it builds for its own item are read
// (no other thread builds them), those of the shared items only checked.
class StressThread {
 public:
  StressThread(int index, unsigned seed, std::vector<EngineApiContext*>& contexts,
               std::vector<EngineApiSettings*>& settings, std::vector<EngineApiSink*>& sinks, Host& host,
               Clock::time_point deadline)
      : index(index),
        random(seed),
        contexts(contexts),
        settings(settings),
        sinks(sinks),
        host(host),
        deadline(deadline),
        ownItem(1000 + index) {}

  void Run() {
    const Api& api = TheApi();
    // Its own item on every context, for the documents it reads.
    for (EngineApiContext* context : contexts) STRESS_EXPECT(api.EngineContextAddItem(context, ownItem, 1) == 0, "AddItem");
    while (Clock::now() < deadline) {
      Step();
      ++steps;
      ++gProgress;
    }
  }

  long Steps() const { return steps; }

 private:
  int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
  // The shared context most of the time.
  EngineApiContext* AnyContext() { return Pick(10) < 7 ? contexts[0] : contexts[Pick(kContexts)]; }
  int32_t SharedItem() { return 1 + Pick(kSharedItems + 2); }  // also ids no item has

  void Step() {
    const Api& api = TheApi();
    EngineApiContext* context = AnyContext();
    EngineApiSettings* shared = settings[Pick(static_cast<int>(settings.size()))];
    char text[64];
    switch (Pick(24)) {
      case 0: {
        const int32_t found = api.EngineContextProbeFeatures(context, Pick(3) ? SharedItem() : 0);
        STRESS_EXPECT(found == 0 || found == 1, "ProbeFeatures");
        STRESS_EXPECT(api.EngineContextGetLastError(context) <= 5, "GetLastError");
        STRESS_EXPECT((api.EngineContextGetRequestEnds(context) & ~0xFu) == 0, "GetRequestEnds");
        break;
      }
      case 1:
        api.EngineContextAbort(context);
        break;
      case 2: {
        // A shared item's report: another thread may build it at the same
        // time and free this block, so only the answer is checked.
        char* report = nullptr;
        const int32_t built = api.EngineContextBuildReportDocument(context, SharedItem(), &report);
        STRESS_EXPECT(built == 0 || built == 1, "BuildReportDocument");
        STRESS_EXPECT((built == 1) == (report != nullptr), "BuildReportDocument output");
        break;
      }
      case 3: {
        char* report = nullptr;
        if (api.EngineContextBuildReportDocument(context, ownItem, &report) == 1) {
          STRESS_EXPECT(std::strncmp(report, "<?xml", 5) == 0, "report text");
          STRESS_EXPECT(std::strstr(report, "</Report>") != nullptr, "report text whole");
          if (Pick(2)) {
            api.EngineContextReleaseItemBuffer(context, ownItem, &report);
            STRESS_EXPECT(report == nullptr, "ReleaseItemBuffer of a report");
          }
        }
        break;
      }
      case 4: {
        char* parameters = nullptr;
        const int32_t written = api.EngineContextWriteParameterDocument(context, SharedItem(), &parameters);
        STRESS_EXPECT(written == ENGINE_RESULT_SUCCESS || written == ENGINE_RESULT_OUT_OF_MEMORY ||
                          written == ENGINE_RESULT_FAILURE,
                      "WriteParameterDocument");
        STRESS_EXPECT((written == ENGINE_RESULT_SUCCESS) == (parameters != nullptr), "WriteParameterDocument output");
        break;
      }
      case 5: {
        char* parameters = nullptr;
        if (api.EngineContextWriteParameterDocument(context, ownItem, &parameters) == ENGINE_RESULT_SUCCESS) {
          STRESS_EXPECT(std::strstr(parameters, "</Parameters>") != nullptr, "parameter text whole");
          const std::string copy(parameters);
          api.EngineContextReleaseItemBuffer(context, ownItem, &parameters);
          STRESS_EXPECT(parameters == nullptr, "ReleaseItemBuffer of a parameter text");
          const int32_t applied = api.EngineContextApplyParameterDocument(context, Pick(2) ? ownItem : SharedItem(),
                                                                        copy.c_str());
          STRESS_EXPECT(applied == ENGINE_RESULT_SUCCESS || applied == ENGINE_RESULT_REJECTED ||
                            applied == ENGINE_RESULT_OUT_OF_MEMORY || applied == ENGINE_RESULT_FAILURE,
                        "ApplyParameterDocument");
        }
        break;
      }
      case 6: {
        const char* documents[] = {"<Parameters><Mode>Primary</Mode><Features>Copy</Features></Parameters>",
                                   "<Parameters><Mode>Dual</Mode><Timeout>-1</Timeout><Level>Full</Level>"
                                   "<Features>Copy;Pin</Features></Parameters>",
                                   "<Parameters><Mode>", "not xml at all"};
        const int32_t applied = api.EngineContextApplyParameterDocument(context, SharedItem(), documents[Pick(4)]);
        STRESS_EXPECT(applied == ENGINE_RESULT_SUCCESS || applied == ENGINE_RESULT_REJECTED ||
                          applied == ENGINE_RESULT_OUT_OF_MEMORY || applied == ENGINE_RESULT_FAILURE,
                      "ApplyParameterDocument");
        break;
      }
      case 7: {
        // Identifiers added again are added again: each thread adds a few.
        if (added >= kItemsPerThread) break;
        ++added;
        const int32_t id = 100 + Pick(kItemCap);
        const int32_t answer = api.EngineContextAddItem(context, id, Pick(2));
        STRESS_EXPECT(answer == 0 || answer == ENGINE_RESULT_OUT_OF_MEMORY, "AddItem");
        break;
      }
      case 8: {
        const int32_t id = SharedItem();
        EngineApiParameterRecord record{Pick(2) ? ENGINE_MODE_PRIMARY : ENGINE_MODE_DUAL,
                                        static_cast<uint16_t>(Pick(2) ? 0x0001 : 0x0011),
                                        static_cast<uint32_t>(Pick(5000)), 0x7f, 0x0001, 1, 10000};
        const int32_t set = api.EngineContextSetItemParameters(context, id, &record);
        STRESS_EXPECT(set == 0 || set == ENGINE_RESULT_FAILURE || set == ENGINE_RESULT_OUT_OF_MEMORY,
                      "SetItemParameters");
        api.EngineContextAddItemFeatureBits(context, id, 0x0002);
        const int32_t length = api.EngineContextGetItemMode(context, id, text, sizeof text);
        STRESS_EXPECT(length >= 0 && std::strlen(text) == static_cast<size_t>(std::min<int32_t>(length, 63)),
                      "GetItemMode");
        api.EngineContextGetItemSelectionBits(context, id);
        api.EngineContextGetItemTimeout(context, id);
        api.EngineContextGetItemLevel(context, id);
        api.EngineContextGetItemFeatureMask(context, id);
        api.EngineContextGetItemFurtherNumber1(context, id);
        api.EngineContextGetItemFurtherNumber2(context, id);
        break;
      }
      case 9: {
        const int32_t id = SharedItem();
        api.EngineContextSetTransferValue1(context, id, 1);
        api.EngineContextGetTransferValue2(context, id);
        api.EngineContextSetTransferValue3(context, id, 3);
        api.EngineContextSetOutputValues(context, id, 1, 2, 3, 4);
        api.EngineContextSetTransferValue4(context, id, 4);
        api.EngineContextSetTransferValue5(context, id, 5);
        const int32_t six = api.EngineContextGetTransferValue6(context, id);
        STRESS_EXPECT(six == 0 || six == 1, "GetTransferValue6");
        api.EngineContextSetTransferValue7(context, id, 7);
        api.EngineContextGetTransferValue8(context, id);
        api.EngineContextTriggerItem(context, id);
        break;
      }
      case 10: {
        const int32_t id = SharedItem();
        const std::string bytes(static_cast<size_t>(Pick(48)), 'x');
        const int32_t set = api.EngineContextSetItemData(context, id, bytes.data(), static_cast<int32_t>(bytes.size()));
        STRESS_EXPECT(set == 0 || set == ENGINE_RESULT_FAILURE || set == ENGINE_RESULT_OUT_OF_MEMORY, "SetItemData");
        STRESS_EXPECT(api.EngineContextGetItemDataLength(context, id) >= 0, "GetItemDataLength");
        break;
      }
      case 11: {
        // Every transfer of every thread copies into the same block of the
        // item, which lives as long as the run; 48 bytes fit, so nothing is
        // refused for its length, only for no data.
        const int32_t id = SharedItem();
        const int32_t moved = api.EngineContextTransferItemData(context, id);
        STRESS_EXPECT(moved == 0 || moved == ENGINE_RESULT_TRANSFER_REFUSED, "TransferItemData");
        break;
      }
      case 12: {
        const int32_t id = SharedItem();
        Operation* operation = host.component->NewTransferOperation();
        const int32_t set = api.EngineContextSetItemPendingTransfer(context, id, operation, Pick(2));
        STRESS_EXPECT(set == 0 || set == ENGINE_RESULT_FAILURE, "SetItemPendingTransfer");
        // Without an item the operation stays the host's.
        if (set != 0) host.component->DropTransferOperation(operation);
        break;
      }
      case 13: {
        const int32_t cancelled = api.EngineContextCancelItemTransfer(context, SharedItem());
        STRESS_EXPECT(cancelled == 0 || cancelled == 1, "CancelItemTransfer");
        break;
      }
      case 14: {
        const uint32_t started = Pick(2) ? api.EngineContextStartItemTransfer(context, SharedItem(), 0)
                                         : api.EngineContextStartChannelTransfer(context, SharedItem(), 0,
                                                                                 Pick(2) ? &OnTransfer : nullptr, 5);
        STRESS_EXPECT(started == ENGINE_CHANNEL_STARTED || started == ENGINE_CHANNEL_STOPPED, "channel start");
        api.EngineContextGetTransferValue7(context, SharedItem());
        break;
      }
      case 15: {
        const uint32_t status = api.EngineContextRunChannelStep(context, SharedItem(), 1);
        STRESS_EXPECT(status == ENGINE_TRANSFER_DONE || status == ENGINE_TRANSFER_NO_ITEM, "RunChannelStep");
        const uint32_t last = api.EngineContextGetChannelStatus(context);
        STRESS_EXPECT(last == ENGINE_TRANSFER_DONE || last == ENGINE_TRANSFER_NO_ITEM, "GetChannelStatus");
        api.EngineContextIsInProgress(context);
        break;
      }
      case 16: {
        EngineApiSink* sink = sinks[Pick(static_cast<int>(sinks.size()))];
        const int32_t handlers[] = {ENGINE_HANDLER_FIRST_SIGNAL, ENGINE_HANDLER_SECOND_SIGNAL,
                                    ENGINE_HANDLER_NOTIFICATION, ENGINE_HANDLER_PROGRESS,
                                    ENGINE_HANDLER_STATE_CHANGE};
        const char* texts[] = {ENGINE_EVENT_TEXT_RENDER, ENGINE_EVENT_TEXT_STATE_CHANGED, "other", nullptr};
        api.EngineSinkHandleEvent(sink, handlers[Pick(5)], 0, Pick(4) ? host.handle : nullptr, Pick(5) == 0,
                                  texts[Pick(4)]);
        break;
      }
      case 17: {
        EngineApiSink* sink = sinks[Pick(static_cast<int>(sinks.size()))];
        if (Pick(2)) {
          api.EngineSinkSetEnabled(sink, Pick(4) != 0);
        } else {
          api.EngineSinkSetUserData(sink, static_cast<uintptr_t>(Pick(1000)));
        }
        api.EngineSinkSetLinkValue(sink, static_cast<uint32_t>(index));
        STRESS_EXPECT(api.EngineSinkGetCallback(sink) == &OnEvent, "GetCallback");
        api.EngineSinkIsEnabled(sink);
        api.EngineSinkGetUserData(sink);
        break;
      }
      case 18: {
        const std::string value = "text of thread " + std::to_string(index) + std::string(static_cast<size_t>(Pick(40)), 'y');
        switch (Pick(4)) {
          case 0: api.EngineSettingsSetFirstText(shared, value.c_str()); break;
          case 1: api.EngineSettingsSetSecondText(shared, value.c_str()); break;
          case 2: api.EngineSettingsSetThirdText(shared, value.c_str()); break;
          default: api.EngineSettingsAppendFeatureListItem(shared, "Copy"); break;
        }
        const int32_t lengths[] = {api.EngineSettingsGetFirstText(shared, text, sizeof text),
                                   api.EngineSettingsGetSecondText(shared, text, sizeof text),
                                   api.EngineSettingsGetThirdText(shared, text, sizeof text),
                                   api.EngineSettingsGetFeatureList(shared, text, sizeof text)};
        for (int32_t length : lengths) STRESS_EXPECT(length >= 0, "a settings text");
        STRESS_EXPECT(std::strlen(text) < sizeof text, "a settings text terminated");
        break;
      }
      case 19: {
        if (Pick(8) == 0) {
          api.EngineSettingsClearEntries(shared);
        } else {
          const int32_t added = api.EngineSettingsAddEntry(shared, ("Tray " + std::to_string(Pick(30))).c_str());
          STRESS_EXPECT(added == 0 || added == ENGINE_RESULT_OUT_OF_MEMORY, "AddEntry");
        }
        const int32_t contains = api.EngineSettingsContainsEntry(shared, "Tray 3");
        STRESS_EXPECT(contains == 0 || contains == 1, "ContainsEntry");
        break;
      }
      case 20: {
        api.EngineSettingsSetFeature(shared, 1 + Pick(8), static_cast<uint32_t>(Pick(2)));
        api.EngineSettingsSetNumericValue(shared, Pick(100));
        api.EngineSettingsGetNumericValue(shared);
        STRESS_EXPECT(api.EngineSettingsIsFeature(shared, 1 + Pick(7)) <= 1, "IsFeature");
        const int32_t first = api.EngineSettingsAnyFirstGroupFeature(shared);
        const int32_t second = api.EngineSettingsAnySecondGroupFeature(shared);
        STRESS_EXPECT((first == 0 || first == 1) && (second == 0 || second == 1), "group features");
        STRESS_EXPECT(api.EngineSettingsGetComponentTextA(shared, text, sizeof text) >= -1, "GetComponentTextA");
        STRESS_EXPECT(api.EngineSettingsGetComponentTextB(shared, text, sizeof text) >= -1, "GetComponentTextB");
        api.EngineSettingsGetEntryFragment(shared, ENGINE_ENTRY_REPORT_FRAGMENT, text, sizeof text);
        const int32_t both = api.EngineSettingsHasBothValueClasses(shared);
        STRESS_EXPECT(both == 0 || both == 1, "HasBothValueClasses");
        break;
      }
      case 21: {
        const char* modes[] = {ENGINE_MODE_PRIMARY, ENGINE_MODE_SECONDARY, ENGINE_MODE_DUAL, "Other"};
        api.EngineContextSetModeText(context, modes[Pick(4)]);
        const int32_t length = api.EngineContextGetModeText(context, text, sizeof text);
        STRESS_EXPECT(length >= 0 && length < 16, "GetModeText");
        api.EngineContextIsSecondMode(context);
        api.EngineContextIsDualMode(context);
        api.EngineContextSetSelectionBits(context, static_cast<uint16_t>(Pick(2) ? 0x0001 : 0x0010));
        api.EngineContextGetSelectionBits(context);
        // Short budgets: a request that waits for its cancel waits little.
        api.EngineContextSetRequestTimeout(context, static_cast<uint32_t>(Pick(40)));
        api.EngineContextGetRequestTimeout(context);
        api.EngineContextSetLevel(context, static_cast<uint16_t>(Pick(2) ? 127 : 1));
        api.EngineContextGetLevel(context);
        break;
      }
      case 22: {
        api.EngineContextSetFeatureMask(context, static_cast<uint16_t>(Pick(4)));
        api.EngineContextAddFeatureBits(context, 0x0100);
        api.EngineContextGetFeatureMask(context);
        api.EngineContextSetFurtherNumber1(context, 1 + static_cast<uint32_t>(Pick(3)));
        api.EngineContextGetFurtherNumber1(context);
        api.EngineContextSetFurtherNumber2(context, 10000);
        api.EngineContextGetFurtherNumber2(context);
        api.EngineContextSetAuxiliaryValue(context, static_cast<uint32_t>(index));
        api.EngineContextGetAuxiliaryValue(context);
        const std::string detail(static_cast<size_t>(Pick(30)), 'd');
        api.EngineContextSetReportContextText(context, Pick(3) ? detail.c_str() : nullptr);
        api.EngineContextSetReportContextText2(context, detail.c_str());
        break;
      }
      default: {
        STRESS_EXPECT(api.EngineContextQueryHost(context) == 42, "QueryHost");
        STRESS_EXPECT(api.EngineContextGetComponent(context) == host.handle, "GetComponent");
        api.EngineContextGetCreatorValue(context);
        break;
      }
    }
  }

  const int index;
  std::mt19937 random;
  std::vector<EngineApiContext*>& contexts;
  std::vector<EngineApiSettings*>& settings;
  std::vector<EngineApiSink*>& sinks;
  Host& host;
  const Clock::time_point deadline;
  const int32_t ownItem;
  long steps = 0;
  int added = 0;
};

TEST(ApiStress, SixteenThreadsOnOneContextGetDocumentedAnswersAndLeaveNothingBehind) {
  const Api& api = TheApi();
  const unsigned seed = SeedOfRun();
  const double seconds = SecondsOfRun();
  std::printf("api stress: seed %u, %d threads, %.1f s (ENGINE_API_STRESS_SEED and ENGINE_API_STRESS_SECONDS "
              "set others)\n",
              seed, kThreads, seconds);
  std::fflush(stdout);
  SCOPED_TRACE("seed " + std::to_string(seed));

  auto component = std::make_unique<StressComponent>(seed);
  Host host;
  host.component = component.get();
  host.handle = api.EngineComponentCreate(&StressComponent::kTable, component.get());
  ASSERT_NE(host.handle, nullptr);
  component->SetHandle(host.handle);
  EngineApiHostObject* hostObject = api.EngineHostObjectCreate(&kHostTable, &host);
  ASSERT_NE(hostObject, nullptr);

  // Contexts 0 to 2 share one settings object; context 3 has its own.
  std::vector<EngineApiSettings*> settings{api.EngineSettingsCreate(), api.EngineSettingsCreate()};
  for (EngineApiSettings* each : settings) {
    ASSERT_NE(each, nullptr);
    api.EngineSettingsSetFeature(each, 1, 1);
    api.EngineSettingsAddEntry(each, "Tray 1");
  }
  std::vector<EngineApiContext*> contexts;
  const char* modes[kContexts] = {ENGINE_MODE_PRIMARY, ENGINE_MODE_DUAL, ENGINE_MODE_SECONDARY, ENGINE_MODE_PRIMARY};
  // The blocks transfers copy into: one per shared item and context, as
  // long as the run.
  std::vector<std::array<char, 64>> blocks(kContexts * kSharedItems);
  std::vector<char*> destinations(blocks.size());
  for (int c = 0; c < kContexts; ++c) {
    EngineApiContext* context =
        api.EngineContextCreate(static_cast<uint32_t>(c), settings[c == 3 ? 1 : 0], hostObject, modes[c]);
    ASSERT_NE(context, nullptr);
    api.EngineContextSetComponent(context, host.handle);
    api.EngineContextSetRequestTimeout(context, 20);
    for (int id = 1; id <= kSharedItems; ++id) {
      ASSERT_EQ(api.EngineContextAddItem(context, id, id % 2), 0);
      const size_t slot = static_cast<size_t>(c * kSharedItems + id - 1);
      destinations[slot] = blocks[slot].data();
      ASSERT_EQ(api.EngineContextSetItemDestination(context, id, &destinations[slot], 64), 0);
    }
    contexts.push_back(context);
  }
  gAbortTarget.store(contexts[0]);
  std::vector<EngineApiSink*> sinks{api.EngineSinkCreate(), api.EngineSinkCreate()};
  for (EngineApiSink* sink : sinks) {
    ASSERT_NE(sink, nullptr);
    api.EngineSinkSetCallback(sink, &OnEvent);
    api.EngineSinkSetEnabled(sink, 1);
  }
  component->SetSink(sinks[0]);

  // Everything ends: a run that makes no progress for a minute is a hang.
  std::atomic<long>& progress = gProgress;
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    long seen = -1;
    for (int quiet = 0; !finished.load();) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const long now = progress.load();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
      if (quiet > 600) {
        std::fprintf(stderr, "api stress: no thread has come back for a minute (seed %u)\n", seed);
        std::abort();
      }
    }
  });

  const Clock::time_point deadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::unique_ptr<StressThread>> stressors;
  for (int i = 0; i < kThreads; ++i)
    stressors.push_back(std::make_unique<StressThread>(i, seed + static_cast<unsigned>(i) * 7919u, contexts, settings,
                                                       sinks, host, deadline));
  std::vector<std::thread> threads;
  for (auto& stressor : stressors) {
    threads.emplace_back([&stressor] { stressor->Run(); });
  }
  // A context made and ended again and again beside the others, on the
  // shared settings, whose owner it becomes while it exists.
  std::thread lifecycle([&] {
    while (Clock::now() < deadline) {
      EngineApiContext* context = api.EngineContextCreate(9, settings[0], nullptr, ENGINE_MODE_DUAL);
      if (!context) continue;
      api.EngineContextSetComponent(context, host.handle);
      api.EngineContextSetRequestTimeout(context, 5);
      api.EngineContextAddItem(context, 1, 1);
      char* report = nullptr;
      api.EngineContextBuildReportDocument(context, 1, &report);
      api.EngineContextProbeFeatures(context, 1);
      api.EngineContextDestroy(context);
      ++progress;
    }
  });
  for (std::thread& thread : threads) thread.join();
  lifecycle.join();

  long steps = 0;
  for (auto& stressor : stressors) steps += stressor->Steps();
  std::printf("api stress: %ld calls of the threads, %ld event callbacks, %ld transfer callbacks\n", steps,
              gCallbacks.load(), gTransferCallbacks.load());

  // The end, in the documented order: no more events, then the contexts,
  // the settings, the sinks, the component and the host object.
  component->SetSink(nullptr);
  gAbortTarget.store(nullptr);
  gEnding.store(true);
  for (EngineApiContext* context : contexts) api.EngineContextDestroy(context);
  for (EngineApiSink* sink : sinks) api.EngineSinkDestroy(sink);
  for (EngineApiSettings* each : settings) api.EngineSettingsDestroy(each);
  api.EngineComponentDestroy(host.handle);
  api.EngineHostObjectDestroy(hostObject);
  finished.store(true);
  watchdog.join();

  // Every operation the engine was handed or started was given back once.
  EXPECT_EQ(component->Live(), 0) << "operations never released";
  component.reset();
  EXPECT_GT(steps, kThreads) << "the threads made no calls";
  std::lock_guard lock(gViolations.mutex);
  EXPECT_EQ(gViolations.count.load(), 0) << [&] {
    std::string told;
    for (const std::string& line : gViolations.first) told += "\n  " + line;
    return told;
  }();
}

}  // namespace
}  // namespace engine_library
