// The elevated setup's progress file: one digit, the current step, read by the waiting
// user process.
#pragma once

#include <filesystem>

namespace deploy {

// <temp>\VornRemoteSetup
std::filesystem::path setup_temp_dir();
// <temp>\VornRemoteSetup\progress.txt
std::filesystem::path progress_path();
// The temporary file through which the progress file is replaced; a run cut short may
// leave it, and the next write or the next preparation removes it.
std::filesystem::path progress_temp_path();
void write_progress_step(int step);

}  // namespace deploy
