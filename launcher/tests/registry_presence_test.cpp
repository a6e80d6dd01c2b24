// Whether a registry key exists, told apart from a reg that cannot answer, on the simulated
// machine.
#include <gtest/gtest.h>

#include "deploy/registry_presence.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using deploy::Presence;

TEST(RegistryPresence, KeyMissingIsToldApartFromRegThatCannotAnswer) {
    struct Case {
        const char* key;
        const char* fault;  // "" for none
        Presence presence;
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\Quillan\\Probe", "", Presence::Present},
        {"hklm\\software\\quillan\\PROBE", "", Presence::Present},
        {"HKLM\\SOFTWARE\\Quillan\\Missing", "", Presence::Absent},
        {"HKLM\\SOFTWARE\\NoSuchVendor\\NoSuchProduct\\Probe", "", Presence::Absent},
        {"HKLM\\SOFTWARE\\Quillan\\Probe", "reg-fails", Presence::Unknown},
        {"HKLM\\SOFTWARE\\Quillan\\Missing", "reg-fails", Presence::Unknown},
        {"HKLM\\SOFTWARE\\Quillan\\Missing", "reg-query-fails", Presence::Unknown},
        {"HKLM", "reg-fails", Presence::Unknown},
    };
    SimMachine machine;
    {
        Elevated admin;
        // A parent with a value of its own and a subkey whose name begins like the probe's.
        for (const std::string key : {"HKLM\\SOFTWARE\\Quillan", "HKLM\\SOFTWARE\\Quillan\\Probe",
                                      "HKLM\\SOFTWARE\\Quillan\\MissingNot"}) {
            auto run = platform::run_captured("reg", {"add", key, "/v", "x", "/d", "1", "/f"});
            ASSERT_TRUE(run && run->exit_code == 0) << key;
        }
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.fault);
        if (*c.fault) machine.set_fault(c.fault);
        EXPECT_EQ(deploy::registry_key_presence(c.key), c.presence);
        if (*c.fault) machine.set_fault(c.fault, false);
    }
}

}  // namespace
