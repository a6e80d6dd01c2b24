// The elevated setup's progress file: one digit, the current step, read by the waiting
// user process.
#pragma once

#include <filesystem>

namespace deploy {

// <temp>\VornRemoteSetup
std::filesystem::path setup_temp_dir();
// <temp>\VornRemoteSetup\progress.txt
std::filesystem::path progress_path();
void write_progress_step(int step);

}  // namespace deploy
