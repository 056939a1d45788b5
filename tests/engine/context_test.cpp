// The context: defaults by mode, the busy/abort protocol, the item registry
// and its per-item operations.
#include "engine/context/engine_context.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/settings/context_settings.h"
#include "engine_test_support.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using testing_support::CountingOperation;
using testing_support::WaitUntil;

// --- Construction -----------------------------------------------------------

class FixedAnswer : public HostQueryTarget {
 public:
  uint32_t Query() override { return 42; }
};

class RecordingHost : public HostObject {
 public:
  HostQueryTarget* Lookup(ContextSettings* settings) override {
    seen = settings;
    return answer;
  }
  ContextSettings* seen = nullptr;
  HostQueryTarget* answer = nullptr;
};


struct ModeCase {
  const char* name;
  std::string mode;
  bool settingsHaveEntries;
  uint16_t selectionBits;
  uint16_t level;
  bool secondMode;
  bool dualMode;
};

class ConstructionByMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ConstructionByMode, SetsTheDefaultsOfTheMode) {
  const ModeCase& c = GetParam();
  ContextSettings settings;
  if (c.settingsHaveEntries) settings.AddEntry("tray");
  RecordingHost host;
  EngineContext context(0xC0FFEE, &settings, &host, c.mode);

  EXPECT_EQ(context.GetSelectionBits(), c.selectionBits);
  EXPECT_EQ(context.GetLevel(), c.level);
  EXPECT_EQ(context.IsSecondMode(), c.secondMode);
  EXPECT_EQ(context.IsDualMode(), c.dualMode);
  EXPECT_EQ(context.GetModeText(), c.mode);

