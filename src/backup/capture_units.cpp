#include "backup/capture_units.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "backup/unit_listing.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/unicode.h"

namespace brindle {

void captureUnits(ButaneYamlConfig& doc, std::string_view listing) {
    // Index each unit name by the load state of its first usable line, so every template
    // entry is one look-up instead of a walk over the whole listing.
    std::unordered_map<std::string_view, std::string_view> loadState;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t nl = listing.find('\n', pos);
        if (nl == std::string_view::npos) nl = listing.size();
        std::string_view line = listing.substr(pos, nl - pos);
        pos = nl + 1;
        if (line.starts_with("UNIT")) continue;  // the header, or anything that looks like it
        std::vector<std::string_view> fields = splitFields(line);
        if (fields.size() < 3) continue;
        loadState.emplace(fields[0], fields[1]);  // the first line wins
    }

    std::vector<UnitEntry> found;
    for (const UnitEntry& entry : doc.Systemd.Units) {
        auto it = loadState.find(entry.Name);
        if (it != loadState.end()) {
            std::string_view state = it->second;
            found.push_back(UnitEntry{entry.Name, state == "loaded" || state == "active",
                                      state == "masked"});
        }
        logOperands({"Unit state read and written:", entry.Name});
    }
    doc.Systemd.Units = std::move(found);
}

void CaptureUnits(ButaneYamlConfig& doc) {
    ProcessOutput listing;
    if (Status err = runProgram("systemctl", {"list-units", "--full", "--all", "--no-pager",
                                              "--plain"},
                                listing); !err.ok())
        logFatal(format("Failed to list units: %s", err.text()));
    captureUnits(doc, listing.out);
}

}  // namespace brindle
