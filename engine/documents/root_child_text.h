// Text of a named direct child of a document's root, the one way the report
// and the parameter document write their elements.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace engine {

// The root's direct children of those names, found in one walk of the
// root's children instead of one walk per name: for each name the first
// element child of that name, as XmlNode::FindChild finds it, or a null
// node (also when there is no root).
void FindRootChildren(const pugi::xml_document& document, const std::string_view* names, pugi::xml_node* found,
                      size_t count);
template <size_t N>
std::array<pugi::xml_node, N> FindRootChildren(const pugi::xml_document& document,
                                               const std::array<std::string_view, N>& names) {
  std::array<pugi::xml_node, N> found;
  FindRootChildren(document, names.data(), found.data(), N);
  return found;
}

// Sets the text of a child found so; a null node is not written. Throws
// DocumentError when the text cannot be stored. (Documents from outside are
// read by xml_reader.h, not through a tree.)
void SetChildText(pugi::xml_node child, std::string_view text);

}  // namespace engine
