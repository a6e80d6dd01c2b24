// Written by launcher/payload.cmake: the RustDesk executable
// /work/wt/h9-lead/build-release/bin/sim/rustdesk.exe
// linked in as read-only data.
#include "deploy/payload.h"

#include <cstdint>

#if defined(_WIN32)
#define QUILLAN_PAYLOAD_SECTION ".section .rdata,\"dr\"\n"
#else
#define QUILLAN_PAYLOAD_SECTION ".section .rodata\n"
#endif

__asm__(QUILLAN_PAYLOAD_SECTION
        ".balign 16\n"
        "quillan_payload_rustdesk_begin:\n"
        ".incbin " R"incbin("/work/wt/h9-lead/build-release/bin/sim/rustdesk.exe")incbin" "\n"
        "quillan_payload_rustdesk_end:\n"
        ".balign 8\n"
        "quillan_payload_rustdesk_size:\n"
        ".quad quillan_payload_rustdesk_end - quillan_payload_rustdesk_begin\n"
        ".text\n");

extern const unsigned char payload_begin[] __asm__("quillan_payload_rustdesk_begin");
extern const std::uint64_t payload_size __asm__("quillan_payload_rustdesk_size");

namespace payload {

std::string_view rustdesk_executable() {
    return {reinterpret_cast<const char*>(payload_begin), static_cast<std::size_t>(payload_size)};
}

}  // namespace payload
