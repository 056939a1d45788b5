#include "engine/documents/xml_reader.h"

// The library is built with DTD support (Debian's, and the Windows build's in
// cmake/Expat.cmake); its header declares the billion-laughs protection
// settings only for a build that says so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "engine/documents/document_service.h"
#include "engine/documents/document_texts.h"

namespace engine {
namespace {

const XML_Memory_Handling_Suite kDocumentMemory = {AllocateDocumentMemory, ResizeDocumentMemory,
                                                   FreeDocumentMemory};

// Expat salts its name hashes against inputs made to collide. Asking the
// platform for a salt on every parse costs a system call per document: one
// random salt for the process does the same work.
unsigned long HashSalt() {
  static const unsigned long salt = [] {
    std::random_device source;
    unsigned long value = 0;
    // 0 would mean "ask the platform". unsigned long has 32 bits on
    // Windows, 64 on linux: as many as it holds.
    while (value == 0) value = static_cast<unsigned long>((static_cast<unsigned long long>(source()) << 32) | source());
    return value;
  }();
  return salt;
}

// One parser, released on every path.
class Parser {
 public:
  explicit Parser(bool namespaces) {
    const XML_Char separator = '\n';
    parser_ = XML_ParserCreate_MM("UTF-8", &kDocumentMemory, namespaces ? &separator : nullptr);
    if (!parser_) throw DocumentError(DocumentFailure::kOutOfMemory, "no XML parser");
    XML_SetHashSalt(parser_, HashSalt());
    // No parameter entity and no external subset is ever read.
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
    // A second line behind the refusal of every entity declaration, from
    // the first byte on: the five predefined entities and character
    // references give at most 1.5 bytes of output per byte of input, and
    // anything that expands further ends the parse.
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser_, 2.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser_, 0);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  ~Parser() { XML_ParserFree(parser_); }

  XML_Parser Get() const { return parser_; }

  // Feeds bytes; false when the parse ended with an error (or was stopped).
  bool Feed(std::string_view bytes, bool final) {
    // Expat takes an int length: a larger input goes in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    do {
      const size_t size = bytes.size() < kPiece ? bytes.size() : kPiece;
      const bool last = final && size == bytes.size();
      if (XML_Parse(parser_, bytes.data(), static_cast<int>(size), last) != XML_STATUS_OK) return false;
      bytes.remove_prefix(size);
    } while (!bytes.empty());
    return true;
  }

  // The failure of a parse that Feed reported: out of memory, or the
  // document's own fault.
  [[noreturn]] void ThrowParseError() const {
    if (XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) {
      throw DocumentError(DocumentFailure::kOutOfMemory, "out of memory while reading XML");
    }
    throw DocumentError(DocumentFailure::kDocument, XML_ErrorString(XML_GetErrorCode(parser_)));
  }

 private:
  XML_Parser parser_ = nullptr;
};

// What the handlers of a document read found; they run inside Expat and
// never throw through it.
struct DocumentRead {
  DocumentRead(XML_Parser parser, size_t documentSize, const std::string_view* names, std::string* texts,
               size_t count)
      : parser(parser), documentSize(documentSize), names(names), texts(texts), count(count), reading(count),
        found(count, false) {}

  XML_Parser parser;
  size_t documentSize;
  const std::string_view* names;
  std::string* texts;
  size_t count;
  size_t depth = 0;
  // Index of the value being read (a child of the root), or count.
  size_t reading;
  // The first of each name is the value; a later one is not read.
  std::vector<char> found;
  // What the document type declaration, if any, brought.
  bool externalSubset = false;
  bool attributeDefaults = false;
  uint64_t defaultsApplied = 0;
  const char* refusal = nullptr;
  bool outOfMemory = false;

  void Refuse(const char* why) {
    if (!refusal) refusal = why;
    XML_StopParser(parser, XML_FALSE);
  }
};

DocumentRead& Of(void* data) { return *static_cast<DocumentRead*>(data); }

bool IsVersionOneDotDigits(const XML_Char* version) {
  if (version[0] != '1' || version[1] != '.' || version[2] == '\0') return false;
  for (const XML_Char* digit = version + 2; *digit; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
  }
  return true;
}

void XMLCALL OnXmlDeclaration(void* data, const XML_Char* version, const XML_Char*, int) {
  // A text declaration (version null) stands only in external entities,
  // which are never read.
  if (version && !IsVersionOneDotDigits(version)) Of(data).Refuse("a version other than 1.x");
}

void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char* systemId, const XML_Char*, int) {
  Of(data).externalSubset = systemId != nullptr;
}

// Markup of the prolog that no other handler takes, as written: every
// entity declaration starts so, also one that Expat would skip unreported
// (after a parameter entity reference, which is never read), and so does
// every parameter entity reference. Stopping at the declaration's first
// token, before Expat has stored the entity, means no entity ever exists.
void XMLCALL OnPrologMarkup(void* data, const XML_Char* text, int length) {
  const std::string_view markup(text, static_cast<size_t>(length));
  if (markup.starts_with("<!ENTITY")) Of(data).Refuse("an entity declaration (no entity is expanded)");
  if (markup.starts_with("%")) Of(data).Refuse("a parameter entity reference (none is read)");
}

