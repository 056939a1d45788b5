// Whether a document the engine produced is XML 1.0 as a strict parser sees
// it: the engine's own check on both targets and, on linux, Expat, a parser
// of its own that refuses everything not well-formed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/documents/xml_check.h"

#ifdef ENGINE_TESTS_EXPAT
#include "host/expat_verdict.h"
#endif

namespace engine::testing_xml {

#ifdef ENGINE_TESTS_EXPAT
inline std::string ExpatProblem(std::string_view text, bool content = false) { return expat::Problem(text, content); }
#endif

inline ::testing::AssertionResult StrictlyWellFormed(std::string_view text) {
  XmlCheckResult own = CheckXml(text);
  if (!own) {
    return ::testing::AssertionFailure() << "not well-formed at byte " << own.offset << ": " << own.problem << "\n"
                                         << text;
  }
#ifdef ENGINE_TESTS_EXPAT
  std::string problem = ExpatProblem(text);
  if (!problem.empty()) return ::testing::AssertionFailure() << "Expat: " << problem << "\n" << text;
#endif
  return ::testing::AssertionSuccess();
}

}  // namespace engine::testing_xml
