#include "crash_model.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace brindle::crash {

namespace {

constexpr size_t kPage = 4096;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int snapshotAt(Tree& tree, const std::string& path, std::map<unsigned long, int>& inodes) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path);
    int id = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back({});
    inodes[st.st_ino] = id;
    Node n;
    n.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
        n.dir = true;
        for (const auto& e : std::filesystem::directory_iterator(path)) {
            std::string name = e.path().filename();
            n.entries[name] = snapshotAt(tree, path + "/" + name, inodes);
        }
    } else if (S_ISREG(st.st_mode)) {
        n.data = readAll(path);
    } else {
        throw std::runtime_error("only files and directories are modelled: " + path);
    }
    tree.nodes[static_cast<size_t>(id)] = std::move(n);
    return id;
}

void flattenAt(const Tree& tree, int id, const std::string& prefix, Flat& out, int depth) {
    if (depth > 64) return;  // a cycle cannot come from real calls; stop rather than loop
    for (const auto& [name, child] : tree.nodes[static_cast<size_t>(id)].entries) {
        const Node& n = tree.nodes[static_cast<size_t>(child)];
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        out[path] = Entry{n.dir, n.dir ? std::string() : n.data, n.mode};
        if (n.dir) flattenAt(tree, child, path, out, depth + 1);
    }
}

