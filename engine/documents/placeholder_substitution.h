// Puts raw bytes into serialised XML where the writer would have escaped
// them: the document carries a placeholder through the writer, and the
// substitution swaps it for the bytes afterwards.
//
// Matching rule: a rule's pattern is replaced only where it is the whole
// content of an element whose name is the pattern itself, i.e. in the exact
// text <P>P</P>; the tags stay. A writer escapes '<' in every text and
// attribute value, so that text can only come from markup: the same word in
// an entry, a settings text or any other element is never touched.
#pragma once

#include "engine/documents/document_service.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

class PlaceholderSubstitution {
 public:
  // The rules in the form Apply searches for.
  class PreparedTable {
   public:
    size_t Count() const noexcept { return rules_.size(); }

   private:
    friend class PlaceholderSubstitution;
    struct Rule {
      std::string search;      // <P>P</P>
      size_t contentOffset;    // where P starts inside search
      size_t contentLength;
      std::string_view replacement;
    };
    std::vector<Rule> rules_;
  };

  // A newly allocated, zero-terminated text and its length without the zero.
  struct Result {
    DocumentBytes text;
    size_t length = 0;
  };

  PlaceholderSubstitution() = default;

  // The replacement bytes are not copied: they must outlive Apply.
  void AddRule(std::string_view pattern, const char* replacement, size_t replacementLength);
  // count receives the number of rules (may be null).
  PreparedTable Prepare(size_t* count) const;
  // Every non-overlapping match, left to right; at one position the first
  // rule added wins. Throws DocumentError (out of memory).
  Result Apply(const PreparedTable& table, const char* text) const;

 private:
  struct PendingRule {
    std::string pattern;
    std::string_view replacement;
  };
  std::vector<PendingRule> rules_;
};

}  // namespace engine
