// The engine library as a host meets it: loaded at run time (LoadLibraryW on
// Windows, dlopen elsewhere), every function found by its exported name, and
// the document round trips, the probe, the event sink and an exception from
// the host's component going through those functions alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/api/engine_api.h"
#include "engine/documents/document_texts.h"
#include "engine/events/event_sink.h"
#include "host/simulated_component.h"
#include "platform/library_loader.h"
#include "platform/text.h"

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
  X(EngineSinkSetUserData) X(EngineSinkSetEnabled) X(EngineSinkIsEnabled)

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

}  // namespace
