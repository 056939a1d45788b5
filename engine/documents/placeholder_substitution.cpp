#include "engine/documents/placeholder_substitution.h"

#include <cstring>

namespace engine {

void PlaceholderSubstitution::AddRule(std::string_view pattern, const char* replacement, size_t replacementLength) {
  if (pattern.empty()) return;
  rules_.push_back({std::string(pattern), std::string_view(replacement, replacementLength)});
}

PlaceholderSubstitution::PreparedTable PlaceholderSubstitution::Prepare(size_t* count) const {
  PreparedTable table;
  table.rules_.reserve(rules_.size());
  for (const PendingRule& rule : rules_) {
    std::string search;
    search.reserve(rule.pattern.size() * 3 + 5);
    search.append("<").append(rule.pattern).append(">");
    size_t contentOffset = search.size();
    search.append(rule.pattern).append("</").append(rule.pattern).append(">");
    table.rules_.push_back({std::move(search), contentOffset, rule.pattern.size(), rule.replacement});
  }
  if (count) *count = table.rules_.size();
  return table;
}

PlaceholderSubstitution::Result PlaceholderSubstitution::Apply(const PreparedTable& table, const char* text) const {
  std::string_view input(text ? text : "");
  struct Match {
    size_t contentStart;
    const PreparedTable::Rule* rule;
  };
  std::vector<Match> matches;
  size_t length = input.size();
  for (size_t position = input.find('<'); position != std::string_view::npos; position = input.find('<', position)) {
    const PreparedTable::Rule* matched = nullptr;
    for (const PreparedTable::Rule& rule : table.rules_) {
      if (input.compare(position, rule.search.size(), rule.search) == 0) {
        matched = &rule;
        break;
      }
    }
    if (!matched) {
      ++position;
      continue;
    }
    matches.push_back({position + matched->contentOffset, matched});
    length = length - matched->contentLength + matched->replacement.size();
    position += matched->search.size();
  }

  Result result;
  result.text = DocumentBytes(static_cast<char*>(AllocateDocumentMemory(length + 1)));
  if (!result.text) throw DocumentError(DocumentFailure::kOutOfMemory, "substituted text could not be allocated");
  char* out = result.text.Get();
  auto append = [&out](const char* bytes, size_t count) {
    if (count == 0) return;
    std::memcpy(out, bytes, count);
    out += count;
  };
  size_t copied = 0;
  for (const Match& match : matches) {
    append(input.data() + copied, match.contentStart - copied);
    append(match.rule->replacement.data(), match.rule->replacement.size());
    copied = match.contentStart + match.rule->contentLength;
  }
  append(input.data() + copied, input.size() - copied);
  *out = 0;
  result.length = length;
  return result;
}

}  // namespace engine
