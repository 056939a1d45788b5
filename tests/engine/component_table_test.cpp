// The component and the host object as C tables: what each call of the
// engine becomes at the table, the failure codes and the last error each
// leaves, texts and fragments as the component hands them back, entries
// by handle, events through the C entry point, the host object's lookup
// and query, and how the requests of a probe ended. Two components take
// part: one written the way a C host writes one (plain functions over a
// struct), and SimulatedComponent offered through host::ComponentTable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/component_table.h"
#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/events/event_sink.h"
#include "engine/settings/context_settings.h"
#include "engine_test_support.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
#include "host/simulated_component.h"

namespace engine {
namespace {

using testing_support::ManualClock;
using Timing = SimulatedComponent::Timing;

// --- A component written as in C ---

struct PlainEntry {
  int32_t kind = 0;
  std::string text;
  std::string plainText;
  std::string fragment;
  int32_t number = 0;
};

struct PlainOption {
  std::string name;
  uint32_t numberA;
  uint32_t numberB;
  int32_t hasNumberA;
  int32_t hasNumberB;
  bool operator==(const PlainOption&) const = default;
};

// Its answers are the test's to set; it completes every operation inside
// startOperation unless told to keep it.
struct Plain {
  int32_t startResult = ENGINE_COMPONENT_OK;
  bool handsHandle = true;
  bool keepsOperation = false;
  int32_t cancelResult = ENGINE_COMPONENT_OK;
  int32_t releaseResult = ENGINE_COMPONENT_OK;
  int32_t findResult = ENGINE_COMPONENT_OK;
  bool hasContainer = true;
  int32_t stateCode = 0;
  std::string stateName;
  std::string textA;
  std::string textB;
  std::map<std::string, PlainEntry> entries;  // nodes stay where they are: their addresses are the handles
  // Every lookup answers a handle of its own: a copy of the entry, kept
  // until the component goes.
  bool freshHandles = false;
  std::vector<std::unique_ptr<PlainEntry>> fresh;

