#include "engine/engine.h"
#include "engine/names.h"
#include "engine/product.h"
#include "engine/run_outcome.h"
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

void Engine::countFailure() {
    ++failuresReported_;
    noteFailureReported();
}

void Engine::noteFailure(const Status& failure) {
    countFailure();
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

Status statusOf(const std::exception& caught) {
    constexpr int kInternalError = 51;
    if (const auto* f = dynamic_cast<const Failure*>(&caught))
        return {f->number(), names::shortenForMessage(f->description())};
    return {kInternalError, names::shortenForMessage(std::string("Internal error: ") + caught.what())};
}

}  // namespace nelvo
