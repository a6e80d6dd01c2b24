// A library planted under a system library's name (bcrypt.dll, crypt32.dll, ...) in a folder
// where Windows would find it before the system folder if it searched there for that library.
// When a process loads it, it leaves a mark beside itself, its own file name with ".loaded"
// added, holding the process's command line in UTF-8. It exports nothing.
#include "planted_mark.h"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) leave_planted_mark(self, L".loaded");
    return TRUE;
}
