// Text of a named direct child of a document's root, the one way the report
// and the parameter document address their elements.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace engine {

// Sets the text of the root's direct child of that name; a missing root or
// child is no error and changes nothing. Throws DocumentError when the text
// cannot be stored.
void SetRootChildText(pugi::xml_document& document, std::string_view elementName, std::string text);

// The text of the root's direct child of that name; kMissingValueText when
// there is no root or no such child.
std::string GetRootChildText(const pugi::xml_document& document, std::string_view elementName);

// The texts of the root's direct children of those names, each as
// GetRootChildText gives it (the first child of the name; kMissingValueText
// when there is none), found in one walk of the root's children instead of
// one walk per name. The texts point into the document.
void GetRootChildTexts(const pugi::xml_document& document, const std::string_view* names, std::string_view* texts,
                       size_t count);
template <size_t N>
std::array<std::string_view, N> GetRootChildTexts(const pugi::xml_document& document,
                                                  const std::array<std::string_view, N>& names) {
  std::array<std::string_view, N> texts;
  GetRootChildTexts(document, names.data(), texts.data(), N);
  return texts;
}

}  // namespace engine
