#include "deploy/modes.h"

// This build does not carry RustDesk yet: setup ends as "RustDesk was not installed"
// and cleanup as "not everything could be undone".
int setup_rustdesk_mode() { return 2; }

int cleanup_rustdesk_mode(bool) { return 6; }
