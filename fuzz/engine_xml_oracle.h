// What the engine's fuzz targets hold the engine's strict reading to:
// Expat, with its own defaults, as a plain reader and as a namespace-aware
// one; and pugixml, the engine's document library, for the values a
// document holds. The engine's reader is Expat too: what is checked is what
// the engine adds of its own - the refusals of entities, of parameter entity
// references, of attribute defaults beyond the document's size and of
// versions other than 1.x, and the values read in one pass - and that its
// verdict is otherwise Expat's.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "engine/documents/document_service.h"
#include "engine/documents/xml_reader.h"
#include "host/expat_verdict.h"

namespace engine_fuzz {

inline bool ExpatAccepts(std::string_view text, engine::expat::Reading reading = {}) {
  return engine::expat::Accepts(text, reading);
}

[[noreturn]] inline void Disagree(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\ntext: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// How many entity declarations Expat, with its defaults, reports in a
// document.
inline int EntityDeclarations(std::string_view text) {
  int count = 0;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &count);
  XML_SetEntityDeclHandler(parser, [](void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*) { ++*static_cast<int*>(data); });
  XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1);
  XML_ParserFree(parser);
  return count;
}

// The engine's reading of a document: the texts of the named children of
// the root, or none when the engine refuses it. A refusal is held to
// Expat's verdict: Expat refuses too, or the engine names a rule of its own
// that the text gives cause for.
inline std::optional<std::vector<std::string>> CheckedRead(std::string_view text,
                                                           const std::vector<std::string_view>& names) {
  std::vector<std::string> texts(names.size());
  std::string problem;
  try {
    engine::ReadRootChildTexts(text, names.data(), texts.data(), names.size());
  } catch (const engine::DocumentError& error) {
    if (error.Kind() != engine::DocumentFailure::kDocument) Disagree("a read failed for want of memory", text);
    problem = error.what();
  }
  if (problem.empty()) {
    if (!ExpatAccepts(text)) Disagree("the engine accepts what Expat refuses", text);
    if (EntityDeclarations(text) != 0) Disagree("a document with an entity declaration was read", text);
    return texts;
  }
  struct Rule {
    std::string_view problem;
    std::string_view cause;  // what the text must hold for the rule to apply
  };
  static constexpr Rule kOwnRules[] = {
      {"an entity declaration (no entity is expanded)", "<!ENTITY"},
      {"a parameter entity reference (none is read)", "%"},
      {"a reference to an undeclared entity", "&"},
      {"a version other than 1.x", "<?xml"},
      {"attribute defaults beyond the document's size", "<!ATTLIST"},
      {"a value that holds an element", "<"},
  };
  for (const Rule& rule : kOwnRules) {
    if (problem == rule.problem) {
      if (text.find(rule.cause) == std::string_view::npos) Disagree(rule.problem.data(), text);
      return std::nullopt;
    }
  }
  // Expat's own verdict; asked only here, since Expat with its defaults
  // expands the entities of a bomb that the engine refuses unread.
  if (ExpatAccepts(text)) Disagree(("the engine refuses what Expat accepts: " + problem).c_str(), text);
  return std::nullopt;
}

// Whether the engine reads the document at all.
inline bool CheckedWellFormed(std::string_view text) { return CheckedRead(text, {}).has_value(); }

// A value as the document library reads it: the character data of the
// first child of the root with that name, every piece joined; none when
// there is no such child; "refused" (set) when it holds an element.
struct LibraryValue {
  std::optional<std::string> text;
  bool holdsElement = false;
};
inline LibraryValue LibraryValueOf(pugi::xml_node root, const char* name) {
  LibraryValue value;
  pugi::xml_node element = root.child(name);
  if (!element) return value;
  value.text.emplace();
  for (pugi::xml_node piece : element.children()) {
    if (piece.type() == pugi::node_element) value.holdsElement = true;
    if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) *value.text += piece.value();
  }
  return value;
}
// What the library parses with for that: white space kept as text.
inline constexpr unsigned kLibraryParse = pugi::parse_default | pugi::parse_ws_pcdata;

// Every document the engine writes must be read by both kinds of reader.
inline void RequireWellFormed(const char* what, const char* block) {
  if (!block) return;
  std::string_view text(block);
  if (!ExpatAccepts(text) || !ExpatAccepts(text, {.namespaces = true})) Disagree(what, text);
}

}  // namespace engine_fuzz
