// The engine library as a host meets it: loaded at run time (LoadLibraryW on
// Windows, dlopen elsewhere), every function found by its exported name, and
// the document round trips, the probe, the event sink and an exception from
// the host's component going through those functions alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/api/engine_api.h"
#include "engine/documents/document_texts.h"
#include "engine/events/event_sink.h"
#include "host/simulated_component.h"
#include "platform/library_loader.h"
#include "platform/text.h"
#include "strict_xml.h"

#ifndef ENGINE_LIBRARY_PATH
#error ENGINE_LIBRARY_PATH names the engine library to load
#endif

namespace {

#define ENGINE_LIBRARY_FUNCTIONS(X)                                                                            \
  X(EngineApiGetVersion)                                                                                       \
  X(EngineSettingsCreate) X(EngineSettingsDestroy) X(EngineSettingsSetThirdText) X(EngineSettingsGetThirdText) \
  X(EngineSettingsSetSecondText) X(EngineSettingsSetFeature) X(EngineSettingsIsFeature) X(EngineSettingsAddEntry) \
  X(EngineSettingsGetFeatureList) X(EngineSettingsGetEntryFragment)                                            \
  X(EngineContextCreate) X(EngineContextDestroy) X(EngineContextSetComponent) X(EngineContextAddItem)          \
  X(EngineContextSetReportContextText) X(EngineContextSetReportContextText2) X(EngineContextBuildReportDocument) \
  X(EngineContextWriteParameterDocument) X(EngineContextApplyParameterDocument) X(EngineContextReleaseItemBuffer) \
  X(EngineContextGetItemTimeout) X(EngineContextGetItemMode) X(EngineContextGetItemFeatureMask)                \
  X(EngineContextProbeFeatures) X(EngineContextGetFeatureMask) X(EngineContextGetLastError)                    \
  X(EngineContextSetSelectionBits) X(EngineContextSetRequestTimeout) X(EngineContextIsInProgress)              \
  X(EngineSinkCreate) X(EngineSinkDestroy) X(EngineSinkGetHandler) X(EngineSinkSetCallback)                    \
  X(EngineSinkSetUserData) X(EngineSinkSetEnabled) X(EngineSinkIsEnabled)                                   \
  X(EngineContextSetItemData) X(EngineContextGetItemDataLength) X(EngineContextSetItemDestination)            \
  X(EngineContextSetItemPendingTransfer) X(EngineContextGetTransferValue7) X(EngineContextTransferItemData)    \
  X(EngineContextCancelItemTransfer) X(EngineContextRunChannelStep) X(EngineContextStartChannelTransfer)       \
  X(EngineContextStartItemTransfer) X(EngineContextGetChannelStatus) X(EngineContextSetInProgress)            \
  X(EngineSettingsGetComponentTextA) X(EngineSettingsHasBothValueClasses) X(EngineContextAbort)

struct Api {
#define ENGINE_LIBRARY_MEMBER(name) decltype(&::name) name = nullptr;
  ENGINE_LIBRARY_FUNCTIONS(ENGINE_LIBRARY_MEMBER)
#undef ENGINE_LIBRARY_MEMBER
};

class EngineLibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library = new platform::LoadedLibrary();
    std::string error;
    ASSERT_TRUE(library->Load(platform::FromUtf8(ENGINE_LIBRARY_PATH), &error)) << ENGINE_LIBRARY_PATH << ": " << error;
#define ENGINE_LIBRARY_FIND(name)                                   \
  api.name = library->Find<decltype(&::name)>(#name);               \
  ASSERT_NE(api.name, nullptr) << #name << " is not exported";
    ENGINE_LIBRARY_FUNCTIONS(ENGINE_LIBRARY_FIND)
#undef ENGINE_LIBRARY_FIND
  }
  static void TearDownTestSuite() {
    delete library;
    library = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(api.EngineSettingsCreate, nullptr);
    settings = api.EngineSettingsCreate();
    ASSERT_NE(settings, nullptr);
    context = api.EngineContextCreate(3, settings, nullptr, std::string(engine::kModeFirst).c_str());
    ASSERT_NE(context, nullptr);
    api.EngineContextSetComponent(context, &component);
  }
  void TearDown() override {
    if (api.EngineContextDestroy) api.EngineContextDestroy(context);
    if (api.EngineSettingsDestroy) api.EngineSettingsDestroy(settings);
  }

  static platform::LoadedLibrary* library;
  static Api api;
  engine::SimulatedComponent component;
  EngineApiSettings* settings = nullptr;
  EngineApiContext* context = nullptr;
};

platform::LoadedLibrary* EngineLibraryTest::library = nullptr;
Api EngineLibraryTest::api;

