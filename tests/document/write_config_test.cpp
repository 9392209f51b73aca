#include "document/write_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/sys.h"

namespace brindle {
namespace {

ButaneYamlConfig filledDocument() {
    ButaneYamlConfig d;
    d.Variant = "fcos";
    d.Version = "1.4.0";
    d.Passwd.Users.push_back({"core", {}, {"wheel"}});
    d.KernelArguments.ShouldExist = {"quiet", "console=ttyS0,115200n8"};
    d.KernelArguments.ShouldNotExist = {"rhgb"};
    d.Storage.Directories.push_back({"/etc/app", "0755", false});
    d.Storage.Directories.push_back({"/var/lib/app", "", true});
    d.Storage.Files.push_back({"/etc/motd", "0644", {"Welcome\nto db1\n"}, true});
    d.Storage.Files.push_back({"/etc/app/flag", "0600", {"on"}, false});
    d.Systemd.Units.push_back({"sshd.service", true, false});
    d.Systemd.Units.push_back({"kdump.service", false, true});
    return d;
}

TEST(EncodeYAMLConfig, AllEmptyDocument) {
    EXPECT_EQ(encodeYAMLConfig(ButaneYamlConfig{}),
              "variant: \"\"\n"
              "passwd:\n"
              "    users: []\n"
              "kernel_arguments:\n"
              "    should_exist: []\n"
              "    should_not_exist: []\n"
              "storage:\n"
              "    directories: []\n"
              "    files: []\n"
              "systemd:\n"
              "    units: []\n");
}

TEST(EncodeYAMLConfig, FilledDocument) {
    EXPECT_EQ(encodeYAMLConfig(filledDocument()),
              "variant: fcos\n"
              "version: 1.4.0\n"
              "passwd:\n"
              "    users:\n"
              "        - name: core\n"
              "          ssh_authorized_keys: []\n"
              "          groups:\n"
              "            - wheel\n"
              "kernel_arguments:\n"
              "    should_exist:\n"
              "        - quiet\n"
              "        - console=ttyS0,115200n8\n"
              "    should_not_exist:\n"
              "        - rhgb\n"
              "storage:\n"
              "    directories:\n"
              "        - path: /etc/app\n"
              "          mode: \"0755\"\n"
              "        - path: /var/lib/app\n"
              "          overwrite: true\n"
              "    files:\n"
              "        - path: /etc/motd\n"
              "          mode: \"0644\"\n"
              "          contents:\n"
              "            inline: |\n"
              "                Welcome\n"
              "                to db1\n"
              "          overwrite: true\n"
              "        - path: /etc/app/flag\n"
              "          mode: \"0600\"\n"
              "          contents:\n"
              "            inline: \"on\"\n"
              "systemd:\n"
              "    units:\n"
              "        - name: sshd.service\n"
              "          enabled: true\n"
              "        - name: kdump.service\n"
              "          enabled: false\n"
              "          mask: true\n");
}

}  // namespace
}  // namespace brindle
