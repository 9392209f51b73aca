#pragma once

#include "document/config.h"

namespace brindle {

// Rewrites the kernel argument lists from the boot configuration's command line.
void ReadKernelArguments(ButaneYamlConfig& doc);

}  // namespace brindle
