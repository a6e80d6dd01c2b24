/* Carried by a Windows build made without the real RustDesk or WebView2 bootstrapper: it
   says so and fails, so a run of it never passes for an installation. */
#include <stdio.h>

int main(void) {
    fputs("This build of the launcher does not carry this program.\n", stderr);
    return 1;
}
