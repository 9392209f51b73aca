// Looking up units in the text of the unit listing.
#pragma once

#include <string_view>

#include "document/config.h"

namespace brindle {

// Replaces the document's units with those of them that the listing shows, with fresh flags.
void captureUnits(ButaneYamlConfig& doc, std::string_view listing);

}  // namespace brindle
