// Power cuts replayed: a recorded run turned into operations on a model of the scratch tree,
// and every state a crash may leave after each of them under the crash model of
// ARCHITECTURE.md (unflushed data lost wholly or from some page on; unflushed name changes
// lost in any combination; a rename whole or not at all).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace brindle::crash {

// A file or directory of the model; nodes are never reused, so a name points at one.
struct Node {
    bool dir = false;
    std::string data;
    mode_t mode = 0;
    std::map<std::string, int> entries;  // a directory's names
};

struct Tree {
    std::vector<Node> nodes;
    int root = 0;
};

// What stands at one path, as the checks see it.
struct Entry {
    bool dir = false;
    std::string data;
    mode_t mode = 0;
    bool operator==(const Entry&) const = default;
};
using Flat = std::map<std::string, Entry>;  // path below the root ("a/b") -> what is there

// The tree under root as it is on disk; `inodes` gets each file's inode number.
Tree snapshot(const std::string& root, std::map<unsigned long, int>& inodes);
// Every path reachable from the root.
Flat flatten(const Tree& tree);
// Makes the disk under root hold exactly the tree (root emptied first).
void materialize(const Tree& tree, const std::string& root);

struct Op {
    enum Kind { Data, Name, SyncFile, SyncDir, SyncAll } kind = Data;
    int node = -1;      // Data, SyncFile, SyncDir
    std::string data;   // Data: the file's contents and bits after the call
    mode_t mode = 0;
    struct Assign {
        int dir;
        std::string name;
        int value;  // -1: the name is gone
    };
    std::vector<Assign> assigns;  // Name: one change, or two for a rename, taken whole
    std::string what;             // the call, for reports
};

struct Run {
    Tree before;  // the tree before the run, with every node the run makes, still unnamed
    Tree after;   // the tree when the run ended, nothing lost
    std::vector<Op> ops;
    std::vector<std::string> ignored;  // records the model could not place
};

// Replays a recording over the tree taken before it. Calls outside root are left out.
Run replay(const Tree& before, std::map<unsigned long, int> inodes,
           const std::vector<sys::Recorded>& records, const std::string& root);

// Calls visit for crash states after each prefix of the run's operations (0 .. all): every
// state when there are at most `cap`, else the two extremes and a seeded random sample.
// Returns how many states were visited.
size_t explore(const Run& run, size_t cap, uint64_t seed,
               const std::function<void(size_t point, const Tree& state)>& visit);

// One chosen crash state after `point` operations: every file shows its newest contents,
// and a name change not yet flushed survives when keep says so.
Tree crashState(const Run& run, size_t point, const std::function<bool(const Op&)>& keep);

// The operations surviving in the state, for reports: point and a short description.
std::string describePoint(const Run& run, size_t point);

}  // namespace brindle::crash
