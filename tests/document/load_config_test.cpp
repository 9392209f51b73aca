// CTest label: threads (the ThreadSanitizer build runs this file's tests)
#include "support.h"
#include "document/load_config.h"
#include "document/contents.h"
#include "document/write_config.h"
#include "yamltext/read_document.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/sys.h"

namespace brindle {
namespace {

// Decodes text and checks the outcome: the error text (empty for success) and, on
// success, the record. On failure the record must be the all-empty one.
void expectLoad(const std::string& text, const std::string& wantErr, const ButaneYamlConfig& want = {}) {
    ButaneYamlConfig got;
    got.Variant = "stale";  // the decoder must not keep anything of what it was given
    Status err = decodeYAMLConfig(text, got);
    EXPECT_EQ(!err.ok() ? err.text() : "", wantErr) << "input:\n" << text;
    if (!err.ok()) {
        EXPECT_EQ(got, ButaneYamlConfig{}) << "input:\n" << text;
    } else {
        EXPECT_EQ(got, want) << "input:\n" << text;
    }
}

ButaneYamlConfig withVariant(std::string v) {
    ButaneYamlConfig c;
    c.Variant = std::move(v);
    return c;
}

ButaneYamlConfig withFiles(std::vector<FileEntry> files) {
    ButaneYamlConfig c;
    c.Storage.Files = std::move(files);
    return c;
}

ButaneYamlConfig withUnits(std::vector<UnitEntry> units) {
    ButaneYamlConfig c;
    c.Systemd.Units = std::move(units);
    return c;
}

TEST(LoadConfig, FullDocument) {
    const std::string text = R"(variant: fcos
version: 1.4.0
passwd:
    users:
        - name: core
          ssh_authorized_keys: []
          groups:
            - wheel
kernel_arguments:
    should_exist:
        - quiet
        - console=ttyS0,115200n8
    should_not_exist:
        - rhgb
storage:
    directories:
        - path: /etc/app
          mode: "0755"
        - path: /var/lib/app
          overwrite: true
    files:
        - path: /etc/motd
          mode: "0644"
          contents:
            inline: |
                Welcome
                to db1
          overwrite: true
        - path: /etc/app/flag
          mode: "0600"
          contents:
            inline: "on"
systemd:
    units:
        - name: sshd.service
          enabled: true
        - name: kdump.service
          enabled: false
          mask: true
)";
    ButaneYamlConfig want;
    want.Variant = "fcos";
    want.Version = "1.4.0";
    want.Passwd.Users = {{"core", {}, {"wheel"}}};
    want.KernelArguments.ShouldExist = {"quiet", "console=ttyS0,115200n8"};
    want.KernelArguments.ShouldNotExist = {"rhgb"};
    want.Storage.Directories = {{"/etc/app", "0755", false}, {"/var/lib/app", "", true}};
    want.Storage.Files = {{"/etc/motd", "0644", {"Welcome\nto db1\n"}, true},
                          {"/etc/app/flag", "0600", {"on"}, false}};
    want.Systemd.Units = {{"sshd.service", true, false}, {"kdump.service", false, true}};
    expectLoad(text, "", want);
}

TEST(LoadConfig, NoDocumentOrNullIsEmpty) {
    for (const char* text : {"", "\n\n", "# only\n  # comments\n", "---\n", "---\n...\n", "~\n", "null",
                             "\xEF\xBB\xBF", "--- # c\n"}) {
        expectLoad(text, "");
    }
}

TEST(LoadConfig, TextFieldsTakeScalarsAsWritten) {
    expectLoad("storage:\n  files:\n    - path: /a\n      mode: 0644\n", "",
               withFiles({{"/a", "0644", {}, false}}));
    expectLoad("storage:\n  files:\n    - path: /a\n      mode:\n", "", withFiles({{"/a", "", {}, false}}));
    for (auto [value, want] : std::vector<std::pair<std::string, std::string>>{
             {"true", "true"},
             {"1.50", "1.50"},
             {"'it''s'", "it's"},
             {"\"a\\tb\\u00e9\"", "a\tb\xC3\xA9"},
             {"!!str 12", "12"},
             {"!custom x", "x"},
             {"!!binary aGVsbG8=", "hello"},
             {"!!binary |\n  aGVs\n  bG8=", "hello"},
             {"|-\n  two\n  lines", "two\nlines"},
             {">\n  folded\n  text\n", "folded text\n"},
             {"~", ""},
             {"Null", ""},
             {"\"~\"", "~"},
         }) {
        expectLoad("variant: " + value + "\n", "", withVariant(want));
    }
}

TEST(LoadConfig, BooleanFields) {
    struct Case {
        std::string value;
        bool want;
        std::string err;  // the error line, if any
    };
    const std::vector<Case> cases = {
        {"yes", true, ""},      {"\"yes\"", true, ""}, {"'On'", true, ""},   {"Y", true, ""},
        {"True", true, ""},     {"TRUE", true, ""},    {"off", false, ""},   {"\"NO\"", false, ""},
        {"FALSE", false, ""},   {"!!bool true", true, ""}, {"~", false, ""}, {"", false, ""},
        {"\"true\"", false, "line 3: cannot unmarshal !!str `true` into bool"},
        {"1", false, "line 3: cannot unmarshal !!int `1` into bool"},
        {"tRUE", false, "line 3: cannot unmarshal !!str `tRUE` into bool"},
        {"1.5", false, "line 3: cannot unmarshal !!float `1.5` into bool"},
        {"[]", false, "line 3: cannot unmarshal !!seq into bool"},
        {"{a: 1}", false, "line 3: cannot unmarshal !!map into bool"},
        {"2001-12-14", false, "line 3: cannot unmarshal !!timestamp `2001-12-14` into bool"},
        {"!!binary eWVz", false, "line 3: cannot unmarshal !!binary `eWVz` into bool"},
        // Texts longer than ten bytes are cut to seven and "...".
        {"abcdefghij", false, "line 3: cannot unmarshal !!str `abcdefghij` into bool"},
        {"abcdefghijk", false, "line 3: cannot unmarshal !!str `abcdefg...` into bool"},
    };
    for (const Case& c : cases) {
        std::string text = "systemd:\n  units:\n    - enabled: " + c.value + "\n      name: u\n";
        if (c.err.empty()) {
            expectLoad(text, "", withUnits({{"u", c.want, false}}));
        } else {
            expectLoad(text, "yaml: unmarshal errors:\n  " + c.err);
        }
    }
}

TEST(LoadConfig, UnknownKeysSkippedAtEveryLevel) {
    ButaneYamlConfig want = withFiles({{"/a", "", {"x"}, false}});
    expectLoad(R"(kernel_argument:
  should_exist: [a]
Variant: X
storage:
  filez: 3
  files:
    - path: /a
      owner: {name: root}
      contents: {inline: x, source: http://x}
? [complex, key]
: 1
)",
               "", want);
}

TEST(LoadConfig, TypeErrorsAreCollectedInDocumentOrder) {
    expectLoad(R"(variant: [a]
kernel_arguments:
  should_exist: quiet
  should_not_exist:
    - {a: 1}
    - ok
storage: files
systemd:
  units:
    - name: x
      enabled: 1
      mask: "maybe"
passwd:
  users: {name: core}
)",
               "yaml: unmarshal errors:\n"
               "  line 1: cannot unmarshal !!seq into string\n"
               "  line 3: cannot unmarshal !!str `quiet` into []string\n"
               "  line 5: cannot unmarshal !!map into string\n"
               "  line 7: cannot unmarshal !!str `files` into StorageSection\n"
               "  line 11: cannot unmarshal !!int `1` into bool\n"
               "  line 12: cannot unmarshal !!str `maybe` into bool\n"
               "  line 14: cannot unmarshal !!map into []UserEntry");
}

