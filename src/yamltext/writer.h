// Writing generic trees as YAML text with the tool's one fixed layout and quoting.
#pragma once

#include <string>
#include <string_view>

#include "yamltext/value.h"

namespace brindle::yaml {

enum class TextStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Binary };

// The style a text is written in (String and Binary values alike).
TextStyle chooseTextStyle(std::string_view text);

// Appends the tree as one document: block collections, no markers, every line ended by a
// line feed. Mapping entries are written in the order they are held.
void appendYAML(std::string& out, const Value& root);

// Where the text of a large tree goes while it is being written: whenever `out` holds
// `limit` bytes or more between two nodes, drain(out, context) takes the text and leaves
// `out` empty. What is left at the end stays in `out`.
struct Spill {
    size_t limit;
    void (*drain)(std::string& text, void* context);
    void* context;
};
// appendYAML, handing the text on in pieces as `spill` says.
void appendYAML(std::string& out, const Value& root, const Spill& spill);

// Appends one item of a block sequence whose dashes stand at `column`, after the line that
// opens the sequence or the item before: the very text appendYAML writes for that item
// within its whole tree. So a long sequence can be written an item at a time.
void appendSequenceItem(std::string& out, const Value& item, int column);

#ifdef BRINDLE_TEST_SEAMS
// Tests: off, every text's style is chosen before it is written, as the fast path for
// literal blocks must match.
void setLiteralFastPath(bool on);
#endif

}  // namespace brindle::yaml