  // What every mode shares.
  EXPECT_EQ(context.GetLastError(), 5u);
  EXPECT_EQ(context.GetRequestTimeout(), 20000u);
  EXPECT_EQ(context.GetFurtherNumber1(), 1u);
  EXPECT_EQ(context.GetFurtherNumber2(), 10000u);
  EXPECT_EQ(context.GetFeatureMask(), 0);
  EXPECT_EQ(context.GetAuxiliaryValue(), 0u);
  EXPECT_EQ(context.GetChannelStatus(), 0u);
  EXPECT_FALSE(context.IsInProgress());
  EXPECT_FALSE(context.IsBusy());
  EXPECT_FALSE(context.IsAbortRequested());
  EXPECT_EQ(context.GetPendingOperation(), nullptr);
  EXPECT_EQ(context.GetComponent(), nullptr);
  EXPECT_EQ(context.GetCreatorValue(), 0xC0FFEEu);
  EXPECT_EQ(context.GetSettings(), &settings);
  EXPECT_EQ(context.GetHost(), &host);
  EXPECT_EQ(context.FindItem(0), nullptr);
  EXPECT_EQ(settings.GetOwner(), &context);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ConstructionByMode,
    ::testing::Values(ModeCase{"SecondNoEntries", std::string(kModeSecond), false, 0, 0, true, false},
                      ModeCase{"SecondWithEntries", std::string(kModeSecond), true, 0, 0, true, false},
                      ModeCase{"FirstNoEntries", std::string(kModeFirst), false, 1, 127, false, false},
                      ModeCase{"FirstWithEntries", std::string(kModeFirst), true, 16, 127, false, false},
                      ModeCase{"DualWithEntries", std::string(kModeDual), true, 16, 127, false, true},
                      ModeCase{"DualNoEntries", std::string(kModeDual), false, 1, 127, false, true},
                      ModeCase{"Empty", "", false, 1, 127, false, false},
                      // The comparison is exact: another case is another mode.
                      ModeCase{"SecondOtherCase", "SECONDARY", false, 1, 127, false, false},
                      ModeCase{"SecondWithSpace", std::string(kModeSecond) + " ", true, 16, 127, false, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

TEST(Construction, LoadsTheParameterSkeleton) {
  ContextSettings settings;
  EngineContext context(1, &settings, nullptr, std::string(kModeFirst));
  pugi::xml_document document;
  context.CopyParameterDocument(document);
  pugi::xml_node root = document.document_element();
  ASSERT_TRUE(root);
  std::vector<std::string> children;
  for (pugi::xml_node child : root.children()) {
    EXPECT_EQ(child.type(), pugi::node_element);
    EXPECT_STREQ(child.text().get(), "");
    children.push_back(child.name());
  }
  std::vector<std::string> expected;
  for (std::string_view name : {kParamModeElement, kParamSelectionElement, kParamTimeoutElement,
                                kParamFurtherNumber1Element, kParamFurtherNumber2Element, kParamLevelElement,
                                kParamFeaturesElement})
    expected.emplace_back(name);
  EXPECT_EQ(children, expected);
  // The skeleton's first segment is the shared header.
  EXPECT_EQ(kParameterSkeleton.front(), kSkeletonHeader);
}

TEST(Construction, WithoutArgumentsHasTheStartingValuesAndNoDocument) {
  EngineContext context;
  EXPECT_EQ(context.GetSettings(), nullptr);
  EXPECT_EQ(context.GetHost(), nullptr);
  EXPECT_EQ(context.GetComponent(), nullptr);
  EXPECT_EQ(context.GetCreatorValue(), 0u);
  EXPECT_EQ(context.GetModeText(), "");
  EXPECT_EQ(context.GetSelectionBits(), 0);
  EXPECT_EQ(context.GetLevel(), 0);
  EXPECT_EQ(context.GetRequestTimeout(), 20000u);
  EXPECT_EQ(context.GetFurtherNumber1(), 1u);
  EXPECT_EQ(context.GetFurtherNumber2(), 10000u);
  EXPECT_EQ(context.GetLastError(), 5u);
  pugi::xml_document document;
  context.CopyParameterDocument(document);
  EXPECT_FALSE(document.document_element());
  EXPECT_FALSE(context.IsBusy());
}

TEST(Construction, WithoutSettingsCountsTheEntryListAsEmpty) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  EXPECT_EQ(context.GetSelectionBits(), 1);
  EXPECT_EQ(context.GetLevel(), 127);
}

TEST(Construction, SettingsForgetAContextThatIsGone) {
  ContextSettings settings;
  {
    EngineContext context(0, &settings, nullptr, std::string(kModeFirst));
    EXPECT_EQ(settings.GetOwner(), &context);
  }
  EXPECT_EQ(settings.GetOwner(), nullptr);
}

TEST(Construction, SharedSettingsAnswerThroughTheLatestContextStillThere) {
  ContextSettings settings;
  auto first = std::make_unique<EngineContext>(0, &settings, nullptr, std::string(kModeFirst));
  auto second = std::make_unique<EngineContext>(0, &settings, nullptr, std::string(kModeFirst));
  EXPECT_EQ(settings.GetOwner(), second.get()) << "the context created last owns the settings";
  auto third = std::make_unique<EngineContext>(0, &settings, nullptr, std::string(kModeFirst));
  EXPECT_EQ(settings.GetOwner(), third.get());
  third.reset();
  EXPECT_EQ(settings.GetOwner(), second.get()) << "the latest of those still there";
  second.reset();
  EXPECT_EQ(settings.GetOwner(), first.get());
  first.reset();
  EXPECT_EQ(settings.GetOwner(), nullptr);
}

// --- Host query -------------------------------------------------------------

TEST(QueryHost, AsksTheObjectThatTheLookupFindsForTheSettings) {
  ContextSettings settings;
  FixedAnswer answer;
  RecordingHost host;
  host.answer = &answer;
  EngineContext context(0, &settings, &host, std::string(kModeFirst));
  EXPECT_EQ(context.QueryHost(), 42u);
  EXPECT_EQ(host.seen, &settings);

  host.answer = nullptr;
  EXPECT_EQ(context.QueryHost(), 0u);

  EngineContext withoutHost(0, &settings, nullptr, std::string(kModeFirst));
  EXPECT_EQ(withoutHost.QueryHost(), 0u);
}

// --- Busy bracket and abort ---------------------------------------------------

TEST(Abort, OnAnIdleContextChangesNothing) {
  SimulatedComponent component;
  component.SetDefaultTiming(SimulatedComponent::Timing::AtStart());
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(&component);

  context.Abort();
  EXPECT_FALSE(context.IsBusy());
  EXPECT_FALSE(context.IsAbortRequested());

  // The next operation runs normally.
  ASSERT_TRUE(context.BeginBusyBracket());
  uint32_t budget = 1000;
  context.RunRequest("Probe", "x", &budget);
  context.EndBusyBracket();
  EXPECT_EQ(component.GetStartCount(), 1u);
  EXPECT_EQ(context.GetLastError(), 0u);
}

TEST(Abort, WhileBusyWithoutPendingOperationRefusesTheNextRequest) {
  SimulatedComponent component;
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(&component);

  ASSERT_TRUE(context.BeginBusyBracket());
  context.Abort();
  EXPECT_TRUE(context.IsBusy());
  EXPECT_TRUE(context.IsAbortRequested());
  EXPECT_EQ(component.GetCancelCount(), 0u);

  uint32_t budget = 1000;
  context.RunRequest("Probe", "x", &budget);
  EXPECT_TRUE(component.GetRequests().empty());
  EXPECT_EQ(context.GetLastError(), 0u);
  EXPECT_EQ(budget, 1000u);

  // A new bracket refuses until the running one ends.
  EXPECT_FALSE(context.BeginBusyBracket());
  context.EndBusyBracket();
  EXPECT_FALSE(context.IsBusy());
  EXPECT_FALSE(context.IsAbortRequested());
  EXPECT_TRUE(context.BeginBusyBracket());
  context.EndBusyBracket();
}

TEST(Abort, WhileBusyWithPendingOperationCancelsItOnce) {
  SimulatedComponent component;
  // Ignores cancels: the request can only end by noticing the abort after
  // its budget is spent.
  component.SetDefaultTiming(SimulatedComponent::Timing::Unresponsive());
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.SetComponent(&component);
  testing_support::ManualClock clock;
  testing_support::WaitOn(clock, context, component);

  ASSERT_TRUE(context.BeginBusyBracket());
  clock.At(10, [&] {
    EXPECT_NE(context.GetPendingOperation(), nullptr);
    context.Abort();
    EXPECT_EQ(component.GetCancelCount(), 1u);
    EXPECT_TRUE(context.IsAbortRequested());
    context.Abort();
    EXPECT_EQ(component.GetCancelCount(), 1u) << "an operation is cancelled once";
  });
  uint32_t budget = 300;
  context.RunRequest("Probe", "x", &budget);

  // The request saw the abort at expiry and sent no cancel of its own.
  EXPECT_EQ(clock.NowMs(), 300u);
  EXPECT_EQ(component.GetCancelCount(), 1u);
  EXPECT_EQ(component.GetReleaseCount(), 1u);
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(context.GetPendingOperation(), nullptr);
  // Aborting until the bracket ends.
  EXPECT_TRUE(context.IsBusy());
  EXPECT_TRUE(context.IsAbortRequested());
  EXPECT_FALSE(context.BeginBusyBracket());
  context.EndBusyBracket();
  EXPECT_FALSE(context.IsBusy());
  EXPECT_FALSE(context.IsAbortRequested());
}

// --- Item registry ----------------------------------------------------------

class ItemRegistry : public ::testing::Test {
 protected:
  ContextSettings settings;
  EngineContext context{0, &settings, nullptr, std::string(kModeFirst)};
};

TEST_F(ItemRegistry, ItemsStartFromTheContextsDefaults) {
  EngineItem* first = context.AddItem(2, false);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first->GetParameters(), ParameterRecord(context));
  EXPECT_EQ(context.GetItemMode(2), std::string(kModeFirst));
  EXPECT_EQ(context.GetItemSelectionBits(2), 1);
  EXPECT_EQ(context.GetItemLevel(2), 127);
  EXPECT_EQ(context.GetItemFurtherNumber1(2), 1u);

  // Every default changed: an item added afterwards starts from the new
  // ones, the feature bits added to the mask set before them.
  context.SetModeText(std::string(kModeDual));
  context.SetSelectionBits(0x0011);
  context.SetRequestTimeout(5000);
  context.SetLevel(3);
  context.SetFeatureMask(0x0100);
  context.AddFeatureBits(0x0002);
  context.SetFurtherNumber1(7);
  context.SetFurtherNumber2(77);
  EXPECT_TRUE(context.IsDualMode());
  EXPECT_FALSE(context.IsSecondMode());
  EngineItem* item = context.AddItem(3, true);
  ASSERT_EQ(context.FindItem(3), item);
  EXPECT_TRUE(item->GetVariantFlag());
  EXPECT_EQ(item->GetId(), 3);
  EXPECT_EQ(*item->GetParameters(), ParameterRecord(context));
  EXPECT_EQ(context.GetItemMode(3), std::string(kModeDual));
  EXPECT_EQ(context.GetItemSelectionBits(3), 0x0011);
  EXPECT_EQ(context.GetItemTimeout(3), 5000u);
  EXPECT_EQ(context.GetItemLevel(3), 3);
  EXPECT_EQ(context.GetItemFeatureMask(3), 0x0102);
  EXPECT_EQ(context.GetItemFurtherNumber1(3), 7u);
  EXPECT_EQ(context.GetItemFurtherNumber2(3), 77u);
  // The item made before keeps what it started from.
  EXPECT_EQ(context.GetItemMode(2), std::string(kModeFirst));
  EXPECT_EQ(context.GetItemFeatureMask(2), 0);
}

TEST_F(ItemRegistry, TwoItemsWithOneIdentifierReachTheFirstOnly) {
  EngineItem* first = context.AddItem(7, false);
  EngineItem* second = context.AddItem(7, true);
  ASSERT_NE(first, second);
  EXPECT_EQ(context.FindItem(7), first);

  context.SetTransferValue1(7, 11);
  context.SetTransferValue3(7, 13);
  context.SetTransferValue4(7, 14);
  context.SetTransferValue5(7, 15);
  context.SetTransferValue7(7, 17);
  context.SetOutputValues(7, 21, 22, 23, 24);
  context.TriggerItem(7);
  ParameterRecord record(context);
  record.mode = "changed";
  record.level = 1;
  context.SetItemParameters(7, record);
  context.AddItemFeatureBits(7, 0x0400);
  first->GetTransferState()->transferValue2 = -2;
  first->GetTransferState()->transferValue6 = true;
  first->GetTransferState()->transferValue8 = 88;
  second->GetTransferState()->transferValue8 = 99;

  TransferState* state = first->GetTransferState();
  EXPECT_EQ(state->transferValue1, 11u);
  EXPECT_EQ(state->transferValue3, 13u);
  EXPECT_EQ(state->transferValue4, 14u);
  EXPECT_EQ(state->transferValue5, 15u);
  EXPECT_TRUE(state->IsOptionEnabled());
  EXPECT_EQ(state->transferValue7.load(), 17u);
  OutputHolder* holder = first->GetOutputHolder();
  EXPECT_EQ(holder->outputValue1, 21u);
  EXPECT_EQ(holder->outputValue2, 22u);
  EXPECT_EQ(holder->outputValue3, 23u);
  EXPECT_EQ(holder->outputValue4, 24u);
  EXPECT_EQ(first->GetTriggerCount(), 1u);
  EXPECT_EQ(context.GetItemMode(7), "changed");
  EXPECT_EQ(context.GetItemLevel(7), 1);
  EXPECT_EQ(context.GetItemFeatureMask(7), 0x0400);
  EXPECT_EQ(context.GetTransferValue2(7), -2);
  EXPECT_TRUE(context.GetTransferValue6(7));
  EXPECT_EQ(context.GetTransferValue8(7), 88);

  // The second item kept its own values.
  TransferState* other = second->GetTransferState();
  EXPECT_EQ(other->transferValue1, 0u);
  EXPECT_EQ(other->transferValue5, 0u);
  EXPECT_FALSE(other->IsOptionEnabled());
  EXPECT_EQ(other->transferValue7.load(), 0u);
  EXPECT_EQ(second->GetOutputHolder()->outputValue1, 0u);
  EXPECT_EQ(second->GetTriggerCount(), 0u);
  EXPECT_EQ(second->GetParameters()->mode, std::string(kModeFirst));
}

TEST_F(ItemRegistry, AnIdentifierWithoutItemGivesNeutralResults) {
  context.AddItem(1, false);
  const int32_t missing = 2;
  EXPECT_EQ(context.FindItem(missing), nullptr);
  EXPECT_EQ(context.GetTransferValue2(missing), 0);
  EXPECT_FALSE(context.GetTransferValue6(missing));
  EXPECT_EQ(context.GetTransferValue8(missing), -1);
  EXPECT_EQ(context.TransferItemData(missing), EngineContext::kTransferRefused);
  EXPECT_FALSE(context.CancelItemTransfer(missing));
  char* buffer = reinterpret_cast<char*>(&buffer);
  EXPECT_EQ(context.ReleaseItemBuffer(missing, &buffer), 0);
  EXPECT_EQ(buffer, reinterpret_cast<char*>(&buffer));
  EXPECT_EQ(context.GetItemMode(missing), "");
  EXPECT_EQ(context.GetItemTimeout(missing), 0u);

  // Setters for a missing identifier touch no other item.
  context.SetTransferValue1(missing, 5);
  context.SetTransferValue5(missing, 5);
  context.SetOutputValues(missing, 1, 2, 3, 4);
  context.SetItemParameters(missing, ParameterRecord());
  context.AddItemFeatureBits(missing, 0x0001);
  context.TriggerItem(missing);
  EngineItem* item = context.FindItem(1);
  EXPECT_EQ(item->GetTransferState()->transferValue1, 0u);
  EXPECT_FALSE(item->GetTransferState()->IsOptionEnabled());
  EXPECT_EQ(item->GetOutputHolder()->outputValue1, 0u);
  EXPECT_EQ(*item->GetParameters(), ParameterRecord(context));
  EXPECT_EQ(item->GetTriggerCount(), 0u);
}

// --- ReleaseItemBuffer --------------------------------------------------------

char* NewBlock(const char* text) {
  size_t length = std::strlen(text) + 1;
  char* block = AllocateItemBlock(length);
  std::memcpy(block, text, length);
  return block;
}

TEST_F(ItemRegistry, ReleaseItemBufferLetsGoOfTheBufferThatMatches) {
  EngineItem* item = context.AddItem(4, false);
  TransferState* state = item->GetTransferState();
  OutputHolder* holder = item->GetOutputHolder();
  state->SetData("payload");
  char* report = NewBlock("<report/>");
  char* parameters = NewBlock("<parameters/>");
  holder->SetFirstBuffer(&report);
  holder->SetSecondBuffer(&parameters);

  // The transfer data: dropped by the item, the caller's pointer unchanged.
  char* data = state->GetData();
  EXPECT_EQ(context.ReleaseItemBuffer(4, &data), 0);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(state->GetData(), nullptr);
  EXPECT_EQ(state->GetDataLength(), 0);

  // The output buffers: freed, and null both for the caller and the item.
  char* given = report;
  EXPECT_EQ(context.ReleaseItemBuffer(4, &given), 0);
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(holder->FirstBuffer(), nullptr);
  EXPECT_EQ(holder->SecondBuffer(), parameters);

  given = parameters;
  EXPECT_EQ(context.ReleaseItemBuffer(4, &given), 0);
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(holder->SecondBuffer(), nullptr);

  // A pointer that no item holds changes nothing.
  char unknown[4] = {};
  char* stranger = unknown;
  EXPECT_EQ(context.ReleaseItemBuffer(4, &stranger), 0);
  EXPECT_EQ(stranger, unknown);
  EXPECT_EQ(context.ReleaseItemBuffer(4, nullptr), 0);
}

TEST_F(ItemRegistry, ReleaseItemBufferLooksAtTheNextItemWithTheSameIdentifier) {
  EngineItem* first = context.AddItem(9, false);
  EngineItem* second = context.AddItem(9, false);
  char* own = NewBlock("first");
  first->GetOutputHolder()->SetFirstBuffer(&own);
  char* block = NewBlock("second");
  second->GetOutputHolder()->SetSecondBuffer(&block);

  char* given = block;
  EXPECT_EQ(context.ReleaseItemBuffer(9, &given), 0);
  EXPECT_EQ(given, nullptr);
  EXPECT_EQ(second->GetOutputHolder()->SecondBuffer(), nullptr);
  EXPECT_EQ(first->GetOutputHolder()->FirstBuffer(), own);
}

// --- TransferItemData -------------------------------------------------------

struct TransferCase {
  const char* name;
  std::string data;
  int32_t capacity;
  bool withBlock;
  int32_t result;
  // What the caller's block holds afterwards ('.' is untouched).
  std::string block;
  bool adopted;
};

class TransferItemDataCases : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferItemDataCases, MovesTheDataOrRefuses) {
  const TransferCase& c = GetParam();
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  EngineItem* item = context.AddItem(1, false);
  if (!c.data.empty()) item->GetTransferState()->SetData(c.data);
  char storage[8];
  std::memset(storage, '.', sizeof(storage));
  char* destination = c.withBlock ? storage : nullptr;
  item->GetOutputHolder()->SetDestination(&destination, c.capacity);