TEST(LoadConfig, RootMustBeAMapping) {
    expectLoad("hello\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!str `hello` into ButaneYamlConfig");
    expectLoad("- a\n", "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into ButaneYamlConfig");
    expectLoad("\n\n0644\n", "yaml: unmarshal errors:\n  line 3: cannot unmarshal !!int `0644` into ButaneYamlConfig");
}

TEST(LoadConfig, DuplicateKeys) {
    // The mapping with the repeat is not decoded; the whole load fails.
    expectLoad("storage:\n  files:\n    - path: /a\n      path: /b\n",
               "yaml: unmarshal errors:\n  line 4: mapping key \"path\" already defined at line 3");
    // Same text in another style is the same key; every repeat is reported, in order.
    expectLoad("variant: a\n'variant': b\nversion: 1\nvariant: c\n\"ver\\x73ion\": 2\n",
               "yaml: unmarshal errors:\n"
               "  line 2: mapping key \"variant\" already defined at line 1\n"
               "  line 4: mapping key \"variant\" already defined at line 1\n"
               "  line 5: mapping key \"version\" already defined at line 3");
    // Unknown keys count too, and the key is quoted with escapes.
    expectLoad("\"a\\tb\": 1\n\"a\\tb\": 2\n",
               "yaml: unmarshal errors:\n  line 2: mapping key \"a\\tb\" already defined at line 1");
    // A mapping where a text, a boolean or a list belongs reports its repeats, not its kind.
    expectLoad("variant: {a: 1, a: 2}\nkernel_arguments:\n  should_exist: {b: 1, b: 2}\n"
               "systemd: {units: [{enabled: {c: 1, c: 2}}, {enabled: {c: 1}}]}\n",
               "yaml: unmarshal errors:\n"
               "  line 1: mapping key \"a\" already defined at line 1\n"
               "  line 3: mapping key \"b\" already defined at line 3\n"
               "  line 4: mapping key \"c\" already defined at line 4\n"
               "  line 4: cannot unmarshal !!map into bool");
    // A large mapping (hashed rather than scanned) keeps the same order of reports.
    std::string big;
    for (int i = 0; i < 100; ++i) big += "k" + std::to_string(i) + ": 1\n";
    big += "k7: 2\nk3: 2\nk7: 3\n";
    expectLoad(big, "yaml: unmarshal errors:\n"
                    "  line 101: mapping key \"k7\" already defined at line 8\n"
                    "  line 102: mapping key \"k3\" already defined at line 4\n"
                    "  line 103: mapping key \"k7\" already defined at line 8");
}

