// The two elevated modes the launcher runs when it is started a second time by itself.
#pragma once

// Installs and configures RustDesk; answers the process's exit code (0, or 2 to 6).
int setup_rustdesk_mode();

// Undoes the launcher's system-wide changes, uninstalling RustDesk when asked; answers
// the process's exit code (0 or 6).
int cleanup_rustdesk_mode(bool uninstall);