  std::vector<std::string> requests;
  std::vector<PlainOption> options;
  EngineApiNotifier* kept = nullptr;
  int operation = 0;
  int cancels = 0;
  int releases = 0;
  std::vector<std::pair<std::string, int32_t>> outcomes;
  std::vector<uint32_t> acknowledgements;
  std::vector<int32_t> numbers;
};

Plain& P(void* self) { return *static_cast<Plain*>(self); }
PlainEntry& E(void* entry) { return *static_cast<PlainEntry*>(entry); }
int32_t Give(EngineApiText* text, const std::string& value) {
  return AssignText(text, value.data(), static_cast<uint32_t>(value.size()));
}

int32_t PlainStart(void* self, const char* name, const char* argument, EngineApiNotifier* notifier,
                   const EngineApiOption* options, uint32_t count, void** operation) {
  Plain& plain = P(self);
  plain.requests.push_back(std::string(name) + "(" + argument + ")");
  plain.options.clear();
  for (uint32_t i = 0; i < count; ++i)
    plain.options.push_back({options[i].name, options[i].numberA, options[i].numberB, options[i].hasNumberA,
                             options[i].hasNumberB});
  if (plain.startResult != ENGINE_COMPONENT_OK) return plain.startResult;
  if (!plain.handsHandle) return ENGINE_COMPONENT_OK;
  *operation = &plain.operation;
  if (plain.keepsOperation) {
    plain.kept = notifier;
  } else {
    CompleteThroughNotifier(notifier, 0, 0);
  }
  return ENGINE_COMPONENT_OK;
}
int32_t PlainCancel(void* self, void*) {
  Plain& plain = P(self);
  ++plain.cancels;
  if (plain.kept) CompleteThroughNotifier(std::exchange(plain.kept, nullptr), 1, 0);
  return plain.cancelResult;
}
int32_t PlainRelease(void* self, void*) {
  ++P(self).releases;
  P(self).kept = nullptr;
  return P(self).releaseResult;
}
int32_t PlainContainer(void* self, void** container) {
  *container = P(self).hasContainer ? self : nullptr;
  return ENGINE_COMPONENT_OK;
}
int32_t PlainFind(void* self, void*, const char* name, int32_t create, void** entry) {
  Plain& plain = P(self);
  if (plain.findResult != ENGINE_COMPONENT_OK) return plain.findResult;
  auto found = plain.entries.find(name);
  if (found == plain.entries.end() && create) found = plain.entries.emplace(name, PlainEntry{}).first;
  *entry = found == plain.entries.end() ? nullptr : &found->second;
  if (*entry && plain.freshHandles) {
    plain.fresh.push_back(std::make_unique<PlainEntry>(found->second));
    *entry = plain.fresh.back().get();
  }
  return ENGINE_COMPONENT_OK;
}
int32_t PlainKind(void*, void* entry, int32_t* kind) {
  *kind = E(entry).kind;
  return ENGINE_COMPONENT_OK;
}
int32_t PlainText(void*, void* entry, EngineApiText* text) { return Give(text, E(entry).text); }
int32_t PlainPlainText(void*, void* entry, EngineApiText* text) { return Give(text, E(entry).plainText); }
int32_t PlainFragment(void*, void* entry, EngineApiText* text) { return Give(text, E(entry).fragment); }
int32_t PlainNumber(void* self, void* entry, int32_t number) {
  E(entry).number = number;
  P(self).numbers.push_back(number);
  return ENGINE_COMPONENT_OK;
}
int32_t PlainState(void* self, int32_t* code, EngineApiText* name) {
  *code = P(self).stateCode;
  return name ? Give(name, P(self).stateName) : ENGINE_COMPONENT_OK;
}
int32_t PlainSetState(void* self, const char* name, int32_t outcome) {
  P(self).outcomes.emplace_back(name, outcome);
  return ENGINE_COMPONENT_OK;
}
int32_t PlainTextA(void* self, EngineApiText* text) { return Give(text, P(self).textA); }
int32_t PlainTextB(void* self, EngineApiText* text) { return Give(text, P(self).textB); }
int32_t PlainAcknowledge(void* self, uint32_t value) {
  P(self).acknowledgements.push_back(value);
  return ENGINE_COMPONENT_OK;
}

constexpr EngineApiComponentTable kPlainTable = {
    sizeof(EngineApiComponentTable), &PlainStart,     &PlainCancel,    &PlainRelease, &PlainContainer,
    &PlainFind,                      &PlainKind,      &PlainText,      &PlainPlainText, &PlainFragment,
    &PlainNumber,                    &PlainState,     &PlainSetState,  &PlainTextA,   &PlainTextB,
    &PlainAcknowledge,               nullptr,
};

// A context whose component is the plain one, through the engine's adapter.
struct PlainFixture {
  Plain plain;
  ContextSettings settings;
  std::unique_ptr<TableComponent> table = TableComponent::Create(&kPlainTable, &plain);
  EngineContext context{0, &settings, nullptr, std::string(kModeFirst)};