TEST(LoadConfig, OnlyTheFirstDocumentIsRead) {
    expectLoad("variant: a\n---\nvariant: b\n", "", withVariant("a"));
    expectLoad("variant: a\n...\n%%%\n[{\n", "", withVariant("a"));
    expectLoad("--- {variant: a}\n--- [unclosed\n", "", withVariant("a"));
    expectLoad("---\n---\nvariant: b\n", "");
}

// libyaml ends a document without "..." where a directive line begins, even inside a
// block after a lone CR; what follows must still be a sound stream, else the document would
// be read cut short. Every way of reading a file must agree.
TEST(LoadConfig, ADirectiveLineNeverCutsTheDocumentShort) {
    const std::string files =
        "storage:\n  files:\n    - path: /x/sshd_config\n      mode: \"0600\"\n"
        "      contents:\n        inline: |\n          Port 22\r%YAML 1.2\n"
        "          PermitRootLogin no\n    - path: /x/second\n";
    const std::string variant = "variant: fcos\n%TAG ! x\nstorage:\n  files:\n    - path: /a\n";
    struct Case {
        std::string text, err;
        ButaneYamlConfig want;
    } cases[] = {
        {files, "yaml: line 9: did not find expected <document start>", {}},
        {variant, "yaml: line 3: did not find expected <document start>", {}},
        {"variant: a\n%YAML 1.2\n", "yaml: line 3: did not find expected <document start>", {}},
        // After an explicit end, or before a next document's start, nothing more is read.
        {"variant: a\n...\n%YAML 1.2\nvariant: b\n", "", withVariant("a")},
        {"variant: a\n%YAML 1.2\n---\nvariant: b\n", "", withVariant("a")},
        {"variant: a\n---\n%YAML 1.2\nvariant: b\n", "", withVariant("a")},
    };
    testing_support::TempDir d;
    std::string path = d.path + "/doc.yaml";
    for (const Case& c : cases) {
        expectLoad(c.text, c.err, c.want);
        // Read from a file as it comes, skimmed or not, and split among threads.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        for (size_t pieceBytes : {size_t{0}, size_t{1}}) {
            yaml::setSplitPieceBytes(pieceBytes);
            ButaneYamlConfig got;
            Status err = loadYAMLConfig(path, got);
            EXPECT_EQ(err.ok() ? "" : err.text(), c.err) << pieceBytes << "\n" << c.text;
            EXPECT_EQ(got, c.err.empty() ? c.want : ButaneYamlConfig{}) << c.text;
        }
        yaml::setSplitPieceBytes(0);
    }
}

