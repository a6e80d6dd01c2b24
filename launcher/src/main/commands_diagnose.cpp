// The page's diagnostic report command.
#include "main/commands.h"
#include "main/diagnose.h"

namespace commands {

Answer diagnose(const Json&) {
    auto report = diagnostics::diagnose();
    if (!report) return Answer::failure(report.error());
    return Answer::success(nullptr);
}

}  // namespace commands
