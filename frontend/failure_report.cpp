#include "frontend/failure_report.h"

#include "frontend/program_end.h"
#include "engine/user_message.h"

namespace nelvo {

void reportFailureAndEnd(UserDialogs& ui, const Failure& failure) {
    ui.SystemMessage(hebrewFirst(failure.number(), failure.description()), mb::Critical);
    ui.EndProgram();
    // Only an implementation that breaks its contract returns; the program ends all the same.
    endProgram(exitStatus());
}

void runReportingFailures(UserDialogs& ui, const std::function<void()>& work) {
    try {
        work();
    } catch (const Failure& f) {
        reportFailureAndEnd(ui, f);
    }
}

}  // namespace nelvo
