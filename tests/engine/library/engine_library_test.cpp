// The engine library as a host meets it: loaded at run time (LoadLibraryW on
// Windows, dlopen elsewhere), every function found by its exported name, and
// the document round trips, the probe, the event sink and a failure of the
// host's component going through those functions alone. The component is a
// SimulatedComponent of this program's build, offered through the C table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine_api.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/simulated_component.h"
#include "library/loaded_engine.h"
#include "strict_xml.h"

namespace {

using engine_library::Api;

class EngineLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    const Api* loaded = engine_library::LoadedApi(&error);
    ASSERT_NE(loaded, nullptr) << error;
    api = *loaded;
    entryPoints = host::EntryPointsOf(api);
  }

  void SetUp() override {
    ASSERT_NE(api.EngineSettingsCreate, nullptr);
    settings = api.EngineSettingsCreate();
    ASSERT_NE(settings, nullptr);
    context = api.EngineContextCreate(3, settings, nullptr, ENGINE_MODE_PRIMARY);
    ASSERT_NE(context, nullptr);
    table = std::make_unique<host::ComponentTable>(component, entryPoints);
    ASSERT_NE(table->Get(), nullptr);
    api.EngineContextSetComponent(context, table->Get());
  }
  void TearDown() override {
    if (api.EngineContextDestroy) api.EngineContextDestroy(context);
    if (api.EngineSettingsDestroy) api.EngineSettingsDestroy(settings);
    table.reset();
  }

  static Api api;
  static host::EngineEntryPoints entryPoints;
  engine::SimulatedComponent component;
  std::unique_ptr<host::ComponentTable> table;
  EngineApiSettings* settings = nullptr;
  EngineApiContext* context = nullptr;
};

Api EngineLibraryTest::api;
host::EngineEntryPoints EngineLibraryTest::entryPoints;

TEST_F(EngineLibraryTest, VersionAndTextsThroughCallerBuffers) {
  // The library answers the version of the header it was built with; a host
  // accepts that version and every later one, never an earlier one.
  EXPECT_EQ(api.EngineApiGetVersion(), static_cast<uint32_t>(ENGINE_API_VERSION));
  EXPECT_TRUE(ENGINE_API_VERSION_COMPATIBLE(api.EngineApiGetVersion()));
  EXPECT_TRUE(ENGINE_API_VERSION_COMPATIBLE(api.EngineApiGetVersion() + 1));
  EXPECT_FALSE(ENGINE_API_VERSION_COMPATIBLE(api.EngineApiGetVersion() - 1));
  api.EngineSettingsSetThirdText(settings, "caf\xC3\xA9 text");
  struct Case {
    uint32_t capacity;
    std::string expected;
  };
  for (const Case& c : std::vector<Case>{{0, ""}, {1, ""}, {5, "caf\xC3"}, {64, "caf\xC3\xA9 text"}}) {
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(api.EngineSettingsGetThirdText(settings, buffer, c.capacity), 10);
    if (c.capacity > 0) {
      EXPECT_EQ(std::string(buffer), c.expected);
    } else {
      EXPECT_EQ(buffer[0], 'x');
    }
  }
  EXPECT_EQ(api.EngineSettingsGetThirdText(nullptr, nullptr, 0), -1);
  component.SetFragmentEntry(ENGINE_ENTRY_REPORT_FRAGMENT, std::string("a\0b", 3));
  char bytes[8] = {};
  EXPECT_EQ(api.EngineSettingsGetEntryFragment(settings, ENGINE_ENTRY_REPORT_FRAGMENT, bytes, 8), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("a\0b", 3));
}

