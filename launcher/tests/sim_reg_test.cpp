// The stand-in reg on a fresh simulated machine: its bytes, streams and exit codes against the
// layouts real reg.exe prints (the samples under fixtures/reg), and its registry store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "base/reg_output.h"
#include "sim_test_support.h"

namespace {

using sim_test::Machine;
using sim_test::Outcome;

// reg_ok compares the whole of standard output with this text, so the empty line after the message
// counts too. The same text is expected of add and of delete.
const std::string kSuccess = "The operation completed successfully.\r\n\r\n";
// One message serves a missing key and a missing value alike, for query as well as delete. Unlike
// kSuccess it ends in a single CRLF, and it is expected on standard error.
const std::string kNotFound = "ERROR: The system was unable to find the specified registry key or value.\r\n";
// This key lies in the user's own hive, so the tests can add and delete below it without calling
// set_elevated first.
const std::string kWineKey = "HKCU\\Software\\Wine\\reg_test";
// The path contains a space and must reach reg as one argument. It lies in HKLM, so a test that
// changes it has to elevate the machine first. A new machine already holds fDenyTSConnections =
// 0x1 here, which several tests use as proof that nothing was changed.
const std::string kTerminalServer = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server";

// The folder comes from a macro set at build time. Callers compare the result with reg's output as
// one string, so line ends, trailing spaces and empty lines in a fixture are part of the
// expectation.
std::string fixture(const std::string& name) {
    return sim_test::read_file(std::filesystem::path(QUILLAN_FIXTURES) / "reg" / name);
}

// Each argument gets its own brackets, so a failure message shows where one ends even if it
// contains spaces or is empty: {"query", "HKLM\\A B"} becomes reg [query] [HKLM\A B].
std::string describe(const std::vector<std::string>& args) {
    std::string text = "reg";
    for (const auto& a : args) text += " [" + a + "]";
    return text;
}

// Checks a finished run; args serve just to label the messages. EXPECT rather than ASSERT lets one
// failure report exit code, output and errors together.
void expect_success(const Outcome& run, const std::string& out, const std::vector<std::string>& args) {
    EXPECT_EQ(run.exit_code, 0) << describe(args) << "\n" << run.err;
    EXPECT_EQ(run.out, out) << describe(args);
    EXPECT_EQ(run.err, "") << describe(args);
}

// The counterpart of expect_success: exit code 1, nothing at all on standard output, and exactly
// err on standard error. A message printed to the wrong stream therefore fails two checks.
void expect_failure(const Outcome& run, const std::string& err, const std::vector<std::string>& args) {
    EXPECT_EQ(run.exit_code, 1) << describe(args);
    EXPECT_EQ(run.out, "") << describe(args);
    EXPECT_EQ(run.err, err) << describe(args);
}

// Runs a command that changes the registry and must succeed, mostly to prepare what a later query
// looks at. An ASSERT that fails returns from this helper and not from the calling test, so the
// test goes on and may report follow-up failures.
void reg_ok(const Machine& m, const std::vector<std::string>& args) {
    Outcome run = m.tool("reg", args);
    ASSERT_EQ(run.exit_code, 0) << describe(args) << "\n" << run.err;
    ASSERT_EQ(run.out, kSuccess) << describe(args);
}

// The tree of the samples from Wine's conformance test, built with reg add step by step; at
// every step each query prints what reg.exe prints for the same tree.
TEST(SimReg, QueryPrintsTheLayoutsOfRegExe) {
    Machine m;
    // One stage of the tree: the commands in adds run first, in order, and then the queries look
    // at the result. Despite its name, adds also holds delete commands.
    struct Step {
        std::vector<std::vector<std::string>> adds;
        std::vector<std::pair<std::vector<std::string>, std::string>> queries; // arguments, fixture
    };
    const std::string sub = kWineKey + "\\subkey";
    // The steps build on each other on one machine, so their order matters: the second extends the
    // tree of the first, and the third deletes it and starts anew. Test4 is given in decimal, and
    // 2748 is 0xabc. The long root name, the trailing backslash and the /reg switches must not
    // alter the printed text, so those queries share a fixture with the plain ones. The third step
    // has no queries because its fixtures need an edit first, made in the loop further down.
    const Step steps[] = {
        {{{"add", kWineKey, "/v", "Test1", "/d", "Hello, World", "/f"},
          {"add", kWineKey, "/v", "Test2", "/t", "REG_DWORD", "/d", "0x123", "/f"}},
         {{{"query", kWineKey}, "wine_query_values.txt"},
          {{"query", kWineKey, "/v", "Test1"}, "wine_query_value.txt"},
          {{"query", "HKEY_CURRENT_USER\\Software\\Wine\\reg_test\\", "/reg:64"}, "wine_query_values.txt"}}},
        {{{"add", kWineKey, "/v", "Wine", "/t", "REG_SZ", "/d", "First instance", "/f"},
          {"add", sub, "/v", "Test3", "/d", "Some string data", "/f"},
          {"add", sub, "/v", "Test4", "/t", "REG_DWORD", "/d", "2748", "/f"},
          {"add", sub, "/v", "Wine", "/d", "Second instance", "/f", "/reg:32"}},
         {{{"query", kWineKey}, "wine_query_values_and_subkey.txt"},
          {{"query", kWineKey, "/s"}, "wine_query_recursive.txt"},
          {{"query", kWineKey + "\\", "/s"}, "wine_query_recursive.txt"}}},
        // Four subkeys without values (a value is added and deleted again: reg add of a bare
        // key also sets its default value, as on Windows).
        {{{"delete", kWineKey, "/f"},
          {"add", kWineKey + "\\subkey3", "/v", "x", "/f"}, {"delete", kWineKey + "\\subkey3", "/v", "x", "/f"},
          {"add", kWineKey + "\\subkey1", "/v", "x", "/f"}, {"delete", kWineKey + "\\subkey1", "/v", "x", "/f"},
          {"add", kWineKey + "\\SUBKEY4", "/v", "x", "/f"}, {"delete", kWineKey + "\\subkey4", "/v", "x", "/f"},
          {"add", kWineKey + "\\subkey2", "/v", "x", "/f"}, {"delete", kWineKey + "\\Subkey2", "/v", "X", "/f"}},
         {}},
    };
    for (const auto& step : steps) {
        for (const auto& add : step.adds) reg_ok(m, add);
        // The pair's second member names the fixture, so two spellings of one query can point to
        // the same expected file.
        for (const auto& [args, file] : step.queries) expect_success(m.tool("reg", args), fixture(file), args);
    }
    // Names keep the case they were created with; subkeys are listed in name order.
    for (const auto& [recursive, file] : {std::pair{false, "wine_query_subkeys_only.txt"},
                                          std::pair{true, "wine_query_subkeys_only_recursive.txt"}}) {
        // The fixture spells the key subkey4, but the test created it as SUBKEY4, so the expected
        // text is edited to match. One occurrence of seven characters is replaced. The name has to
        // be in the fixture, since replace throws std::out_of_range when find returns npos.
        std::string listing = fixture(file);
        listing.replace(listing.find("subkey4"), 7, "SUBKEY4");
        std::vector<std::string> args = {"query", kWineKey};
        if (recursive) args.push_back("/s");
        expect_success(m.tool("reg", args), listing, args);
    }
}

TEST(SimReg, AddThenQueryDwordInAKeyWithSpaces) {
    Machine m;
    // The value lies in HKEY_LOCAL_MACHINE, where an add without elevation is refused.
    m.set_elevated(true);
    reg_ok(m, {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"});
    // The query is kept in a variable because it runs again after each add below.
    const std::vector<std::string> query = {"query", kTerminalServer, "/v", "fDenyTSConnections"};
    expect_success(m.tool("reg", query), fixture("windows_terminal_server_value.txt"), query);

    struct Case {
        std::string data;
        std::string printed;
    };
    // Input may be decimal or hexadecimal with either case of the 0x prefix, while the output is
    // lower-case hexadecimal without padding. 4294967295 is the largest value of 32 bits. A
    // leading zero does not mean octal: 0123 is decimal 123, thus 0x7b, where octal would give
    // 0x53.
    const Case cases[] = {{"1", "0x1"}, {"0x1F", "0x1f"}, {"0XABC", "0xabc"}, {"4294967295", "0xffffffff"},
                          {"0123", "0x7b"}};
    for (const auto& c : cases) {
        // Each add replaces the value left by the one before, which /f permits without a question.
        reg_ok(m, {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", c.data, "/f"});
        EXPECT_EQ(reg_output::value_of(m.tool("reg", query).out, "fDenyTSConnections"), c.printed) << c.data;
    }
}

TEST(SimReg, EachTypePrintsItsDataLikeRegExe) {
    Machine m;
    // The values below are printed in the order they were added, not by name: string_val stays
    // ahead of bin_val. Moving an add means moving its line in the expected text.
    const std::string key = "HKCU\\Software\\Quillan\\Types";
    reg_ok(m, {"add", key, "/v", "string_val", "/d", "test2", "/f"});
    // Without /d the value holds an empty string. Its line still has the four spaces after the
    // type, so the expected text ends in blanks there.
    reg_ok(m, {"add", key, "/v", "string_val_empty", "/t", "REG_SZ", "/f"});
    reg_ok(m, {"add", key, "/v", "bin_val", "/t", "REG_BINARY", "/d", "4242", "/f"});
    // Eleven hexadecimal digits do not fill whole bytes, so a zero is put in front rather than at
    // the end, and the digits come back in upper case: DeAdBeEf0DD is printed as 0DEADBEEF0DD.
    reg_ok(m, {"add", key, "/v", "odd_bin", "/t", "REG_BINARY", "/d", "DeAdBeEf0DD", "/f"});
    // Decimal 42 here and hexadecimal 0x2A in the next add are the same number, so both lines must
    // show 0x2a.
    reg_ok(m, {"add", key, "/v", "dword_val", "/t", "REG_DWORD", "/d", "42", "/f"});
    reg_ok(m, {"add", key, "/v", "qword_val", "/t", "REG_QWORD", "/d", "0x2A", "/f"});
    // The C++ literal yields a backslash followed by the digit 0, not a NUL character. That pair
    // separates the strings of a REG_MULTI_SZ both on the command line and in the printed line.
    reg_ok(m, {"add", key, "/v", "multi_string_val", "/t", "REG_MULTI_SZ", "/d", "test3\\0test4", "/f"});
    // The variable must come back as typed: the query prints the stored text and does not expand
    // %SystemRoot%.
    reg_ok(m, {"add", key, "/v", "expand_string_val", "/t", "REG_EXPAND_SZ", "/d", "%SystemRoot%\\x", "/f"});
    // The default value has no name and is printed as (Default). It comes last in the listing
    // because it is added last.
    reg_ok(m, {"add", key, "/ve", "/d", "test1", "/f"});
    expect_success(m.tool("reg", {"query", key}),
                   "\r\nHKEY_CURRENT_USER\\Software\\Quillan\\Types\r\n"
                   "    string_val    REG_SZ    test2\r\n"
                   "    string_val_empty    REG_SZ    \r\n"
                   "    bin_val    REG_BINARY    4242\r\n"
                   "    odd_bin    REG_BINARY    0DEADBEEF0DD\r\n"
                   "    dword_val    REG_DWORD    0x2a\r\n"
                   "    qword_val    REG_QWORD    0x2a\r\n"
                   "    multi_string_val    REG_MULTI_SZ    test3\\0test4\r\n"
                   "    expand_string_val    REG_EXPAND_SZ    %SystemRoot%\\x\r\n"
                   "    (Default)    REG_SZ    test1\r\n\r\n",
                   {"query", key});
}

TEST(SimReg, MissingKeysAndValuesAreReportedOnStandardError) {
    Machine m;
    // The machine is not elevated, yet the deletes in HKLM report a missing key or value and not a
    // denied access. Existence is thus decided before rights. The first and fourth case use a key
    // that exists and lack just the value.
    const std::vector<std::vector<std::string>> cases = {
        {"query", kTerminalServer, "/v", "NoSuchValue"},
        {"query", "HKLM\\SOFTWARE\\NoSuchKey"},
        {"query", "HKLM\\SOFTWARE\\NoSuchKey", "/s"},
        {"delete", kTerminalServer, "/v", "NoSuchValue", "/f"},
        {"delete", "HKLM\\SOFTWARE\\NoSuchKey", "/f"},
        {"delete", "HKLM\\SOFTWARE\\NoSuchKey", "/v", "x", "/f"},
    };
    for (const auto& args : cases) expect_failure(m.tool("reg", args), kNotFound, args);
}

TEST(SimReg, DeletesAValueOrAKeyWithItsSubtree) {
    Machine m;
    m.set_elevated(true);
    const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";
    reg_ok(m, {"add", key, "/v", "DisplayName", "/d", "RustDesk", "/f"});
    reg_ok(m, {"add", key, "/v", "Version", "/d", "1.4.0", "/f"});
    // One add creates two levels at once. Deeper gets no value of its own, and the loop below
    // checks that it disappears too.
    reg_ok(m, {"add", key + "\\Deeper\\Still", "/v", "x", "/t", "REG_DWORD", "/d", "1", "/f"});

    // The name is written in lower case to show that a delete matches names without regard to
    // case.
    reg_ok(m, {"delete", key, "/v", "displayname", "/f"});
    expect_failure(m.tool("reg", {"query", key, "/v", "DisplayName"}), kNotFound, {"query", key, "/v", "DisplayName"});
    // Deleting one value must leave its neighbours in the key.
    EXPECT_EQ(reg_output::value_of(m.tool("reg", {"query", key}).out, "Version"), "1.4.0");

    // Without /v the delete takes the key itself, with its values and everything below it.
    reg_ok(m, {"delete", key, "/f"});
    for (const auto& gone : {key, key + "\\Deeper", key + "\\Deeper\\Still"}) {
        expect_failure(m.tool("reg", {"query", gone}), kNotFound, {"query", gone});
    }
    const std::string parent = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
    // Only the machine's own uninstall record is left under the parent.
    EXPECT_EQ(m.tool("reg", {"query", parent}).out, "\r\n" "HKEY_LOCAL_MACHINE\\" "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\7-Zip\r\n");
}

TEST(SimReg, WithoutForceNothingIsOverwrittenOrDeleted) {
    Machine m;
    // These are changes that leave out /f. The last one names no value and so is aimed at the
    // whole key.
    const std::vector<std::vector<std::string>> cases = {
        {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0"},
        {"delete", kTerminalServer, "/v", "fDenyTSConnections"},
        {"delete", kTerminalServer},
    };
    for (const auto& args : cases) {
        Outcome run = m.tool("reg", args);
        EXPECT_EQ(run.exit_code, 1) << describe(args);
        // The value is read again after each case and not once at the end, so a failure names the
        // command that changed it. 0x1 is what the new machine started with.
        EXPECT_EQ(reg_output::value_of(m.tool("reg", {"query", kTerminalServer}).out, "fDenyTSConnections"), "0x1")
            << describe(args);
    }
}

TEST(SimReg, RejectsBadSyntaxLikeRegExe) {
    Machine m;
    // Builds the usage hint for one operation, whose name is printed in upper case although the
    // tests type it in lower case: syntax("ADD") ends in Type "REG ADD /?" for usage.
    auto syntax = [](const std::string& op) {
        return "ERROR: Invalid syntax.\r\nType \"REG " + op + " /?\" for usage.\r\n";
    };
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The cases cover a missing operand, a repeated switch, switches that exclude each other, and
    // data that does not fit the type. 4294967296 is one more than a REG_DWORD can hold. Several
    // name a key in HKLM on a machine that is not elevated, so syntax has to be judged before
    // rights. With no arguments there is no operation to name, which is why the first text is
    // written out. An unknown root, or a root with no key after it, has its own message.
    const Case cases[] = {
        {{}, "ERROR: Invalid syntax.\r\nType \"REG /?\" for usage.\r\n"},
        {{"query"}, syntax("QUERY")},
        {{"query", kTerminalServer, "/v"}, syntax("QUERY")},
        {{"query", kTerminalServer, "/s", "/s"}, syntax("QUERY")},
        {{"query", kTerminalServer, "/v", "a", "/ve"}, syntax("QUERY")},
        {{"query", kTerminalServer, "/reg:32", "/reg:64"}, syntax("QUERY")},
        {{"add", kTerminalServer, "/v", "a", "/ve", "/f"}, syntax("ADD")},
        {{"add", kTerminalServer, "/f", "/f"}, syntax("ADD")},
        {{"add", kTerminalServer, "/v", "a", "/t", "REG_DWORD", "/f"}, syntax("ADD")},
        {{"add", kTerminalServer, "/v", "a", "/t", "REG_DWORD", "/d", "-1", "/f"}, syntax("ADD")},
        {{"add", kTerminalServer, "/v", "a", "/t", "REG_DWORD", "/d", "4294967296", "/f"}, syntax("ADD")},
        {{"add", kTerminalServer, "/v", "a", "/t", "REG_WRONG", "/d", "1", "/f"}, syntax("ADD")},
        {{"delete", kTerminalServer, "/v", "a", "/va", "/f"}, syntax("DELETE")},
        {{"query", "HKXX\\SOFTWARE"}, "ERROR: Invalid key name.\r\nType \"REG QUERY /?\" for usage.\r\n"},
        {{"add", "HKCU\\", "/v", "a", "/f"}, "ERROR: Invalid key name.\r\nType \"REG ADD /?\" for usage.\r\n"},
    };
    for (const auto& c : cases) expect_failure(m.tool("reg", c.args), c.err, c.args);
}

TEST(SimReg, NewMachineHoldsTheSeededValues) {
    Machine m;
    struct Case {
        std::string key;
        std::string name;
        // This is a regular expression because the machine GUID differs from machine to machine.
        // The other patterns are plain text without special characters.
        std::string line_pattern; // the value line without its CRLF
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
         "    MachineGuid    REG_SZ    [0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "EditionID", "    EditionID    REG_SZ    Professional"},
        {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "ProductName", "    ProductName    REG_SZ    Windows 10 Pro"},
        {kTerminalServer, "fDenyTSConnections", "    fDenyTSConnections    REG_DWORD    0x1"},
        {"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", "ProxyEnable",
         "    ProxyEnable    REG_DWORD    0x0"},
    };
    for (const auto& c : cases) {
        Outcome run = m.tool("reg", {"query", c.key, "/v", c.name});
        // Both short root names have four characters, so substr(4) leaves the rest with its
        // backslash: HKLM\SOFTWARE becomes HKEY_LOCAL_MACHINE\SOFTWARE.
        const std::string shown = "HKEY_" + std::string(c.key.starts_with("HKLM") ? "LOCAL_MACHINE" : "CURRENT_USER") +
                                  c.key.substr(4);
        // The path goes into a regular expression, so each backslash is doubled to stand for
        // itself. In the replacement text a backslash has no special meaning, hence the two there
        // are inserted as two. Backslashes are the sole special characters in these keys; a key
        // with a dot or a parenthesis would need more escaping.
        const std::regex expected("\r\n" + std::regex_replace(shown, std::regex(R"(\\)"), R"(\\)") + "\r\n" +
                                  c.line_pattern + "\r\n\r\n");
        EXPECT_EQ(run.exit_code, 0) << c.name;
        // regex_match has to cover the entire output, so extra lines before or after the value
        // fail the test.
        EXPECT_TRUE(std::regex_match(run.out, expected)) << c.name << ":\n" << run.out;
    }
    // Names match without case; the key line echoes the path as typed, the value its own name.
    const std::vector<std::string> lower = {"query", "hklm\\software\\microsoft\\windows nt\\currentversion", "/v",
                                            "editionid"};
    expect_success(m.tool("reg", lower),
                   "\r\nHKEY_LOCAL_MACHINE\\software\\microsoft\\windows nt\\currentversion\r\n"
                   "    EditionID    REG_SZ    Professional\r\n\r\n",
                   lower);

    // A second machine, made with another edition, exists beside the first. Core must show up here
    // although m reports Professional.
    Machine home({"QUILLAN_SIM_EDITION=Core"});
    const std::vector<std::string> edition = {"query", "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "/v",
                                              "EditionID"};
    EXPECT_EQ(reg_output::value_of(home.tool("reg", edition).out, "EditionID"), "Core");
    const std::vector<std::string> guid = {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"};
    // The two GUIDs are compared with each other because neither is known beforehand. Two machines
    // must not share one.
    EXPECT_NE(reg_output::value_of(home.tool("reg", guid).out, "MachineGuid"),
              reg_output::value_of(m.tool("reg", guid).out, "MachineGuid"));
}

// Only an elevated process changes HKEY_LOCAL_MACHINE; the user reads it and changes HKCU.
TEST(SimReg, OnlyAnElevatedProcessChangesTheLocalMachine) {
    Machine m;
    const std::string denied = "ERROR: Access is denied.\r\n";
    const std::string uninstall = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\7-Zip";
    // The list is used twice, first refused and later replayed with rights. For the replay each
    // entry must still find its target, so /va, which empties the uninstall key, stands before the
    // delete that removes the key.
    const std::vector<std::vector<std::string>> refused = {
        {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"},
        {"add", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillan", "/f"},
        {"delete", kTerminalServer, "/v", "fDenyTSConnections", "/f"},
        {"delete", uninstall, "/va", "/f"},
        {"delete", uninstall, "/f"},
    };
    // Records everything reg prints for both branches, so that a change anywhere in them shows up
    // and not just one in the keys named above.
    const std::string before = m.tool("reg", {"query", "HKLM\\SOFTWARE", "/s"}).out + m.tool("reg", {"query", "HKLM\\SYSTEM", "/s"}).out;
    for (const auto& args : refused) expect_failure(m.tool("reg", args), denied, args);
    EXPECT_EQ(m.tool("reg", {"query", "HKLM\\SOFTWARE", "/s"}).out + m.tool("reg", {"query", "HKLM\\SYSTEM", "/s"}).out, before);
    // What is not there is not found, as for anyone; reading and the user's own keys stay open.
    expect_failure(m.tool("reg", {"delete", "HKLM\\SOFTWARE\\NoSuchKey", "/f"}), kNotFound, {"delete"});
    EXPECT_EQ(reg_output::value_of(m.tool("reg", {"query", kTerminalServer, "/v", "fDenyTSConnections"}).out,
                                   "fDenyTSConnections"), "0x1");
    // No elevation has been granted at this point, so these two show that the user may both add
    // and delete in HKCU.
    reg_ok(m, {"add", "HKCU\\Software\\Quillan", "/v", "x", "/d", "1", "/f"});
    reg_ok(m, {"delete", "HKCU\\Software\\Quillan", "/f"});

    m.set_elevated(true);
    // The same commands now succeed, which shows that the missing rights were the reason for the
    // refusals.
    for (const auto& args : refused) reg_ok(m, args);
    EXPECT_EQ(m.tool("reg", {"query", uninstall}).exit_code, 1);
}

TEST(SimReg, RegFailsSwitchDeniesEveryRun) {
    Machine m;
    m.set_fault("reg-fails");
    // The bare query would normally be a syntax error. Here it must be denied like the rest, so
    // the fault takes effect before the arguments are judged.
    const std::vector<std::vector<std::string>> cases = {
        {"query", kTerminalServer, "/v", "fDenyTSConnections"},
        {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"},
        {"delete", kTerminalServer, "/f"},
        {"query"},
    };
    for (const auto& args : cases) expect_failure(m.tool("reg", args), "ERROR: Access is denied.\r\n", args);

    m.set_fault("reg-fails", false);
    // With the fault switched off the seeded 0x1 is still there: neither the add nor the delete
    // above got through.
    EXPECT_EQ(reg_output::value_of(m.tool("reg", {"query", kTerminalServer}).out, "fDenyTSConnections"), "0x1");
}

TEST(SimReg, RegQueryFailsSwitchDeniesOnlyReading) {
    Machine m;
    // The adds and deletes in HKLM below need these rights. Reading does not, so the denied
    // queries come from the fault.
    m.set_elevated(true);
    m.set_fault("reg-query-fails");
    for (const auto& args : std::vector<std::vector<std::string>>{{"query", kTerminalServer, "/v", "fDenyTSConnections"},
                                                                  {"query", "HKLM\\SYSTEM"}})
        expect_failure(m.tool("reg", args), "ERROR: Access is denied.\r\n", args);
    reg_ok(m, {"add", kTerminalServer, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", "0", "/f"});
    reg_ok(m, {"add", "HKLM\\SOFTWARE\\Quillan", "/v", "x", "/d", "1", "/f"});
    reg_ok(m, {"delete", "HKLM\\SOFTWARE\\Quillan", "/f"});

    m.set_fault("reg-query-fails", false);
    // 0x0 is the value added while reading was denied. It can be checked now that the fault is
    // off, and it shows that the change really landed.
    EXPECT_EQ(reg_output::value_of(m.tool("reg", {"query", kTerminalServer}).out, "fDenyTSConnections"), "0x0");
    EXPECT_EQ(m.tool("reg", {"query", "HKLM\\SOFTWARE\\Quillan"}).exit_code, 1);
}

TEST(SimReg, ConcurrentAddsAllLand) {
    Machine m;
    const std::string key = "HKCU\\Software\\Quillan\\Concurrent";
    constexpr int kRuns = 20;
    // The vector has its full size before the first thread starts. Each thread writes its own
    // element and nothing is reallocated, so no lock is needed here.
    std::vector<Outcome> runs(kRuns);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRuns; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // machine, the key and the results are shared by reference and outlive the threads, which
        // are joined below.
        threads.emplace_back([&, i] {
            runs[i] = m.tool("reg", {"add", key, "/v", "v" + std::to_string(i), "/t", "REG_DWORD", "/d",
                                     std::to_string(i), "/f"});
        });
    }
    // All threads must have ended before runs is read.
    for (auto& t : threads) t.join();
    for (const auto& run : runs) EXPECT_EQ(run.exit_code, 0) << run.err;

    Outcome listing = m.tool("reg", {"query", key});
    auto parsed = reg_output::parse_query(listing.out);
    // If two runs read the same old registry and each wrote back its own version, one value would
    // be lost and the count would fall below 20. This check is there to notice that.
    ASSERT_EQ(parsed.values.size(), static_cast<std::size_t>(kRuns)) << listing.out;
    for (int i = 0; i < kRuns; ++i) {
        char hex[16];
        // The output shows numbers in hexadecimal, so the expected text is built the same way: 10
        // gives 0xa and 19 gives 0x13.
        std::snprintf(hex, sizeof hex, "0x%x", i);
        EXPECT_EQ(reg_output::value_of(listing.out, "v" + std::to_string(i)), hex);
    }
    // Nothing but the registry and its lock is left in the store's folder.
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(m.root() / "Windows" / "System32" / "config")) {
        files.push_back(e.path().filename().string());
    }
    // A directory iterator returns entries in no particular order, so the names are sorted before
    // the comparison.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"registry.json", "registry.lock"}));
}

TEST(SimRun, RunsACommandInTheMachinesEnvironment) {
    sim_test::TempDir scratch;
    // The folder is named here but not created.
    const std::string dir = (scratch.path() / "machine").string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back("QUILLAN_SIM_BIN_DIR=" QUILLAN_BIN_DIR "/sim");

    Outcome printed = sim_test::run_process({QUILLAN_SOURCE_DIR "/scripts/sim-run", dir, "env"}, env);
    ASSERT_EQ(printed.exit_code, 0) << printed.err;
    // canonical needs an existing path, so this has to come after the first run. It also resolves
    // symbolic links, and the expected lines below are built from the resolved path.
    const std::string root = std::filesystem::canonical(dir).string();
    for (const std::string& line : std::vector<std::string>{
             "ProgramFiles(x86)=" + root + "/Program Files (x86)", "SystemRoot=" + root + "/Windows",
          "HOME=" + root + "/Users/member", "TEMP=" + root + "/Users/member/AppData/Local/Temp",
          "COMPUTERNAME=LAB-PC-07", "PATH=" + std::filesystem::canonical(QUILLAN_BIN_DIR "/sim").string() + ":"}) {
        EXPECT_NE(("\n" + printed.out).find("\n" + line), std::string::npos) << line << "\n" << printed.out;
    }

    // The stand-in reg is found by its bare name, and a second run reuses the machine.
    const std::vector<std::string> query = {QUILLAN_SOURCE_DIR "/scripts/sim-run", dir, "reg", "query", kTerminalServer,
                                            "/v", "fDenyTSConnections"};
    Outcome first = sim_test::run_process(query, env);
    Outcome again = sim_test::run_process(query, env);
    EXPECT_EQ(first.exit_code, 0) << first.err;
    // The second run gets the same folder, and its answer must be identical to the first.
    EXPECT_EQ(first.out, again.out);
    EXPECT_EQ(reg_output::value_of(first.out, "fDenyTSConnections"), "0x1");
}

} // namespace