  PlainFixture() { context.SetComponent(table.get()); }
  uint32_t Request(uint32_t budget = 20000) {
    context.RunRequest("Probe", "arg", &budget);
    return context.GetLastError();
  }
};

// --- Failure codes ---

TEST(ComponentTable, EachFailureCodeEndsTheRequestWithTheLastErrorOfItsKind) {
  struct Case {
    int32_t start;
    bool handle;
    uint32_t lastError;
  };
  const Case cases[] = {
      {ENGINE_COMPONENT_OK, true, 0},
      {ENGINE_COMPONENT_RESOURCE_EXHAUSTED, true, 1},
      {ENGINE_COMPONENT_INVALID_REQUEST, true, 2},
      {ENGINE_COMPONENT_UNSUPPORTED_REQUEST, true, 3},
      {ENGINE_COMPONENT_ACCESS_DENIED, true, 4},
      {ENGINE_COMPONENT_FAILED, true, 5},
      {ENGINE_COMPONENT_CONNECTION_LOST, true, 5},
      {ENGINE_COMPONENT_ERROR, true, 5},
      {99, true, 5},
      {-1, true, 5},
      {ENGINE_COMPONENT_OK, false, 5},  // no handle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    PlainFixture fixture;
    fixture.plain.startResult = c.start;
    fixture.plain.handsHandle = c.handle;
    EXPECT_EQ(fixture.Request(), c.lastError);
    // Released when the component started something, never otherwise.
    EXPECT_EQ(fixture.plain.releases, c.start == ENGINE_COMPONENT_OK && c.handle ? 1 : 0);
    EXPECT_EQ(fixture.context.GetRequestEnds(), c.lastError == 0 ? EngineContext::kRequestCompleted
                                                                 : EngineContext::kRequestFailed);
  }
}

TEST(ComponentTable, AFailingCancelOrReleaseEndsTheRequestLikeAThrowingOne) {
  {
    PlainFixture fixture;
    fixture.plain.releaseResult = ENGINE_COMPONENT_ACCESS_DENIED;
    EXPECT_EQ(fixture.Request(), 4u);
    EXPECT_EQ(fixture.plain.releases, 1);
  }
  {
    // Budget 0: the first pass cancels, and the cancel fails.
    PlainFixture fixture;
    ManualClock clock;
    fixture.context.SetWaitClock(&clock);
    fixture.plain.keepsOperation = true;
    fixture.plain.cancelResult = ENGINE_COMPONENT_UNSUPPORTED_REQUEST;
    EXPECT_EQ(fixture.Request(0), 3u);
    EXPECT_EQ(fixture.plain.cancels, 1);
    EXPECT_EQ(fixture.plain.releases, 1) << "the started operation is released on the failure path too";
  }
}

TEST(ComponentTable, SimulatedComponentsExceptionKindsBecomeCodesOfTheSameLastError) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    uint32_t lastError;
  };
  const Case cases[] = {
      {"resource", [] { ThrowEngineError(EngineErrorKind::kResourceExhausted); }, 1},
      {"invalid", [] { ThrowEngineError(EngineErrorKind::kInvalidRequest); }, 2},
      {"unsupported", [] { ThrowEngineError(EngineErrorKind::kUnsupportedRequest); }, 3},
      {"access", [] { ThrowEngineError(EngineErrorKind::kAccessDenied); }, 4},
      {"failure", [] { ThrowEngineError(EngineErrorKind::kComponentFailure); }, 5},
      {"connection", [] { ThrowEngineError(EngineErrorKind::kConnectionLost); }, 5},
      {"general", [] { ThrowEngineError(EngineErrorKind::kGeneral); }, 5},
      {"foreign", [] { throw std::runtime_error("not ours"); }, 5},
      {"memory", [] { throw std::bad_alloc(); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimulatedComponent component;
    host::ComponentTable table(component, host::LinkedEngine());
    ASSERT_NE(table.Get(), nullptr);
    EngineContext context(0, nullptr, nullptr, std::string(kModeFirst));
    context.SetComponent(TableComponent::FromHandle(table.Get()));
    component.SetStartHook(c.fail);
    uint32_t budget = 20000;
    context.RunRequest("Probe", "a", &budget);
    EXPECT_EQ(context.GetLastError(), c.lastError);
    EXPECT_EQ(component.GetStartCount(), 0u);
  }
}

// --- Requests ---

TEST(ComponentTable, RequestsReachTheComponentAsCTextsAndOptions) {
  PlainFixture fixture;
  fixture.context.SetFurtherNumber1(4);
  fixture.context.SetFurtherNumber2(300);
  EXPECT_EQ(fixture.Request(), 0u);
  EXPECT_EQ(fixture.plain.requests, std::vector<std::string>{"Probe(arg)"});
  EXPECT_EQ(fixture.plain.options, (std::vector<PlainOption>{{ENGINE_OPTION_RENDER_STAGE, 300, 0, 1, 0},
                                                            {ENGINE_OPTION_RENDER_COUNT, 0, 5, 0, 1},
                                                            {ENGINE_OPTION_DELIVER_STAGE, 300, 0, 1, 0},
                                                            {ENGINE_OPTION_DELIVER_COUNT, 0, 5, 0, 1}}));
  EXPECT_EQ(fixture.plain.releases, 1);
  EXPECT_EQ(fixture.context.GetPendingOperation(), nullptr);

  // Through the host's adapter, SimulatedComponent records what a direct
  // call would have handed it.
  SimulatedComponent component;
  component.SetDefaultTiming(Timing::AtStart());
  host::ComponentTable table(component, host::LinkedEngine());
  fixture.context.SetComponent(TableComponent::FromHandle(table.Get()));
  uint32_t budget = 20000;
  fixture.context.RunRequest("Render page", "first\tsecond \xC3\xBC", &budget);
  EXPECT_EQ(fixture.context.GetLastError(), 0u);
  auto requests = component.GetRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].name, "Render page");
  EXPECT_EQ(requests[0].argument, "first\tsecond \xC3\xBC");
  for (uint32_t further : requests[0].further) EXPECT_EQ(further, 0u);
  EXPECT_EQ(requests[0].options,
            (std::vector<SimulatedComponent::OptionRecord>{{ENGINE_OPTION_RENDER_STAGE, 300, std::nullopt},
                                                           {ENGINE_OPTION_RENDER_COUNT, std::nullopt, 5},
                                                           {ENGINE_OPTION_DELIVER_STAGE, 300, std::nullopt},
                                                           {ENGINE_OPTION_DELIVER_COUNT, std::nullopt, 5}}));
  EXPECT_EQ(component.GetReleaseCount(), 1u);
  EXPECT_EQ(component.GetDeliveredCount(), 1u);
}

