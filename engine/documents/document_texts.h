// Fixed texts of the report, the feature probe and the parameter document.
// The mode texts, the skeleton header and the parameter document's element
// names are shared with the context (engine/context/engine_texts.h).
#pragma once

#include <array>
#include <string_view>

#include "engine/context/engine_texts.h"

namespace engine {

// --- Report ---

// Direct children of the report's root.
inline constexpr std::string_view kReportThirdTextElement = "Heading";
inline constexpr std::string_view kReportEntriesElement = "Entries";
inline constexpr std::string_view kReportEntryElement = "Entry";
inline constexpr std::string_view kReportSecondTextElement = "Summary";
inline constexpr std::string_view kReportFeaturesElement = "Features";
inline constexpr std::string_view kReportContextTextElement = "ContextText";
inline constexpr std::string_view kReportContextText2Element = "ContextDetail";
inline constexpr std::string_view kReportValueClassesElement = "ValueClasses";
// Also the placeholder that carries the fragment through the writer.
inline constexpr std::string_view kReportFragmentElement = "Fragment";

inline constexpr std::string_view kValueClassesPresentText = "Complete";
inline constexpr std::string_view kValueClassesAbsentText = "Incomplete";
// The component entry whose value is the report's fragment.
inline constexpr std::string_view kFragmentEntryName = "ReportFragment";
// One level of the writer's indentation.
inline constexpr std::string_view kOutputTextOption = "  ";

// The report before anything is written into it: the header, the root's
// start, the six elements every report has, the two of an item with the
// variant flag, the root's end.
inline constexpr std::array<std::string_view, 8> kReportSkeletonCommon = {
    kSkeletonHeader,
    "<Report>",
    "<Heading></Heading>",
    "<Entries></Entries>",
    "<Summary></Summary>",
    "<Features></Features>",
    "<ContextText></ContextText>",
    "<ContextDetail></ContextDetail>",
};
inline constexpr std::array<std::string_view, 2> kReportSkeletonVariant = {
    "<ValueClasses></ValueClasses>",
    "<Fragment></Fragment>",
};
inline constexpr std::string_view kReportSkeletonEnd = "</Report>";

// --- Feature probe ---

inline constexpr std::string_view kSecondModeRequest = "Calibrate";
inline constexpr std::string_view kFallbackRequest = "Discover";
inline constexpr std::string_view kProbeRequest = "Probe";
inline constexpr std::string_view kExtraRequest = "Inspect";
inline constexpr std::string_view kFirstModeRequest = "Query";
inline constexpr std::string_view kStepOneArgument = "Begin";
inline constexpr std::string_view kStepTwoArgument = "Finish";
inline constexpr std::string_view kVariantOnArgument = "Extended";
inline constexpr std::string_view kVariantOffArgument = "Basic";
inline constexpr std::string_view kExtraArgument = "Prepare";
// Component entries whose non-empty value shows feature 1 and feature 2.
inline constexpr std::string_view kFeature1Entry = "CopyOffer";
inline constexpr std::string_view kFeature2Entry = "ScanOffer";

// --- Parameter document ---

// kSelectionBothText contains the other two, so that both bits read back.
inline constexpr std::string_view kSelectionOneText = "One";
inline constexpr std::string_view kSelectionTwoText = "Two";
inline constexpr std::string_view kSelectionBothText = "One,Two";
inline constexpr std::string_view kLevelFullText = "Full";
inline constexpr std::string_view kLevelOneText = "Single";
// The component entry that receives an accepted level.
inline constexpr std::string_view kLevelEntry = "Level";
// What ChildText answers for a missing element. It starts with a zero
// byte, which no parsed text can hold, so no document can pass it off as
// missing.
inline constexpr std::string_view kMissingValueText{"\0missing", 8};

// The separator at which the apply direction splits the feature list.
inline constexpr char kFeatureListSplit = ';';

}  // namespace engine
