// Fixed texts that the context shares with the report, the feature probe,
// the parameter document and the event sink.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace engine {

// Mode texts of a context and of a parameter record.
inline constexpr std::string_view kModeFirst = "Primary";
inline constexpr std::string_view kModeSecond = "Secondary";
inline constexpr std::string_view kModeDual = "Dual";

// The segment with which both the parameter document and the report begin.
inline constexpr std::string_view kSkeletonHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Direct children of the parameter document's root.
inline constexpr std::string_view kParamModeElement = "Mode";
inline constexpr std::string_view kParamSelectionElement = "Selection";
inline constexpr std::string_view kParamTimeoutElement = "Timeout";
inline constexpr std::string_view kParamFurtherNumber1Element = "Count";
inline constexpr std::string_view kParamFurtherNumber2Element = "Stage";
inline constexpr std::string_view kParamLevelElement = "Level";
inline constexpr std::string_view kParamFeaturesElement = "Features";

// The parameter document before anything is written into it, in the order
// in which the segments are joined.
inline constexpr std::array<std::string_view, 10> kParameterSkeleton = {
    kSkeletonHeader,
    "<Parameters>",
    "<Mode></Mode>",
    "<Selection></Selection>",
    "<Timeout></Timeout>",
    "<Count></Count>",
    "<Stage></Stage>",
    "<Level></Level>",
    "<Features></Features>",
    "</Parameters>",
};

// Request options: property names are a target name, the separator and a
// key. kTargetName1 also names the event that the event sink forwards.
inline constexpr std::string_view kTargetName1 = "Render";
inline constexpr std::string_view kTargetName2 = "Deliver";
inline constexpr std::string_view kOptionSeparator = ".";
inline constexpr std::string_view kOptionKeyA = "Stage";
inline constexpr std::string_view kOptionKeyB = "Count";

// The period of every wait that polls.
inline constexpr uint32_t kPollIntervalMs = 10;

}  // namespace engine
