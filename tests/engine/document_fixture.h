// A context with its settings and a SimulatedComponent, for the document and
// probe suites, and a way to read back what a document operation handed out.
// The component reaches the context directly or, as a host's would, through
// the C component table.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "engine/context/engine_context.h"
#include "engine/settings/context_settings.h"
#include "host/component_table.h"
#include "host/linked_engine.h"
#include "host/simulated_component.h"
#include "strict_xml.h"

namespace engine::testing_documents {

// How the component reaches the context.
enum class Reach { kDirect, kThroughTable };

struct ContextFixture {
  // Declared first so that the context, which refers to all of them, goes
  // first.
  ContextSettings settings;
  SimulatedComponent component;
  std::unique_ptr<host::ComponentTable> table;
  std::unique_ptr<EngineContext> context;

  explicit ContextFixture(std::string mode = std::string(kModeFirst), std::vector<std::string> entries = {},
                          Reach reach = Reach::kDirect) {
    for (std::string& entry : entries) settings.AddEntry(std::move(entry));
    if (reach == Reach::kThroughTable) table = std::make_unique<host::ComponentTable>(component, host::LinkedEngine());
    Reset(std::move(mode));
  }
  void Reset(std::string mode) {
    context.reset();
    context = std::make_unique<EngineContext>(7, &settings, nullptr, std::move(mode));
    context->SetComponent(table ? static_cast<Component*>(TableComponent::FromHandle(table->Get())) : &component);
  }
  void EnableFeatures(std::initializer_list<int> numbers) {
    for (int number : numbers) SetFeature(number, 1);
  }
  void SetFeature(int number, uint32_t value) {
    switch (number) {
      case 1: settings.SetFeature1(value); break;
      case 2: settings.SetFeature2(value); break;
      case 3: settings.SetFeature3(value); break;
      case 4: settings.SetFeature4(value); break;
      case 5: settings.SetFeature5(value); break;
      case 6: settings.SetFeature6(value); break;
      case 7: settings.SetFeature7(value); break;
      case 8: settings.SetFeature8(value); break;
      default: ADD_FAILURE() << "no feature " << number;
    }
  }
};

// A handed-out block: its text up to the zero byte, checked to be well-formed
// XML when asked.
inline std::string BlockText(const char* block) { return block ? std::string(block) : std::string(); }

// Strictly well-formed first (strict_xml.h), then parsed for the test to read.
inline ::testing::AssertionResult ParsesBack(const char* block, pugi::xml_document& document) {
  if (!block) return ::testing::AssertionFailure() << "no block";
  if (::testing::AssertionResult strict = testing_xml::StrictlyWellFormed(block); !strict) return strict;
  pugi::xml_parse_result result =
      document.load_buffer(block, std::strlen(block), pugi::parse_default | pugi::parse_declaration,
                           pugi::encoding_utf8);
  if (!result) return ::testing::AssertionFailure() << result.description() << " in:\n" << block;
  return ::testing::AssertionSuccess();
}

// The texts of the direct element children of the root's child of that name.
inline std::vector<std::string> ChildTexts(const pugi::xml_document& document, const char* element) {
  std::vector<std::string> texts;
  for (pugi::xml_node child : document.document_element().child(element).children()) {
    if (child.type() == pugi::node_element) texts.emplace_back(child.text().get());
  }
  return texts;
}

inline std::string RootChildText(const pugi::xml_document& document, std::string_view element) {
  return document.document_element().child(std::string(element).c_str()).text().get();
}

inline bool HasRootChild(const pugi::xml_document& document, std::string_view element) {
  return static_cast<bool>(document.document_element().child(std::string(element).c_str()));
}

}  // namespace engine::testing_documents
