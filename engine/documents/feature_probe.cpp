// The feature probe: a fixed sequence of blocking component requests, by
// mode, component state, selection bits and the item's variant flag, after
// which the component's entries tell which features it offers. It only ever
// adds features and mask bits.
#include <string>
#include <string_view>

#include "engine/context/engine_context.h"
#include "engine/context/engine_errors.h"
#include "engine/documents/document_texts.h"
#include "engine/settings/context_settings.h"

namespace engine {

namespace {

// True when the component's entry of that name exists and its text is not
// empty.
bool EntryShowsValue(Component* component, std::string_view name) {
  if (!component) return false;
  EntryLookupScope scope;
  EntryContainer* entries = component->GetEntryContainer();
  if (!entries) return false;
  Entry* entry = entries->FindEntry(std::string(name), false);
  return entry && !entry->GetText().empty();
}

// The state code, asked afresh each time; a context without component has
// none of the codes the probe acts on.
int32_t StateCode(Component* component) { return component ? component->GetState(nullptr) : -1; }

void RecordStateOutcome(Component* component, int32_t outcome) {
  if (!component) return;
  std::string stateName;
  component->GetState(&stateName);
  component->SetStateByName(stateName, outcome);
}

}  // namespace

bool EngineContext::ProbeFeatures(int32_t id) {
  ActiveCall call(*this);
  // Refused while another probe runs or aborts (one probe at a time): the
  // indicator, the busy state and the request ends are that probe's, and
  // stay as they are.
  if (!call.Admitted() || !BeginBusyBracket()) return false;
  SetInProgress(true);

  bool result = false;
  try {
    uint32_t budget = GetRequestTimeout();
    outcomeMonitor.SetOwner(this);

    bool variant = false;
    if (id >= 1) {
      EngineItem* item = FindItem(id);
      variant = item && item->GetVariantFlag();
    }
    const std::string variantArgument(variant ? kVariantOnArgument : kVariantOffArgument);

    auto request = [this, &budget](std::string_view name, std::string_view argument) {
      RunRequest(std::string(name), std::string(argument), &budget);
    };
    auto twoSteps = [&request](std::string_view name) {
      request(name, kStepOneArgument);
      request(name, kStepTwoArgument);
    };
    auto featureFound = [this, &result](int number) {
      if (settings) {
        if (number == 1) settings->SetFeature1(1);
        if (number == 2) settings->SetFeature2(1);
      }
      AddFeatureBits(number == 1 ? 0x0001 : 0x0002);
      result = true;
    };

    if (IsSecondMode()) {
      twoSteps(kSecondModeRequest);
      result = outcomeMonitor.Succeeded();
    } else if (IsDualMode()) {
      if (StateCode(GetComponent()) == 1) {
        request(kProbeRequest, variantArgument);
        if (EntryShowsValue(GetComponent(), kFeature1Entry)) featureFound(1);
      } else if (StateCode(GetComponent()) == 2) {
        twoSteps(kFallbackRequest);
        result = outcomeMonitor.Succeeded();
      } else if (StateCode(GetComponent()) == 0) {
        request(kProbeRequest, variantArgument);
        if (EntryShowsValue(GetComponent(), kFeature1Entry)) {
          featureFound(1);
          RecordStateOutcome(GetComponent(), 1);
        } else {
          twoSteps(kFallbackRequest);
          result = outcomeMonitor.Succeeded();
          if (result) RecordStateOutcome(GetComponent(), 2);
        }
      }
    } else {
      if (GetSelectionBits() & 0x0001) {
        request(kExtraRequest, kExtraArgument);
        request(kExtraRequest, variantArgument);
        if (EntryShowsValue(GetComponent(), kFeature2Entry)) featureFound(2);
      } else {
        request(kFirstModeRequest, variantArgument);
      }
      if (EntryShowsValue(GetComponent(), kFeature1Entry)) featureFound(1);
    }
  } catch (...) {
    // A component call outside a request (the state, an entry) failed: the
    // probe fails, and says so as a failed request would, so that "not
    // offered" is not concluded from it. An engine error object is
    // released.
    lastError.store(TranslateCurrentException());
    NoteRequestEnd(kRequestFailed);
    result = false;
  }

  SetInProgress(false);
  EndBusyBracket();
  // Destroyed from inside the probe (by the component's code or a callback
  // it set off): what it found goes with the context.
  return result && !IsClosing();
}

}  // namespace engine
