// The launcher: one window with the page, or one of the two elevated modes.
#include "main/startup.h"
#include "platform/webview.h"

int main(int argc, char** argv) { launcher_main(argc, argv, platform::run_window); }
