// The fault sweep: each action runs once on a small fixture to count its system calls, then
// once per call index with that call failing, each in a child process (a fatal line ends the
// process). After every run the fixture is checked: no listed file lost or partial, no
// partial safety copy or dated document, status 0 never hiding a failed write, the fatal
// line naming its path and the error, nothing left behind, and a second run without faults
// ending as a run that never failed.
//
// BRINDLE_FAULT_ERRORS=all tries every error at every index (tests/faults/long_run.sh);
// by default each index gets one error, the errors taken in turn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "apply/apply_directories.h"
#include "apply/apply_files.h"
#include "apply/safety_copies.h"
#include "backup/capture_files.h"
#include "compare/compare_files.h"
#include "document/load_config.h"
#include "document/write_config.h"
#include "platform/error.h"
#include "platform/sys.h"
#include "support.h"
#include "yamltext/read_document.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// sys::kShortTransfer: a read or a write that moves one byte.
const std::vector<int> kErrors = {EIO, ENOSPC, EDQUOT, EACCES, EROFS, EMFILE, ENOMEM, EINTR, sys::kShortTransfer};

std::string errorName(int e) { return e == sys::kShortTransfer ? "a short transfer" : errnoText(e); }

struct Outcome {
    int status = -1;  // the child's exit status; 128 + signal when killed
    std::string log;  // standard error, time stamps removed
    std::string out;  // standard output
    bool fired = false;
};

// What a tree holds: path (relative) -> contents, "<dir>" for directories; with modes.
using Tree = std::map<std::string, std::string>;

Tree snapshot(const std::string& root) {
    Tree t;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root);
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        char mode[16];
        std::snprintf(mode, sizeof mode, " %04o", static_cast<unsigned>(st.st_mode & 07777));
        if (S_ISDIR(st.st_mode)) {
            t[rel] = std::string("<dir>") + mode;
            continue;
        }
        // Contents name the fixture's own paths (a dated document does): any fixture reads alike.
        std::string text = readText(it->path());
        for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at))
            text.replace(at, root.size(), "ROOT");
        t[rel] = text + mode;
    }
    return t;
}

