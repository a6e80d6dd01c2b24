// This computer's identity as the server knows it: the uuid from the machine GUID that
// reg prints, the RustDesk ID from RustDesk.toml (service profile or user, in an order
// that depends on whether RustDesk is installed) or from rustdesk.exe --get-id.
#include <gtest/gtest.h>

#include <sstream>

#include "account/device_identity.h"
#include "base/text.h"
#include "test_support.h"

namespace {

using namespace testing_support;
using account::device_identity;

// Both machine_guid and the delete in the uuid test go through this key, so the value read is the
// same one that is later removed.
const std::string kGuidKey = "HKLM\\SOFTWARE\\Microsoft\\Cryptography";

TEST(DeviceIdentity, UuidIsTheBase64OfTheLastWordOfRegsOutput) {
    const std::string guid = "4c4c4544-0051-3510-8052-b4c04f4e3732";
    const std::string guid_b64 = "NGM0YzQ1NDQtMDA1MS0zNTEwLTgwNTItYjRjMDRmNGUzNzMy";
    struct Case { std::string output, uuid; };
    // Only the last word counts, and it needs at least 32 characters: 31 x's give nothing, 32 are
    // encoded. The error text ends in "value.", which is far too short, so it yields an empty
    // uuid. The 32 y's do not help either, because "short" comes after them.
    const Case cases[] = {
        {"\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography\r\n    MachineGuid    REG_SZ    " + guid +
             "\r\n\r\n",
         guid_b64},
        {guid, guid_b64},
        // Unicode white space separates words too: the ideographic space and NBSP.
        {"MachineGuid\xE3\x80\x80" + guid + "\xC2\xA0", guid_b64},
        {"ERROR: The system was unable to find the specified registry key or value.\r\n", ""},
        {"", ""},
        {" \r\n\t ", ""},
        {std::string(31, 'x'), ""},
        {std::string(32, 'x'), text::base64_encode(std::string(32, 'x'))},
        {"prefix " + std::string(32, 'y') + " short", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(account::uuid_from_reg_output(c.output), c.uuid) << c.output;
    // 36 characters are 12 groups of three, each encoded as four, so the result is 48 long with no
    // padding.
    EXPECT_EQ(account::uuid_from_reg_output(guid).size(), 48u);
}

TEST(DeviceIdentity, IdIsTheFirstIdLineOfRustDeskToml) {
    struct Case { std::string toml, id; };
    // A line counts only if it starts with exactly "id = ", and what is left after trimming and
    // unquoting must be all digits. In "'5'" wrapped in double quotes, the single quotes are tried
    // first and are not on the outside; then the double quotes go, and the remaining '5' still has
    // its single quotes and is refused. A blank inside the quotes is not trimmed.
    const Case cases[] = {
        {"id = '123456789'\n", "123456789"},
        {"id = \"123456789\"\n", "123456789"},
        {"id = 123456789", "123456789"},
        {"enc_id = 'x'\r\nid = '42'\r\npassword = ''\r\n", "42"},
        {"id = '7' \xC2\xA0\r\n", "7"},                 // white space (NBSP included) trimmed before the quotes
        {"id = \"'5'\"\n", ""},                          // single quotes go before double quotes
        {" id = '123'\n", ""},                           // blanks before id: passed over
        {"id='123'\n", ""},
        {"id  = 123\n", ""},
        {"[options]\nid = '12a'\nid = '99'\n", ""},     // the first id line decides
        {"id = ''\nid = '99'\n", ""},
        {"id = ' 12'\n", ""},
        {"password = 'x'\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(account::id_from_rustdesk_toml(c.toml), c.id) << c.toml;
}

struct DeviceIdentityOnMachine : ::testing::Test {
    SimMachine machine;
    fs::path service_toml() const {
        return fs::path(machine.env.at("SystemRoot")) / "ServiceProfiles" / "LocalService" / "AppData" / "Roaming" /
               "RustDesk" / "config" / "RustDesk.toml";
    }
    fs::path user_toml() const { return machine.roaming() / "RustDesk" / "config" / "RustDesk.toml"; }
    fs::path installed_exe() const { return fs::path(machine.env.at("ProgramFiles")) / "RustDesk" / "rustdesk.exe"; }
    // RustDesk "installed" at its default place: the stand-in, or a script of our own.
    void install(const std::string& script = "") const {
        // copy_file does not create folders and throws when the target exists, so a caller that
        // installs again removes the old program first.
        fs::create_directories(installed_exe().parent_path());
        if (script.empty()) fs::copy_file(QUILLAN_BIN_DIR "/sim/rustdesk.exe", installed_exe());
        else write_file(installed_exe(), "#!/bin/sh\n" + script + "\n");
        // A freshly written script has no execute bit; add keeps the other permissions as they
        // are.
        fs::permissions(installed_exe(), fs::perms::owner_all, fs::perm_options::add);
    }
    std::string machine_guid() const {
        auto run = run_bin("sim/reg", {"query", kGuidKey, "/v", "MachineGuid"});
        std::istringstream words(run.out);
        std::string word, last;
        while (words >> word) last = word;
        return last;
    }
};

TEST_F(DeviceIdentityOnMachine, UuidComesFromTheMachineGuid) {
    const std::string guid = machine_guid();
    ASSERT_EQ(guid.size(), 36u);
    EXPECT_EQ(device_identity().uuid, text::base64_encode(guid));

    {
        // The braces end Elevated's lifetime before the identity is read again, so only the delete
        // runs under it.
        Elevated admin;
        ASSERT_EQ(run_bin("sim/reg", {"delete", kGuidKey, "/v", "MachineGuid", "/f"}).exit_code, 0);
    }
    // The second call must see the deletion, so the uuid may not be remembered from the first
    // call.
    EXPECT_EQ(device_identity().uuid, "");
}

TEST_F(DeviceIdentityOnMachine, ServiceFileWinsOnlyWhenRustDeskIsInstalled) {
    write_file(service_toml(), "id = '111111111'\n");
    write_file(user_toml(), "id = '222222222'\n");
    // The same two files are read before and after install(), so the change of answer comes from
    // the installation alone.
    EXPECT_EQ(device_identity().id, "222222222");
    install();
    EXPECT_EQ(device_identity().id, "111111111");

    // A first id line that does not fit gives the file up; the next file is tried.
    write_file(service_toml(), "id = 'abc'\nid = '333333333'\n");
    EXPECT_EQ(device_identity().id, "222222222");
    write_file(service_toml(), "id = '333333333'\n\xFF\n");  // not UTF-8: skipped as unreadable
    EXPECT_EQ(device_identity().id, "222222222");
}

TEST_F(DeviceIdentityOnMachine, AsksRustDeskWhenNoFileHasAnId) {
    EXPECT_EQ(device_identity().id, "") << "neither file nor RustDesk";

    install();
    const std::string id = device_identity().id;
    EXPECT_EQ(id.size(), 9u);
    EXPECT_EQ(id, text::trim(run_bin("sim/rustdesk.exe", {"--get-id"}).out));

    struct Case { std::string script, id; };
    // The first line of the output is trimmed and must be all digits. " 123456 \r" becomes 123456
    // and 999 is ignored, while an empty first line gives no ID even though 123 follows it.
    const Case cases[] = {
        {"printf ' 123456 \\r\\n999\\n'", "123456"},
        {"printf '12a4\\n'", ""},
        {"printf ''", ""},
        {"printf '\\n123\\n'", ""},
        {"exit 3", ""},
    };
    for (const auto& c : cases) {
        fs::remove(installed_exe());
        // RustDesk is asked only when no file yields an ID, so a config file left from an earlier
        // step would answer in its place. Removing a file that is not there is no error.
        fs::remove(service_toml());
        fs::remove(user_toml());
        install(c.script);
        EXPECT_EQ(device_identity().id, c.id) << c.script;
    }
}

TEST_F(DeviceIdentityOnMachine, CandidatesAndComputerName) {
    // These are the RustDesk2.toml files, not the RustDesk.toml that holds the ID. The service
    // profile comes first here although RustDesk is not installed.
    auto candidates = account::id_config_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0], fs::path(machine.env.at("SystemRoot")) / "ServiceProfiles" / "LocalService" / "AppData" /
                                 "Roaming" / "RustDesk" / "config" / "RustDesk2.toml");
    EXPECT_EQ(candidates[1], machine.roaming() / "RustDesk" / "config" / "RustDesk2.toml");
    EXPECT_EQ(account::computer_name(), "LAB-PC-07");

    // Without SystemRoot the service path falls back to one under C:\Windows, and a missing
    // COMPUTERNAME gives an empty name. The rfind with position 0 is a test for a prefix.
    unsetenv("SystemRoot");
    unsetenv("COMPUTERNAME");
    candidates = account::id_config_candidates();
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates[0].string().rfind("C:\\Windows", 0), 0u) << candidates[0];
    EXPECT_EQ(account::computer_name(), "");
}

}  // namespace
