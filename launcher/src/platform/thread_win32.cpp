#include "platform/platform.h"

#include <windows.h>

#include <cstdio>

#include "platform/wide_win32.h"

namespace platform {

namespace {
DWORD WINAPI trampoline(LPVOID arg) {
    (*static_cast<const std::function<void()>*>(arg))();
    return 0;
}
}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    HANDLE thread = CreateThread(nullptr, stack_bytes, trampoline, const_cast<std::function<void()>*>(&fn),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return Failure{win32::os_error_text(GetLastError())};
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return ok_status();
}

void exit_process(int code) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