void materializeAt(const Tree& tree, int id, const std::string& path) {
    for (const auto& [name, child] : tree.nodes[static_cast<size_t>(id)].entries) {
        const Node& n = tree.nodes[static_cast<size_t>(child)];
        std::string p = path + "/" + name;
        if (n.dir) {
            if (::mkdir(p.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + p);
            materializeAt(tree, child, p);
        } else {
            std::ofstream out(p, std::ios::binary);
            out << n.data;
        }
        if (::chmod(p.c_str(), n.mode) != 0) throw std::runtime_error("chmod " + p);
    }
}

// The model's view of the run as it goes: the tree with every call applied.
struct Replayer {
    Run run;
    Tree cur;
    std::map<unsigned long, int> inodes;
    std::string root;

    int newNode(bool dir, mode_t mode) {
        Node n;
        n.dir = dir;
        n.mode = mode;
        run.before.nodes.push_back(n);
        cur.nodes.push_back(n);
        return static_cast<int>(cur.nodes.size() - 1);
    }

    // The directory node and last element of an absolute path under root; false outside it.
    bool place(const std::string& path, int& dir, std::string& name) {
        if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() + 1 ||
            path[root.size()] != '/')
            return false;
        std::vector<std::string> parts;
        std::stringstream ss(path.substr(root.size() + 1));
        for (std::string part; std::getline(ss, part, '/');)
            if (!part.empty() && part != ".") parts.push_back(part);
        if (parts.empty()) return false;
        dir = cur.root;
        for (size_t i = 0; i + 1 < parts.size(); ++i) {
            auto& entries = cur.nodes[static_cast<size_t>(dir)].entries;
            auto it = entries.find(parts[i]);
            if (it == entries.end() || !cur.nodes[static_cast<size_t>(it->second)].dir) return false;
            dir = it->second;
        }
        name = parts.back();
        return true;
    }

    // The node at an absolute path, the root included; -1 when there is none.
    int nodeAt(const std::string& path) {
        if (path == root) return cur.root;
        int dir;
        std::string name;
        if (!place(path, dir, name)) return -1;
        auto& entries = cur.nodes[static_cast<size_t>(dir)].entries;
        auto it = entries.find(name);
        return it == entries.end() ? -1 : it->second;
    }

    int nodeOf(const sys::Recorded& r) {
        auto it = inodes.find(r.ino);
        if (it != inodes.end()) return it->second;
        return r.path.empty() ? -1 : nodeAt(r.path);
    }

    void apply(const Op& op) {
        if (op.kind == Op::Data) {
            Node& n = cur.nodes[static_cast<size_t>(op.node)];
            n.data = op.data;
            n.mode = op.mode;
        } else if (op.kind == Op::Name) {
            for (const Op::Assign& a : op.assigns) {
                auto& entries = cur.nodes[static_cast<size_t>(a.dir)].entries;
                if (a.value < 0) entries.erase(a.name);
                else entries[a.name] = a.value;
            }
        }
    }

    void push(Op op) {
        apply(op);
        run.ops.push_back(std::move(op));
    }

    void data(int node, std::string contents, mode_t mode, std::string what) {
        Op op;
        op.kind = Op::Data;
        op.node = node;
        op.data = std::move(contents);
        op.mode = mode;
        op.what = std::move(what);
        push(std::move(op));
    }

    void name(std::vector<Op::Assign> assigns, std::string what) {
        Op op;
        op.kind = Op::Name;
        op.assigns = std::move(assigns);
        op.what = std::move(what);
        push(std::move(op));
    }

    bool record(const sys::Recorded& r) {
        using sys::Call;
        int dir = -1;
        std::string leaf;
        switch (r.call) {
            case Call::Open: {
                if (r.unnamed) {
                    if (nodeAt(r.path) < 0) return false;
                    inodes[r.ino] = newNode(false, r.mode);
                    return true;
                }
                if (!place(r.path, dir, leaf)) return false;
                auto& entries = cur.nodes[static_cast<size_t>(dir)].entries;
                if (auto it = entries.find(leaf); it != entries.end()) {
                    inodes[r.ino] = it->second;
                    return true;
                }
                int id = newNode(false, r.mode);
                inodes[r.ino] = id;
                name({{dir, leaf, id}}, "create " + r.path);
                return true;
            }
            case Call::Write: {
                int id = nodeOf(r);
                if (id < 0) return false;
                std::string contents = cur.nodes[static_cast<size_t>(id)].data;
                size_t end = static_cast<size_t>(r.offset) + r.data.size();
                if (contents.size() < end) contents.resize(end, '\0');
                contents.replace(static_cast<size_t>(r.offset), r.data.size(), r.data);
                data(id, std::move(contents), cur.nodes[static_cast<size_t>(id)].mode,
                     "write " + std::to_string(r.data.size()) + " bytes");
                return true;
            }
            case Call::Fchmod:
            case Call::Chmod: {
                int id = r.call == Call::Chmod ? nodeAt(r.path) : nodeOf(r);
                if (id < 0) return false;
                data(id, cur.nodes[static_cast<size_t>(id)].data, r.mode, "chmod");
                return true;
            }
            case Call::Fsync: {
                int id = r.dir && !r.path.empty() ? nodeAt(r.path) : nodeOf(r);
                if (id < 0) return false;
                Op op;
                op.kind = cur.nodes[static_cast<size_t>(id)].dir ? Op::SyncDir : Op::SyncFile;
                op.node = id;
                op.what = r.dir ? "fsync " + r.path : "fsync file";
                push(std::move(op));
                return true;
            }
            case Call::Syncfs: {
                Op op;
                op.kind = Op::SyncAll;
                op.what = "syncfs";
                push(std::move(op));
                return true;
            }
            case Call::Linkat: {
                if (!place(r.path, dir, leaf)) return false;
                int src = r.from.empty() ? nodeOf(r) : nodeAt(r.from);
                if (src < 0) return false;
                name({{dir, leaf, src}}, "link " + r.path);
                return true;
            }
            case Call::Rename: {
                int fromDir;
                std::string fromLeaf;
                if (!place(r.path, dir, leaf) || !place(r.from, fromDir, fromLeaf)) return false;
                int src = nodeAt(r.from);
                if (src < 0) return false;
                name({{fromDir, fromLeaf, -1}, {dir, leaf, src}}, "rename " + r.from + " " + r.path);
                return true;
            }
            case Call::Unlink:
            case Call::Unlinkat:
            case Call::Rmdir: {
                if (!place(r.path, dir, leaf)) return false;
                name({{dir, leaf, -1}}, (r.removeDir ? "rmdir " : "unlink ") + r.path);
                return true;
            }
            case Call::Mkdir:
            case Call::Mkdirat: {
                if (!place(r.path, dir, leaf)) return false;
                int id = newNode(true, r.mode);
                inodes[r.ino] = id;
                name({{dir, leaf, id}}, "mkdir " + r.path);
                return true;
            }
            default:
                return false;
        }
    }
};

}  // namespace

