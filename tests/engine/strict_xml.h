// Whether a document the engine produced is XML 1.0 as strict readers see
// it: Expat, as a plain reader and as a namespace-aware one, on both
// targets.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/expat_verdict.h"

namespace engine::testing_xml {

inline ::testing::AssertionResult StrictlyWellFormed(std::string_view text) {
  for (bool namespaces : {false, true}) {
    const std::string problem = expat::Problem(text, {.namespaces = namespaces});
    if (!problem.empty()) {
      return ::testing::AssertionFailure() << "Expat" << (namespaces ? " with namespaces" : "") << ": " << problem
                                           << "\n"
                                           << text;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace engine::testing_xml
