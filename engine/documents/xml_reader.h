// Strict reading of XML that comes from outside the engine, by Expat.
//
// The engine's document library (pugixml) is forgiving: it takes text after
// the root, a bare '&', undeclared entities. Whatever the engine reads from a
// host or a component is therefore read by Expat, a strict XML 1.0 parser,
// with these rules of the engine's own on top:
//
// - A document type declaration may stand before the root; nothing in it is
//   used. A declaration of any entity, general or parameter, refuses the
//   document, and so does a reference to an entity that is not one of the
//   five predefined ones: no entity is ever expanded, and no external subset
//   is ever loaded.
// - The version of an XML declaration is 1.x, as the current edition of
//   XML 1.0 writes it (Expat, of an older edition, takes any name).
// - The bytes are read as UTF-8, whatever the declaration says.
//
// Every block Expat allocates comes from the process heap, like every other
// block of a document operation (document_service.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// Reads a whole document and gives, for each of the names, the whole
// character data of the first direct child element of the root with that
// name: text split by comments or processing instructions is joined, CDATA
// sections are text, references are resolved. A name without such a child
// gives kMissingValueText (document_texts.h).
//
// Throws DocumentError: kDocument when the document is refused (not
// well-formed, against the rules above, or one of those children holds an
// element of its own, which no value may); kOutOfMemory when memory runs
// out.
void ReadRootChildTexts(std::string_view document, const std::string_view* names, std::string* texts,
                        size_t count);

// True when the bytes are well-formed XML content (what may stand between an
// element's tags) with namespaces: every prefix is bound inside the bytes
// themselves (xml: is always bound), so that a namespace-aware reader takes
// them wherever they are put in a document that binds nothing. Throws
// DocumentError (kOutOfMemory) when memory runs out.
bool IsNamespaceWellFormedContent(std::string_view content);

}  // namespace engine