TEST_F(EngineLibraryTest, ReportAndParameterRoundTrips) {
  api.EngineSettingsSetThirdText(settings, "Office <Laser>");
  api.EngineSettingsSetSecondText(settings, "second");
  ASSERT_EQ(api.EngineSettingsAddEntry(settings, "tray 1"), 0);
  ASSERT_EQ(api.EngineSettingsAddEntry(settings, "tray 1"), 0);
  api.EngineSettingsSetFeature(settings, 1, 1);
  api.EngineSettingsSetFeature(settings, 2, 1);
  api.EngineContextSetReportContextText(context, nullptr);
  api.EngineContextSetReportContextText2(context, "host text");
  component.SetFragmentEntry(ENGINE_ENTRY_REPORT_FRAGMENT, "<Raw>1</Raw>");
  ASSERT_EQ(api.EngineContextAddItem(context, 1, 1), 0);

  char* report = nullptr;
  ASSERT_EQ(api.EngineContextBuildReportDocument(context, 1, &report), 1);
  EXPECT_TRUE(engine::testing_xml::StrictlyWellFormed(report));
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(report)) << report;
  pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.child("Heading").text().get(), "Office <Laser>");
  EXPECT_STREQ(root.child("Features").text().get(), "Scan;Copy");
  EXPECT_STREQ(root.child("Fragment").child("Raw").text().get(), "1");
  EXPECT_EQ(std::distance(root.child("Entries").begin(), root.child("Entries").end()), 1);
  char list[32];
  api.EngineSettingsGetFeatureList(settings, list, sizeof list);
  EXPECT_STREQ(list, "Scan;Copy");
  EXPECT_EQ(api.EngineContextReleaseItemBuffer(context, 1, &report), 0);
  EXPECT_EQ(report, nullptr);

  char* parameters = nullptr;
  ASSERT_EQ(api.EngineContextWriteParameterDocument(context, 1, &parameters), 0);
  EXPECT_TRUE(engine::testing_xml::StrictlyWellFormed(parameters));
  std::string edited(parameters);
  const std::string timeout = "<Timeout>20000</Timeout>";
  size_t at = edited.find(timeout);
  ASSERT_NE(at, std::string::npos) << edited;
  edited.replace(at, timeout.size(), "<Timeout>4500</Timeout>");
  size_t features = edited.find("<Features></Features>");
  ASSERT_NE(features, std::string::npos) << edited;
  edited.replace(features, 21, "<Features>Copy;;Scan</Features>");
  EXPECT_EQ(api.EngineContextApplyParameterDocument(context, 1, edited.c_str()), 0);
  EXPECT_EQ(api.EngineContextGetItemTimeout(context, 1), 4500u);
  EXPECT_EQ(api.EngineContextGetItemFeatureMask(context, 1), 0x0003);
  char mode[16];
  EXPECT_EQ(api.EngineContextGetItemMode(context, 1, mode, sizeof mode), static_cast<int32_t>(std::strlen(ENGINE_MODE_PRIMARY)));

  EXPECT_EQ(api.EngineContextApplyParameterDocument(context, 1, "<Parameters><Mode>"), ENGINE_RESULT_REJECTED);
  EXPECT_EQ(api.EngineContextApplyParameterDocument(context, 1, nullptr), ENGINE_RESULT_REJECTED);
  EXPECT_EQ(api.EngineContextApplyParameterDocument(nullptr, 1, edited.c_str()), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(api.EngineContextGetItemTimeout(context, 1), 4500u);
  EXPECT_EQ(api.EngineContextWriteParameterDocument(context, 9, &parameters), ENGINE_RESULT_FAILURE);
  EXPECT_EQ(parameters, nullptr);
  EXPECT_EQ(api.EngineContextBuildReportDocument(context, 9, &report), 0);
}

TEST_F(EngineLibraryTest, ProbeAndAnExceptionFromTheHostsComponent) {
  api.EngineContextSetSelectionBits(context, 0);
  api.EngineContextSetRequestTimeout(context, 2000);
  component.SetCompletionEntry(ENGINE_REQUEST_QUERY, ENGINE_ENTRY_COPY_OFFER, "yes");
  EXPECT_EQ(api.EngineContextGetLastError(context), 5u);
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
  EXPECT_EQ(api.EngineContextGetLastError(context), 0u);
  EXPECT_EQ(api.EngineContextGetFeatureMask(context), 0x0001);
  EXPECT_EQ(api.EngineSettingsIsFeature(settings, 1), 1u);
  EXPECT_EQ(api.EngineContextIsInProgress(context), 0);
  EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);

  // Thrown inside the host's build, handed over as a failure code.
  component.ThrowOnStart(engine::EngineErrorKind::kInvalidRequest);
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
  EXPECT_EQ(api.EngineContextGetLastError(context), 2u);
  EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_FAILED);
  component.SetStartHook([] { throw 42; });
  api.EngineContextProbeFeatures(context, 0);
  EXPECT_EQ(api.EngineContextGetLastError(context), 5u);
}

// An operation that never completes until it is cancelled: the probe ends
// by an abort from another thread, and the request ends tell it from a
// feature not offered.
TEST_F(EngineLibraryTest, AnAbortedProbeIsToldFromAFeatureNotOffered) {
  api.EngineContextSetSelectionBits(context, 0);
  component.SetDefaultTiming(engine::SimulatedComponent::Timing::Never());
  std::thread aborter([&] {
    ASSERT_TRUE(component.WaitForStarts(1, std::chrono::seconds(60)));
    api.EngineContextAbort(context);
  });
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0);
  aborter.join();
  EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_ABORTED);
  EXPECT_EQ(api.EngineContextGetLastError(context), 0u);
  EXPECT_EQ(component.GetCancelCount(), 1u);

  component.SetDefaultTiming(engine::SimulatedComponent::Timing::AtStart());
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 0) << "nothing offered";
  EXPECT_EQ(api.EngineContextGetRequestEnds(context), ENGINE_REQUEST_COMPLETED);
}

