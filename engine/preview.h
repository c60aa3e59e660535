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

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace nelvo {

struct PreviewInput {
    std::string updateFolder;   // Windows text
    std::string installFolder;  // Windows text; where the program and plain files go
    std::string settingsFile;   // defs.ini
    Binding binding = Binding::StagedStructure;
    // The run verified the update's signature before it asked (the window's version question):
    // the update folder is its verified copy, which holds no signature to read again.
    bool signatureVerified = false;
};

struct PreviewResult {
    std::vector<std::string> findings;  // one JSON object each, without a line end
    // The same findings for a person, in Hebrew: the file they concern ("" for the update as
    // a whole) and one sentence.
    struct Line {
        std::string about;
        std::string text;
    };
    std::vector<Line> lines;
    bool wouldFail = false;
    // {"summary":…,"wouldFail":…,"findings":n}
    std::string summaryLine() const;
};

// Finds what the update in `input.updateFolder` would do to the installation. Never throws: a
// failure becomes a finding. `ui` receives only notes.
PreviewResult previewUpdate(UserDialogs& ui, const EngineSettings& settings, const PreviewInput& input);

// The report a window shows: the verdict, then the findings grouped by the file they concern,
// right-to-left Hebrew, lines ended by "\n".
std::string previewReportText(const PreviewResult& result);

// The report that `makeReport` makes, or, when it fails, a Hebrew line that says so with the
// failure's text: what a report window shows either way.
std::string reportOrFailure(const std::function<std::string()>& makeReport);

}  // namespace nelvo

namespace nelvo {

// The report of what the update of `input` would do, made on request: what a window's version
// question offers (Engine::whatWillChange). Writes nothing; its notes go nowhere.
std::function<std::string()> whatWillChangeReport(EngineSettings settings, PreviewInput input);

}  // namespace nelvo
