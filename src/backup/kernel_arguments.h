// The pieces of kernel argument capture: variant, boot configuration and command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "document/config.h"

namespace brindle {

enum class BootConfig { None, Grub, CoreOS };

// The files kernel argument capture reads; the host's own unless a test says otherwise.
struct BootPaths {
    std::string osRelease = "/etc/os-release";
    std::string grub = "/etc/default/grub";
    std::string coreosFirst = "/boot/loader/entries/ostree-1-fedora-coreos.conf";
    std::string coreosSecond = "/boot/loader/entries/ostree-2-fedora-coreos.conf";
};

// The rest of the first "VARIANT_ID=" line exactly as written, or "" when there is none.
std::string_view variantOf(std::string_view osRelease);

// Which kind of boot configuration holds the kernel command line for a variant value.
BootConfig bootConfigFor(std::string_view variant);

// True for a line that holds the kernel command line.
bool isCommandLine(std::string_view line);

// The arguments of a command line, split at white space.
std::vector<std::string_view> commandLineTokens(std::string_view line);

// CaptureKernelArguments over the given files.
void readKernelArgumentsFrom(ButaneYamlConfig& doc, const BootPaths& paths);

}  // namespace brindle
