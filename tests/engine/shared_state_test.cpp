// What two host threads share in a context and its settings, each pair of
// calls that meet on one structure run at once: an item's report and
// parameter blocks, the context's one parameter document, the settings'
// entry list, texts and flags, the context's defaults and report texts, an
// item's data. Every pair starts together at a gate and runs its rounds;
// the answers must be the documented ones and what is left afterwards must
// add up (every block given back once, no bit lost). The verdict does not
// depend on which thread gets where first: under ThreadSanitizer (the
// linux-tsan preset) any access of the pair that no lock orders is a
// report, whichever way the threads interleave, and under AddressSanitizer
// a block freed twice or read after its release ends the run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/context/engine_context.h"
#include "engine/documents/document_texts.h"
#include "engine/settings/context_settings.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

constexpr int kRounds = 200;

struct Shared {
  ContextSettings settings;
  SimulatedComponent component;
  EngineContext context{1, &settings, nullptr, std::string(kModeFirst)};

  Shared() {
    settings.SetFeature1(1);
    settings.AddEntry("Tray 1");
    component.SetRecording(false);
    component.SetFragmentEntry(std::string(kFragmentEntryName), "<Toner level=\"80\"/>");
    context.SetComponent(&component);
    context.AddItem(1, true);
    context.AddItem(2, false);
  }
};

struct PairCase {
  const char* name;
  // The two sides, each run kRounds times on its own thread; round is the
  // round's number.
  std::function<void(Shared&, int round)> first;
  std::function<void(Shared&, int round)> second;
  // What must hold once both are done.
  std::function<void(Shared&)> after;
};

void BuildReport(Shared& shared, int id) {
  char* report = nullptr;
  // Another thread builds the same item's report: this block may be freed
  // by its build at any moment, so it is not read.
  EXPECT_TRUE(shared.context.BuildReportDocument(id, &report));
  EXPECT_NE(report, nullptr);
}

void WriteParameters(Shared& shared, int id) {
  char* parameters = nullptr;
  EXPECT_EQ(shared.context.WriteParameterDocument(id, &parameters), 0);
  EXPECT_NE(parameters, nullptr);
}

// A report read whole, of an item no other thread builds documents for.
void BuildAndReadReport(Shared& shared, int id) {
  char* report = nullptr;
  ASSERT_TRUE(shared.context.BuildReportDocument(id, &report));
  EXPECT_NE(std::strstr(report, "</Report>"), nullptr);
}

// The item's two blocks are the last build's, and each goes back once.
void GiveBlocksBack(Shared& shared, int id) {
  char* report = nullptr;
  char* parameters = nullptr;
  EngineItem* item = shared.context.FindItem(id);
  item->GetOutputHolder()->GetFirstBuffer(&report);
  item->GetOutputHolder()->GetSecondBuffer(&parameters);
  if (report) {
    shared.context.ReleaseItemBuffer(id, &report);
    EXPECT_EQ(report, nullptr);
  }
  if (parameters) {
    shared.context.ReleaseItemBuffer(id, &parameters);
    EXPECT_EQ(parameters, nullptr);
  }
}

