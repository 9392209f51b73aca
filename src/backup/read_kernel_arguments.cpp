#include "backup/read_kernel_arguments.h"

namespace brindle {

void ReadKernelArguments(ButaneYamlConfig& doc) {}

}  // namespace brindle
