// Helpers that the report shares with the parameter document.
#pragma once

#include <cstddef>

#include <pugixml.hpp>

#include "engine/context/engine_item.h"
#include "engine/documents/document_service.h"

namespace engine {

// Serialises a document the way every document handed to a host is
// serialised (indented, with its declaration) into the stream, which is
// cleared first and closed afterwards. Throws DocumentError.
void SerialiseDocument(const pugi::xml_document& document, MemoryStream& stream);

// Frees the item's first output buffer and stores null in it and in the
// output; then allocates a zero-filled block of that size and stores it in
// both. False when the block cannot be allocated (output null).
bool AllocateItemBuffer(EngineItem& item, char** output, size_t size);

}  // namespace engine
