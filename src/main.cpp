// The command-line front end: flags, document path, dated name, and one action per run.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>
#include <vector>

#include "apply/apply_directories.h"
#include "apply/apply_files.h"
#include "apply/safety_copies.h"
#include "backup/capture_directories.h"
#include "backup/capture_files.h"
#include "backup/capture_kernel_arguments.h"
#include "backup/capture_units.h"
#include "compare/compare_files.h"
#include "document/load_config.h"
#include "document/write_config.h"
#include "platform/error.h"
#include "platform/flags.h"
#include "platform/log.h"
#include "platform/run_lock.h"
#include "platform/sys.h"

using namespace brindle;

namespace {

// The system's node name.
Status hostName(std::string& name) {
    struct utsname u {};
    if (uname(&u) != 0) return Error{errnoText(errno), errno};
    name = u.nodename;
    return {};
}

std::string datedName(const std::string& host) {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char date[48];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return std::string(date) + "-" + host + ".yaml";
}

void writeStderr(const std::string& text) {
    (void)sys::writeAll(STDERR_FILENO, text.data(), text.size());
}

void runBackup(ButaneYamlConfig& doc, const std::string& path, const std::string& dated) {
    logOperands({"Backing up system to:", path});
    logMessage("Backing up kernel arguments ...");
    CaptureKernelArguments(doc);
    logMessage("Backing up directories...");
    CaptureDirectories(doc);
    // The dated document is written as the files are captured, so no more than one file's
    // contents are held; it gets its name only once complete.
    DocumentStream out;
    startYAMLConfig(out, dated, doc);
    logMessage("Backing up configs...");
    // The dated document carries file contents: never readable by more people than the files.
    Privacy privacy = CaptureFiles(doc, [&](const FileEntry& file) { addYAMLFile(out, file); });
    logMessage("Backing up unit conditions ...");
    CaptureUnits(doc);
    if (Status err = finishYAMLConfig(out, doc, privacy); !err.ok())
        logFatal(format("Error writing YAML file: %s", err.text()));
    logOperands({"Resulting YAML file:", dated});
}

void runApply(const ButaneYamlConfig& doc, const std::string& path) {
    logOperands({"Restoring system from:", path});
    logMessage("Restoring directories...");
    ApplyDirectories(doc);
    logMessage("Restoring configs...");
    MakeSafetyCopies(doc);
    ApplyFiles(doc);
    logOperands({"Config file applied:", path});
}

void runCompare(const ButaneYamlConfig& doc, const std::string& path) {
    logOperands({"Comparing system with:", path});
    CompareFiles(doc);
    logMessage("End of configs comparsion.");
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of standard output that goes away must not kill the run.
    signal(SIGPIPE, SIG_IGN);

    std::string program = argc > 0 ? argv[0] : "brindle";
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    Flags flags;
    std::string message;
    switch (parseFlags(args, program, flags, message)) {
        case FlagOutcome::Help: writeStderr(message); return 0;
        case FlagOutcome::Error: writeStderr(message); return 2;
        case FlagOutcome::Ok: break;
    }

    std::string host;
    Status hostErr = hostName(host);
    const std::string dated = datedName(host);  // once, at start-up

    std::string path = flags.config;
    if (path.empty()) {
        logMessage("No config flag provided, using default config file named by hostname.");
        if (!hostErr.ok()) logFatal(format("Failed to get hostname: %s", hostErr.text()));
        path = host + ".yaml";
    }

    bool anyAction = flags.backup || flags.apply || flags.compare;
    // Two applies of one document at once would remove and write the same paths under each
    // other: the second waits for the first.
    if (flags.apply && !flags.backup) holdRunLock(path);
    ButaneYamlConfig doc;
    // File contents stay in the document until each is used: memory holds one file's text at
    // a time, not all of them. The whole document is read and checked before any action.
    if (Status err = loadYAMLConfig(path, doc, true); !err.ok()) {
        std::string line = format("Error loading YAML file: %s", err.text());
        // Acting on a document that was never read would report success for nothing done.
        if (anyAction) logFatal(line);
        logMessage(line);
    }

    if (flags.backup) {
        runBackup(doc, path, dated);
    } else if (flags.apply) {
        runApply(doc, path);
    } else if (flags.compare) {
        runCompare(doc, path);
    } else {
        logMessage("No action provided. See help -h for usage.");
    }
    return 0;
}
