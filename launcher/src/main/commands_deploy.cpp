// The page's deployment commands.
#include "deploy/ensure_cleanup.h"
#include "deploy/manifest.h"
#include "deploy/prepare.h"
#include "main/commands.h"

namespace commands {

namespace {
// One preparation or cleanup at a time: a second call waits for the first and then makes
// its own checks, so two never write the same files or run two elevated modes at once.
// The lock is a task's lock: a waiting call is suspended and holds no worker.
runtime::AsyncMutex deploy_mutex;
}  // namespace

TaskAnswer prepare_rustdesk(const Json&) {
    auto lock = co_await deploy_mutex.lock();
    if (auto error = co_await deploy::prepare_rustdesk()) co_return Answer::failure(*error);
    co_return Answer::success(nullptr);
}

Answer get_prepare_status(const Json&) { return Answer::success(deploy::prepare_status()); }

Answer ensure_rustdesk(const Json&) {
    auto result = deploy::ensure_rustdesk();
    if (!result) return Answer::failure(result.error());
    return Answer::success(*result);
}

TaskAnswer cleanup_all(const Json&) {
    auto lock = co_await deploy_mutex.lock();
    auto result = co_await deploy::cleanup_all();
    if (!result) co_return Answer::failure(result.error());
    co_return Answer::success(*result);
}

Answer get_manifest(const Json&) { return Answer::success(deploy::get_manifest()); }

}  // namespace commands
