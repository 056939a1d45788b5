// Text of a named direct child of a document's root, the one way the report
// and the parameter document address their elements.
#pragma once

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

}  // namespace engine