// Loaded with their contents left in the file, documents give the records they give read
// whole: every way of reading (as it comes, skimmed, split among threads), every shape of
// block, and blocks reached by aliases and merges; a block anywhere else is read at once.
TEST(LoadConfig, ContentsLeftInTheDocumentReadBackAsLoaded) {
    auto big = [](const std::string& line, int lines) {
        std::string t;
        for (int i = 0; i < lines; ++i) t += line + std::to_string(i) + "\n";
        return t;
    };
    // Of three sizes, so that the texts are cut among threads at different places (a block
    // may end where the text was cut).
    std::vector<std::string> documents;
    ButaneYamlConfig written;
    for (int scale : {2, 3, 4}) {
        written = {};
        written.Variant = big("variant ", 100 * scale);  // not file contents: read at once
        const std::vector<std::string> texts = {
            big("key = value ", 60 * scale), "\n\n" + big("  indented ", 50 * scale), big("x", 150 * scale) + "\n\n\n",
            big("tail", 150 * scale).substr(0, 750 * scale), big("\tcaf\xC3\xA9 ", 75 * scale), "short\n"};
        for (size_t i = 0; i < texts.size(); ++i)
            written.Storage.Files.push_back({"/f" + std::to_string(i), "0644", {texts[i]}, i % 2 == 0});
        documents.push_back(encodeYAMLConfig(written));
    }
    const std::string aliased = "storage:\n  files:\n    - path: /a\n      contents: &c\n        inline: |\n" +
                                big("          a", 400) + "    - path: /b\n      contents: *c\n" +
                                "    - path: /m\n      contents:\n        <<: *c\n" +
                                "other:\n  inline: |\n    " + std::string(2000, 'o') + "\n";
    testing_support::TempDir d;
    std::string path = d.path + "/doc.yaml";
    documents.push_back(aliased);
    for (const std::string& text : documents) {
        for (size_t pieceBytes : {size_t{0}, size_t{1}}) {
            yaml::setSplitPieceBytes(pieceBytes);
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            ButaneYamlConfig whole, deferred;
            ASSERT_TRUE(succeeded(loadYAMLConfig(path, whole)));
            ASSERT_TRUE(succeeded(loadYAMLConfig(path, deferred, true)));
            size_t left = 0;
            for (FileEntry& f : deferred.Storage.Files) {
                std::string scratch;
                std::string_view contents;
                ASSERT_TRUE(succeeded(contentsOf(f, scratch, contents)));
                EXPECT_EQ(contentsSize(f), contents.size());
                left += f.Contents.Deferred != nullptr;
                f.Contents.Inline = std::string(contents);
                f.Contents.Deferred = nullptr;
            }
            EXPECT_EQ(deferred, whole) << pieceBytes;
            EXPECT_GE(left, 2u) << "too few contents were left in the document to show anything";
        }
    }
    yaml::setSplitPieceBytes(0);

    // A document changed after it was loaded is not read from again.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << encodeYAMLConfig(written);
    ButaneYamlConfig doc;
    ASSERT_TRUE(succeeded(loadYAMLConfig(path, doc, true)));
    std::ofstream(path, std::ios::binary | std::ios::app) << "# more\n";
    std::string scratch;
    std::string_view contents;
    Status err = contentsOf(doc.Storage.Files[0], scratch, contents);
    EXPECT_EQ(err.ok() ? "" : err.text(), "read " + path + ": the document changed after it was loaded");
}

