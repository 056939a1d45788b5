// What the engine's fuzz targets hold the engine's strict XML check to:
// Expat, a strict parser of its own. The two must agree, with the three
// differences that are meant: the engine refuses every document type
// declaration (it processes no DTD); it reads a document's names by the
// current edition of XML 1.0, whose name characters outside ASCII are a
// superset of those Expat knows (a fragment's names keep to Expat's); and it
// takes only 1.x as the version, where Expat takes any run of letters,
// digits and _.-.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/documents/xml_check.h"
#include "host/expat_verdict.h"

namespace engine_fuzz {

inline bool ExpatAccepts(std::string_view text, bool content = false) { return engine::expat::Accepts(text, content); }

[[noreturn]] inline void Disagree(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// The engine's verdict, checked against Expat's.
inline bool CheckedWellFormed(std::string_view text, bool content = false) {
  const engine::XmlCheckResult own =
      engine::CheckXml(text, content ? engine::XmlCheckMode::kContent : engine::XmlCheckMode::kDocument);
  const bool expat = ExpatAccepts(text, content);
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  const bool doctype = text.find("<!DOCTYPE") != std::string_view::npos;
  // A fragment's names keep to what every edition takes, Expat's among them.
  if (own && !expat && (ascii || content)) Disagree("the engine accepts what Expat refuses", text);
  if (!own && expat && !doctype && !engine::IsVersionProblem(own)) Disagree(own.problem, text);
  return static_cast<bool>(own);
}

// Every document the engine writes must be well-formed for both.
inline void RequireWellFormed(const char* what, const char* block) {
  if (!block) return;
  std::string_view text(block);
  if (!engine::CheckXml(text) || !ExpatAccepts(text)) Disagree(what, text);
}

}  // namespace engine_fuzz
