// The page's deployment commands.
#include <mutex>

#include "deploy/ensure_cleanup.h"
#include "deploy/manifest.h"
#include "deploy/prepare.h"
#include "main/commands.h"

namespace commands {

namespace {
// One preparation or cleanup at a time: a second call waits for the first and then makes
// its own checks, so two never write the same files or run two elevated modes at once.
std::mutex deploy_mutex;
}  // namespace

Answer prepare_rustdesk(const Json&) {
    std::lock_guard lock(deploy_mutex);
    if (auto error = deploy::prepare_rustdesk()) return Answer::failure(*error);
    return Answer::success(nullptr);
}

Answer get_prepare_status(const Json&) { return Answer::success(deploy::prepare_status()); }

Answer ensure_rustdesk(const Json&) {
    auto result = deploy::ensure_rustdesk();
    if (!result) return Answer::failure(result.error());
    return Answer::success(*result);
}

Answer cleanup_all(const Json&) {
    std::lock_guard lock(deploy_mutex);
    auto result = deploy::cleanup_all();
    if (!result) return Answer::failure(result.error());
    return Answer::success(*result);
}

Answer get_manifest(const Json&) { return Answer::success(deploy::get_manifest()); }

}  // namespace commands