// The files list's entries are decoded as the parse closes each, not kept as nodes; the
// outcome must be the decode of the whole tree's: entries, every error and its order, the
// aliasing count and contents left in the document.
TEST(LoadConfig, FilesTakenAsParsedDecodeAsTheTree) {
    auto files = [](int n, const std::string& extra = "") {
        std::string t;
        for (int i = 0; i < n; ++i) t += "    - path: /f" + std::to_string(i) + "\n" + extra;
        return t;
    };
    std::string longPath = "/" + std::string(1500, 'p');
    std::string block;
    for (int i = 0; i < 100; ++i) block += "          line " + std::to_string(i) + " of a long text\n";
    // Twenty aliases of a thousand texts each: too much aliasing, unless enough plain
    // nodes are decoded before them (a hundred files of three nodes each are).
    std::string aliases = "g: &g [";
    for (int i = 0; i < 1000; ++i) aliases += i ? ",a" : "a";
    aliases += "]\nu: &u {groups: *g}\npasswd:\n  users: [";
    for (int i = 0; i < 20; ++i) aliases += i ? ",*u" : "*u";
    aliases += "]\n";
    const std::vector<std::string> documents = {
        "storage:\n  files:\n" + files(50, "      mode: \"0600\"\n      overwrite: true\n"),
        // Type errors inside entries and around the list, reported in written order.
        "variant: [x]\nstorage:\n  files:\n    - path: [a]\n      overwrite: maybe\n" + files(3) +
            "    - mode: {m: 1}\n  directories: 3\nversion: [y]\n",
        // A fatal error in an entry stops the decode where the walk meets it.
        "variant: [x]\nstorage:\n  files:\n" + files(2) + "    - contents: {inline: !!binary a*==}\n" + files(2),
        "storage:\n  files:\n    - contents: {inline: !!binary aGk=}\n      path: !!binary L2I=\n",
        // Anchors and aliases inside entries, or reaching them, keep those entries as nodes.
        "x: &m {mode: \"0700\"}\nstorage:\n  files:\n" + files(2) +
            "    - &e {path: /e, <<: *m}\n    - <<: *m\n      path: /m\n    - *e\n" + files(2),
        "storage: &s\n  files:\n" + files(3) + "other: *s\n",
        "storage:\n  files: &l\n" + files(3) + "x: *l\n",
        // Merges within an entry, repeated keys in an entry, in the list's mapping, at the root.
        "storage:\n  files:\n    - <<: [{mode: \"0700\"}, {path: /late}]\n      path: /own\n" + files(2),
        "storage:\n  files:\n    - path: /a\n      path: /b\n" + files(2),
        "storage:\n  files:\n" + files(2) + "  files:\n" + files(3),
        "storage:\n  files:\n" + files(2) + "storage:\n  files:\n" + files(1),
        // Items that are not entries, and lists in other places that are not the files list.
        "storage:\n  files:\n    - /etc/x\n    - [a]\n    - ~\n" + files(2),
        "storage:\n  directories:\n" + files(3) + "  files:\n    - {path: /flow, mode: \"0600\"}\n",
        "other:\n  storage:\n    files:\n" + files(2) + "storage: {}\n",
        // Long blocks: a path read back at once, contents left in the document.
        "storage:\n  files:\n    - path: |-\n        " + longPath + "\n      contents:\n        inline: |\n" + block +
            files(2, "      contents:\n        inline: |\n" + block),
        // The aliasing count: the files' steps are counted before the aliases, or not at all.
        "storage:\n  files:\n" + files(100) + aliases,
        aliases + "storage:\n  files:\n" + files(100),
        "storage:\n  files:\n" + files(10) + aliases,
    };
    testing_support::TempDir d;
    std::string path = d.path + "/doc.yaml";
    for (const std::string& text : documents) {
        SCOPED_TRACE(text.substr(0, 160));
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        ButaneYamlConfig want;
        Status wantErr = decodeYAMLConfig(text, want);
        for (bool defer : {false, true}) {
            ButaneYamlConfig got;
            got.Variant = "stale";
            Status err = loadYAMLConfig(path, got, defer);
            EXPECT_EQ(err.ok() ? "" : err.text(), wantErr.ok() ? "" : wantErr.text()) << defer;
            for (FileEntry& f : got.Storage.Files) {
                std::string scratch;
                std::string_view contents;
                ASSERT_TRUE(succeeded(contentsOf(f, scratch, contents)));
                f.Contents = {std::string(contents)};
            }
            EXPECT_EQ(got, want) << defer;
        }
    }
}

