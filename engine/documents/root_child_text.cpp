#include "engine/documents/root_child_text.h"

#include "engine/documents/document_service.h"

namespace engine {

void FindRootChildren(const pugi::xml_document& document, const std::string_view* names, pugi::xml_node* found,
                      size_t count) {
  size_t missing = count;
  for (size_t i = 0; i < count; ++i) found[i] = pugi::xml_node();
  const pugi::xml_node root = document.document_element();
  for (pugi::xml_node child = root.first_child(); child && missing > 0; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    for (size_t i = 0; i < count; ++i) {
      if (!found[i] && names[i] == name) {
        found[i] = child;
        --missing;
        break;
      }
    }
  }
}

void SetChildText(pugi::xml_node child, std::string_view text) {
  if (child) XmlNode(child).SetText(text);
}

}  // namespace engine
