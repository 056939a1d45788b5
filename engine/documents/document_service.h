// The engine's XML document service: a thin layer over pugixml that offers
// the roles the report and parameter documents need (load from memory, root,
// direct child by name, text, append, child nodes with their type, writer
// options, save to memory) and turns every failure the library reports,
// mostly through return values, into a DocumentError of one of three kinds.
//
// Every block the service allocates, pugixml's own pages included, comes from
// the process heap through AllocateDocumentMemory, so that one switch (the
// platform's HeapAlloc failing) reaches every allocation of a document build.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

namespace engine {

enum class DocumentFailure {
  kOutOfMemory,
  kDocument,  // the text is not a well-formed document
  kOther,
};

class DocumentError : public std::exception {
 public:
  DocumentError(DocumentFailure kind, const char* message) noexcept : kind_(kind), message_(message) {}
  DocumentFailure Kind() const noexcept { return kind_; }
  const char* what() const noexcept override { return message_; }

 private:
  DocumentFailure kind_;
  const char* message_;
};

// Blocks of the process heap; null when the heap refuses. The release takes
// null.
void* AllocateDocumentMemory(size_t bytes) noexcept;
// A block of the new size holding the old one's bytes (as many as fit); the
// old block is freed. Null when the heap refuses, and the old block stays.
void* ResizeDocumentMemory(void* block, size_t bytes) noexcept;
void FreeDocumentMemory(void* block) noexcept;

// Owns one block from AllocateDocumentMemory.
class DocumentBytes {
 public:
  DocumentBytes() = default;
  explicit DocumentBytes(char* block) noexcept : block_(block) {}
  DocumentBytes(DocumentBytes&& other) noexcept : block_(other.Release()) {}
  DocumentBytes& operator=(DocumentBytes&& other) noexcept;
  DocumentBytes(const DocumentBytes&) = delete;
  DocumentBytes& operator=(const DocumentBytes&) = delete;
  ~DocumentBytes() { FreeDocumentMemory(block_); }

  char* Get() const noexcept { return block_; }
  char* Release() noexcept;
  explicit operator bool() const noexcept { return block_ != nullptr; }

 private:
  char* block_ = nullptr;
};

// A byte buffer written and then read back, like a stream on memory. Writes
// append while it is open for writing; reads go on from where the last one
// stopped while it is open for reading.
class MemoryStream {
 public:
  enum class Mode { kRead = 0, kWrite = 1 };

  MemoryStream() = default;
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  void Clear() noexcept;
  void Open(Mode mode);
  // Throws DocumentError: out of memory, or kOther when not open for writing.
  void Write(const void* data, size_t size);
  // Returns the number of bytes read (fewer at the end); kOther when not open
  // for reading.
  size_t Read(void* data, size_t size);
  size_t Size() const noexcept { return size_; }
  const char* Data() const noexcept { return data_.Get(); }
  void Close() noexcept { open_ = false; }

 private:
  DocumentBytes data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t readPosition_ = 0;
  bool open_ = false;
  Mode mode_ = Mode::kRead;
};

// Node types as the DOM numbers them; the declaration counts as a
// processing instruction.
enum class NodeType : int {
  kNone = 0,
  kElement = 1,
  kText = 3,
  kCData = 4,
  kProcessingInstruction = 7,
  kComment = 8,
  kDocument = 9,
  kDocumentType = 10,
};

// A node of a document, or none. Copies refer to the same node; a node is
// valid while its document holds it.
class XmlNode {
 public:
  XmlNode() = default;
  explicit XmlNode(pugi::xml_node node) noexcept : node_(node) {}

  explicit operator bool() const noexcept { return static_cast<bool>(node_); }
  NodeType Type() const noexcept;
  std::string_view Name() const noexcept { return node_.name(); }

  // The first direct child element with exactly this name, or none.
  XmlNode FindChild(std::string_view name) const noexcept;
  // The text of an element: its first text child, empty when it has none.
  std::string_view Text() const noexcept;
  // Replaces that text (creates the text child when there is none). A text
  // that is not valid UTF-8, or holds characters XML cannot, is stored as
  // ToXmlText makes it (xml_text.h).
  void SetText(std::string_view text);
  // Creates an element of that name as the last child.
  XmlNode AppendElement(std::string_view name);

  XmlNode FirstChild() const noexcept { return XmlNode(node_.first_child()); }
  XmlNode NextSibling() const noexcept { return XmlNode(node_.next_sibling()); }

 private:
  pugi::xml_node node_;
};

struct WriterOptions {
  bool indent = false;       // one node a line, nested nodes indented
  bool declaration = false;  // an XML declaration first, when the document has none
  std::string indentText;    // one level of indentation
};

// The service's operations on a pugixml document, also one that another
// object holds (the context's parameter document).
//
// Replaces the content with the document parsed from the bytes, read as
// UTF-8. Document type declarations are skipped, never processed: no entity
// they declare is expanded. On failure the document is left empty.
void LoadDocument(pugi::xml_document& document, const char* data, size_t size);
// The document element, or none.
inline XmlNode DocumentRoot(const pugi::xml_document& document) noexcept {
  return XmlNode(document.document_element());
}
// Appends the serialised document to the stream, UTF-8 without byte order
// mark.
void SaveDocument(const pugi::xml_document& document, MemoryStream& stream, const WriterOptions& options);

// A document of its own.
class XmlDocument {
 public:
  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  void Clear() noexcept { document_.reset(); }
  void Load(const char* data, size_t size) { LoadDocument(document_, data, size); }
  void Load(const MemoryStream& stream) { LoadDocument(document_, stream.Data(), stream.Size()); }
  XmlNode Root() const noexcept { return DocumentRoot(document_); }
  void Save(MemoryStream& stream, const WriterOptions& options) const { SaveDocument(document_, stream, options); }

  pugi::xml_document& Native() noexcept { return document_; }
  const pugi::xml_document& Native() const noexcept { return document_; }

 private:
  pugi::xml_document document_;
};

}  // namespace engine
