// Power cuts at every recorded call of apply and backup, in a scratch tree: each run is
// recorded in a child process, replayed over the tree taken before it, and every crash state
// the model allows (or a seeded sample) is checked for what a power cut must never leave.
// BRINDLE_CRASH_STATES (states per crash point, default 1024), BRINDLE_CRASH_SEED and
// BRINDLE_CRASH_RERUNS (crash states given a later clean run, default 24) widen the search.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "apply/apply_directories.h"
#include "apply/apply_files.h"
#include "apply/safety_copies.h"
#include "backup/capture_files.h"
#include "crash_model.h"
#include "document/write_config.h"
#include "platform/file_writer.h"
#include "platform/log.h"
#include "platform/ordered_work.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle::crash {
namespace {

using testing_support::TempDir;

size_t envNumber(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// A scratch tree where unflushed data costs nothing: tmpfs when there is one.
std::string scratchTemplate() {
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm/brindle-crash.XXXXXX";
    return "/tmp/brindle-crash.XXXXXX";
}

// What a scenario lists, as paths below the root.
struct Expect {
    std::vector<std::pair<std::string, bool>> files;  // path, Overwrite
    std::vector<std::string> overwriteDirs;
    std::string dated;  // the dated document, for backup
};

enum class Action { Apply, Backup };

struct Scenario {
    const char* name;
    Action action;
    std::function<void(const std::string& root)> prepare;
    std::function<ButaneYamlConfig(const std::string& root)> document;
    Expect expect;
    size_t batchFiles = 0;  // files per batch (0: the usual bound)
    bool twoThreads = false;  // files written on two threads ahead of their naming
};

void put(const std::string& path, const std::string& text, mode_t mode) {
    testing_support::writeText(path, text);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

void makeDir(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

FileEntry file(const std::string& root, const std::string& rel, std::string contents,
               std::string mode, bool overwrite) {
    FileEntry e;
    e.Path = root + "/" + rel;
    e.Mode = std::move(mode);
    e.Contents.Inline = std::move(contents);
    e.Overwrite = overwrite;
    return e;
}

// Runs the scenario's action over the tree as it stands, in this process (a child of the
// test); a dated document that cannot be written ends it with status 3.
void runAction(const Scenario& s, const std::string& root) {
    std::string log;
    setLogCapture(&log);
    setBatchFileLimit(s.batchFiles);
    setWorkThreads(s.twoThreads ? WorkThreads::Two : WorkThreads::Auto);
    ButaneYamlConfig doc = s.document(root);
    if (s.action == Action::Apply) {
        ApplyDirectories(doc);
        MakeSafetyCopies(doc);
        ApplyFiles(doc);
    } else {
        Privacy privacy = CaptureFiles(doc);
        if (!writeYAMLConfig(root + "/" + s.expect.dated, doc, privacy).ok()) ::_exit(3);
    }
    setLogCapture(nullptr);
}

void putString(std::ofstream& out, const std::string& s) {
    uint64_t n = s.size();
    out.write(reinterpret_cast<const char*>(&n), sizeof n);
    out.write(s.data(), static_cast<std::streamsize>(n));
}
std::string getString(std::ifstream& in) {
    uint64_t n = 0;
    in.read(reinterpret_cast<char*>(&n), sizeof n);
    std::string s(n, '\0');
    in.read(s.data(), static_cast<std::streamsize>(n));
    return s;
}

// The action run in a child process (a fresh process, as each run of the program is),
// recorded when `record` is set. Returns the child's exit status.
int runInChild(const Scenario& s, const std::string& root, bool record,
               std::vector<sys::Recorded>* records) {
    std::string recordFile = root + ".record";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (record && !sys::startRecording()) ::_exit(77);
        runAction(s, root);
        if (record) {
            std::vector<sys::Recorded> rs = sys::stopRecording();
            std::ofstream out(recordFile, std::ios::binary);
            for (const sys::Recorded& r : rs) {
                int32_t fields[6] = {static_cast<int32_t>(r.call), r.dir, r.unnamed, r.removeDir,
                                     static_cast<int32_t>(r.mode), 0};
                out.write(reinterpret_cast<const char*>(fields), sizeof fields);
                uint64_t nums[2] = {r.ino, static_cast<uint64_t>(r.offset)};
                out.write(reinterpret_cast<const char*>(nums), sizeof nums);
                putString(out, r.path);
                putString(out, r.from);
                putString(out, r.data);
            }
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (record && code == 0) {
        std::ifstream in(recordFile, std::ios::binary);
        for (;;) {
            int32_t fields[6];
            if (!in.read(reinterpret_cast<char*>(fields), sizeof fields)) break;
            uint64_t nums[2];
            in.read(reinterpret_cast<char*>(nums), sizeof nums);
            sys::Recorded r;
            r.call = static_cast<sys::Call>(fields[0]);
            r.dir = fields[1];
            r.unnamed = fields[2];
            r.removeDir = fields[3];
            r.mode = static_cast<mode_t>(fields[4]);
            r.ino = nums[0];
            r.offset = static_cast<off_t>(nums[1]);
            r.path = getString(in);
            r.from = getString(in);
            r.data = getString(in);
            records->push_back(std::move(r));
        }
        std::remove(recordFile.c_str());
    }
    return code;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
bool under(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string show(const Flat& f, const std::string& path) {
    auto it = f.find(path);
    if (it == f.end()) return "missing";
    if (it->second.dir) return "directory";
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", it->second.mode);
    return std::to_string(it->second.data.size()) + " bytes, mode " + mode;
}

// The checks every crash state must pass; `final` is the state after the whole run.
std::vector<std::string> check(const Expect& e, const Flat& pre, const Flat& post, const Flat& st,
                               bool final) {
    std::vector<std::string> bad;
    auto isCopy = [&](const std::string& path, const std::string& of) {
        return !pre.count(path) && path.rfind(of + "-", 0) == 0 && endsWith(path, ".bak");
    };
    if (final && st != post) {
        for (const auto& [path, entry] : post)
            if (!st.count(path) || st.at(path) != entry) bad.push_back("not durable at the end: " + path);
        for (const auto& [path, entry] : st)
            if (!post.count(path)) bad.push_back("left at the end: " + path);
    }

    // Whether anything the run makes after its directories shows: then the run may be
    // taken as done, and no directory may be half emptied.
    bool doneShows = false;
    for (const auto& [path, overwrite] : e.files) {
        auto now = st.find(path);
        auto was = pre.find(path);
        auto want = post.find(path);
        bool hadFile = was != pre.end() && !was->second.dir;
        bool isOld = hadFile && now != st.end() && now->second == was->second;
        bool isNew = now != st.end() && want != post.end() && now->second == want->second;
        if (isNew && !isOld) doneShows = true;
        if (now == st.end()) {
            if (hadFile) bad.push_back("listed file lost: " + path);
        } else if (!isOld && !isNew && !(was != pre.end() && was->second.dir && now->second.dir)) {
            bad.push_back("listed file neither old nor new: " + path + " (" + show(st, path) + ")");
        }
        if (!hadFile) continue;
        bool copyShows = false;
        for (const auto& [p, entry] : st) {
            if (!isCopy(p, path)) continue;
            doneShows = true;
            if (entry.dir || entry.data != was->second.data)
                bad.push_back("safety copy incomplete: " + p + " (" + show(st, p) + ")");
            else if (entry.mode != 0600 && entry.mode != was->second.mode)
                bad.push_back("safety copy with stray bits: " + p + " (" + show(st, p) + ")");
            else if (entry.mode == was->second.mode)
                copyShows = true;
        }
        if (overwrite && !isOld && !copyShows)
            bad.push_back("old contents gone with no durable safety copy: " + path);
    }

    if (!e.dated.empty()) {
        auto now = st.find(e.dated);
        if (now != st.end() && !(pre.count(e.dated) && now->second == pre.at(e.dated)) &&
            now->second != post.at(e.dated))
            bad.push_back("dated document partial: " + e.dated + " (" + show(st, e.dated) + ")");
    }

    // Names the run never meant to leave: temporaries, at most one in each directory, and
    // complete.
    std::vector<std::string> stray;
    for (const auto& [path, entry] : st) {
        if (pre.count(path) || post.count(path)) continue;
        bool inStray = false;
        for (const std::string& s : stray) inStray = inStray || under(path, s);
        if (!inStray) stray.push_back(path);
    }
    std::map<std::string, std::vector<std::string>> strayIn;
    for (const std::string& s : stray) strayIn[s.substr(0, s.find_last_of('/'))].push_back(s);
    for (const auto& [dir, names] : strayIn) {
        if (names.size() < 2) continue;
        std::string list;
        for (const std::string& s : names) list += " " + s;
        bad.push_back(std::to_string(names.size()) + " temporaries left in " + dir + ":" + list);
    }
    for (const std::string& s : stray) {
        bool complete = false;
        for (const auto& [path, entry] : post) complete = complete || (!entry.dir && st.at(s) == entry);
        for (const auto& [path, entry] : pre) complete = complete || (!entry.dir && st.at(s) == entry);
        if (!complete) bad.push_back("temporary incomplete: " + s + " (" + show(st, s) + ")");
    }

    for (const std::string& dir : e.overwriteDirs) {
        bool old = true, fresh = st.count(dir) && st.at(dir).dir;
        for (const auto& [path, entry] : pre)
            if (under(path, dir) && (!st.count(path) || st.at(path) != entry)) old = false;
        for (const auto& [path, entry] : st) {
            if (!under(path, dir)) continue;
            if (!pre.count(path)) old = false;
            else if (!post.count(path)) fresh = false;  // something the run removes is still there
        }
        if (!old && !fresh && doneShows) bad.push_back("directory half emptied, run shows as done: " + dir);
    }
    return bad;
}

// The later clean run over a crash state: it ends well, writes every listed file and removes
// nothing it should keep.
std::vector<std::string> checkLaterRun(const Scenario& s, const std::string& root, const Flat& crashed,
                                       const Flat& post) {
    std::vector<std::string> bad;
    int code = runInChild(s, root, false, nullptr);
    if (code != 0) return {"later run ended with status " + std::to_string(code)};
    std::map<unsigned long, int> inodes;
    Flat after = flatten(snapshot(root, inodes));
    for (const auto& [path, overwrite] : s.expect.files)
        if (!after.count(path) || after.at(path).data != post.at(path).data)
            bad.push_back("later run did not write " + path);
    for (const auto& [path, entry] : crashed) {
        bool listed = path == s.expect.dated;
        for (const auto& [f, o] : s.expect.files) listed = listed || f == path;
        for (const std::string& d : s.expect.overwriteDirs) listed = listed || d == path || under(path, d);
        if (listed || entry.dir) continue;
        if (!after.count(path) || after.at(path) != entry)
            bad.push_back("later run removed or changed " + path);
    }
    return bad;
}

struct Totals {
    size_t points = 0, states = 0, reruns = 0, violations = 0;
};

// Prepares the scenario's tree under root, runs it recorded and replays the recording.
// Returns the number of calls recorded; 0 with a skip or a failure when it cannot.
size_t recordScenario(const Scenario& s, const std::string& root, Run& run) {
    s.prepare(root);
    if (::testing::Test::HasFatalFailure()) return 0;
    std::map<unsigned long, int> inodes;
    Tree before = snapshot(root, inodes);

    std::vector<sys::Recorded> records;
    int code = runInChild(s, root, true, &records);
    if (code == 77) {
        [] { GTEST_SKIP() << "this build has no system-call recorder"; }();
        return 0;
    }
    if (code != 0) {
        ADD_FAILURE() << "the recorded run failed with status " << code;
        return 0;
    }
    run = replay(before, inodes, records, root);
    EXPECT_TRUE(run.ignored.empty()) << "calls the model could not place, first: " << run.ignored[0];
    std::map<unsigned long, int> disk;
    EXPECT_EQ(flatten(snapshot(root, disk)), flatten(run.after)) << "the replay does not reach the tree on disk";
    return records.size();
}

void explorePowerCuts(const Scenario& s, Totals& totals) {
    TempDir scratch(scratchTemplate());
    const std::string& root = scratch.path;
    Run run;
    size_t calls = recordScenario(s, root, run);
    if (calls == 0 || ::testing::Test::HasFailure()) return;
    Flat pre = flatten(run.before), post = flatten(run.after);

    size_t cap = envNumber("BRINDLE_CRASH_STATES", 1024);
    uint64_t seed = envNumber("BRINDLE_CRASH_SEED", 1);
    size_t reruns = envNumber("BRINDLE_CRASH_RERUNS", 24);
    size_t rerunEvery = std::max<size_t>(1, (run.ops.size() + 1) / std::max<size_t>(1, reruns));

    std::vector<std::pair<size_t, Tree>> toRerun;
    std::set<std::string> seen;
    size_t reported = 0;
    size_t states = explore(run, cap, seed, [&](size_t point, const Tree& state) {
        Flat st = flatten(state);
        std::vector<std::string> bad = check(s.expect, pre, post, st, point == run.ops.size());
        for (const std::string& b : bad) {
            ++totals.violations;
            if (seen.insert(b).second && reported++ < 12)
                ADD_FAILURE() << s.name << ", power cut " << describePoint(run, point) << ": " << b;
        }
        if (point % rerunEvery == 0 && (toRerun.empty() || toRerun.back().first != point))
            toRerun.emplace_back(point, state);
    });
    totals.points += run.ops.size() + 1;
    totals.states += states;

    for (const auto& [point, state] : toRerun) {
        materialize(state, root);
        Flat crashed = flatten(state);
        for (const std::string& b : checkLaterRun(s, root, crashed, post)) {
            ++totals.violations;
            if (seen.insert(b).second && reported++ < 12)
                ADD_FAILURE() << s.name << ", clean run after a power cut " << describePoint(run, point)
                              << ": " << b;
        }
        ++totals.reruns;
    }
    std::printf("[ crash    ] %s: %zu calls, %zu crash points, %zu states, %zu later runs\n", s.name,
                calls, run.ops.size() + 1, states, toRerun.size());
}

const std::string kBig = [] {
    std::string text;
    for (int i = 0; text.size() < 9000; ++i) text += "line " + std::to_string(i) + " of a large file\n";
    return text;
}();

std::vector<Scenario> scenarios() {
    std::vector<Scenario> out;
    out.push_back({"apply into an empty tree", Action::Apply,
                   [](const std::string& root) {
                       makeDir(root + "/etc");
                       makeDir(root + "/etc/was-a-dir.conf");  // empty: gives way to the file
                   },
                   [](const std::string& root) {
                       ButaneYamlConfig doc;
                       doc.Storage.Directories.push_back({root + "/etc/app", "0750", false});
                       doc.Storage.Directories.push_back({root + "/etc/app/conf.d", "", false});
                       doc.Storage.Files.push_back(file(root, "etc/app/a.conf", "a=1\n", "0644", false));
                       doc.Storage.Files.push_back(file(root, "etc/app/conf.d/b.conf", "b=2\n", "0600", true));
                       doc.Storage.Files.push_back(file(root, "etc/c.conf", kBig, "0640", false));
                       doc.Storage.Files.push_back(file(root, "etc/was-a-dir.conf", "d=4\n", "0644", false));
                       return doc;
                   },
                   {{{"etc/app/a.conf", false}, {"etc/app/conf.d/b.conf", true}, {"etc/c.conf", false},
                     {"etc/was-a-dir.conf", false}},
                    {},
                    ""}});
    out.push_back({"apply over existing files with overwrite", Action::Apply,
                   [](const std::string& root) {
                       makeDir(root + "/etc");
                       makeDir(root + "/etc/sub");
                       put(root + "/etc/a.conf", "old a\n", 0644);
                       put(root + "/etc/sub/b.conf", "old b\n", 0600);
                       put(root + "/etc/c.conf", "old c\n", 0640);
                       put(root + "/etc/sub/d.conf", kBig, 0644);
                       put(root + "/etc/e.conf", "old e\n", 0644);
                   },
                   [](const std::string& root) {
                       ButaneYamlConfig doc;
                       doc.Storage.Files.push_back(file(root, "etc/a.conf", "new a\n", "0644", true));
                       doc.Storage.Files.push_back(file(root, "etc/sub/b.conf", "new b\n", "0600", true));
                       doc.Storage.Files.push_back(file(root, "etc/c.conf", "new c\n", "0644", false));
                       doc.Storage.Files.push_back(file(root, "etc/sub/d.conf", kBig + "more\n", "0644", true));
                       doc.Storage.Files.push_back(file(root, "etc/e.conf", "new e\n", "0600", false));
                       return doc;
                   },
                   {{{"etc/a.conf", true}, {"etc/sub/b.conf", true}, {"etc/c.conf", false},
                     {"etc/sub/d.conf", true}, {"etc/e.conf", false}},
                    {},
                    ""}});
    out.push_back({"directory overwrite", Action::Apply,
                   [](const std::string& root) {
                       makeDir(root + "/etc");
                       makeDir(root + "/etc/d");
                       makeDir(root + "/etc/d/sub");
                       put(root + "/etc/d/x", "x\n", 0644);
                       put(root + "/etc/d/y", "y\n", 0600);
                       put(root + "/etc/d/sub/z", "z\n", 0644);
                       put(root + "/etc/keep.conf", "old keep\n", 0644);
                   },
                   [](const std::string& root) {
                       ButaneYamlConfig doc;
                       doc.Storage.Directories.push_back({root + "/etc/d", "0755", true});
                       doc.Storage.Files.push_back(file(root, "etc/keep.conf", "new keep\n", "0644", true));
                       doc.Storage.Files.push_back(file(root, "etc/d/new.conf", "new\n", "0644", false));
                       return doc;
                   },
                   {{{"etc/keep.conf", true}, {"etc/d/new.conf", false}}, {"etc/d"}, ""}});
    out.push_back({"directory overwrite alone", Action::Apply,
                   [](const std::string& root) {
                       makeDir(root + "/etc");
                       makeDir(root + "/etc/d");
                       put(root + "/etc/d/x", "x\n", 0644);
                   },
                   [](const std::string& root) {
                       ButaneYamlConfig doc;
                       doc.Storage.Directories.push_back({root + "/etc/d", "0755", true});
                       doc.Storage.Directories.push_back({root + "/etc/new", "0755", false});
                       return doc;
                   },
                   {{}, {"etc/d"}, ""}});
    out.push_back({"backup over an earlier dated document", Action::Backup,
                   [](const std::string& root) {
                       makeDir(root + "/etc");
                       put(root + "/etc/a.conf", "a=1\n", 0644);
                       put(root + "/etc/b.conf", kBig, 0644);
                       put(root + "/2025-01-01-host.yaml", "variant: fcos\nversion: 1.4.0\n", 0644);
                   },
                   [](const std::string& root) {
                       ButaneYamlConfig doc;
                       doc.Variant = "fcos";
                       doc.Version = "1.4.0";
                       doc.Storage.Files.push_back(file(root, "etc/a.conf", "", "", false));
                       doc.Storage.Files.push_back(file(root, "etc/b.conf", "", "", false));
                       return doc;
                   },
                   {{}, {}, "2025-01-01-host.yaml"}});
    // Several batches, so names are given while the next batch is flushed.
    Scenario many{"apply over many files in batches", Action::Apply,
                  [](const std::string& root) {
                      for (const char* d : {"/etc", "/etc/one", "/etc/two"}) makeDir(root + d);
                      for (int i = 0; i < 9; i += 2)
                          put(root + "/etc/" + (i % 3 == 0 ? "one/" : i % 3 == 1 ? "two/" : "") + "f" +
                                  std::to_string(i),
                              "old " + std::to_string(i) + "\n", 0644);
                  },
                  [](const std::string& root) {
                      ButaneYamlConfig doc;
                      for (int i = 0; i < 9; ++i)
                          doc.Storage.Files.push_back(file(
                              root,
                              std::string("etc/") + (i % 3 == 0 ? "one/" : i % 3 == 1 ? "two/" : "") + "f" +
                                  std::to_string(i),
                              "new " + std::to_string(i) + "\n", "0644", i % 2 == 0));
                      return doc;
                  },
                  {},
                  2};
    for (int i = 0; i < 9; ++i)
        many.expect.files.push_back(
            {std::string("etc/") + (i % 3 == 0 ? "one/" : i % 3 == 1 ? "two/" : "") + "f" + std::to_string(i),
             i % 2 == 0});
    out.push_back(many);
    // The same, the files written on two threads: only their naming may show.
    Scenario two = many;
    two.name = "apply over many files written on two threads";
    two.twoThreads = true;
    out.push_back(two);
    return out;
}

class PowerCut : public ::testing::TestWithParam<size_t> {};

TEST_P(PowerCut, EveryCrashStateKeepsTheDurabilityPromise) {
    testing_support::Umask mask(022);
    Scenario s = scenarios()[GetParam()];
    Totals totals;
    explorePowerCuts(s, totals);
    RecordProperty("crash_points", std::to_string(totals.points));
    RecordProperty("crash_states", std::to_string(totals.states));
    RecordProperty("violations", std::to_string(totals.violations));
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCut, ::testing::Range<size_t>(0, scenarios().size()),
                         [](const auto& info) {
                             std::string name = scenarios()[info.param].name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// Names below the root that were there neither before the run nor after it.
std::vector<std::string> strayNames(const Run& run, const Flat& state) {
    Flat pre = flatten(run.before), post = flatten(run.after);
    std::vector<std::string> out;
    for (const auto& [path, entry] : state)
        if (!pre.count(path) && !post.count(path)) out.push_back(path);
    return out;
}

// Several files replaced in two directories; the power cut comes just before the names are
// flushed, and keeps every link while losing every rename: one temporary at most remains in
// each directory.
TEST(PowerCutRegression, LostRenamesWithKeptLinksLeaveOneTemporaryPerDirectory) {
    testing_support::Umask mask(022);
    TempDir scratch(scratchTemplate());
    crash::Run run;
    if (recordScenario(scenarios()[1], scratch.path, run) == 0) return;
    size_t lastFlush = 0;
    for (size_t i = 0; i < run.ops.size(); ++i)
        if (run.ops[i].kind == Op::SyncAll) lastFlush = i;
    size_t renames = 0;
    for (size_t i = 0; i < lastFlush; ++i) renames += run.ops[i].what.rfind("rename ", 0) == 0;
    ASSERT_GE(renames, 3u);
    Tree state = crashState(run, lastFlush, [](const Op& op) { return op.what.rfind("rename ", 0) != 0; });
    std::map<std::string, int> perDirectory;
    for (const std::string& s : strayNames(run, flatten(state))) ++perDirectory[s.substr(0, s.find_last_of('/'))];
    for (const auto& [dir, count] : perDirectory) EXPECT_LE(count, 1) << dir;
}

// Directory apply alone, cut right after it ends with nothing unflushed kept: the removed
// tree stays removed and the made directories stay made.
TEST(PowerCutRegression, DirectoryChangesAreDurableWhenThePassEnds) {
    testing_support::Umask mask(022);
    TempDir scratch(scratchTemplate());
    crash::Run run;
    if (recordScenario(scenarios()[3], scratch.path, run) == 0) return;
    Tree state = crashState(run, run.ops.size(), [](const Op&) { return false; });
    EXPECT_EQ(flatten(state), flatten(run.after));
}

}  // namespace
}  // namespace brindle::crash
