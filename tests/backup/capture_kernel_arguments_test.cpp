#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "backup/kernel_arguments.h"
#include "platform/sys.h"
#include "support.h"

namespace brindle {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;
using Strings = std::vector<std::string>;

Strings tokensOf(std::string_view line) {
    Strings out;
    for (std::string_view t : commandLineTokens(line)) out.emplace_back(t);
    return out;
}

TEST(KernelArguments, VariantTable) {
    for (const char* v : {"rhel", "rocky", "fedora", "oracle", "server", "amazon", "centos",
                          "almalinux", "workstation"})
        EXPECT_EQ(bootConfigFor(v), BootConfig::Grub) << v;
    EXPECT_EQ(bootConfigFor("coreos"), BootConfig::CoreOS);
    for (const char* v : {"", "Fedora", "\"fedora\"", "fedora\r", " rhel", "coreos ", "debian"})
        EXPECT_EQ(bootConfigFor(v), BootConfig::None) << v;
}

TEST(KernelArguments, VariantIsTheFirstLineTakenAsWritten) {
    struct Case {
        std::string text, variant;
    } cases[] = {
        {"NAME=x\nVARIANT_ID=coreos\nVARIANT_ID=rhel\n", "coreos"},
        {"VARIANT_ID=coreos\r\n", "coreos\r"},
        {"VARIANT_ID=\"rhel\"", "\"rhel\""},
        {" VARIANT_ID=rhel\n#VARIANT_ID=rhel\nVARIANT=rhel\n", ""},
        {"VARIANT_ID=\nVARIANT_ID=rhel\n", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(variantOf(c.text), c.variant) << c.text;
}

TEST(KernelArguments, CommandLineTokens) {
    struct Case {
        std::string line;
        bool qualifies;
        Strings tokens;
    } cases[] = {
        {"GRUB_CMDLINE_LINUX=\"rhgb quiet\"", true, {"rhgb", "quiet"}},
        // White space outside the quotes leaves no quote on an argument.
        {"GRUB_CMDLINE_LINUX=\"rhgb quiet\" ", true, {"rhgb", "quiet"}},
        {"GRUB_CMDLINE_LINUX= \t'rhgb  quiet'\r", true, {"rhgb", "quiet"}},
        {"GRUB_CMDLINE_LINUX=root=UUID=a=b ro", true, {"root=UUID=a=b", "ro"}},
        {"GRUB_CMDLINE_LINUX=\"\"", true, {}},
        {"GRUB_CMDLINE_LINUX=", true, {}},
        {"GRUB_CMDLINE_LINUX=\"a\u00a0b\u2003c\"\u3000", true, {"a", "b", "c"}},
        {"options root=UUID=abc rw", true, {"options", "root=UUID=abc", "rw"}},
        // Entry-file lines strip quotes from the whole line only.
        {"options \"a b\" ", true, {"options", "\"a", "b\""}},
        {"options a\u0085b", true, {"options", "a", "b"}},
        {"GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"", false, {}},
        {" GRUB_CMDLINE_LINUX=\"quiet\"", false, {}},
        {"#GRUB_CMDLINE_LINUX=\"quiet\"", false, {}},
        {"options\tquiet", false, {}},
        {"options", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isCommandLine(c.line), c.qualifies) << c.line;
        if (c.qualifies) {
            EXPECT_EQ(tokensOf(c.line), c.tokens) << c.line;
        }
    }
}

// The boot files of one case: nullopt leaves a file out; "<dir>" makes a directory.
struct Host {
    std::optional<std::string> osRelease = {}, grub = {}, coreos1 = {}, coreos2 = {};
};

struct Outcome {
    std::string log;
    Strings shouldExist, shouldNotExist;
};

class CaptureKernelArgumentsTest : public testing::Test {
protected:
    void SetUp() override {
        paths_ = {dir_ / "os-release", dir_ / "grub", dir_ / "entry-1.conf", dir_ / "entry-2.conf"};
    }

    void put(const std::string& path, const std::optional<std::string>& text) {
        fs::remove_all(path);
        if (!text) return;
        if (*text == "<dir>")
            fs::create_directory(path);
        else
            std::ofstream(path, std::ios::binary) << *text;
    }

    Outcome run(const Host& host, const Strings& exist = {"quiet", "rhgb", "quiet", "root"},
                const Strings& notExist = {"quiet", "nomodeset", "nomodeset"}) {
        put(paths_.osRelease, host.osRelease);
        put(paths_.grub, host.grub);
        put(paths_.coreosFirst, host.coreos1);
        put(paths_.coreosSecond, host.coreos2);
        ButaneYamlConfig doc;
        doc.Variant = "fcos";
        doc.KernelArguments.ShouldExist = exist;
        doc.KernelArguments.ShouldNotExist = notExist;
        LogCapture log;
        readKernelArgumentsFrom(doc, paths_);
        EXPECT_EQ(doc.Variant, "fcos");
        return {stripStamps(log.text), doc.KernelArguments.ShouldExist,
                doc.KernelArguments.ShouldNotExist};
    }

    // Paths in log lines, written relative to the scratch directory.
    std::string at(const std::string& text) {
        return std::regex_replace(text, std::regex("@"), dir_.path);
    }

    TempDir dir_{"/tmp/kargs_test.XXXXXX"};
    BootPaths paths_;
};

const std::string kOpenError =
    "Error opening kernel arguments files, filling with default values from source config.\n";
const Strings kTemplateExist = {"quiet", "rhgb", "quiet", "root"};
const Strings kTemplateNotExist = {"quiet", "nomodeset", "nomodeset"};

TEST_F(CaptureKernelArgumentsTest, BranchesLogAndResults) {
    const std::string grubLine = "GRUB_CMDLINE_LINUX=\"rhgb quiet root=/dev/sda\"\n";
    struct Case {
        const char* what;
        Host host;
        std::string log;  // "@" stands for the scratch directory
        Strings exist, notExist;
    } cases[] = {
        {"no os-release", {}, "Error reading os-release file.\n", kTemplateExist,
         kTemplateNotExist},
        {"os-release is a directory", {"<dir>"}, "Error reading os-release file.\n",
         kTemplateExist, kTemplateNotExist},
        {"no variant", {"ID=debian\n", grubLine}, kOpenError, kTemplateExist,
         kTemplateNotExist},
        {"unknown variant", {"VARIANT_ID=Fedora\n", grubLine}, kOpenError, kTemplateExist,
         kTemplateNotExist},
        {"grub variant without the grub file",
         {"VARIANT_ID=fedora\n"},
         "Error reading kernel arguments files.\nReading GRUB config from \n" + kOpenError,
         kTemplateExist, kTemplateNotExist},
        {"coreos without entry files",
         {"VARIANT_ID=coreos\n", grubLine},
         "Error reading kernel arguments files.\nReading GRUB config from: \n" + kOpenError,
         kTemplateExist, kTemplateNotExist},
        {"grub line found",
         {"VARIANT_ID=rhel\n", "GRUB_TIMEOUT=5\n" + grubLine + "options nomodeset\n"},
         "Reading GRUB config from @/grub\n", {"quiet", "rhgb", "quiet"}, {"nomodeset", "nomodeset"}},
        {"options line before the grub line wins",
         {"VARIANT_ID=centos\n", "options nomodeset quiet\n" + grubLine},
         "Reading GRUB config from @/grub\n", {"quiet", "quiet"}, {}},
        {"only the DEFAULT key",
         {"VARIANT_ID=rocky\n", "GRUB_CMDLINE_LINUX_DEFAULT=\"quiet\"\n"},
         "Reading GRUB config from @/grub\n", {}, {}},
        {"grub path is a directory",
         {"VARIANT_ID=rhel\n", "<dir>"},
         "Reading GRUB config from @/grub\nread @/grub: is a directory\n", {}, {}},
        {"coreos prefers the first entry file",
         {"VARIANT_ID=coreos\n", std::nullopt, "options rhgb\n", "options quiet\n"},
         "Reading GRUB config from: @/entry-1.conf\n", {"rhgb"},
         {"quiet", "nomodeset", "nomodeset"}},
        {"coreos falls back to the second",
         {"VARIANT_ID=coreos\n", std::nullopt, std::nullopt,
          "title x\noptions quiet root=UUID=1\n"},
         "Reading GRUB config from: @/entry-2.conf\n", {"quiet", "quiet"},
         {"nomodeset", "nomodeset"}},
        {"over-long line first",
         {"VARIANT_ID=rhel\n", std::string(70000, '#') + "\n" + grubLine},
         "Reading GRUB config from @/grub\nread @/grub: line too long (over 65536 bytes with its "
         "end)\n",
         {}, {}},
        {"over-long line after the command line is never read",
         {"VARIANT_ID=rhel\n", grubLine + std::string(70000, '#') + "\n"},
         "Reading GRUB config from @/grub\n", {"quiet", "rhgb", "quiet"},
         {"nomodeset", "nomodeset"}},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.host);
        EXPECT_EQ(o.log, at(c.log)) << c.what;
        EXPECT_EQ(o.shouldExist, c.exist) << c.what;
        EXPECT_EQ(o.shouldNotExist, c.notExist) << c.what;
    }
}

TEST_F(CaptureKernelArgumentsTest, UnopenableFileKeepsTheTemplate) {
    // The second open is the boot file's, after os-release was read.
    sys::injectFault(sys::Call::Open, EACCES, 1);
    Outcome o = run({"VARIANT_ID=rhel\n", "GRUB_CMDLINE_LINUX=\"quiet\"\n"});
    sys::clearFaults();
    EXPECT_EQ(o.log, at("Reading GRUB config from @/grub\n") + kOpenError);
    EXPECT_EQ(o.shouldExist, kTemplateExist);
    EXPECT_EQ(o.shouldNotExist, kTemplateNotExist);
}

TEST_F(CaptureKernelArgumentsTest, EmptyTemplatesBecomeEmptyOnlyOnceAFileIsOpen) {
    Outcome o = run({"VARIANT_ID=rhel\n", "GRUB_CMDLINE_LINUX=\"quiet\"\n"}, {}, {});
    EXPECT_EQ(o.shouldExist, Strings{});
    EXPECT_EQ(o.shouldNotExist, Strings{});
    // The same argument under both lists lands in exactly one result.
    o = run({"VARIANT_ID=rhel\n", "GRUB_CMDLINE_LINUX=\"quiet\"\n"}, {"quiet", "x"},
            {"quiet", "x"});
    EXPECT_EQ(o.shouldExist, Strings{"quiet"});
    EXPECT_EQ(o.shouldNotExist, Strings{"x"});
}

}  // namespace
}  // namespace brindle