// --- Entries and texts ---

TEST(ComponentTable, EntriesAndTextsComeBackAsTheComponentHandsThem) {
  PlainFixture fixture;
  Plain& plain = fixture.plain;
  plain.entries[ENGINE_ENTRY_REPORT_FRAGMENT] = {ENGINE_ENTRY_KIND_FRAGMENT, "", "", std::string("<a>\0</a>", 8)};
  plain.entries["Other"] = {0, "text", "plain", "<b/>"};
  plain.entries["Value_1_Class"] = {0, ENGINE_VALUE_CLASS_SEALED, "", ""};
  plain.entries["Value_2_Class"] = {0, ENGINE_VALUE_CLASS_MARKED, "", ""};
  plain.textA = std::string("A\0z", 3);
  plain.textB = "";

  EXPECT_EQ(fixture.settings.GetEntryFragment(ENGINE_ENTRY_REPORT_FRAGMENT), std::string("<a>\0</a>", 8));
  EXPECT_EQ(fixture.settings.GetEntryFragment("Other"), "") << "not of the fragment kind";
  EXPECT_EQ(fixture.settings.GetEntryFragment("Missing"), "");
  EXPECT_TRUE(fixture.settings.HasBothValueClasses());
  EXPECT_EQ(fixture.settings.GetComponentTextA(), std::string("A\0z", 3));
  EXPECT_EQ(fixture.settings.GetComponentTextB(), "");

  // One record per handle: the same entry is the same engine object.
  EntryContainer* container = fixture.table->GetEntryContainer();
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container, fixture.table->GetEntryContainer());
  Entry* other = container->FindEntry("Other", false);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other, container->FindEntry("Other", false));
  EXPECT_EQ(other->GetText(), "text");
  EXPECT_EQ(other->GetPlainText(), "plain");
  EXPECT_EQ(container->FindEntry("Missing", false), nullptr);
  Entry* made = container->FindEntry(ENGINE_ENTRY_LEVEL, true);
  ASSERT_NE(made, nullptr);
  made->SetNumber(127);
  EXPECT_EQ(plain.entries[ENGINE_ENTRY_LEVEL].number, 127);

  // A failing lookup reaches the engine's caller as the error of its kind,
  // as a C++ component's exception would.
  plain.findResult = ENGINE_COMPONENT_ACCESS_DENIED;
  uint32_t code = 0;
  try {
    fixture.settings.GetEntryFragment(ENGINE_ENTRY_REPORT_FRAGMENT);
  } catch (...) {
    code = TranslateCurrentException();
  }
  EXPECT_EQ(code, 4u);
  plain.findResult = ENGINE_COMPONENT_OK;
  plain.hasContainer = false;
  EXPECT_EQ(fixture.table->GetEntryContainer(), nullptr);
  EXPECT_EQ(fixture.settings.GetEntryFragment(ENGINE_ENTRY_REPORT_FRAGMENT), "");
}

