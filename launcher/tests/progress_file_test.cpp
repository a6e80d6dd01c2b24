// The elevated setup's progress file as the waiting launcher polls it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/files.h"
#include "deploy/setup_mode.h"
#include "test_support.h"

namespace {

using namespace testing_support;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ProgressFile, APollNeverReadsAnEmptyOrPartFileAndNoTemporaryFileStays) {
    SimMachine machine;
    deploy::write_progress_step(1);
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 3000; ++i) deploy::write_progress_step(1 + i % 3);
        writing = false;
    });
    int reads = 0, bad = 0;
    while (writing) {
        auto text = files::read_whole(deploy::progress_path());
        ++reads;
        if (!text || text->size() != 1 || (*text)[0] < '1' || (*text)[0] > '3') ++bad;
    }
    writer.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
    EXPECT_EQ(names_in(deploy::setup_temp_dir()), std::vector<std::string>{"progress.txt"});

    // A run killed between writing the temporary file and putting it in place leaves that
    // one file; the next write takes it over.
    write_file(deploy::progress_temp_path(), "9");
    deploy::write_progress_step(2);
    EXPECT_EQ(read_file(deploy::progress_path()), "2");
    EXPECT_EQ(names_in(deploy::setup_temp_dir()), std::vector<std::string>{"progress.txt"});
}

}  // namespace
