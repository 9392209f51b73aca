#include "backup/capture_kernel_arguments.h"

#include <fcntl.h>

#include <unordered_set>

#include "backup/kernel_arguments.h"
#include "platform/fs.h"
#include "platform/line_scanner.h"
#include "platform/log.h"
#include "platform/sys.h"
#include "platform/unicode.h"

namespace brindle {

namespace {

constexpr std::string_view kVariantKey = "VARIANT_ID=";
constexpr std::string_view kOptionsPrefix = "options ";
constexpr std::string_view kGrubPrefix = "GRUB_CMDLINE_LINUX=";

std::string_view stripQuotes(std::string_view s) {
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.remove_suffix(1);
    return s;
}

// The first command line of the open file. False when there is none, or when the scan
// stopped on an error, which is then logged.
bool firstCommandLine(int fd, const std::string& path, std::string& found) {
    LineScanner scanner = scanLines(fd, path);
    std::string_view line;
    while (nextLine(scanner, line)) {
        if (isCommandLine(line)) {
            found.assign(line);
            return true;
        }
    }
    if (!scanner.error.ok()) logMessage(scanner.error.text());
    return false;
}

}  // namespace

std::string_view variantOf(std::string_view osRelease) {
    size_t pos = 0;
    while (pos <= osRelease.size()) {
        size_t nl = osRelease.find('\n', pos);
        if (nl == std::string_view::npos) nl = osRelease.size();
        std::string_view line = osRelease.substr(pos, nl - pos);
        // Taken as written: quotes and a carriage return stay part of the value.
        if (line.starts_with(kVariantKey)) return line.substr(kVariantKey.size());
        pos = nl + 1;
    }
    return {};
}

BootConfig bootConfigFor(std::string_view variant) {
    static constexpr std::string_view grubVariants[] = {
        "rhel", "rocky", "fedora", "oracle", "server", "amazon", "centos", "almalinux",
        "workstation"};
    for (std::string_view v : grubVariants)
        if (variant == v) return BootConfig::Grub;
    if (variant == "coreos") return BootConfig::CoreOS;
    return BootConfig::None;
}

bool isCommandLine(std::string_view line) {
    return line.starts_with(kOptionsPrefix) || line.starts_with(kGrubPrefix);
}

std::vector<std::string_view> commandLineTokens(std::string_view line) {
    if (line.starts_with(kGrubPrefix)) {
        // The GRUB key and the quotes around its value are not arguments: only the value
        // counts, and white space outside the quotes must not keep a quote on an argument.
        std::string_view value = trimSpace(line.substr(kGrubPrefix.size()));
        return splitFields(stripQuotes(value));
    }
    // An entry file's "options" line: the word stays a token of its own.
    return splitFields(stripQuotes(line));
}

void readKernelArgumentsFrom(ButaneYamlConfig& doc, const BootPaths& paths) {
    // The template lists, read once before any file.
    const std::vector<std::string> wanted = doc.KernelArguments.ShouldExist;
    const std::vector<std::string> unwanted = doc.KernelArguments.ShouldNotExist;

    std::string osRelease;
    if (!readFile(paths.osRelease, osRelease).ok()) {
        logMessage("Error reading os-release file.");
        return;
    }

    std::string chosen;
    struct stat st {};
    switch (bootConfigFor(variantOf(osRelease))) {
        case BootConfig::Grub:
            if (!statPath(paths.grub, st).ok())
                logMessage("Error reading kernel arguments files.");
            else
                chosen = paths.grub;
            logOperands({"Reading GRUB config from", chosen});
            break;
        case BootConfig::CoreOS:
            if (statPath(paths.coreosFirst, st).ok())
                chosen = paths.coreosFirst;
            else if (statPath(paths.coreosSecond, st).ok())
                chosen = paths.coreosSecond;
            else
                logMessage("Error reading kernel arguments files.");
            logOperands({"Reading GRUB config from:", chosen});
            break;
        case BootConfig::None:
            break;
    }

    int fd = chosen.empty() ? -1 : sys::open(chosen, O_RDONLY);
    if (fd < 0) {
        logMessage(
            "Error opening kernel arguments files, filling with default values from source "
            "config.");
        return;
    }

    std::vector<std::string> present, absent;
    std::string line;
    if (firstCommandLine(fd, chosen, line)) {
        std::vector<std::string_view> tokens = commandLineTokens(line);
        std::unordered_set<std::string_view> onLine(tokens.begin(), tokens.end());
        for (const std::string& arg : wanted)
            if (onLine.count(arg)) present.push_back(arg);
        for (const std::string& arg : unwanted)
            if (!onLine.count(arg)) absent.push_back(arg);
    }
    sys::close(fd);
    // Both lists together: a half-updated pair would describe no real command line.
    doc.KernelArguments.ShouldExist = std::move(present);
    doc.KernelArguments.ShouldNotExist = std::move(absent);
}

void CaptureKernelArguments(ButaneYamlConfig& doc) { readKernelArgumentsFrom(doc, BootPaths{}); }

}  // namespace brindle
