// Compare: a unified diff report of each listed host file against the document.
#pragma once

#include "document/config.h"

namespace brindle {

// Prints a unified diff of each listed host file against the document, or logs that they match.
// Over many entries on a machine with a second processor, entries are compared on two threads
// and written out in list order.
void CompareConfigs(const ButaneYamlConfig& doc);

// Tests: Auto as above, One the plain loop, Two two threads over any list.
enum class CompareThreads { Auto, One, Two };
void setCompareThreads(CompareThreads mode);

}  // namespace brindle