const PairCase kCases[] = {
    {"TwoReportsOfOneItem", [](Shared& s, int) { BuildReport(s, 1); }, [](Shared& s, int) { BuildReport(s, 1); },
     [](Shared& s) { GiveBlocksBack(s, 1); }},
    {"TwoParameterTextsOfOneItem", [](Shared& s, int) { WriteParameters(s, 1); },
     [](Shared& s, int) { WriteParameters(s, 1); }, [](Shared& s) { GiveBlocksBack(s, 1); }},
    {"ParameterTextsOfTwoItemsShareTheDocument",
     [](Shared& s, int) {
       char* parameters = nullptr;
       ASSERT_EQ(s.context.WriteParameterDocument(1, &parameters), 0);
       // Item 1's own record, whatever item 2's write put in the document.
       EXPECT_NE(std::strstr(parameters, "<Selection>One</Selection>"), nullptr);
     },
     [](Shared& s, int round) {
       if (round == 0) {
         ParameterRecord record(s.context);
         record.selectionBits = 0x0010;
         s.context.SetItemParameters(2, record);
       }
       char* parameters = nullptr;
       ASSERT_EQ(s.context.WriteParameterDocument(2, &parameters), 0);
       EXPECT_NE(std::strstr(parameters, "<Selection>Two</Selection>"), nullptr);
     },
     [](Shared& s) {
       GiveBlocksBack(s, 1);
       GiveBlocksBack(s, 2);
     }},
    {"AReportWhileAnotherIsGivenBack", [](Shared& s, int) { BuildReport(s, 1); },
     [](Shared& s, int) {
       char* report = nullptr;
       ASSERT_TRUE(s.context.BuildReportDocument(1, &report));
       // Its own block, unless the other build has replaced it already:
       // then nothing matches and nothing is freed.
       s.context.ReleaseItemBuffer(1, &report);
     },
     [](Shared& s) { GiveBlocksBack(s, 1); }},
    {"AReportWhileEntriesAreAdded", [](Shared& s, int) { BuildAndReadReport(s, 2); },
     [](Shared& s, int round) {
       s.settings.AddEntry("Tray " + std::to_string(round));
       if (round % 50 == 49) s.settings.ClearEntries();
     },
     [](Shared& s) { GiveBlocksBack(s, 2); }},
    {"AReportWhileTheSettingsTextsChange", [](Shared& s, int) { BuildAndReadReport(s, 2); },
     [](Shared& s, int round) {
       const std::string text(static_cast<size_t>(round % 40), 't');
       s.settings.SetThirdText(text);
       s.settings.SetSecondText(text);
       s.settings.SetFeatureList(text);
       EXPECT_LE(s.settings.GetFeatureList().size(), 40u);
       s.settings.SetFeature3(static_cast<uint32_t>(round % 2));
     },
     [](Shared& s) { GiveBlocksBack(s, 2); }},
    {"TwoReportsOfTwoItemsStoreTheFeatureList", [](Shared& s, int) { BuildAndReadReport(s, 1); },
     [](Shared& s, int) { BuildAndReadReport(s, 2); },
     [](Shared& s) {
       EXPECT_EQ(s.settings.GetFeatureList(), std::string(kFeatureName1));
       GiveBlocksBack(s, 1);
       GiveBlocksBack(s, 2);
     }},
    {"AReportWhileTheContextTextsChange", [](Shared& s, int) { BuildAndReadReport(s, 2); },
     [](Shared& s, int round) {
       const std::string text(static_cast<size_t>(round % 40), 'c');
       s.context.SetReportContextText(round % 3 ? std::optional<std::string>(text) : std::nullopt);
       s.context.SetReportContextText2(text);
     },
     [](Shared& s) { GiveBlocksBack(s, 2); }},
    {"ItemsAddedWhileTheModeChanges",
     [](Shared& s, int round) {
       s.context.SetModeText(round % 2 ? std::string(kModeDual) : std::string(kModeFirst) + std::string(40, ' '));
       s.context.SetRequestTimeout(static_cast<uint32_t>(1000 + round));
     },
     [](Shared& s, int round) {
       EngineItem* item = s.context.AddItem(100 + round, false);
       ASSERT_NE(item, nullptr);
       // The record is the defaults of one moment: a mode and the
       // time-out set with it, or the one before.
       const std::string mode = s.context.GetItemMode(100 + round);
       EXPECT_TRUE(mode == kModeDual || mode.rfind(std::string(kModeFirst), 0) == 0) << mode;
     },
     nullptr},
    {"FeatureBitsAddedFromTwoThreads",
     [](Shared& s, int round) { s.context.AddFeatureBits(static_cast<uint16_t>(1u << (round % 8))); },
     [](Shared& s, int round) { s.context.AddFeatureBits(static_cast<uint16_t>(0x100u << (round % 8))); },
     [](Shared& s) { EXPECT_EQ(s.context.GetFeatureMask(), 0xFFFF) << "no bit lost"; }},
    {"AnAppliedDocumentWhileTheDefaultsChange",
     [](Shared& s, int) {
       const int32_t result = s.context.ApplyParameterDocument(
           2, "<Parameters><Mode>Primary</Mode><Timeout>-1</Timeout><Features>Copy</Features></Parameters>");
       EXPECT_EQ(result, 0);
       // A negative time-out takes the context's, one of those set.
       const uint32_t timeout = s.context.GetItemTimeout(2);
       EXPECT_TRUE(timeout == 20000 || (timeout >= 500 && timeout < 500 + kRounds)) << timeout;
     },
     [](Shared& s, int round) {
       s.context.SetRequestTimeout(static_cast<uint32_t>(500 + round));
       s.context.SetFurtherNumber1(static_cast<uint32_t>(round));
       s.context.SetFurtherNumber2(static_cast<uint32_t>(round + 1));
     },
     nullptr},
    {"ATransferWhileTheDataIsReplaced",
     [](Shared& s, int) {
       const int32_t moved = s.context.TransferItemData(2);
       EXPECT_TRUE(moved == 0 || moved == EngineContext::kTransferRefused);
     },
     [](Shared& s, int round) {
       s.context.SetItemData(2, std::string(static_cast<size_t>(round % 48), 'd'));
       EXPECT_LE(s.context.GetItemDataLength(2), 47);
     },
     nullptr},
};

// Lets both sides go at once, whichever arrives first.
class Gate {
 public:
  void ArriveAndWait() {
    std::unique_lock lock(mutex);
    if (++arrived == 2) opened.notify_all();
    opened.wait(lock, [this] { return arrived == 2; });
  }

 private:
  std::mutex mutex;
  std::condition_variable opened;
  int arrived = 0;
};

class SharedState : public ::testing::TestWithParam<PairCase> {};

TEST_P(SharedState, PairsOfCallsOnOneStructureAtOnce) {
  const PairCase& c = GetParam();
  Shared shared;
  // Transfers copy into this block; 64 bytes take every data of the case.
  char block[64] = {};
  char* destination = block;
  shared.context.SetItemDestination(2, &destination, sizeof block);
  Gate gate;
  auto side = [&](const std::function<void(Shared&, int)>& run) {
    gate.ArriveAndWait();
    for (int round = 0; round < kRounds; ++round) run(shared, round);
  };
  std::thread first([&] { side(c.first); });
  std::thread second([&] { side(c.second); });
  first.join();
  second.join();
  if (c.after) c.after(shared);
}

INSTANTIATE_TEST_SUITE_P(Pairs, SharedState, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PairCase>& info) { return info.param.name; });

}  // namespace
}  // namespace engine