  EXPECT_EQ(context.TransferItemData(1), c.result);
  EXPECT_EQ(std::string(storage, sizeof(storage)), c.block);
  if (c.adopted) {
    // The pointer itself, not a copy.
    EXPECT_EQ(item->GetOutputHolder()->GetAdoptedData(), item->GetTransferState()->GetData());
    EXPECT_NE(item->GetOutputHolder()->GetAdoptedData(), nullptr);
  } else {
    EXPECT_EQ(item->GetOutputHolder()->GetAdoptedData(), nullptr);
  }
  EXPECT_EQ(item->GetTransferState()->GetDataLength(), static_cast<int32_t>(c.data.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransferItemDataCases,
    ::testing::Values(TransferCase{"NoDataNoCapacity", "", 0, true, -13, "........", false},
                      TransferCase{"NoDataWithCapacity", "", 8, true, -13, "........", false},
                      TransferCase{"CapacityZeroAdopts", "abcde", 0, true, 0, "........", true},
                      TransferCase{"LongerThanCapacity", "abcde", 4, true, -13, "........", false},
                      TransferCase{"ExactFit", "abcde", 5, true, 0, "abcde...", false},
                      TransferCase{"RoomToSpare", "abc", 8, true, 0, "abc.....", false},
                      // Signed comparison: a negative capacity holds nothing.
                      TransferCase{"NegativeCapacity", "abc", -1, true, -13, "........", false},
                      TransferCase{"CapacityWithoutBlock", "abc", 8, false, -13, "........", false}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

// --- CancelItemTransfer -----------------------------------------------------

TEST_F(ItemRegistry, CancelItemTransferCancelsOnlyAnActiveTransfer) {
  EngineItem* item = context.AddItem(5, false);
  EXPECT_FALSE(context.CancelItemTransfer(5));

  auto* operation = new CountingOperation;
  item->GetTransferState()->SetPendingTransfer(operation);
  EXPECT_TRUE(context.CancelItemTransfer(5));
  EXPECT_EQ(operation->cancels.load(), 0);

  item->GetTransferState()->SetTransferActive(true);
  EXPECT_TRUE(context.CancelItemTransfer(5));
  EXPECT_EQ(operation->cancels.load(), 1);

  // The record gives its operation back when it goes.
  EXPECT_EQ(operation->releases.load(), 0);
  item->GetTransferState()->ClearPendingTransfer();
  EXPECT_EQ(operation->releases.load(), 1);
  EXPECT_FALSE(item->GetTransferState()->IsTransferActive());
  delete operation;
}

TEST(TransferItemData, WithoutADestinationRefusesWhateverTheCapacity) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  EngineItem* item = context.AddItem(1, false);
  item->GetTransferState()->SetData("abc");
  EXPECT_EQ(context.TransferItemData(1), EngineContext::kTransferRefused) << "nothing would reach the caller";
  EXPECT_EQ(item->GetOutputHolder()->GetAdoptedData(), nullptr);
}

// --- The item lock and the component's pending transfers ---------------------

// A context whose item lock a test can look at from another thread.
class LockWatchedContext : public EngineContext {
 public:
  using EngineContext::EngineContext;
  // Whether another thread could take the item lock right now.
  bool ItemLockFreeForOthers() const {
    bool free = false;
    std::thread([&] {
      std::unique_lock lock(objectMutex.GetNative(), std::try_to_lock);
      free = lock.owns_lock();
    }).join();
    return free;
  }
};

// Records whether the item lock was free while its Cancel and Release ran.
class LockWatchingOperation : public PendingOperation {
 public:
  explicit LockWatchingOperation(const LockWatchedContext& context) : context(context) {}
  void Cancel() override {
    ++cancels;
    cancelledWithLockFree = context.ItemLockFreeForOthers();
  }
  void Release() override {
    ++releases;
    releasedWithLockFree = context.ItemLockFreeForOthers();
  }

  int cancels = 0;
  int releases = 0;
  bool cancelledWithLockFree = false;
  bool releasedWithLockFree = false;

 private:
  const LockWatchedContext& context;
};

TEST(PendingTransfers, AreCancelledAndReleasedOutsideTheItemLock) {
  LockWatchedContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.AddItem(5, false);
  LockWatchingOperation first(context);
  LockWatchingOperation second(context);
  ASSERT_TRUE(context.SetItemPendingTransfer(5, &first, true));
  EXPECT_TRUE(context.CancelItemTransfer(5));
  EXPECT_EQ(first.cancels, 1);
  EXPECT_TRUE(first.cancelledWithLockFree);

  // Replaced: the first one is released, the lock not held meanwhile.
  ASSERT_TRUE(context.SetItemPendingTransfer(5, &second, false));
  EXPECT_EQ(first.releases, 1);
  EXPECT_TRUE(first.releasedWithLockFree);
  // Handed in again, it stays.
  ASSERT_TRUE(context.SetItemPendingTransfer(5, &second, true));
  EXPECT_EQ(second.releases, 0);
  ASSERT_TRUE(context.SetItemPendingTransfer(5, nullptr, false));
  EXPECT_EQ(second.releases, 1);
  EXPECT_TRUE(second.releasedWithLockFree);
  EXPECT_FALSE(context.CancelItemTransfer(5)) << "no record";
}

// A Cancel that runs on one thread while another replaces the transfer: the
// replaced operation is released once that Cancel has returned, by the
// thread that cancelled it.
class HeldCancelOperation : public PendingOperation {
 public:
  void Cancel() override {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    EXPECT_TRUE(changed.wait_for(lock, testing_support::kWaitLimit, [this] { return open; }));
    inside = false;
    cancelReturned = true;
  }
  void Release() override {
    std::lock_guard lock(mutex);
    ++releases;
    releasedAfterCancel = cancelReturned;
    releasingThread = std::this_thread::get_id();
  }
  void WaitInside() {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, testing_support::kWaitLimit, [this] { return inside; }));
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool open = false;
  bool cancelReturned = false;
  int releases = 0;
  bool releasedAfterCancel = false;
  std::thread::id releasingThread;
};

TEST(PendingTransfers, AReplacementWhileACancelRunsLeavesTheReleaseToThatCancel) {
  EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
  context.AddItem(5, false);
  HeldCancelOperation replaced;
  CountingOperation next;
  ASSERT_TRUE(context.SetItemPendingTransfer(5, &replaced, true));
  std::thread::id cancellingThread;
  std::thread canceller([&] {
    cancellingThread = std::this_thread::get_id();
    EXPECT_TRUE(context.CancelItemTransfer(5));
  });
  replaced.WaitInside();
  ASSERT_TRUE(context.SetItemPendingTransfer(5, &next, true));
  {
    std::lock_guard lock(replaced.mutex);
    EXPECT_EQ(replaced.releases, 0) << "released while its Cancel still ran";
  }
  replaced.Open();
  canceller.join();
  EXPECT_EQ(replaced.releases, 1);
  EXPECT_TRUE(replaced.releasedAfterCancel);
  EXPECT_EQ(replaced.releasingThread, cancellingThread);
  ASSERT_TRUE(context.SetItemPendingTransfer(5, nullptr, false));
  EXPECT_EQ(next.releases.load(), 1);
}

}  // namespace
}  // namespace engine
