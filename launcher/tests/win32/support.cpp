// The temporary folder and file helpers of the shared test support, for the Windows test build (the rest of
// the shared support drives the simulated machine, which is not here).
#include "../test_support.h"

#include <fstream>
#include <random>
#include <sstream>

#include "platform/platform.h"

namespace testing_support {

TempDir::TempDir() {
    std::random_device rd;
    path = platform::temp_dir() / ("quillan-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(path);
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

}  // namespace testing_support
