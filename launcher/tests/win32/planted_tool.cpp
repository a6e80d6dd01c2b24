// A program planted under a system tool's name (reg.exe, sc.exe, cmd.exe, ...) in a folder
// where Windows would find it before the system folder if it searched for the tool. When it
// runs it leaves a mark beside itself, its own file name with ".ran" added, holding its
// command line in UTF-8, and ends with exit code 0.
#include "planted_mark.h"

int main() {
    leave_planted_mark(nullptr, L".ran");
    return 0;
}
