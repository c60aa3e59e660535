#include "engine/engine.h"

namespace nelvo {

Engine::Engine(UserDialogs& ui, EngineSettings settings) : ui_(ui), settings_(std::move(settings)) {}

void Engine::noteFailure(const Status& failure) {
    ++failuresReported_;
    ui_.Note("Failure " + std::to_string(failure.number) + ": " + failure.description);
}

void Engine::sendProgress() { ui_.Progress(progress_); }

}  // namespace nelvo
