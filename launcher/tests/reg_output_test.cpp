// The reader of `reg query` output, against samples of what reg.exe prints on Windows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "base/reg_output.h"

namespace reg_output {
void PrintTo(const Value& v, std::ostream* os) { *os << "{" << v.name << " | " << v.type << " | " << v.data << "}"; }
void PrintTo(const Key& k, std::ostream* os) {
    *os << "{path " << k.path << ", values [";
    for (const auto& v : k.values) PrintTo(v, os);
    *os << "], subkeys [";
    for (const auto& s : k.subkeys) *os << s << "; ";
    *os << "]}";
}
} // namespace reg_output

namespace {

using reg_output::Key;
using reg_output::Value;

std::string fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(QUILLAN_FIXTURES) / "reg" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string without_cr(std::string text) {
    std::erase(text, '\r');
    return text;
}

const std::string kWineKey = "HKEY_CURRENT_USER\\Software\\Wine\\reg_test";
const std::string kServiceKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZSAService";

struct QueryCase {
    std::string file;
    Key expected;
};

const std::vector<QueryCase>& query_cases() {
    static const std::vector<QueryCase> cases = {
        {"wine_query_values.txt",
         {kWineKey, {{"Test1", "REG_SZ", "Hello, World"}, {"Test2", "REG_DWORD", "0x123"}}, {}}},
        {"wine_query_value.txt", {kWineKey, {{"Test1", "REG_SZ", "Hello, World"}}, {}}},
        {"wine_query_values_and_subkey.txt",
         {kWineKey,
          {{"Test1", "REG_SZ", "Hello, World"}, {"Test2", "REG_DWORD", "0x123"}, {"Wine", "REG_SZ", "First instance"}},
          {kWineKey + "\\subkey"}}},
        // No values: reg prints no key line, the path comes from the subkeys.
        {"wine_query_subkeys_only.txt",
         {kWineKey,
          {},
          {kWineKey + "\\subkey1", kWineKey + "\\subkey2", kWineKey + "\\subkey3", kWineKey + "\\subkey4"}}},
        {"windows_service_key.txt",
         {kServiceKey,
          {{"Type", "REG_DWORD", "0x10"},
           {"Start", "REG_DWORD", "0x2"},
           {"ErrorControl", "REG_DWORD", "0x1"},
           {"ImagePath", "REG_EXPAND_SZ", "\"C:\\Program Files (x86)\\Zscaler\\ZSAService\\ZSAService.exe\""},
           {"DisplayName", "REG_SZ", "ZSAService"},
           {"WOW64", "REG_DWORD", "0x14c"},
           {"ObjectName", "REG_SZ", "LocalSystem"},
           {"description", "REG_SZ", "ZSAService"},
           {"FailureActions", "REG_BINARY", "FFFFFFFF000000000000000001000000140000000100000000000000"}},
          {kServiceKey + "\\Security"}}},
        {"windows_terminal_server_value.txt",
         {"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server",
          {{"fDenyTSConnections", "REG_DWORD", "0x0"}},
          {}}},
        // Value lines alone, every type, empty values ending right after the type name.
        {"openjdk_value_lines.txt",
         {"",
          {{"(Default)", "REG_SZ", "test1"},
           {"string_val", "REG_SZ", "test2"},
           {"string_val_empty", "REG_SZ", ""},
           {"bin_val", "REG_BINARY", "4242"},
           {"bin_val_empty", "REG_BINARY", ""},
           {"dword_val", "REG_DWORD", "0x2a"},
           {"qword_val", "REG_QWORD", "0x2a"},
           {"multi_string_val", "REG_MULTI_SZ", "test3\\0test4"},
           {"multi_string_val_empty", "REG_MULTI_SZ", ""},
           {"expand_string_val", "REG_EXPAND_SZ", "test5"},
           {"expand_string_val_empty", "REG_EXPAND_SZ", ""}},
          {}}},
    };
    return cases;
}

TEST(RegOutput, ParsesQueryOutputOfRealRegExe) {
    for (const auto& c : query_cases()) {
        EXPECT_EQ(reg_output::parse_query(fixture(c.file)), c.expected) << c.file;
    }
}

TEST(RegOutput, ReadsLineFeedsAlikeWithOrWithoutCarriageReturns) {
    for (const auto& c : query_cases()) {
        EXPECT_EQ(reg_output::parse_query(without_cr(fixture(c.file))), c.expected) << c.file;
    }
    EXPECT_EQ(reg_output::parse_recursive(without_cr(fixture("wine_query_recursive.txt"))),
              reg_output::parse_recursive(fixture("wine_query_recursive.txt")));
}

TEST(RegOutput, ParsesRecursiveOutputKeyByKey) {
    const std::vector<Key> tree = {
        {kWineKey,
         {{"Test1", "REG_SZ", "Hello, World"}, {"Test2", "REG_DWORD", "0x123"}, {"Wine", "REG_SZ", "First instance"}},
         {}},
        {kWineKey + "\\subkey",
         {{"Test3", "REG_SZ", "Some string data"}, {"Test4", "REG_DWORD", "0xabc"}, {"Wine", "REG_SZ", "Second instance"}},
         {}},
    };
    EXPECT_EQ(reg_output::parse_recursive(fixture("wine_query_recursive.txt")), tree);

    std::vector<Key> empty_keys;
    for (int i = 1; i <= 4; ++i) empty_keys.push_back({kWineKey + "\\subkey" + std::to_string(i), {}, {}});
    EXPECT_EQ(reg_output::parse_recursive(fixture("wine_query_subkeys_only_recursive.txt")), empty_keys);
}

TEST(RegOutput, ValueOfFindsTheFirstValueOfThatName) {
    struct Case {
        std::string output;
        std::string name;
        std::optional<std::string> data;
    };
    const std::string two_keys = fixture("wine_query_recursive.txt");
    const Case cases[] = {
        {fixture("windows_terminal_server_value.txt"), "fDenyTSConnections", "0x0"},
        {fixture("windows_terminal_server_value.txt"), "FDENYTSCONNECTIONS", "0x0"},
        {fixture("windows_service_key.txt"), "ImagePath",
         "\"C:\\Program Files (x86)\\Zscaler\\ZSAService\\ZSAService.exe\""},
        {fixture("windows_service_key.txt"), "Security", std::nullopt},
        {fixture("windows_service_key.txt"), "Image", std::nullopt},
        {two_keys, "Wine", "First instance"},
        {two_keys, "Test4", "0xabc"},
        {fixture("openjdk_value_lines.txt"), "(Default)", "test1"},
        {fixture("openjdk_value_lines.txt"), "string_val_empty", ""},
        {fixture("openjdk_value_lines.txt"), "multi_string_val", "test3\\0test4"},
        // An empty value printed with the four spaces after its type.
        {"\r\nHKEY_CURRENT_USER\\X\r\n    ProxyServer    REG_SZ    \r\n\r\n", "ProxyServer", ""},
        // Data and names holding runs of spaces stay whole.
        {"\nHKEY_CURRENT_USER\\X\n    Proxy Override    REG_SZ    a    b  \n\n", "Proxy Override", "a    b  "},
        {"", "ProxyServer", std::nullopt},
        {"ERROR: The system was unable to find the specified registry key or value.\r\n", "value", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg_output::value_of(c.output, c.name), c.data) << c.name << " in " << c.output;
    }
}

} // namespace
