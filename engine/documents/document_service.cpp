#include "engine/documents/document_service.h"

#include "engine/context/heap_block.h"
#include "engine/documents/xml_text.h"

#include <cstring>
#include <limits>
#include <new>

namespace engine {

namespace {

// pugixml keeps one allocator for the whole process. It is installed before
// main runs, so no document ever holds a block from another allocator.
struct InstallDocumentAllocator {
  InstallDocumentAllocator() { pugi::set_memory_management_functions(AllocateDocumentMemory, FreeDocumentMemory); }
};
const InstallDocumentAllocator gInstallDocumentAllocator;

DocumentFailure FailureOfParse(pugi::xml_parse_status status) {
  switch (status) {
    case pugi::status_out_of_memory:
      return DocumentFailure::kOutOfMemory;
    case pugi::status_file_not_found:
    case pugi::status_io_error:
    case pugi::status_internal_error:
      return DocumentFailure::kOther;
    default:
      return DocumentFailure::kDocument;
  }
}

// Collects the writer's output; a refused allocation is remembered and
// reported after the save, since pugixml's writer interface has no way to
// stop it.
class StreamWriter : public pugi::xml_writer {
 public:
  explicit StreamWriter(MemoryStream& stream) : stream_(stream) {}
  void write(const void* data, size_t size) override {
    if (failed_) return;
    try {
      // A carriage return reaches the writer only from a text, where a
      // reader would take it for a line feed: as a reference it comes back.
      std::string_view bytes(static_cast<const char*>(data), size);
      for (size_t cr = bytes.find('\r'); cr != std::string_view::npos; cr = bytes.find('\r')) {
        stream_.Write(bytes.data(), cr);
        stream_.Write("&#13;", 5);
        bytes.remove_prefix(cr + 1);
      }
      stream_.Write(bytes.data(), bytes.size());
    } catch (const DocumentError& error) {
      failure_ = error.Kind();
      failed_ = true;
    }
  }
  bool Failed() const { return failed_; }
  DocumentFailure Failure() const { return failure_; }