// The tables give their heap back when nothing lives in them (at the
// library's unload); a notifier handed out before names nothing after, not
// even the operation whose notifier takes its place.
TEST(ComponentTable, ANotifierFromBeforeTheTablesWereReleasedNamesNothing) {
  // A request whose operation the component keeps: `act` gets its notifier
  // on another thread once the request waits.
  const auto whileKept = [](PlainFixture& fixture, const std::function<void(EngineApiNotifier*)>& act) {
    fixture.plain.keepsOperation = true;
    std::thread other([&] {
      ASSERT_TRUE(testing_support::WaitUntil([&] { return fixture.context.GetPendingOperation() != nullptr; }));
      act(fixture.plain.kept);
    });
    EXPECT_TRUE(fixture.context.BeginBusyBracket());
    fixture.Request();
    other.join();
    fixture.context.EndBusyBracket();
  };
  ASSERT_TRUE(ReleaseIdleTables());
  EngineApiNotifier* before = nullptr;
  {
    PlainFixture fixture;
    whileKept(fixture, [&](EngineApiNotifier* notifier) {
      before = notifier;
      fixture.context.Abort();
    });
  }
  ASSERT_NE(before, nullptr);
  ASSERT_TRUE(ReleaseIdleTables());

  PlainFixture fixture;
  whileKept(fixture, [&](EngineApiNotifier* now) {
    EXPECT_NE(now, before);
    EXPECT_EQ(CompleteThroughNotifier(before, 0, 0), 0);
    EXPECT_EQ(CompleteThroughNotifier(now, 0, 0), 1);
  });
}

// What a component does against the contract is refused with its answer and
// noted, each kind in one place, for a check of components to read.
TEST(ComponentTable, EachBreachIsRefusedAndNoted) {
  const auto count = [](ContractBreach breach) { return ContractBreachCount(breach); };
  const uint64_t second = count(ContractBreach::kSecondCompletion);
  const uint64_t stale = count(ContractBreach::kStaleNotifier);
  const uint64_t sourceless = count(ContractBreach::kNotificationWithoutSource);

  PlainFixture fixture;
  fixture.plain.keepsOperation = true;
  ASSERT_TRUE(fixture.context.BeginBusyBracket());
  std::thread completer([&] {
    ASSERT_TRUE(testing_support::WaitUntil([&] { return fixture.context.GetPendingOperation() != nullptr; }));
    EngineApiNotifier* notifier = fixture.plain.kept;
    EXPECT_EQ(CompleteThroughNotifier(notifier, 0, 0), 1);
    EXPECT_EQ(CompleteThroughNotifier(notifier, 0, 0), 0);
  });
  fixture.Request();
  completer.join();
  fixture.context.EndBusyBracket();
  EXPECT_EQ(count(ContractBreach::kSecondCompletion), second + 1);

  // Kept past its release by a component that should have let it go.
  PlainFixture other;
  other.plain.keepsOperation = true;
  ASSERT_TRUE(other.context.BeginBusyBracket());
  EngineApiNotifier* seen = nullptr;
  std::thread cancelLater([&] {
    ASSERT_TRUE(testing_support::WaitUntil([&] { return other.context.GetPendingOperation() != nullptr; }));
    seen = other.plain.kept;
    other.context.Abort();
  });
  other.Request();
  cancelLater.join();
  other.context.EndBusyBracket();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(CompleteThroughNotifier(seen, 0, 0), 0);
  EXPECT_EQ(CompleteThroughNotifier(reinterpret_cast<EngineApiNotifier*>(uintptr_t{0x1234}), 0, 0), 0);
  EXPECT_EQ(count(ContractBreach::kStaleNotifier), stale + 2);

  EventSink sink;
  sink.SetCallback([](Component*, int32_t, uintptr_t) {});
  sink.SetEnabled(true);
  DeliverEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, nullptr, 0, ENGINE_EVENT_TEXT_RENDER);
  EXPECT_EQ(count(ContractBreach::kNotificationWithoutSource), sourceless + 1);
}

