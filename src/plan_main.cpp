// brindle-plan: what `brindle -apply` would do with a document, told without writing
// anything. Exit status 0: in line; 1: apply would change something; 2: an error.
#include <sys/utsname.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "document/load_config.h"
#include "plan/plan.h"
#include "platform/log.h"
#include "platform/sys.h"

using namespace brindle;

namespace {

const char kUsage[] =
    "Usage of %s:\n"
    "  -config string\n    \tSource configuration YAML file path\n"
    "  -diff\n    \tAdd compare's report of each file\n"
    "  -json\n    \tOne JSON document instead of text\n";

void writeOut(int fd, const std::string& text) { (void)sys::writeAll(fd, text.data(), text.size()); }

int usage(const std::string& program, const std::string& problem) {
    std::string text = problem.empty() ? "" : problem + "\n";
    text += format(kUsage, program);
    writeOut(STDERR_FILENO, text);
    return problem.empty() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string program = argc > 0 ? argv[0] : "brindle-plan";
    std::string config;
    bool json = false, diff = false, configGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) == 0) arg.erase(0, 1);
        std::string value;
        bool hasValue = false;
        if (size_t eq = arg.find('='); eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
            hasValue = true;
        }
        if (arg == "-h" || arg == "-help") return usage(program, "");
        if (arg == "-json" && !hasValue) {
            json = true;
        } else if (arg == "-diff" && !hasValue) {
            diff = true;
        } else if (arg == "-config") {
            if (!hasValue) {
                if (i + 1 >= argc) return usage(program, "flag needs an argument: -config");
                value = argv[++i];
            }
            config = value;
            configGiven = true;
        } else {
            return usage(program, "flag provided but not defined: " + arg);
        }
    }
    if (!configGiven) {
        struct utsname u {};
        if (uname(&u) != 0) {
            logMessage("Failed to get hostname: " + errnoText(errno));
            return 2;
        }
        logMessage("No config flag provided, using default config file named by hostname.");
        config = std::string(u.nodename) + ".yaml";
    }
    ButaneYamlConfig doc;
    if (Status err = loadYAMLConfig(config, doc, true); !err.ok()) {
        logMessage(format("Error loading YAML file: %s", err.text()));
        return 2;
    }
    Plan plan = makePlan(doc, diff);
    writeOut(STDOUT_FILENO, json ? planJSON(plan, config) : planText(plan, config));
    return plan.changes ? 1 : 0;
}
