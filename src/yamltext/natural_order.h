// Natural key order for the mappings of a generic tree.
#pragma once

#include <string_view>

#include "yamltext/value.h"

namespace brindle::yaml {

// True when key a comes before key b: numbers and booleans by value, then by kind
// (bool, int, uint, float, null, string, timestamp); strings with digit runs compared as
// numbers (a2 before a10).
bool naturalKeyLess(const Value& a, const Value& b);

// The string part of that order.
bool naturalStringLess(std::string_view a, std::string_view b);

// Sorts the entries of every mapping in the tree by naturalKeyLess, keeping the order of
// keys that compare equal.
void sortKeysNaturally(Value& tree);

}  // namespace brindle::yaml
