// The page's diagnostic report command.
#include "main/commands.h"
#include "main/diagnose.h"

namespace commands {

// The report runs sc, reads files and sends two requests of up to 10 s each: it runs on
// the pool for blocking work while its task is suspended.
TaskAnswer diagnose(const Json&) {
    auto write_report = [] { return diagnostics::diagnose(); };
    auto report = co_await runtime::blocking(write_report);
    if (!report) co_return Answer::failure(report.error());
    co_return Answer::success(nullptr);
}

}  // namespace commands