 private:
  MemoryStream& stream_;
  bool failed_ = false;
  DocumentFailure failure_ = DocumentFailure::kOther;
};

}  // namespace

void* AllocateDocumentMemory(size_t bytes) noexcept { return AllocateHeapBlock(bytes, false); }

void* ResizeDocumentMemory(void* block, size_t bytes) noexcept {
  if (!block) return AllocateDocumentMemory(bytes);
  // The platform's HeapReAlloc is not among the calls the engine uses; a new
  // block and a copy answer the same.
  void* resized = AllocateDocumentMemory(bytes);
  if (!resized) return nullptr;
  const size_t held = HeapBlockSize(block);
  std::memcpy(resized, block, held < bytes ? held : bytes);
  FreeDocumentMemory(block);
  return resized;
}

void FreeDocumentMemory(void* block) noexcept { FreeHeapBlock(block); }

DocumentBytes& DocumentBytes::operator=(DocumentBytes&& other) noexcept {
  if (this != &other) {
    FreeDocumentMemory(block_);
    block_ = other.Release();
  }
  return *this;
}

char* DocumentBytes::Release() noexcept {
  char* block = block_;
  block_ = nullptr;
  return block;
}

void MemoryStream::Clear() noexcept {
  data_ = DocumentBytes();
  size_ = 0;
  capacity_ = 0;
  readPosition_ = 0;
  open_ = false;
}

void MemoryStream::Open(Mode mode) {
  mode_ = mode;
  open_ = true;
  readPosition_ = 0;
}

void MemoryStream::Write(const void* data, size_t size) {
  if (!open_ || mode_ != Mode::kWrite) throw DocumentError(DocumentFailure::kOther, "stream not open for writing");
  if (size == 0) return;
  if (size > std::numeric_limits<size_t>::max() - size_)
    throw DocumentError(DocumentFailure::kOutOfMemory, "stream too large");
  size_t needed = size_ + size;
  if (needed > capacity_) {
    // Most documents fit the first block: one allocation, no copies.
    size_t capacity = capacity_ < 4096 ? 4096 : capacity_;
    while (capacity < needed) capacity = capacity > std::numeric_limits<size_t>::max() / 2 ? needed : capacity * 2;
    DocumentBytes grown(static_cast<char*>(AllocateDocumentMemory(capacity)));
    if (!grown) throw DocumentError(DocumentFailure::kOutOfMemory, "stream could not grow");
    if (size_ != 0) std::memcpy(grown.Get(), data_.Get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
  }
  std::memcpy(data_.Get() + size_, data, size);
  size_ = needed;
}

size_t MemoryStream::Read(void* data, size_t size) {
  if (!open_ || mode_ != Mode::kRead) throw DocumentError(DocumentFailure::kOther, "stream not open for reading");
  size_t available = size_ - readPosition_;
  size_t count = size < available ? size : available;
  if (count != 0) std::memcpy(data, data_.Get() + readPosition_, count);
  readPosition_ += count;
  return count;
}

NodeType XmlNode::Type() const noexcept {
  switch (node_.type()) {
    case pugi::node_element:
      return NodeType::kElement;
    case pugi::node_pcdata:
      return NodeType::kText;
    case pugi::node_cdata:
      return NodeType::kCData;
    case pugi::node_pi:
    case pugi::node_declaration:
      return NodeType::kProcessingInstruction;
    case pugi::node_comment:
      return NodeType::kComment;
    case pugi::node_document:
      return NodeType::kDocument;
    case pugi::node_doctype:
      return NodeType::kDocumentType;
    case pugi::node_null:
      break;
  }
  return NodeType::kNone;
}

XmlNode XmlNode::FindChild(std::string_view name) const noexcept {
  for (pugi::xml_node child = node_.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return XmlNode(child);
  }
  return XmlNode();
}

std::string_view XmlNode::Text() const noexcept { return node_.text().get(); }

void XmlNode::SetText(std::string_view text) {
  if (!node_) throw DocumentError(DocumentFailure::kOther, "no element to set the text of");
  // Whatever the text holds, the document stays XML: what XML cannot hold
  // goes in as the replacement character.
  bool stored;
  if (IsXmlText(text)) {
    stored = node_.text().set(text.data(), text.size());
  } else {
    const std::string fitted = ToXmlText(text);
    stored = node_.text().set(fitted.data(), fitted.size());
  }
  if (!stored) throw DocumentError(DocumentFailure::kOutOfMemory, "element text could not be stored");
}

XmlNode XmlNode::AppendElement(std::string_view name) {
  if (node_.type() != pugi::node_element && node_.type() != pugi::node_document)
    throw DocumentError(DocumentFailure::kOther, "no element to append to");
  pugi::xml_node child = node_.append_child(pugi::node_element);
  if (!child) throw DocumentError(DocumentFailure::kOutOfMemory, "element could not be created");
  // Names are fixed texts of the engine; a copy gives set_name its terminator.
  if (!child.set_name(std::string(name).c_str())) {
    node_.remove_child(child);
    throw DocumentError(DocumentFailure::kOutOfMemory, "element name could not be stored");
  }
  return XmlNode(child);
}

void LoadDocument(pugi::xml_document& document, const char* data, size_t size) {
  document.reset();
  // parse_default leaves out parse_doctype: a document type declaration is
  // skipped as a whole and nothing it declares is ever expanded. The XML
  // declaration is kept so that a document saves with the header it had.
  pugi::xml_parse_result result = document.load_buffer(size == 0 ? "" : data, size,
                                                       pugi::parse_default | pugi::parse_declaration,
                                                       pugi::encoding_utf8);
  if (!result) {
    document.reset();
    throw DocumentError(FailureOfParse(result.status), result.description());
  }
}

void SaveDocument(const pugi::xml_document& document, MemoryStream& stream, const WriterOptions& options) {
  unsigned flags = options.indent ? pugi::format_indent : pugi::format_raw;
  if (!options.declaration) flags |= pugi::format_no_declaration;
  StreamWriter writer(stream);
  document.save(writer, options.indentText.c_str(), flags, pugi::encoding_utf8);
  if (writer.Failed()) throw DocumentError(writer.Failure(), "document could not be serialised");
}

}  // namespace engine