Tree snapshot(const std::string& root, std::map<unsigned long, int>& inodes) {
    Tree tree;
    tree.root = snapshotAt(tree, root, inodes);
    return tree;
}

Flat flatten(const Tree& tree) {
    Flat out;
    flattenAt(tree, tree.root, "", out, 0);
    return out;
}

void materialize(const Tree& tree, const std::string& root) {
    for (const auto& e : std::filesystem::directory_iterator(root)) std::filesystem::remove_all(e.path());
    materializeAt(tree, tree.root, root);
}

Run replay(const Tree& before, std::map<unsigned long, int> inodes,
           const std::vector<sys::Recorded>& records, const std::string& root) {
    Replayer r;
    r.run.before = before;
    r.cur = before;
    r.inodes = std::move(inodes);
    r.root = root;
    for (const sys::Recorded& rec : records) {
        bool outside = rec.path.compare(0, root.size(), root) != 0 && rec.call != sys::Call::Syncfs &&
                       !(rec.call == sys::Call::Write || rec.call == sys::Call::Fchmod ||
                         (rec.call == sys::Call::Fsync && !rec.dir) || rec.call == sys::Call::Linkat);
        if (outside) continue;
        if (!r.record(rec)) r.run.ignored.push_back(std::to_string(static_cast<int>(rec.call)) + " " + rec.path);
    }
    r.run.after = r.cur;
    return std::move(r.run);
}

namespace {

// One crash point: what was made durable before it and what may or may not have survived.
struct Point {
    std::vector<bool> durable;                   // per operation before the point
    std::vector<size_t> looseNames;              // Name ops that may be lost
    std::vector<std::pair<int, std::vector<std::pair<std::string, mode_t>>>> versions;
    // per node with unflushed data: the versions it may show (flushed one first)
    std::vector<size_t> newest;  // per entry of versions: its last complete version
};

Point pointAt(const Run& run, size_t k) {
    Point p;
    p.durable.assign(k, false);
    bool all = false;
    std::set<int> flushed;
    for (size_t i = k; i-- > 0;) {
        const Op& op = run.ops[i];
        switch (op.kind) {
            case Op::SyncAll: all = true; break;
            case Op::SyncFile:
            case Op::SyncDir: flushed.insert(op.node); break;
            case Op::Data: p.durable[i] = all || flushed.count(op.node); break;
            case Op::Name: {
                bool d = all;
                if (!d) {
                    d = true;
                    for (const Op::Assign& a : op.assigns) d = d && flushed.count(a.dir);
                }
                p.durable[i] = d;
                break;
            }
        }
    }
    std::map<int, std::vector<std::pair<std::string, mode_t>>> vers;
    std::map<int, std::pair<std::string, mode_t>> base;
    for (size_t i = 0; i < k; ++i) {
        const Op& op = run.ops[i];
        if (op.kind == Op::Name && !p.durable[i]) p.looseNames.push_back(i);
        if (op.kind != Op::Data) continue;
        if (p.durable[i]) base[op.node] = {op.data, op.mode};
        else vers[op.node].push_back({op.data, op.mode});
    }
    for (auto& [node, later] : vers) {
        const Node& n = run.before.nodes[static_cast<size_t>(node)];
        std::vector<std::pair<std::string, mode_t>> all_;
        all_.push_back(base.count(node) ? base[node] : std::make_pair(n.data, n.mode));
        for (auto& v : later) all_.push_back(v);
        p.newest.push_back(all_.size() - 1);
        // The last version lost from some page on: cut at each page boundary before its end.
        const auto last = later.back();
        for (size_t cut = 0; cut < last.first.size(); cut += kPage)
            all_.push_back({last.first.substr(0, cut), last.second});
        p.versions.push_back({node, std::move(all_)});
    }
    return p;
}

Tree build(const Run& run, size_t k, const Point& p, const std::vector<size_t>& choice,
           const std::vector<bool>& keepName) {
    Tree t = run.before;
    for (size_t i = 0; i < k; ++i) {
        const Op& op = run.ops[i];
        if (op.kind == Op::Data && p.durable[i]) {
            t.nodes[static_cast<size_t>(op.node)].data = op.data;
            t.nodes[static_cast<size_t>(op.node)].mode = op.mode;
        }
    }
    for (size_t v = 0; v < p.versions.size(); ++v) {
        const auto& [node, options] = p.versions[v];
        t.nodes[static_cast<size_t>(node)].data = options[choice[v]].first;
        t.nodes[static_cast<size_t>(node)].mode = options[choice[v]].second;
    }
    size_t loose = 0;
    for (size_t i = 0; i < k; ++i) {
        const Op& op = run.ops[i];
        if (op.kind != Op::Name) continue;
        bool keep = p.durable[i];
        if (!keep) keep = keepName[loose++];
        if (!keep) continue;
        for (const Op::Assign& a : op.assigns) {
            auto& entries = t.nodes[static_cast<size_t>(a.dir)].entries;
            if (a.value < 0) entries.erase(a.name);
            else entries[a.name] = a.value;
        }
    }
    return t;
}

}  // namespace

