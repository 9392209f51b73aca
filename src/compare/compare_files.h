// Compare: a unified diff report of each listed host file against the document.
#pragma once

#include "document/config.h"

namespace brindle {

// Prints a unified diff of each listed host file against the document, or logs that they match.
// Over many entries on a machine with a second processor, entries are compared on two threads
// and written out in list order.
void CompareFiles(const ButaneYamlConfig& doc);

}  // namespace brindle