// The host object's table: the lookup gets the context's settings, the
// query's answer comes back; refused tables make no object.
struct HostTableSeen {
  EngineApiSettings* settings = nullptr;
  int lookups = 0;
};
int32_t LookUpTarget(void* self, EngineApiSettings* settings, void** target) {
  auto* seen = static_cast<HostTableSeen*>(self);
  seen->settings = settings;
  ++seen->lookups;
  *target = seen;
  return ENGINE_COMPONENT_OK;
}
int32_t QueryTarget(void*, void* target, uint32_t* result) {
  *result = static_cast<uint32_t>(40 + static_cast<HostTableSeen*>(target)->lookups);
  return ENGINE_COMPONENT_OK;
}

TEST_F(EngineLibraryTest, HostObjectAndComponentTablesThroughTheLibrary) {
  HostTableSeen seen;
  const EngineApiHostTable hostTable = {sizeof(EngineApiHostTable), &LookUpTarget, &QueryTarget};
  EngineApiHostObject* host = api.EngineHostObjectCreate(&hostTable, &seen);
  ASSERT_NE(host, nullptr);
  EngineApiContext* hosted = api.EngineContextCreate(5, settings, host, ENGINE_MODE_PRIMARY);
  ASSERT_NE(hosted, nullptr);
  EXPECT_EQ(api.EngineContextQueryHost(hosted), 41u);
  EXPECT_EQ(seen.settings, settings);
  EXPECT_EQ(api.EngineContextQueryHost(context), 0u) << "a context without host object";
  api.EngineContextDestroy(hosted);
  api.EngineHostObjectDestroy(host);

  EngineApiHostTable small = hostTable;
  small.size = sizeof(EngineApiHostTable) - 1;
  EXPECT_EQ(api.EngineHostObjectCreate(&small, &seen), nullptr);
  EngineApiHostTable partial = hostTable;
  partial.query = nullptr;
  EXPECT_EQ(api.EngineHostObjectCreate(&partial, &seen), nullptr);

  EXPECT_EQ(api.EngineContextGetComponent(context), table->Get());
  EXPECT_EQ(api.EngineComponentGetSelf(table->Get()), table.get());
  EngineApiComponentTable functions = host::ComponentTable::Functions();
  EXPECT_EQ(api.EngineComponentCreate(nullptr, nullptr), nullptr);
  // Smaller than the first version that has this table's functions.
  functions.size = ENGINE_COMPONENT_TABLE_SIZE_2 - 1;
  EXPECT_EQ(api.EngineComponentCreate(&functions, nullptr), nullptr);
  functions = host::ComponentTable::Functions();
  functions.acknowledge = nullptr;
  EXPECT_EQ(api.EngineComponentCreate(&functions, nullptr), nullptr);
}

struct EventSeen {
  EngineApiComponent* source;
  int32_t code;
  uintptr_t userData;
  bool operator==(const EventSeen&) const = default;
};
std::vector<EventSeen> gEvents;
void RecordEvent(EngineApiComponent* source, int32_t code, uintptr_t userData) {
  gEvents.push_back({source, code, userData});
}
void OtherCallback(EngineApiComponent*, int32_t, uintptr_t) {}

TEST_F(EngineLibraryTest, EventSinkForwardsToThePlainCallback) {
  EngineApiSink* sink = api.EngineSinkCreate();
  ASSERT_NE(sink, nullptr);
  gEvents.clear();
  api.EngineSinkSetCallback(sink, &RecordEvent);
  api.EngineSinkSetCallback(sink, &OtherCallback);
  EXPECT_EQ(api.EngineSinkGetCallback(sink), &RecordEvent) << "only the first callback is stored";
  api.EngineSinkSetUserData(sink, 77);
  host::SinkForwarder forwarder(*table, sink);
  component.SetEventHandler(&forwarder);
  component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false);
  EXPECT_EQ(api.EngineSinkIsEnabled(sink), 0);
  api.EngineSinkSetEnabled(sink, 1);
  component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, false);
  component.RaiseNotification(ENGINE_EVENT_TEXT_RENDER, true);
  component.SetEntry(ENGINE_ENTRY_DEVICE_STATE, 0, ENGINE_DEVICE_STATE_READY);
  component.RaiseNotification(ENGINE_EVENT_TEXT_STATE_CHANGED, false);
  component.RaiseFirstSignal();
  api.EngineSinkHandleEvent(sink, ENGINE_HANDLER_SECOND_SIGNAL, 0, nullptr, 0, nullptr);
  component.SetEventHandler(nullptr);
  api.EngineSinkDestroy(sink);
  EXPECT_EQ(gEvents, (std::vector<EventSeen>{{table->Get(), 0, 77}, {table->Get(), 0, 77}, {nullptr, -1, 77},
                                             {nullptr, -2, 77}}));
  EXPECT_EQ(component.GetAcknowledgements(), (std::vector<uint32_t>{0, 0}));
}