TEST(LoadConfig, AnchorsAliasesAndMerges) {
    const std::string text = R"(x-defaults: &defaults
  mode: "0600"
  overwrite: yes
x-contents: &hi {inline: hi}
storage:
  files:
    - &first
      path: /a
      <<: *defaults
      contents: *hi
    - <<: *first
      path: /b
    - <<: [{mode: "0700", path: /early}, *defaults, {path: /late, overwrite: no}]
    - <<: *defaults
      overwrite: false
systemd:
  units: &units
    - {name: a.service, enabled: on}
kernel_arguments:
  should_exist: &args [quiet]
  should_not_exist: *args
)";
    ButaneYamlConfig want;
    want.Storage.Files = {{"/a", "0600", {"hi"}, true},
                          {"/b", "0600", {"hi"}, true},
                          {"/early", "0700", {}, true},
                          {"", "0600", {}, false}};
    want.Systemd.Units = {{"a.service", true, false}};
    want.KernelArguments.ShouldExist = {"quiet"};
    want.KernelArguments.ShouldNotExist = {"quiet"};
    expectLoad(text, "", want);
}

TEST(LoadConfig, AnchorAndMergeErrors) {
    expectLoad("variant: *nope\n", "yaml: line 1: unknown anchor \"nope\" referenced");
    expectLoad("storage: &s {files: [*s]}\n", "yaml: line 1: anchor \"s\" value contains itself");
    expectLoad("storage:\n  <<: 3\n", "yaml: unmarshal errors:\n"
                                     "  line 2: merge value must be a mapping or a sequence of mappings, not !!int");
    // Errors in an aliased node carry the line where that node is written.
    expectLoad("a: &bad [x]\nvariant: *bad\n",
               "yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into string");
}

TEST(LoadConfig, InvalidBase64) {
    for (const char* value : {"!!binary aGVsbG8", "!!binary a*==", "!!binary aGVsbG8=x", "!!binary a==="}) {
        expectLoad(std::string("variant: ") + value + "\n", "yaml: !!binary value contains invalid base64 data");
    }
    // Also where no text belongs, ahead of any type error.
    for (const char* text : {"storage: !!binary a*==\n", "kernel_arguments: {should_exist: !!binary a}\n",
                             "variant: [x]\nsystemd: {units: [{enabled: !!binary '@'}]}\n",
                             "systemd: {units: !!binary a}\n", "!!binary a\n"}) {
        expectLoad(text, "yaml: !!binary value contains invalid base64 data");
    }
}

