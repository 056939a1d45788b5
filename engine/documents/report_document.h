// Helpers that the report shares with the parameter document.
#pragma once

#include <cstddef>
#include <memory>

#include <pugixml.hpp>

#include "engine/context/engine_item.h"
#include "engine/documents/document_service.h"

namespace engine {

// Serialises a document the way every document handed to a host is
// serialised (indented, with its declaration) into the stream, which is
// cleared first and closed afterwards. Throws DocumentError.
void SerialiseDocument(const pugi::xml_document& document, MemoryStream& stream);

// A block of AllocateItemBlock owned until it is handed on (release) or
// freed on the way out.
struct ItemBlockFree {
  void operator()(char* block) const { FreeItemBlock(block); }
};
using ItemBlock = std::unique_ptr<char, ItemBlockFree>;

}  // namespace engine