// A component that answers every lookup with a handle of its own: what the
// engine keeps for the handles does not grow with the lookups.
TEST(ComponentTable, FreshEntryHandlesForEveryLookupLeaveNoRecordsBehind) {
  PlainFixture fixture;
  Plain& plain = fixture.plain;
  plain.freshHandles = true;
  plain.entries[ENGINE_ENTRY_REPORT_FRAGMENT] = {ENGINE_ENTRY_KIND_FRAGMENT, "", "", "<a/>"};
  plain.entries["Value_1_Class"] = {0, ENGINE_VALUE_CLASS_SEALED, "", ""};
  plain.entries["Value_2_Class"] = {0, ENGINE_VALUE_CLASS_MARKED, "", ""};
  plain.entries[ENGINE_ENTRY_COPY_OFFER] = {0, "yes", "", ""};
  plain.entries[ENGINE_ENTRY_DEVICE_STATE] = {0, "", ENGINE_DEVICE_STATE_READY, ""};
  fixture.settings.SetFeature1(1);
  fixture.context.SetSelectionBits(0);
  fixture.context.AddItem(1, true);
  EventSink sink;
  sink.SetCallback([](Component*, int32_t, uintptr_t) {});
  sink.SetEnabled(true);
  const std::string document = "<Parameters><Mode>Primary</Mode><Level>Full</Level><Features>Copy</Features></Parameters>";
  constexpr int kRounds = 5000;
  for (int round = 0; round < kRounds; ++round) {
    char* report = nullptr;
    ASSERT_TRUE(fixture.context.BuildReportDocument(1, &report));
    fixture.context.ReleaseItemBuffer(1, &report);
    ASSERT_TRUE(fixture.context.ProbeFeatures(1));
    ASSERT_EQ(fixture.context.ApplyParameterDocument(1, document.c_str()), 0);
    DeliverEvent(sink, ENGINE_HANDLER_NOTIFICATION, 0, fixture.table.get(), 0, ENGINE_EVENT_TEXT_STATE_CHANGED);
    ASSERT_TRUE(fixture.settings.HasBothValueClasses());
  }
  EXPECT_GE(plain.fresh.size(), static_cast<size_t>(kRounds) * 8) << "the component handed out fresh handles";
  EXPECT_EQ(plain.acknowledgements.size(), static_cast<size_t>(kRounds));
  EXPECT_EQ(fixture.table->GetKeptRecordCount(), 0u);
}

TEST(ComponentTable, ATextIsTakenOnlyAsTheEngineCanHoldIt) {
  {
    IssuedText text;
    EXPECT_EQ(AssignText(text.Handle(), "abc", 3), ENGINE_COMPONENT_OK);
    EXPECT_EQ(AssignText(text.Handle(), "xy\0z", 4), ENGINE_COMPONENT_OK);
    EXPECT_EQ(text.Take(), std::string("xy\0z", 4)) << "a later text replaces, zero bytes and all";
  }
  IssuedText text;
  EXPECT_EQ(AssignText(text.Handle(), nullptr, 2), ENGINE_COMPONENT_INVALID_REQUEST);
  EXPECT_EQ(AssignText(text.Handle(), nullptr, 0), ENGINE_COMPONENT_OK);
  EngineApiText* const handed = text.Handle();
  EXPECT_EQ(text.Take(), "");
  EXPECT_EQ(AssignText(handed, "a", 1), ENGINE_COMPONENT_INVALID_REQUEST) << "taken: the text's call is over";
  EXPECT_EQ(AssignText(nullptr, "a", 1), ENGINE_COMPONENT_INVALID_REQUEST);
  EXPECT_EQ(CompleteThroughNotifier(nullptr, 0, 0), 0);
}

TEST(ComponentTable, TheStateIsReadAndItsOutcomeRecordedByName) {
  PlainFixture fixture;
  fixture.context.SetModeText(std::string(kModeDual));
  fixture.plain.stateCode = 0;
  fixture.plain.stateName = "Warm";
  fixture.plain.entries[ENGINE_ENTRY_COPY_OFFER] = {0, "offered", "", ""};
  EXPECT_TRUE(fixture.context.ProbeFeatures(0));
  EXPECT_EQ(fixture.plain.requests, std::vector<std::string>{"Probe(Basic)"});
  EXPECT_EQ(fixture.plain.outcomes, (std::vector<std::pair<std::string, int32_t>>{{"Warm", 1}}));
  EXPECT_EQ(fixture.context.GetFeatureMask(), 0x0001);
}

