// What an update would do, found by doing everything up to the swap on copies in a private
// temporary folder: nothing in the installation is written. Each finding is one JSON object:
//
//   {"finding":"signature","verdict":"not checked"|"valid"|"refused",...}
//   {"finding":"program","installed":{"date":…,"size":…},"delivered":{…},"newer":true}
//   {"finding":"file","name":…,"action":"new"|"replaces","path":…}
//   {"finding":"table-added"|"table-dropped","database":…,"table":…[,"rows":n,"kept":"in the backup"]}
//   {"finding":"column-added"|"column-dropped"|"column-renamed","database":…,"table":…,"column":…[,"to":…]}
//   {"finding":"rows","database":…,"table":…,"carry":n}
//   {"finding":"replaced-rows","database":…,"table":…,"rows":n,"keys":[…]}
//   {"finding":"failure","database":…,"reason":…}
//   {"finding":"room","folder":…,"needed":bytes,"free":bytes}
#pragma once

#include <string>
#include <vector>

#include "engine/engine.h"

namespace nelvo {

struct PreviewInput {
    std::string updateFolder;       // Windows text
    std::string installFolder;      // Windows text; where the program and plain files go
    std::string settingsFile;       // defs.ini
    Binding binding = Binding::StagedStructure;
};

struct PreviewResult {
    std::vector<std::string> findings;  // one JSON object each, without a line end
    bool wouldFail = false;
    // {"summary":…,"wouldFail":…,"findings":n}
    std::string summaryLine() const;
};

// Finds what the update in `input.updateFolder` would do to the installation. Never throws: a
// failure becomes a finding. `ui` receives only notes.
PreviewResult previewUpdate(UserDialogs& ui, const EngineSettings& settings, const PreviewInput& input);

}  // namespace nelvo