void XMLCALL OnAttributeDeclaration(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                    const XML_Char* defaultValue, int) {
  if (defaultValue) Of(data).attributeDefaults = true;
}

// An entity that Expat does not know and need not refuse: after a document
// type declaration with an external subset, which is never read.
void XMLCALL OnSkippedEntity(void* data, const XML_Char*, int) {
  Of(data).Refuse("a reference to an undeclared entity");
}

bool IsPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

// Expat drops an undeclared entity's reference from an attribute value
// without a word when an external subset might have declared it. The start
// tag as written, which Expat has found well-formed, tells: every '&' in it
// starts a reference in a value.
bool HasUndeclaredEntityReference(std::string_view tag) {
  for (size_t at = tag.find('&'); at != std::string_view::npos; at = tag.find('&', at + 1)) {
    if (at + 1 < tag.size() && tag[at + 1] == '#') continue;
    const size_t end = tag.find(';', at);
    if (end == std::string_view::npos || !IsPredefinedEntity(tag.substr(at + 1, end - at - 1))) return true;
  }
  return false;
}

void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char** attributes) {
  DocumentRead& read = Of(data);
  ++read.depth;
  if (read.depth == 1) {
    // The prolog is over.
    XML_SetDefaultHandler(read.parser, nullptr);
  }
  if (read.externalSubset && attributes[0]) {
    // The tag as Expat holds it; an index into the whole document would not
    // fit Expat's position type on Windows for a document past 2 GB.
    int offset = 0, held = 0;
    const char* context = XML_GetInputContext(read.parser, &offset, &held);
    const int length = XML_GetCurrentByteCount(read.parser);
    if (!context || offset < 0 || length <= 0 || length > held - offset ||
        HasUndeclaredEntityReference(std::string_view(context + offset, static_cast<size_t>(length)))) {
      return read.Refuse("a reference to an undeclared entity");
    }
  }
  if (read.attributeDefaults) {
    // Expat gives every element the defaults its declaration lists, at a
    // cost per element: without a bound, that cost grows with the square of
    // the document's size. A few per byte cost no more than reading it.
    constexpr uint64_t kDefaultsPerByte = 8;
    size_t given = 0;
    while (attributes[given]) given += 2;
    read.defaultsApplied += (given - static_cast<size_t>(XML_GetSpecifiedAttributeCount(read.parser))) / 2;
    if (read.defaultsApplied > kDefaultsPerByte * read.documentSize) {
      return read.Refuse("attribute defaults beyond the document's size");
    }
  }
  if (read.depth == 2) {
    const std::string_view element(name);
    for (size_t i = 0; i < read.count; ++i) {
      if (!read.found[i] && read.names[i] == element) {
        read.found[i] = true;
        read.texts[i].clear();
        read.reading = i;
        break;
      }
    }
  } else if (read.depth == 3 && read.reading != read.count) {
    read.Refuse("a value that holds an element");
  }
}

void XMLCALL OnEnd(void* data, const XML_Char*) {
  DocumentRead& read = Of(data);
  if (read.depth == 2) read.reading = read.count;
  --read.depth;
}

void XMLCALL OnText(void* data, const XML_Char* text, int length) {
  DocumentRead& read = Of(data);
  if (read.reading == read.count || read.depth != 2) return;
  try {
    read.texts[read.reading].append(text, static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    read.outOfMemory = true;
    XML_StopParser(read.parser, XML_FALSE);
  }
}

}  // namespace

void ReadRootChildTexts(std::string_view document, const std::string_view* names, std::string* texts,
                        size_t count) {
  for (size_t i = 0; i < count; ++i) texts[i].assign(kMissingValueText);
  Parser parser(false);
  DocumentRead read(parser.Get(), document.size(), names, texts, count);
  XML_Parser p = parser.Get();
  XML_SetUserData(p, &read);
  XML_SetXmlDeclHandler(p, OnXmlDeclaration);
  XML_SetStartDoctypeDeclHandler(p, OnDoctype);
  XML_SetAttlistDeclHandler(p, OnAttributeDeclaration);
  XML_SetDefaultHandler(p, OnPrologMarkup);
  XML_SetSkippedEntityHandler(p, OnSkippedEntity);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnText);
  const bool parsed = parser.Feed(document, true);
  if (read.outOfMemory) throw DocumentError(DocumentFailure::kOutOfMemory, "a value could not be stored");
  if (read.refusal) throw DocumentError(DocumentFailure::kDocument, read.refusal);
  if (!parsed) parser.ThrowParseError();
}

bool IsNamespaceWellFormedContent(std::string_view content) {
  // Content is well-formed when it makes a document as the content of an
  // element that binds nothing. Whatever the bytes do, they cannot end that
  // element early: its end tag would then stand after the root.
  Parser parser(true);
  if (parser.Feed("<w>", false) && parser.Feed(content, false) && parser.Feed("</w>", true)) return true;
  if (XML_GetErrorCode(parser.Get()) == XML_ERROR_NO_MEMORY) parser.ThrowParseError();
  return false;
}

}  // namespace engine
