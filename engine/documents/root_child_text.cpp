#include "engine/documents/root_child_text.h"

#include "engine/documents/document_service.h"
#include "engine/documents/document_texts.h"

namespace engine {

void SetRootChildText(pugi::xml_document& document, std::string_view elementName, std::string text) {
  XmlNode root = DocumentRoot(document);
  if (!root) return;
  XmlNode child = root.FindChild(elementName);
  if (!child) return;
  child.SetText(text);
}

std::string GetRootChildText(const pugi::xml_document& document, std::string_view elementName) {
  XmlNode root = DocumentRoot(document);
  if (!root) return std::string(kMissingValueText);
  XmlNode child = root.FindChild(elementName);
  if (!child) return std::string(kMissingValueText);
  return std::string(child.Text());
}

}  // namespace engine
