#include "engine/engine.h"
#include "engine/names.h"
#include "engine/product.h"
#include "engine/user_message.h"

namespace nelvo {

Engine::Engine(UserDialogs& ui, EngineSettings settings) : journal_(ui), ui_(ui), settings_(std::move(settings)) {
    dbEngine.defaultWorkspace().setAccessDriver(settings_.accessDriver);
}

void Engine::holdInstallation(const std::string& installFolder) {
    if (installationHold_) return;
    const std::string folder = installFolder + (!installFolder.empty() && installFolder.back() == '\\' ? "" : "\\");
    const std::string path = folder + kRunLockName;
    // The log refuses such a file silently (it may not stop an update); the run must say why.
    try {
        platform::requireOwnFile(folder + kLogName);
        installationHold_ = platform::tryHoldExclusively(path);
    } catch (const Failure& f) {
        throw ownFilesUnusable(f);
    }
    if (!installationHold_)
        throw Failure(err::PathFileAccess,
                      userFailure("עדכון אחר של התוכנה פועל כעת, ולכן עדכון זה לא הותקן ודבר לא שונה. יש להמתין "
                                  "לסיומו ולהפעיל את העדכון שוב אם עדיין יש בו צורך.",
                                  "Another update of " + shownPath(installFolder) + " is running now (it holds " +
                                      shownPath(path) + "). Nothing was applied by this one."));
}

void Engine::noteFailure(const Status& failure) {
    ++failuresReported_;
    ui_.Note("Failure " + std::to_string(failure.number) + ": " + failure.description);
}

void Engine::sendProgress() { ui_.Progress(progress_); }

void Engine::startDatabaseProgress(const std::string& database) {
    progress_.database = database;
    progress_.table.clear();
    progress_.rowsDone = progress_.rowsTotal = 0;
    sendProgress();
}

void Engine::endProgressOutsidePass() {
    // Inside the pass, the pass ends the progress once for all its databases.
    if (inPass_) return;
    ProgressStep done;
    done.finished = true;
    ui_.Progress(done);
}

void Engine::holdCaughtFailure() {
    // Called inside a catch block: the failure goes into the status value, to be reported.
    constexpr int kInternalError = 51;
    try {
        throw;
    } catch (const Failure& f) {
        status.number = f.number();
        status.description = names::shortenForMessage(f.description());
    } catch (const std::exception& e) {
        status.number = kInternalError;
        status.description = names::shortenForMessage(std::string("Internal error: ") + e.what());
    }
}

}  // namespace nelvo
