// The page test host: the launcher's page and bridge over HTTP on 127.0.0.1 only.
// Accepts the launcher's two mode words, since the bridge starts this executable for
// its elevated runs. Usage: quillan-page-host --port N
#include <cstdlib>
#include <string>

#include "main/page_host.h"
#include "main/startup.h"

int main(int argc, char** argv) {
    int port = 0;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    }
    launcher_main(argc, argv, [port](const platform::WindowConfig& config) { return run_page_host(config, port); });
}