// --- Events ---

struct Seen {
  Component* source;
  int32_t code;
  bool operator==(const Seen&) const = default;
};
std::vector<Seen> gSeen;
void Record(Component* source, int32_t code, uintptr_t) { gSeen.push_back({source, code}); }

TEST(ComponentTable, EventsReachTheSinkAsTheComponentRaisesThem) {
  PlainFixture fixture;
  EventSink sink;
  sink.SetCallback(&Record);
  gSeen.clear();
  Component* source = fixture.table.get();
  auto raise = [&](int32_t handler, int32_t suppressed, const char* text) {
    DeliverEvent(sink, handler, 0, source, suppressed, text);
  };
  raise(ENGINE_HANDLER_NOTIFICATION, 0, ENGINE_EVENT_TEXT_RENDER);  // disabled: dropped
  sink.SetEnabled(true);
  raise(ENGINE_HANDLER_NOTIFICATION, 0, ENGINE_EVENT_TEXT_RENDER);
  raise(ENGINE_HANDLER_NOTIFICATION, 1, ENGINE_EVENT_TEXT_RENDER);  // suppressed
  raise(ENGINE_HANDLER_NOTIFICATION, 0, nullptr);                   // no event object
  raise(ENGINE_HANDLER_NOTIFICATION, 0, "Elsewhere");
  // The state entry is compared by its plain text.
  fixture.plain.entries[ENGINE_ENTRY_DEVICE_STATE] = {0, "Busy", ENGINE_DEVICE_STATE_READY, ""};
  raise(ENGINE_HANDLER_NOTIFICATION, 0, ENGINE_EVENT_TEXT_STATE_CHANGED);
  fixture.plain.entries[ENGINE_ENTRY_DEVICE_STATE] = {0, ENGINE_DEVICE_STATE_READY, "Busy", ""};
  raise(ENGINE_HANDLER_NOTIFICATION, 0, ENGINE_EVENT_TEXT_STATE_CHANGED);
  raise(ENGINE_HANDLER_PROGRESS, 0, ENGINE_EVENT_TEXT_RENDER);
  raise(ENGINE_HANDLER_STATE_CHANGE, 0, ENGINE_EVENT_TEXT_RENDER);
  raise(99, 0, ENGINE_EVENT_TEXT_RENDER);
  sink.SetEnabled(false);
  raise(ENGINE_HANDLER_FIRST_SIGNAL, 0, nullptr);
  raise(ENGINE_HANDLER_SECOND_SIGNAL, 1, "anything");
  EXPECT_EQ(gSeen, (std::vector<Seen>{{source, 0}, {source, 0}, {nullptr, -1}, {nullptr, -2}}));
  EXPECT_EQ(fixture.plain.acknowledgements, (std::vector<uint32_t>{0, 0}));
}

// --- The host object ---

struct HostSide {
  EngineContext* context = nullptr;
  int32_t lookupResult = ENGINE_COMPONENT_OK;
  int32_t queryResult = ENGINE_COMPONENT_OK;
  bool none = false;
  EngineApiSettings* settingsSeen = nullptr;
  uint32_t nestedAnswer = 0;
  int depth = 0;
  int targets[2] = {10, 20};
};

int32_t HostLookup(void* self, EngineApiSettings* settings, void** target) {
  auto& host = *static_cast<HostSide*>(self);
  host.settingsSeen = settings;
  *target = host.none ? nullptr : &host.targets[host.depth];
  return host.lookupResult;
}
int32_t HostQuery(void* self, void* target, uint32_t* result) {
  auto& host = *static_cast<HostSide*>(self);
  // The first query asks the engine again, on the same thread, before it
  // answers for its own target.
  if (host.depth == 0 && host.context) {
    host.depth = 1;
    host.nestedAnswer = host.context->QueryHost();
    host.depth = 0;
  }
  *result = static_cast<uint32_t>(*static_cast<int*>(target));
  return host.queryResult;
}

