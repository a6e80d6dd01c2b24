#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <pthread.h>

namespace platform {

namespace {
void* trampoline(void* arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
    pthread_attr_destroy(&attr);
    if (rc != 0) return Failure{os_error_text(std::error_code(rc, std::generic_category()))};
    pthread_join(thread, nullptr);
    return ok_status();
}

void exit_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace platform
