// The engine library unloaded and loaded again in one process, as a host
// that loads it only while it needs it does: the second load serves as the
// first did, and a handle that the host kept from the first load names
// nothing of the second (whose handle table starts over), even where the
// second load's objects sit in the same slots.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine_api.h"
#include "host/library_api.h"
#include "platform/library_loader.h"
#include "platform/text.h"

#ifndef ENGINE_LIBRARY_PATH
#error ENGINE_LIBRARY_PATH names the engine library to load
#endif

namespace {

constexpr int kObjects = 16;

// One load of the library, its functions found.
struct Load {
  Load() {
    std::string error;
    loaded = library.Load(platform::FromUtf8(ENGINE_LIBRARY_PATH), &error);
    EXPECT_TRUE(loaded) << ENGINE_LIBRARY_PATH << ": " << error;
    if (loaded) EXPECT_TRUE(host::FindLibraryApi(library, api).empty());
  }
  platform::LoadedLibrary library;
  host::LibraryApi api;
  bool loaded = false;
};

// The handles of one load's objects, made and destroyed in the same order.
struct Made {
  std::vector<EngineApiContext*> contexts;
  std::vector<EngineApiSettings*> settings;
  std::vector<EngineApiSink*> sinks;
};

Made MakeAndEnd(const host::LibraryApi& api, uint32_t creatorValue, bool end) {
  Made made;
  for (int i = 0; i < kObjects; ++i) {
    made.settings.push_back(api.EngineSettingsCreate());
    made.contexts.push_back(api.EngineContextCreate(creatorValue, made.settings.back(), nullptr, ENGINE_MODE_PRIMARY));
    made.sinks.push_back(api.EngineSinkCreate());
    api.EngineSinkSetLinkValue(made.sinks.back(), creatorValue);
    api.EngineSettingsSetNumericValue(made.settings.back(), static_cast<int32_t>(creatorValue));
  }
  if (end) {
    for (int i = 0; i < kObjects; ++i) {
      api.EngineContextDestroy(made.contexts[i]);
      api.EngineSettingsDestroy(made.settings[i]);
      api.EngineSinkDestroy(made.sinks[i]);
    }
  }
  return made;
}

TEST(LibraryReloaded, AHandleKeptFromAnEarlierLoadNamesNothing) {
  Made first;
  {
    Load load;
    ASSERT_TRUE(load.loaded);
    first = MakeAndEnd(load.api, 1, true);
  }
  Load again;
  ASSERT_TRUE(again.loaded);
  const host::LibraryApi& api = again.api;
  const Made second = MakeAndEnd(api, 2, false);
  for (int i = 0; i < kObjects; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(api.EngineContextGetCreatorValue(second.contexts[i]), 2u) << "the second load serves";
    EXPECT_EQ(api.EngineContextGetCreatorValue(first.contexts[i]), 0u) << "a context of the first load";
    EXPECT_EQ(api.EngineSettingsGetNumericValue(first.settings[i]), 0) << "settings of the first load";
    EXPECT_EQ(api.EngineSinkGetLinkValue(first.sinks[i]), 0u) << "a sink of the first load";
  }
  for (int i = 0; i < kObjects; ++i) {
    api.EngineContextDestroy(first.contexts[i]);
    EXPECT_EQ(api.EngineContextGetCreatorValue(second.contexts[i]), 2u) << "a stale destroy ends nothing";
    api.EngineContextDestroy(second.contexts[i]);
    api.EngineSettingsDestroy(second.settings[i]);
    api.EngineSinkDestroy(second.sinks[i]);
  }
}

}  // namespace