TEST(ComponentTable, TheHostObjectLooksUpAndQueriesThroughItsTable) {
  const EngineApiHostTable functions = {sizeof(EngineApiHostTable), &HostLookup, &HostQuery};
  HostSide side;
  std::unique_ptr<TableHostObject> host = TableHostObject::Create(&functions, &side);
  ASSERT_NE(host, nullptr);
  ContextSettings settings;
  EngineContext context(0, &settings, host.get(), std::string(kModeFirst));
  EXPECT_EQ(context.QueryHost(), 10u);
  EXPECT_EQ(side.settingsSeen, reinterpret_cast<EngineApiSettings*>(&settings));

  side.context = &context;
  EXPECT_EQ(context.QueryHost(), 10u) << "a nested query does not change what the outer one asks";
  EXPECT_EQ(side.nestedAnswer, 20u);
  side.context = nullptr;

  side.none = true;
  EXPECT_EQ(context.QueryHost(), 0u) << "nobody answers for the settings";
  side.none = false;
  side.lookupResult = ENGINE_COMPONENT_FAILED;
  EXPECT_EQ(context.QueryHost(), 0u);
  side.lookupResult = ENGINE_COMPONENT_OK;
  side.queryResult = ENGINE_COMPONENT_ACCESS_DENIED;
  EXPECT_EQ(context.QueryHost(), 0u);
}

// --- How the requests ended ---

class RequestEnds : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::WaitOn(clock, context, component);
    context.SetComponent(TableComponent::FromHandle(table.Get()));
    context.SetSelectionBits(0);
  }

  SimulatedComponent component;
  host::ComponentTable table{component, host::LinkedEngine()};
  ManualClock clock;
  ContextSettings settings;
  EngineContext context{0, &settings, nullptr, std::string(kModeFirst)};
};

TEST_F(RequestEnds, TellACompletedProbeFromATimedOutOne) {
  component.SetDefaultTiming(Timing::AtStart());
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestCompleted) << "not offered";

  // The budget runs out: one cancel, and the cancelled completion ends it.
  component.SetDefaultTiming(Timing::Never());
  context.SetRequestTimeout(30);
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestTimedOut);
  EXPECT_EQ(component.GetCancelCount(), 1u);

  // Two requests of one probe, each of its own end.
  context.SetSelectionBits(0x0001);
  context.SetRequestTimeout(20000);
  component.SetTiming(ENGINE_REQUEST_INSPECT, Timing::Gated());
  clock.At(10, [&] { component.OpenGates(); });
  component.SetStartHook(
      [&] {
        component.SetStartHook([] { ThrowEngineError(EngineErrorKind::kAccessDenied); });
      },
      true);
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestCompleted | EngineContext::kRequestFailed);
  EXPECT_EQ(context.GetLastError(), 4u);
}

TEST_F(RequestEnds, TellAnAbortedProbeFromAFeatureNotOffered) {
  // An abort during the wait cancels the operation, whose completion ends
  // the wait before the budget is spent.
  component.SetDefaultTiming(Timing::Never());
  clock.At(20, [&] { context.Abort(); });
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestAborted);
  EXPECT_EQ(context.GetLastError(), 0u);

  // An unresponsive component, aborted after the budget is spent.
  component.SetDefaultTiming(Timing::Unresponsive());
  context.SetRequestTimeout(10);
  clock.At(40, [&] { context.Abort(); });
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestAborted);

  // Aborted before the request starts: nothing is asked, and it says so.
  context.SetRequestTimeout(20000);
  component.SetDefaultTiming(Timing::AtStart());
  ASSERT_TRUE(context.BeginBusyBracket());
  context.Abort();
  const size_t starts = component.GetStartCallCount();
  uint32_t budget = 100;
  context.RunRequest(ENGINE_REQUEST_QUERY, "x", &budget);
  EXPECT_EQ(component.GetStartCallCount(), starts);
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestAborted);
  // A probe that the aborting bracket refuses says so too.
  EXPECT_FALSE(context.ProbeFeatures(0));
  EXPECT_EQ(context.GetRequestEnds(), EngineContext::kRequestAborted);
  context.EndBusyBracket();

  EXPECT_EQ(component.GetStartCount(), component.GetReleaseCount());
}

}  // namespace
}  // namespace engine
