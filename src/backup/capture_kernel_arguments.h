// Kernel argument capture: keeps the listed arguments found on the boot command line.
#pragma once

#include "document/config.h"

namespace brindle {

// Rewrites the kernel argument lists from the boot configuration's command line.
void CaptureKernelArguments(ButaneYamlConfig& doc);

}  // namespace brindle
