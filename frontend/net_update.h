// NelvoNet's update run over its staging folder, shared by its window and silent mode.
#pragma once

#include <string>

#include "engine/engine.h"

namespace nelvo {

class NetUpdate {
public:
    NetUpdate(UserDialogs& ui, EngineSettings settings);

    // The engine lives as long as the program's main window object.
    Engine engine;
    std::string installFolder;  // the installation folder, with its final "\"
    std::string stagingFolder;  // the installation folder + "\Nelvo", without a final "\"

    // Sets both folders.
    void setFolders();

    // The update run: the settings file and the folders, then, when the product's program is
    // installed, the check of a signed update, the version check and the staged-file pass over
    // the staging folder; else "ציין את המסלול" as a reported failure. Failures propagate.
    void runUpdate();

private:
    UserDialogs& ui_;
};

}  // namespace nelvo
