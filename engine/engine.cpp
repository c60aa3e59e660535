#include "engine/engine.h"
#include "engine/names.h"

namespace nelvo {

Engine::Engine(UserDialogs& ui, EngineSettings settings) : ui_(ui), settings_(std::move(settings)) {
    dbEngine.defaultWorkspace().setAccessDriver(settings_.accessDriver);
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
