// Whether a document the engine produced is XML 1.0 as a strict parser sees
// it: the engine's own check on both targets and, on linux, Expat, a parser
// of its own that refuses everything not well-formed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/documents/xml_check.h"

#ifdef ENGINE_TESTS_EXPAT
#include <expat.h>
#endif

namespace engine::testing_xml {

#ifdef ENGINE_TESTS_EXPAT
// Expat's verdict, reading the bytes as UTF-8 whatever they declare. Its
// message when it refuses, empty when it accepts.
inline std::string ExpatProblem(std::string_view text, bool content = false) {
  std::string wrapped;
  if (content) {
    wrapped = "<w>";
    wrapped.append(text);
    wrapped += "</w>";
    text = wrapped;
  }
  XML_Parser parser = XML_ParserCreate("UTF-8");
  const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
  std::string problem = ok ? std::string() : std::string(XML_ErrorString(XML_GetErrorCode(parser)));
  XML_ParserFree(parser);
  return problem;
}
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