TEST(LoadConfig, SyntaxErrors) {
    expectLoad("variant: a\nversion: b: c\n", "yaml: line 2: mapping values are not allowed in this context");
    expectLoad("variant: [a\n", "yaml: line 2: did not find expected ',' or ']'");
    expectLoad("variant: a\n\t- b\n", "yaml: line 2: found a tab character that violates indentation");
    expectLoad("variant: \"a\x01\"\n", "yaml: line 1: control characters are not allowed");
    expectLoad("a: 1\nb: \xFF\xFE\n", "yaml: line 2: invalid leading UTF-8 octet");
}

std::string utf16(const std::string& ascii, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        if (littleEndian) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

TEST(LoadConfig, Encodings) {
    expectLoad("\xEF\xBB\xBFvariant: fcos\n", "", withVariant("fcos"));
    expectLoad(utf16("variant: fcos\n", true), "", withVariant("fcos"));
    expectLoad(utf16("variant: fcos\n", false), "", withVariant("fcos"));
    // What follows the first document is not read, in UTF-16 as in UTF-8.
    for (bool le : {true, false}) {
        expectLoad(utf16("variant: a\n---\n\x01\n", le), "", withVariant("a"));
        expectLoad(utf16("variant: \"a\x01\"\n", le), "yaml: control characters are not allowed");
    }
    // A UTF-16 text cut in the middle of a character is an error, not a crash.
    ButaneYamlConfig got;
    std::string cut = utf16("variant: fcos\n", true);
    cut.pop_back();
    Status err = decodeYAMLConfig(cut, got);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "yaml: incomplete UTF-16 character");
}

TEST(LoadConfig, GarbageIsAnErrorNotACrash) {
    for (std::string text : {std::string("\x00\x01\x02", 3), std::string("\xC3", 1), std::string("[[[{{{"),
                             std::string("!!binary"), std::string("{a: 1"), std::string(": : :"),
                             std::string("\xFE\xFF\xD8", 3)}) {
        ButaneYamlConfig got;
        Status err = decodeYAMLConfig(text, got);
        ASSERT_FALSE(err.ok()) << text;
        EXPECT_EQ(err.text().rfind("yaml: ", 0), 0u) << err.text();
        EXPECT_EQ(got, ButaneYamlConfig{});
    }
}

TEST(LoadConfig, DeepNesting) {
    // Refused beyond the depth limit, with no recursion to overflow on the way.
    std::string deep(100000, '[');
    expectLoad("variant: " + deep + "\n", "yaml: line 1: exceeded max depth of 10000");
    std::string ok = "x: " + std::string(5000, '[') + std::string(5000, ']') + "\nvariant: v\n";
    expectLoad(ok, "", withVariant("v"));
}

// A small text whose decoding expands into millions of steps through aliases, in the
// shape of the record so that the loader really decodes it.
std::string laughs() {
    std::string g = "g: &g [";
    for (int i = 0; i < 1000; ++i) g += i ? ",a" : "a";
    g += "]\nu: &u {groups: *g, ssh_authorized_keys: *g}\npasswd:\n  users: [";
    for (int i = 0; i < 1000; ++i) g += i ? ",*u" : "*u";
    return g + "]\n";
}

TEST(LoadConfig, ExcessiveAliasing) {
    auto start = std::chrono::steady_clock::now();
    expectLoad(laughs(), "yaml: document contains excessive aliasing");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Modest reuse of anchors stays fine.
    std::string reuse = "g: &g [a, b]\npasswd:\n  users:\n";
    for (int i = 0; i < 200; ++i) reuse += "    - {name: u" + std::to_string(i) + ", groups: *g}\n";
    ButaneYamlConfig got;
    EXPECT_TRUE(succeeded(decodeYAMLConfig(reuse, got)));
    ASSERT_EQ(got.Passwd.Users.size(), 200u);
    EXPECT_EQ(got.Passwd.Users[199].Groups, (std::vector<std::string>{"a", "b"}));
}