struct TransferSeen {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  uint32_t userValue = 0;
  uint32_t completionValue = 0;
  EngineApiContext* context = nullptr;
};
TransferSeen gTransfer;
const Api* gApi = nullptr;

// The host's channel callback: the place where it lowers the in-progress
// indicator.
void OnTransfer(EngineApiContext* context, EngineApiItem*, uint32_t userValue, uint32_t completionValue) {
  gApi->EngineContextSetInProgress(context, 0);
  std::lock_guard lock(gTransfer.mutex);
  ++gTransfer.calls;
  gTransfer.userValue = userValue;
  gTransfer.completionValue = completionValue;
  gTransfer.context = context;
  gTransfer.changed.notify_all();
}

TEST_F(EngineLibraryTest, ChannelOperationsGiveAnItemItsDataAndDestination) {
  ASSERT_EQ(api.EngineContextAddItem(context, 5, 0), 0);
  EXPECT_EQ(api.EngineContextTransferItemData(context, 5), ENGINE_RESULT_TRANSFER_REFUSED) << "no data yet";
  ASSERT_EQ(api.EngineContextSetItemData(context, 5, "abc\0def", 7), 0);
  EXPECT_EQ(api.EngineContextGetItemDataLength(context, 5), 7);
  EXPECT_EQ(api.EngineContextSetItemData(context, 6, "x", 1), ENGINE_RESULT_FAILURE) << "no such item";
  EXPECT_EQ(api.EngineContextSetItemData(context, 5, nullptr, 3), ENGINE_RESULT_FAILURE);

  // Copied into the host's block when it is large enough.
  char block[16] = {};
  char* destination = block;
  ASSERT_EQ(api.EngineContextSetItemDestination(context, 5, &destination, 4), 0);
  EXPECT_EQ(api.EngineContextTransferItemData(context, 5), ENGINE_RESULT_TRANSFER_REFUSED) << "7 bytes into 4";
  ASSERT_EQ(api.EngineContextSetItemDestination(context, 5, &destination, sizeof block), 0);
  EXPECT_EQ(api.EngineContextTransferItemData(context, 5), 0);
  EXPECT_EQ(std::string(block, 7), std::string("abc\0def", 7));

  // Capacity 0: the item's own data pointer is handed over, and taken back.
  char* handed = nullptr;
  ASSERT_EQ(api.EngineContextSetItemDestination(context, 5, &handed, 0), 0);
  EXPECT_EQ(api.EngineContextTransferItemData(context, 5), 0);
  ASSERT_NE(handed, nullptr);
  EXPECT_EQ(std::string(handed, 7), std::string("abc\0def", 7));
  EXPECT_EQ(api.EngineContextReleaseItemBuffer(context, 5, &handed), 0);
  EXPECT_EQ(api.EngineContextGetItemDataLength(context, 5), 0);

  // A step, and a transfer whose callback lowers the in-progress indicator.
  ASSERT_EQ(api.EngineContextSetItemData(context, 5, "12345", 5), 0);
  EXPECT_EQ(api.EngineContextRunChannelStep(context, 5, 0), ENGINE_TRANSFER_DONE);
  EXPECT_EQ(api.EngineContextRunChannelStep(context, 8, 0), ENGINE_TRANSFER_NO_ITEM);
  gApi = &api;
  {
    std::lock_guard lock(gTransfer.mutex);
    gTransfer.calls = 0;
  }
  ASSERT_EQ(api.EngineContextStartChannelTransfer(context, 5, 0, &OnTransfer, 77), ENGINE_CHANNEL_STARTED);
  {
    std::unique_lock lock(gTransfer.mutex);
    ASSERT_TRUE(gTransfer.changed.wait_for(lock, std::chrono::seconds(60), [] { return gTransfer.calls == 1; }));
    EXPECT_EQ(gTransfer.userValue, 77u);
    EXPECT_EQ(gTransfer.completionValue, 5u);
    EXPECT_EQ(gTransfer.context, context);
  }
  EXPECT_TRUE(engine::testing_support::WaitUntil([&] { return api.EngineContextIsInProgress(context) == 0; }));
  EXPECT_EQ(api.EngineContextGetChannelStatus(context), ENGINE_TRANSFER_DONE);

  // An item transfer records its completion on an active pending transfer,
  // which the cancel reaches; the item releases the operation at the end.
  auto* operation = new engine::testing_support::CountingOperation;
  void* handle = host::ComponentTable::Offer(operation);
  EXPECT_EQ(api.EngineContextSetItemPendingTransfer(context, 6, handle, 1), ENGINE_RESULT_FAILURE) << "no such item";
  EXPECT_EQ(operation->releases.load(), 0);
  ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, handle, 1), 0);
  ASSERT_EQ(api.EngineContextStartItemTransfer(context, 5, 0), ENGINE_CHANNEL_STARTED);
  EXPECT_TRUE(engine::testing_support::WaitUntil([&] { return api.EngineContextIsInProgress(context) == 0; }));
  EXPECT_EQ(api.EngineContextGetTransferValue7(context, 5), 5u);
  EXPECT_EQ(api.EngineContextCancelItemTransfer(context, 5), 1);
  EXPECT_EQ(operation->cancels.load(), 1);
  ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, handle, 0), 0);
  EXPECT_EQ(operation->releases.load(), 0) << "handed in again, it stays";
  EXPECT_EQ(api.EngineContextCancelItemTransfer(context, 5), 1) << "a record that is not active";
  EXPECT_EQ(operation->cancels.load(), 1);
  ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, nullptr, 0), 0);
  EXPECT_EQ(operation->releases.load(), 1);
  EXPECT_EQ(api.EngineContextCancelItemTransfer(context, 5), 0) << "no record";
  delete operation;
}