size_t explore(const Run& run, size_t cap, uint64_t seed,
               const std::function<void(size_t, const Tree&)>& visit) {
    size_t visited = 0;
    for (size_t k = 0; k <= run.ops.size(); ++k) {
        Point p = pointAt(run, k);
        size_t names = p.looseNames.size();
        // The number of states, saturated: name subsets times data versions.
        double total = std::ldexp(1.0, static_cast<int>(std::min<size_t>(names, 60)));
        for (const auto& v : p.versions) total *= static_cast<double>(v.second.size());
        std::vector<size_t> choice(p.versions.size(), 0);
        std::vector<bool> keep(names, false);
        auto emit = [&] {
            visit(k, build(run, k, p, choice, keep));
            ++visited;
        };
        if (total <= static_cast<double>(cap)) {
            size_t count = static_cast<size_t>(total);
            for (size_t s = 0; s < count; ++s) {
                size_t rest = s;
                for (size_t n = 0; n < names; ++n) {
                    keep[n] = rest & 1;
                    rest >>= 1;
                }
                for (size_t v = 0; v < choice.size(); ++v) {
                    choice[v] = rest % p.versions[v].second.size();
                    rest /= p.versions[v].second.size();
                }
                emit();
            }
            continue;
        }
        std::mt19937_64 rng(seed * 1000003u + k);
        // Nothing unflushed survives; everything survives; then random mixes.
        emit();
        keep.assign(names, true);
        choice = p.newest;
        emit();
        for (size_t s = 2; s < cap; ++s) {
            for (size_t n = 0; n < names; ++n) keep[n] = rng() & 1;
            for (size_t v = 0; v < choice.size(); ++v) choice[v] = rng() % p.versions[v].second.size();
            emit();
        }
    }
    return visited;
}

Tree crashState(const Run& run, size_t point, const std::function<bool(const Op&)>& keep) {
    Point p = pointAt(run, point);
    std::vector<bool> keepName;
    for (size_t i : p.looseNames) keepName.push_back(keep(run.ops[i]));
    return build(run, point, p, p.newest, keepName);
}

std::string describePoint(const Run& run, size_t point) {
    std::string out = "after " + std::to_string(point) + " of " + std::to_string(run.ops.size()) + " calls";
    if (point > 0) out += " (last: " + run.ops[point - 1].what + ")";
    return out;
}

}  // namespace brindle::crash