TEST_F(EngineLibraryTest, VersionAndTextsThroughCallerBuffers) {
  EXPECT_EQ(api.EngineApiGetVersion(), static_cast<uint32_t>(ENGINE_API_VERSION));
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
  component.SetFragmentEntry(std::string(engine::kFragmentEntryName), std::string("a\0b", 3));
  char bytes[8] = {};
  EXPECT_EQ(api.EngineSettingsGetEntryFragment(settings, std::string(engine::kFragmentEntryName).c_str(), bytes, 8), 3);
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
  component.SetFragmentEntry(std::string(engine::kFragmentEntryName), "<Raw>1</Raw>");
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
  EXPECT_EQ(api.EngineContextGetItemMode(context, 1, mode, sizeof mode), static_cast<int32_t>(engine::kModeFirst.size()));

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
  component.SetCompletionEntry(std::string(engine::kFirstModeRequest), std::string(engine::kFeature1Entry), "yes");
  EXPECT_EQ(api.EngineContextGetLastError(context), 5u);
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
  EXPECT_EQ(api.EngineContextGetLastError(context), 0u);
  EXPECT_EQ(api.EngineContextGetFeatureMask(context), 0x0001);
  EXPECT_EQ(api.EngineSettingsIsFeature(settings, 1), 1u);
  EXPECT_EQ(api.EngineContextIsInProgress(context), 0);

  // Thrown by the host's build, caught inside the library.
  component.ThrowOnStart(engine::EngineErrorKind::kInvalidRequest);
  EXPECT_EQ(api.EngineContextProbeFeatures(context, 0), 1);
  EXPECT_EQ(api.EngineContextGetLastError(context), 2u);
  component.SetStartHook([] { throw 42; });
  api.EngineContextProbeFeatures(context, 0);
  EXPECT_EQ(api.EngineContextGetLastError(context), 5u);
}

std::vector<std::pair<int32_t, uintptr_t>> gEvents;
void RecordEvent(EngineApiComponent*, int32_t code, uintptr_t userData) { gEvents.emplace_back(code, userData); }

TEST_F(EngineLibraryTest, EventSinkForwardsToThePlainCallback) {
  EngineApiSink* sink = api.EngineSinkCreate();
  ASSERT_NE(sink, nullptr);
  gEvents.clear();
  api.EngineSinkSetCallback(sink, &RecordEvent);
  api.EngineSinkSetUserData(sink, 77);
  component.SetEventHandler(api.EngineSinkGetHandler(sink));
  component.RaiseNotification(std::string(engine::kTargetName1), false);
  EXPECT_EQ(api.EngineSinkIsEnabled(sink), 0);
  api.EngineSinkSetEnabled(sink, 1);
  component.RaiseNotification(std::string(engine::kTargetName1), false);
  component.RaiseFirstSignal();
  component.SetEventHandler(nullptr);
  api.EngineSinkDestroy(sink);
  EXPECT_EQ(gEvents, (std::vector<std::pair<int32_t, uintptr_t>>{{0, 77}, {-1, 77}}));
  EXPECT_EQ(component.GetAcknowledgements(), std::vector<uint32_t>{0});
}

// A pending operation of the host's own, counting what the engine asks of it.
class HostOperation : public engine::PendingOperation {
 public:
  void Cancel() override { ++cancels; }
  void Release() override { ++releases; }
  std::atomic<int> cancels{0};
  std::atomic<int> releases{0};
};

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

bool WaitFor(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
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
  EXPECT_TRUE(WaitFor([&] { return api.EngineContextIsInProgress(context) == 0; }));
  EXPECT_EQ(api.EngineContextGetChannelStatus(context), ENGINE_TRANSFER_DONE);

  // An item transfer records its completion on an active pending transfer,
  // which the cancel reaches; the item releases the operation at the end.
  auto* operation = new HostOperation;
  ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, operation, 1), 0);
  ASSERT_EQ(api.EngineContextStartItemTransfer(context, 5, 0), ENGINE_CHANNEL_STARTED);
  EXPECT_TRUE(WaitFor([&] { return api.EngineContextIsInProgress(context) == 0; }));
  EXPECT_EQ(api.EngineContextGetTransferValue7(context, 5), 5u);
  EXPECT_EQ(api.EngineContextCancelItemTransfer(context, 5), 1);
  EXPECT_EQ(operation->cancels.load(), 1);
  ASSERT_EQ(api.EngineContextSetItemPendingTransfer(context, 5, operation, 0), 0);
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
  component.SetFragmentEntry(std::string(engine::kFragmentEntryName), "<Mine/>");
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

  EngineApiContext* other = api.EngineContextCreate(4, settings, nullptr, std::string(engine::kModeFirst).c_str());
  ASSERT_NE(other, nullptr);
  api.EngineContextSetComponent(other, &otherComponent);
  ASSERT_EQ(api.EngineContextAddItem(other, 1, 1), 0);
  EXPECT_EQ(report(context), before) << "a second context does not answer for the first";
  const std::string second = report(other);
  EXPECT_NE(second.find("<ValueClasses>Incomplete</ValueClasses>"), std::string::npos) << second;
  EXPECT_EQ(second.find("<Mine/>"), std::string::npos) << second;
  EXPECT_EQ(textA(), "first component") << "the settings answer through the first context";
  EXPECT_EQ(api.EngineSettingsHasBothValueClasses(settings), 1);

  api.EngineContextDestroy(other);
  EXPECT_EQ(report(context), before) << "nor does its going take the first one's answers away";
  EXPECT_EQ(textA(), "first component");
}

}  // namespace