TEST_F(EngineLibraryTest, TwoContextsSharingSettingsEachReportTheirOwnComponent) {
  // This fixture's context sees value classes 3 and 2 and a fragment; a
  // second context on the same settings sees neither.
  component.SetEntry("Value_1_Class", 0, "Sealed");
  component.SetEntry("Value_2_Class", 0, "Marked");
  component.SetFragmentEntry(ENGINE_ENTRY_REPORT_FRAGMENT, "<Mine/>");
  component.SetTexts("first component", "b");
  ASSERT_EQ(api.EngineContextAddItem(context, 1, 1), 0);
  engine::SimulatedComponent otherComponent;
  otherComponent.SetTexts("second component", "b");
  auto report = [&](EngineApiContext* of) {
    char* block = nullptr;
    EXPECT_EQ(api.EngineContextBuildReportDocument(of, 1, &block), 1);
    if (block) {
      EXPECT_TRUE(engine::testing_xml::StrictlyWellFormed(block));
    }
    std::string text = block ? block : "";
    api.EngineContextReleaseItemBuffer(of, 1, &block);
    return text;
  };
  auto textA = [&] {
    char buffer[64] = {};
    api.EngineSettingsGetComponentTextA(settings, buffer, sizeof buffer);
    return std::string(buffer);
  };
  const std::string before = report(context);
  EXPECT_NE(before.find("<ValueClasses>Complete</ValueClasses>"), std::string::npos) << before;
  EXPECT_NE(before.find("<Mine/>"), std::string::npos) << before;

  EngineApiContext* other = api.EngineContextCreate(4, settings, nullptr, ENGINE_MODE_PRIMARY);
  ASSERT_NE(other, nullptr);
  host::ComponentTable otherTable(otherComponent, entryPoints);
  api.EngineContextSetComponent(other, otherTable.Get());
  ASSERT_EQ(api.EngineContextAddItem(other, 1, 1), 0);
  EXPECT_EQ(report(context), before) << "a second context does not answer for the first";
  const std::string second = report(other);
  EXPECT_NE(second.find("<ValueClasses>Incomplete</ValueClasses>"), std::string::npos) << second;
  EXPECT_EQ(second.find("<Mine/>"), std::string::npos) << second;
  EXPECT_EQ(textA(), "second component") << "the settings answer through the context created last";
  EXPECT_EQ(api.EngineSettingsHasBothValueClasses(settings), 0);

  api.EngineContextDestroy(other);
  EXPECT_EQ(report(context), before) << "nor does its going take the first one's answers away";
  EXPECT_EQ(textA(), "first component") << "the latest context still there";
  EXPECT_EQ(api.EngineSettingsHasBothValueClasses(settings), 1);
}

}  // namespace