// Runs `action` in a child with the call of index failAt failing with errnum (failAt < 0: no
// fault, only counting); `calls` gets how many calls the child counted.
Outcome runChild(const std::function<void()>& action, long failAt, int errnum, long* calls = nullptr) {
    TempDir io("/tmp/brindle-sweep-io.XXXXXX");
    std::string errPath = io.path + "/err", outPath = io.path + "/out", countPath = io.path + "/count";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        dup2(out, 1);
        setLogCapture(nullptr);
        sys::countCalls(failAt, errnum);
        // A fatal line ends the child before the count is written: the planned call came.
        action();
        std::string text = std::to_string(sys::callsCounted()) + " " + (sys::countedCallFailed() ? "1" : "0");
        int c = ::open(countPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        (void)!::write(c, text.data(), text.size());
        ::close(c);
        fflush(nullptr);
        _exit(0);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome o;
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.log = stripStamps(readText(errPath));
    o.out = readText(outPath);
    std::string count = fs::exists(countPath) ? readText(countPath) : "";
    if (calls && !count.empty()) *calls = std::stol(count);
    // A run that ended early failed a call unless it says it did not.
    o.fired = count.empty() ? failAt >= 0 : count.back() == '1';
    return o;
}

struct Counts {
    long runs = 0, fired = 0, checks = 0;
};
Counts g_counts;

void check(bool ok, const std::string& what, const std::string& context) {
    ++g_counts.checks;
    EXPECT_TRUE(ok) << what << "\n" << context;
}

// One action over a fixture: how to build it, run it, and what must hold after a run.
struct Scenario {
    std::string name;
    std::function<void(const std::string& root)> setup;
    std::function<void(const std::string& root)> action;
    // Checks a run's tree and outcome; `clean` is the tree a run without faults leaves.
    std::function<void(const std::string& root, const Outcome& o, const Tree& before, const Tree& clean,
                       const std::string& context)>
        invariants;
    // Listed paths a second run must leave as a clean run does (relative).
    std::vector<std::string> listed;
};

bool errorsAll() {
    const char* e = std::getenv("BRINDLE_FAULT_ERRORS");
    return e && std::string(e) == "all";
}

// The fatal line reads "... op PATH: reason" with a path of the fixture and a system error's
// text. (Not always the failed call's: a status query that fails counts as something being
// there, and the step that trips over it later tells its own error.)
void fatalLineNamesPathAndError(const std::string& root, const Outcome& o, const std::string& context) {
    if (o.status == 0) return;
    std::string last = o.log;
    while (!last.empty() && last.back() == '\n') last.pop_back();
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    bool reason = false;
    for (int e : kErrors) reason |= e > 0 && last.find(": " + errnoText(e)) != std::string::npos;
    for (int e : {ENOENT, EEXIST, ENOTDIR, EISDIR, ENOTEMPTY, EBUSY, EINVAL})
        reason |= last.find(": " + errnoText(e)) != std::string::npos;
    check(last.find(" " + root) != std::string::npos, "the fatal line names no path of the fixture", context);
    check(reason, "the fatal line tells no system error", context);
}

void sweep(const Scenario& sc) {
    // The tree a run without faults leaves, and how many calls it makes.
    TempDir ref("/tmp/brindle-sweep.XXXXXX");
    sc.setup(ref.path);
    long calls = 0;
    Outcome clean = runChild([&] { sc.action(ref.path); }, -1, 0, &calls);
    ASSERT_EQ(clean.status, 0) << sc.name << "\n" << clean.log;
    ASSERT_GT(calls, 0) << sc.name;
    const Tree cleanTree = snapshot(ref.path);

    for (long index = 0; index < calls; ++index) {
        std::vector<int> errors = errorsAll() ? kErrors : std::vector<int>{kErrors[index % kErrors.size()]};
        for (int errnum : errors) {
            TempDir dir("/tmp/brindle-sweep.XXXXXX");
            sc.setup(dir.path);
            const Tree before = snapshot(dir.path);
            Outcome o = runChild([&] { sc.action(dir.path); }, index, errnum);
            ++g_counts.runs;
            g_counts.fired += o.fired;
            std::string context = sc.name + ": call " + std::to_string(index) + " fails with " +
                                  errorName(errnum) + "; status " + std::to_string(o.status) + "; log:\n" + o.log;
            check(o.status == 0 || o.status == 1, "neither success nor a fatal line", context);
            if (o.fired) fatalLineNamesPathAndError(dir.path, o, context);
            sc.invariants(dir.path, o, before, cleanTree, context);
            // A second run without faults ends well and leaves every listed path as a clean run.
            Outcome again = runChild([&] { sc.action(dir.path); }, -1, 0);
            check(again.status == 0, "the second run failed", context + "\nsecond run:\n" + again.log);
            const Tree after = snapshot(dir.path);
            for (const std::string& p : sc.listed) {
                auto want = cleanTree.find(p), got = after.find(p);
                check(want != cleanTree.end() && got != after.end() && want->second == got->second,
                      "after a second run, " + p + " differs from a clean run's", context);
            }
        }
    }
}

// A listed file is its old self or its complete new self (or, new, absent).
void oldOrNew(const Tree& now, const Tree& before, const Tree& clean, const std::string& p,
              const std::string& context) {
    auto n = now.find(p), b = before.find(p), c = clean.find(p);
    bool isOld = (n == now.end() && b == before.end()) || (n != now.end() && b != before.end() && n->second == b->second);
    bool isNew = n != now.end() && c != clean.end() && n->second == c->second;
    check(isOld || isNew, p + " is neither its old nor its new self", context);
}

// Names in `now` that are neither in the clean tree nor in `before`, nor a safety copy.
std::vector<std::string> strays(const Tree& now, const Tree& before, const Tree& clean) {
    std::vector<std::string> out;
    for (const auto& [p, v] : now)
        if (!clean.count(p) && !before.count(p) && p.find(".bak") == std::string::npos) out.push_back(p);
    return out;
}

const std::string kDoc = "doc";

void applyAll(const ButaneYamlConfig& doc) {
    ApplyDirectories(doc);
    MakeSafetyCopies(doc);
    ApplyFiles(doc);
}

ButaneYamlConfig applyDocument(const std::string& root, bool overwrite) {
    ButaneYamlConfig d;
    d.Storage.Directories = {{root + "/d", "0750", false}, {root + "/d/sub", "", false}};
    d.Storage.Files = {{root + "/d/a", "0644", {"a new\n"}, overwrite},
                       {root + "/d/sub/b", "0600", {"b new\n"}, overwrite},
                       {root + "/c", "", {"c new"}, overwrite},
                       {root + "/e", "0640", {std::string(300000, 'e')}, false}};
    return d;
}

TEST(FaultSweep, EveryFailingCallKeepsTheInvariants) {
    const std::vector<std::string> applied = {"d/a", "d/sub/b", "c", "e"};
    std::vector<Scenario> scenarios;

    scenarios.push_back({"apply into an empty tree", [](const std::string&) {},
                         [](const std::string& root) { applyAll(applyDocument(root, false)); },
                         [&](const std::string& root, const Outcome& o, const Tree& before, const Tree& clean,
                             const std::string& context) {
                             Tree now = snapshot(root);
                             for (const auto& p : applied) oldOrNew(now, before, clean, p, context);
                             if (o.status == 0 && !o.fired) return;
                             if (o.status == 0)
                                 for (const auto& p : applied)
                                     check(now.count(p) && now.at(p) == clean.at(p),
                                           "status 0, but " + p + " was not written", context);
                             auto s = strays(now, before, clean);
                             check(s.empty(), "left behind: " + (s.empty() ? "" : s[0]), context);
                         },
                         applied});

    scenarios.push_back(
        {"apply over existing files with overwrite and safety copies",
         [](const std::string& root) {
             fs::create_directories(root + "/d/sub");
             writeText(root + "/d/a", "a old\n");
             writeText(root + "/d/sub/b", "b old\n");
             ::chmod((root + "/d/sub/b").c_str(), 0640);
             writeText(root + "/c", "c old");
             writeText(root + "/e", "e old");
         },
         [](const std::string& root) { applyAll(applyDocument(root, true)); },
         [&](const std::string& root, const Outcome& o, const Tree& before, const Tree& clean,
             const std::string& context) {
             Tree now = snapshot(root);
             for (const auto& p : applied) oldOrNew(now, before, clean, p, context);
             // Every safety copy is a complete copy of its file's old self; a file of
             // `overwrite` replaced has one.
             for (const auto& [p, v] : now) {
                 if (p.size() < 4 || p.substr(p.size() - 4) != ".bak") continue;
                 std::string of;
                 for (const std::string& f : applied)
                     if (p.rfind(f + "-", 0) == 0 && p.find('/', f.size()) == std::string::npos) of = f;
                 bool whole = !of.empty() && v.substr(0, v.size() - 5) == before.at(of).substr(0, before.at(of).size() - 5);
                 check(whole, "the safety copy " + p + " is not its file's old self", context);
             }
             for (const std::string& p : {"d/a", "d/sub/b", "c"}) {
                 if (now.at(p) == before.at(p)) continue;
                 bool copied = false;
                 for (const auto& [q, v] : now) copied |= q.rfind(p + "-", 0) == 0 && q.size() > 4 && q.substr(q.size() - 4) == ".bak";
                 check(copied, p + " was replaced without a safety copy", context);
             }
             if (o.status == 0 && o.fired)
                 for (const auto& p : applied)
                     check(now.at(p) == clean.at(p), "status 0, but " + p + " was not written", context);
             auto s = strays(now, before, clean);
             check(s.empty(), "left behind: " + (s.empty() ? "" : s[0]), context);
         },
         applied});

    scenarios.push_back(
        {"a directory marked overwrite",
         [](const std::string& root) {
             fs::create_directories(root + "/od/deep/er");
             writeText(root + "/od/x", "x");
             writeText(root + "/od/deep/er/y", "y");
         },
         [](const std::string& root) {
             ButaneYamlConfig d;
             d.Storage.Directories = {{root + "/od", "0700", true}};
             d.Storage.Files = {{root + "/od/n", "0644", {"n\n"}, false}};
             applyAll(d);
         },
         [&](const std::string& root, const Outcome& o, const Tree&, const Tree& clean, const std::string& context) {
             Tree now = snapshot(root);
             if (o.status == 0) check(now == clean, "status 0, but the tree is not a clean run's", context);
         },
         {"od", "od/n"}});

    scenarios.push_back(
        {"backup over an earlier dated document",
         [](const std::string& root) {
             writeText(root + "/f1", "one\n");
             writeText(root + "/f2", "\n\ttwo\r\n");
             writeText(root + "/dated.yaml", "EARLIER\n");
         },
         [](const std::string& root) {
             ButaneYamlConfig d;
             d.Variant = "fcos";
             d.Storage.Files = {{root + "/f1", "", {}, false}, {root + "/f2", "", {}, true}};
             DocumentStream out;
             startYAMLConfig(out, root + "/dated.yaml", d);
             Privacy privacy = CaptureFiles(d, [&](const FileEntry& f) { addYAMLFile(out, f); });
             if (Status err = finishYAMLConfig(out, d, privacy); !err.ok())
                 logFatal("Error writing YAML file: " + err.text());
         },
         [&](const std::string& root, const Outcome& o, const Tree& before, const Tree& clean,
             const std::string& context) {
             Tree now = snapshot(root);
             const std::string& dated = now.count("dated.yaml") ? now.at("dated.yaml") : "";
             bool earlier = dated == before.at("dated.yaml");
             bool complete = false;
             ButaneYamlConfig back;
             if (!earlier && decodeYAMLConfig(dated.substr(0, dated.size() - 5), back).ok()) {
                 // Complete: every listed file is in it whole, or its read failure was logged.
                 complete = true;
                 for (const std::string& f : {"f1", "f2"}) {
                     bool in = false;
                     for (const auto& e : back.Storage.Files)
                         in |= e.Path == "ROOT/" + f && e.Contents.Inline + " 0644" == before.at(f);
                     bool logged = o.log.find("Failed to") != std::string::npos &&
                                   o.log.find(root + "/" + f + ":") != std::string::npos;
                     complete &= in || logged;
                 }
             }
             check(earlier || complete, "the dated document is partial", context);
             if (o.status == 0) check(complete, "status 0, but the dated document is not complete", context);
             for (const std::string& f : {"f1", "f2"}) check(now.at(f) == before.at(f), f + " changed", context);
             auto s = strays(now, before, clean);
             check(s.empty(), "left behind: " + (s.empty() ? "" : s[0]), context);
         },
         {"dated.yaml"}});

    scenarios.push_back(
        {"compare of several files",
         [](const std::string& root) {
             writeText(root + "/same", "same\n");
             writeText(root + "/differs", "old\nline\n");
         },
         [](const std::string& root) {
             ButaneYamlConfig d;
             d.Storage.Files = {{root + "/same", "", {"same\n"}, false},
                                {root + "/differs", "", {"new\nline\n"}, false},
                                {root + "/missing", "", {"m\n"}, false}};
             CompareFiles(d);
         },
         [&](const std::string& root, const Outcome& o, const Tree& before, const Tree&, const std::string& context) {
             check(o.status == 0, "compare ended the process", context);
             check(snapshot(root) == before, "compare changed the tree", context);
             // Every line is one of compare's own, or a read error naming its path.
             size_t at = 0;
             while (at < o.log.size()) {
                 size_t end = o.log.find('\n', at);
                 std::string line = o.log.substr(at, end - at);
                 at = end == std::string::npos ? o.log.size() : end + 1;
                 bool own = line.rfind("Configs are identical: ", 0) == 0 || line.rfind("File does not exist: ", 0) == 0;
                 check(own || line.find(root + "/") != std::string::npos, "a line without its path: " + line, context);
             }
         },
         {}});

    scenarios.push_back(
        {"a large document read in pieces",
         [](const std::string& root) {
             ButaneYamlConfig d;
             for (int i = 0; i < 40; ++i)
                 d.Storage.Files.push_back({root + "/f" + std::to_string(i), "0644",
                                            {"line " + std::to_string(i) + "\n" + std::string(2000, 'x') + "\n"}, i % 2 == 0});
             writeText(root + "/" + kDoc, encodeYAMLConfig(d));
         },
         [](const std::string& root) {
             yaml::setSplitPieceBytes(4096);
             ButaneYamlConfig d;
             Status err = loadYAMLConfig(root + "/" + kDoc, d);
             if (!err.ok()) logFatal("Error loading YAML file: " + err.text());
             if (d.Storage.Files.size() != 40) logFatal("a partial record: " + std::to_string(d.Storage.Files.size()));
         },
         [&](const std::string& root, const Outcome& o, const Tree& before, const Tree&, const std::string& context) {
             check(o.log.find("a partial record") == std::string::npos, "a partial record was loaded", context);
             check(snapshot(root) == before, "loading changed the tree", context);
         },
         {}});

    for (const Scenario& sc : scenarios) {
        SCOPED_TRACE(sc.name);
        sweep(sc);
        if (HasFailure()) break;
    }
    std::printf("fault sweep: %ld runs, %ld failed calls, %ld invariant checks\n", g_counts.runs, g_counts.fired,
                g_counts.checks);
}

}  // namespace
}  // namespace brindle