TEST(LoadConfig, ReadsTheFile) {
    ButaneYamlConfig got;
    got.Variant = "stale";
    Status err = loadYAMLConfig("/nonexistent-dir/site.yaml", got);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.text(), "open /nonexistent-dir/site.yaml: no such file or directory");
    EXPECT_EQ(got, ButaneYamlConfig{});

    std::string path = ::testing::TempDir() + "load_config_test.yaml";
    std::ofstream(path) << "variant: fcos\nstorage: {files: [{path: /x, contents: {inline: \"a\\nb\"}}]}\n";
    ASSERT_TRUE(succeeded(loadYAMLConfig(path, got)));
    ButaneYamlConfig want = withFiles({{"/x", "", {"a\nb"}, false}});
    want.Variant = "fcos";
    EXPECT_EQ(got, want);
    std::remove(path.c_str());
}

// The file is parsed as it is read; the outcome must be the one of decoding its whole
// text, errors included, and a failed read anywhere must win over what the text holds.
TEST(LoadConfig, FileReadInPiecesDecodesAsItsText) {
    std::string big = "storage:\n  files:\n";
    for (int i = 0; i < 2000; ++i) {
        big += "    - path: /f" + std::to_string(i) + "\n      contents:\n        inline: |\n";
        for (int j = 0; j < 20; ++j) big += "          line " + std::to_string(j) + " of a file\n";
    }
    const std::string texts[] = {
        "",
        "variant: fcos\n",
        big,
        big + "  bad: [\n",                                  // syntax error near the end
        "variant: a\n---\nvariant: b\n",                   // only the first document counts
        "variant: a\n---\n\xff\xfe bad bytes\n",          // bad UTF-8 after the first document
        "variant: a\n\xc3\n",                              // bad UTF-8 inside it
        std::string("\xff\xfev\0a\0r\0:\0 \0x\0\n\0", 16),  // UTF-16 with BOM
        "variant: [1, 2]\n",                                 // a type error
    };
    testing_support::TempDir d;
    std::string path = d.path + "/doc.yaml";
    // Read in one piece, then split among threads wherever the text allows.
    for (size_t pieceBytes : {size_t{0}, size_t{1}}) {
        SCOPED_TRACE(pieceBytes);
        yaml::setSplitPieceBytes(pieceBytes);
        for (const std::string& text : texts) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
            ButaneYamlConfig fromText, fromFile;
            Status want = decodeYAMLConfig(text, fromText);
            fromFile.Variant = "stale";
            Status got = loadYAMLConfig(path, fromFile);
            EXPECT_EQ(got.ok() ? "" : got.text(), want.ok() ? "" : want.text()) << text.substr(0, 80);
            EXPECT_EQ(fromFile, fromText) << text.substr(0, 80);
        }

        // A failed read, at the start or deep in a long valid document, is the error.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << big;
        for (int skip : {0, 3, 20}) {
            ButaneYamlConfig got;
            sys::injectFault(sys::Call::Read, EIO, skip);
            Status err = loadYAMLConfig(path, got);
            sys::clearFaults();
            EXPECT_EQ(err.ok() ? "" : err.text(), "read " + path + ": input/output error") << skip;
            EXPECT_EQ(got, ButaneYamlConfig{});
        }
    }
    yaml::setSplitPieceBytes(0);
    Status err = loadYAMLConfig(d.path, *std::make_unique<ButaneYamlConfig>());
    EXPECT_EQ(err.ok() ? "" : err.text(), "read " + d.path + ": is a directory");

    // A pipe could be read without end: it is refused before it is opened.
    std::string fifo = d.path + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    err = loadYAMLConfig(fifo, *std::make_unique<ButaneYamlConfig>());
    EXPECT_EQ(err.ok() ? "" : err.text(), "open " + fifo + ": not a regular file");
}

}  // namespace
}  // namespace brindle
