// The stand-in sc, schtasks, taskkill and cmd on fresh simulated machines: their bytes, streams
// and exit codes against samples of what the Windows tools print (fixtures/sc, fixtures/schtasks,
// fixtures/taskkill), and the state they keep.
//
// Exit codes: a Linux process returns 8 bits, so a Windows code above 255 arrives as its low
// byte (sc's 1060 as 36); see sim/README.md.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.h"
#include "test_support.h"

// Runs the simulated sc, schtasks, taskkill and cmd as child processes and compares their output,
// error text and exit codes with fixture files and literal Windows texts. A test first creates a
// SimMachine, whose environment decides which machine the tools act on, and then calls tool(),
// which takes no machine argument. The sc tests also hold an Elevated guard. Services and tasks
// persist between tool calls, so the steps inside a test build on one another and their order
// matters. State that changes after a command returns is polled with eventually(), and output that
// differs from run to run is masked or has its names replaced before it is compared.
extern char** environ;

namespace {

using namespace testing_support;

// Different Windows codes can share a low byte: 1073 is 0x431 and 9009 is 0x2331, so both arrive
// as 49. The exit code alone therefore does not identify an error, and the tests compare the
// message text as well.
constexpr int low_byte(int windows_code) { return windows_code & 0xFF; }

// A missing sample is recorded as a failure naming its path, but the test goes on, because a
// function that returns a value cannot use the fatal ASSERT macros.
std::string fixture(const std::string& name) {
    const fs::path path = fs::path(QUILLAN_FIXTURES) / name;
    EXPECT_TRUE(fs::exists(path)) << path;
    return read_file(path);
}

// No machine is named here: the program acts on the machine that the test process's environment
// describes at that moment. In a test with two machines, it matters which one was set up last.
ExecResult tool(const std::string& name, const std::vector<std::string>& args) {
    return run_bin("sim/" + name, args);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not matched again: replacing "&" with "&amp;" turns "a & b" into "a &amp; b" and
    // stops. The searched text must not be empty, since an empty one is found at any position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The output with the values of the named fields replaced by "*"; "controls" names the line of
// controls below STATE. Everything else, line ends included, is kept byte for byte.
std::string masked(const std::string& text, const std::set<std::string>& fields) {
    // The groups are the indentation, the upper-case name, the padding before the colon, and the
    // value. At least one leading blank is required, so a line that starts at column one is left
    // alone even if its name is in the set.
    static const std::regex field(R"(^(\s+)([A-Z0-9_]+)(\s*): (.*)$)");
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find("\r\n", at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::smatch m;
        if (std::regex_match(line, m, field) && fields.count(m[2].str()) != 0) {
            // The indentation and padding are put back as they were found, so a field printed in
            // the wrong column still makes the comparison fail although its value is hidden.
            line = m[1].str() + m[2].str() + m[3].str() + ": *";
        } else if (line.starts_with(std::string(32, ' ') + "(") && fields.count("controls") != 0) {
            line = std::string(32, ' ') + "(*)";
        }
        out += line;
        // A last line without CR LF is added as it stands and gets no line end, so a missing final
        // line end still shows in a byte for byte comparison.
        if (end == std::string::npos) break;
        out += "\r\n";
        at = end + 2;
    }
    return out;
}

// A console transcript keeps neither trailing blanks nor the empty lines at the end; `indent`
// false drops leading blanks too (for a sample whose page lost some).
std::vector<std::string> transcript(const std::string& text, bool indent = true) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Lines are split at LF, so the CR of a Windows line end is still on the line and is
        // trimmed here along with blanks. For a line of blanks alone the search returns npos,
        // which plus one wraps to 0, and the whole line is erased.
        line.erase(line.find_last_not_of(" \r") + 1);
        if (!indent) line.erase(0, line.find_first_not_of(' '));
        lines.push_back(line);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

// Returns 0 when the output holds no PID line, as for a refused start. Callers check for a value
// above 0 before they look the process up under /proc.
long pid_in(const std::string& sc_output) {
    std::smatch m;
    if (!std::regex_search(sc_output, m, std::regex(R"(PID\s+: (\d+))"))) return 0;
    return std::stol(m[1].str());
}

// Linux separates the arguments in cmdline with NUL bytes and ends the last one with NUL too, so
// "svc.exe\0600\0" gives two entries. The split relies on that final NUL. A process that has ended
// but is not yet reaped has an empty cmdline and gives an empty list.
std::vector<std::string> command_line_of(long pid) {
    std::string bytes = read_file(fs::path("/proc") / std::to_string(pid) / "cmdline");
    std::vector<std::string> args;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\0', at);
        args.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return args;
}

// Gone, or ended and waiting to be reaped by whoever inherited it.
bool process_gone(long pid) {
    std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The stat line reads like "1234 (svc.exe) S 1 ...", and the name in parentheses may itself
    // contain a closing one. The last ')' is therefore the end of the name, and the state letter
    // stands two characters behind it. If the process is gone the file cannot be read, the text is
    // empty, and no ')' is found.
    auto close = text.rfind(')');
    return close == std::string::npos || text.at(close + 2) == 'Z';
}

// A program that runs until it is ended: a copy of sleep under the given name.
fs::path install_sleeper(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // A program file of its own gives the process the image name the tests need, such as svc.exe.
    // With the argument 600 it sleeps for ten minutes, far longer than the waits in these tests,
    // so it ends early only when something ends it.
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    return path;
}

// Starts `program args` with this process's environment, `changes` applied (an empty value
// removes the variable). The caller reaps the child.
pid_t start_child(const fs::path& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        // A variable named in the changes is dropped here whether it is to be replaced or removed,
        // and the loop below adds the replacements back. This way the child does not see two
        // entries with the same name.
        if (changes.count(entry.substr(0, entry.find('='))) == 0) env.push_back(entry);
    }
    for (const auto& [name, value] : changes) {
        if (!value.empty()) env.push_back(name + "=" + value);
    }
    // The pointers refer to the strings of the program path, the arguments and the env list, so
    // none of these may be changed or destroyed until posix_spawn has returned.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    // The environment is passed explicitly, so the child can belong to a different machine than
    // the test process does at that moment.
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
    return pid;
}

// Ends the machine's programs of these names, whatever state a test left its services in.
struct EndPrograms {
    std::vector<std::string> images;
    // Objects are destroyed in reverse order of declaration, so a test declares this after its
    // SimMachine: taskkill then still runs inside that machine. It also runs when an ASSERT leaves
    // the test early, which would otherwise leave sleepers running for up to ten minutes.
    ~EndPrograms() {
        Elevated admin;  // services run elevated
        for (const auto& image : images) tool("taskkill", {"/F", "/IM", image});
    }
};

// ---- sc ---------------------------------------------------------------------------------------

const std::string kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services";

// True once `sc query` reports the state (for example "4  RUNNING") within ten seconds.
bool reaches_state(const std::string& service, const std::string& state) {
    // The state is followed by one blank and CR LF in sc's output, and the search includes both,
    // so the state must stand at the end of its line. Each attempt runs a new query, because the
    // service changes state on its own after start or stop has returned.
    return eventually([&] { return tool("sc", {"query", service}).out.find(state + " \r\n") != std::string::npos; });
}

// Sets up five services so that a sample of each state has a counterpart: running, stopped, just
// started and just stopped. What start and stop print is captured when they are called, since a
// later query would show a different state.
TEST(SimToolsSc, OutputMatchesWindowsSamples) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"svc.exe"}};
    const fs::path program = install_sleeper(machine.root / "Program Files" / "Svc" / "svc.exe");
    // The path contains a blank in "Program Files", so it is quoted inside the value. The 600
    // after it is the sleeper's argument and becomes part of the service's command line.
    const std::string bin_path = "\"" + program.string() + "\" 600";
    auto create = [&](const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args{"create", name, "binPath=", bin_path, "start=", "auto"};
        args.insert(args.end(), more.begin(), more.end());
        // A failed ASSERT leaves just this lambda, not the test, so the test continues with the
        // service missing and the later checks fail as well.
        ASSERT_EQ(tool("sc", args).exit_code, 0) << name;
    };
    create("ZSAService");
    create("Dnscache");
    create("sshd");
    create("PcapDNSProxyService");
    // The TYPE line is not masked in the comparisons below, so this service needs the shared type
    // for its output to agree with its samples.
    create("TestSirepSvc", {"type=", "share"});
    ASSERT_EQ(tool("sc", {"start", "ZSAService"}).exit_code, 0);
    ASSERT_EQ(tool("sc", {"start", "Dnscache"}).exit_code, 0);
    ASSERT_EQ(tool("sc", {"start", "TestSirepSvc"}).exit_code, 0);
    const ExecResult start = tool("sc", {"start", "PcapDNSProxyService"});
    // The start command returns while a service is still pending. The samples show settled
    // services, so the queries below must wait for RUNNING. The stop that follows is also sent to
    // a service that is really running.
    for (const char* service : {"ZSAService", "Dnscache", "TestSirepSvc"}) ASSERT_TRUE(reaches_state(service, "4  RUNNING"));
    const ExecResult stop = tool("sc", {"stop", "TestSirepSvc"});
    ASSERT_TRUE(reaches_state("TestSirepSvc", "1  STOPPED"));

    struct Case {
        std::string sample;
        std::string output;
        std::set<std::string> masked_fields; // values that differ from the sample's service
        bool sample_kept_indent = true;
    };
    // The queries run while this array is being filled, so the services must already be in their
    // final states here. The start and stop outputs come from the earlier calls.
    const Case transcripts[] = {
        {"sc/zsaservice_query_running.txt", tool("sc", {"query", "ZSAService"}).out, {"controls"}},
        {"sc/sshd_query_stopped.txt", tool("sc", {"query", "sshd"}).out, {}},
        {"sc/zsaservice_qc.txt", tool("sc", {"qc", "ZSAService"}).out, {"BINARY_PATH_NAME"}},
        {"sc/pcapdnsproxy_start.txt", start.out, {"PID"}},
        // The page this sample comes from lost one blank of indentation in the TYPE line.
        {"sc/testsirepsvc_stop.txt", stop.out, {"controls", "CHECKPOINT", "WAIT_HINT"}, false},
        {"sc/testsirepsvc_query_stopped.txt", tool("sc", {"query", "TestSirepSvc"}).out, {}},
    };
    for (const auto& c : transcripts) {
        // Both sides go through the same masking and trimming, so a difference that remains lies
        // in the text, the order of lines or the inner spacing. Trailing blanks and line ends are
        // not covered here and are checked against the pipe samples below.
        EXPECT_EQ(transcript(masked(c.output, c.masked_fields), c.sample_kept_indent),
                  transcript(masked(fixture(c.sample), c.masked_fields), c.sample_kept_indent))
            << c.sample;
    }

    // Byte for byte, trailing blanks included, against the samples taken from a pipe; a status
    // record ends with one empty line.
    EXPECT_EQ(masked(tool("sc", {"query", "Dnscache"}).out, {"controls"}),
              masked(fixture("sc/dnscache_query_pipe.txt"), {"controls"}) + "\r\n");
    // This sample holds just the last lines of a status record, so it is searched for within the
    // output instead of being compared with the whole.
    EXPECT_NE(masked(start.out, {"PID"}).find(masked(fixture("sc/pid_flags_pipe.txt"), {"PID"}) + "\r\n"),
              std::string::npos);
    // The search above would succeed with anything in front of the matching part, so the empty
    // line that opens the record is checked separately.
    EXPECT_EQ(start.out.substr(0, 2), "\r\n");
    EXPECT_EQ(start.err, "");
}

TEST(SimToolsSc, MissingServiceTextsAndCodes) {
    SimMachine machine;
    Elevated admin;
    const std::string sample = fixture("sc/missing_service.txt");
    const std::string first_line = "[SC] OpenService FAILED 1060:";
    // The expected texts are made by cutting this many characters off the sample and putting
    // another heading in front. If the sample began differently, the cut would fall in the wrong
    // place and every comparison below would mislead.
    ASSERT_TRUE(sample.starts_with(first_line));
    const std::pair<std::string, std::string> cases[] = {
        {"query", "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:"},
        {"qc", first_line},
        {"start", "[SC] StartService: OpenService FAILED 1060:"},
        {"stop", first_line},
        {"delete", first_line},
    };
    for (const auto& [command, first] : cases) {
        const ExecResult r = tool("sc", {command, "rustdesk"});
        // The commands differ in the heading alone: query and start name the call that failed in a
        // longer form, while qc, stop and delete share the sample's. The explanation that follows
        // is the same for all five.
        EXPECT_EQ(r.out, first + sample.substr(first_line.size())) << command;
        EXPECT_EQ(r.err, "") << command;
        EXPECT_EQ(r.exit_code, low_byte(1060)) << command;
    }
}

// Takes one service through create, start, stop and delete, with each step relying on the state
// the previous one left. It is created as "RustDesk" and mostly addressed as "rustdesk", which
// also checks that service names are compared without regard to case.
TEST(SimToolsSc, ServiceLifecycleAsTheLauncherDrivesIt) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"rustdesk.exe"}};
    const fs::path exe = install_sleeper(machine.root / "Program Files" / "RustDesk" / "rustdesk.exe");
    const std::string image_path = "\"" + exe.string() + "\" 600";
    // The file name is the service name in lower case, whatever spelling was used to create the
    // service.
    const fs::path pid_file = machine.root / ".sim" / "services" / "rustdesk.pid";

    // The option is written "binpath=" here and "binPath=" elsewhere, so this call also covers
    // option names in another case. The exact registry listing below depends on the values given
    // here: an automatic start is stored as 0x2.
    ExecResult r = tool("sc", {"create", "RustDesk", "binpath=", image_path, "start=", "auto", "DisplayName=",
                               "RustDesk Service"});
    EXPECT_EQ(r.out, fixture("sc/create_success.txt"));
    EXPECT_EQ(r.exit_code, 0);
    // The service is kept where Windows keeps it.
    EXPECT_EQ(tool("reg", {"query", kServicesKey + "\\rustdesk"}).out,
              "\r\nHKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\rustdesk\r\n"
              "    Type    REG_DWORD    0x10\r\n"
              "    Start    REG_DWORD    0x2\r\n"
              "    ErrorControl    REG_DWORD    0x1\r\n"
              "    ImagePath    REG_EXPAND_SZ    " + image_path + "\r\n"
              "    DisplayName    REG_SZ    RustDesk Service\r\n"
              "    ObjectName    REG_SZ    LocalSystem\r\n\r\n");
    EXPECT_NE(tool("sc", {"qc", "rustdesk"}).out.find("        BINARY_PATH_NAME   : " + image_path + "\r\n"),
              std::string::npos);

    r = tool("sc", {"start", "RustDesk"});
    EXPECT_EQ(r.exit_code, 0);
    // The program already has a PID at this point, yet start reports START_PENDING. RUNNING
    // appears in a later query, which is why it is awaited below.
    EXPECT_NE(r.out.find("STATE              : 2  START_PENDING \r\n"), std::string::npos) << r.out;
    const long pid = pid_in(r.out);
    ASSERT_GT(pid, 0) << r.out;
    EXPECT_EQ(read_file(pid_file), std::to_string(pid) + "\n");
    // Comparing the real process's arguments shows that the quotes around the path were used for
    // splitting and then removed, and that the PID printed by sc belongs to the program itself and
    // not to a helper.
    EXPECT_EQ(command_line_of(pid), (std::vector<std::string>{exe.string(), "600"}));
    EXPECT_TRUE(reaches_state("rustdesk", "4  RUNNING"));

    // Repeating a request that has already been fulfilled is an error with its own code: 1056
    // arrives as 32 for a second start, and 1073 as 49 for a second create. Neither may disturb
    // the running service, which the stop below still finds.
    r = tool("sc", {"start", "rustdesk"});
    EXPECT_EQ(r.out, "[SC] StartService FAILED 1056:\r\n\r\nAn instance of the service is already running.\r\n\r\n");
    EXPECT_EQ(r.exit_code, low_byte(1056));
    r = tool("sc", {"create", "rustdesk", "binPath=", image_path});
    EXPECT_EQ(r.out, "[SC] CreateService FAILED 1073:\r\n\r\nThe specified service already exists.\r\n\r\n");
    EXPECT_EQ(r.exit_code, low_byte(1073));

    r = tool("sc", {"stop", "rustdesk"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("STATE              : 3  STOP_PENDING \r\n"), std::string::npos) << r.out;
    EXPECT_TRUE(reaches_state("rustdesk", "1  STOPPED"));
    // The service state and the end of the process are separate facts, so both are awaited. A
    // process that has ended but has not been reaped counts as gone.
    EXPECT_TRUE(eventually([&] { return process_gone(pid); }));
    EXPECT_FALSE(fs::exists(pid_file));
    const std::string stopped = tool("sc", {"query", "rustdesk"}).out;
    EXPECT_NE(stopped.find("STATE              : 1  STOPPED \r\n"), std::string::npos) << stopped;
    EXPECT_NE(stopped.find("WIN32_EXIT_CODE    : 0  (0x0)\r\n"), std::string::npos) << stopped;
    EXPECT_EQ(stopped.find("RUNNING"), std::string::npos);

    r = tool("sc", {"stop", "rustdesk"});
    EXPECT_EQ(r.out, "[SC] ControlService FAILED 1062:\r\n\r\nThe service has not been started.\r\n\r\n");
    EXPECT_EQ(r.exit_code, low_byte(1062));

    // Delete is tried on a stopped service here, so it takes effect at once: the next query
    // already answers 1060, and the registry key is gone without any waiting.
    r = tool("sc", {"delete", "rustdesk"});
    EXPECT_EQ(r.out, fixture("sc/delete_success.txt"));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(tool("sc", {"query", "rustdesk"}).exit_code, low_byte(1060));
    EXPECT_NE(tool("reg", {"query", kServicesKey + "\\RustDesk"}).exit_code, 0);
}

TEST(SimToolsSc, StartRunsTheImagePathCommandLine) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"svc.exe"}};
    const fs::path spaced = install_sleeper(machine.root / "Program Files" / "Svc" / "svc.exe");
    const fs::path plain = install_sleeper(machine.root / "Svc" / "svc.exe");
    struct Case {
        std::string image_path;
        std::vector<std::string> argv;
    };
    // In the second case two blanks separate the arguments and the last one is quoted: the path,
    // 600 and "1" become three arguments, with no empty one between them and no quotes left. The
    // third case quotes a path that begins with a variable, so expansion has to work inside
    // quotes.
    const Case cases[] = {
        {"\"" + spaced.string() + "\" 600", {spaced.string(), "600"}},
        {plain.string() + " 600  \"1\"", {plain.string(), "600", "1"}},
        // ImagePath is REG_EXPAND_SZ: variables are expanded when the program starts.
        {"\"%SystemRoot%/../Svc/svc.exe\" 600", {machine.env.at("SystemRoot") + "/../Svc/svc.exe", "600"}},
    };
    // The same service name is used for every case, so a pass has to end with the service stopped
    // and deleted. Otherwise the next create would be refused because the name is taken or marked
    // for deletion.
    for (const auto& c : cases) {
        ASSERT_EQ(tool("sc", {"create", "Probe", "binPath=", c.image_path}).exit_code, 0);
        const ExecResult r = tool("sc", {"start", "Probe"});
        const long pid = pid_in(r.out);
        ASSERT_GT(pid, 0) << c.image_path << "\n" << r.out;
        EXPECT_EQ(command_line_of(pid), c.argv) << c.image_path;
        // Standard streams on /dev/null: sc's own pipes are not held open by the service.
        EXPECT_EQ(fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / "1"), "/dev/null");
        ASSERT_TRUE(reaches_state("Probe", "4  RUNNING"));
        EXPECT_EQ(tool("sc", {"stop", "Probe"}).exit_code, 0);
        ASSERT_TRUE(reaches_state("Probe", "1  STOPPED"));
        EXPECT_EQ(tool("sc", {"delete", "Probe"}).exit_code, 0);
    }
}

TEST(SimToolsSc, RefusedRequests) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"svc.exe"}};
    const fs::path program = install_sleeper(machine.root / "Program Files" / "Svc" / "svc.exe");
    const std::string bin_path = "\"" + program.string() + "\" 600";
    ASSERT_EQ(tool("sc", {"create", "Off", "binPath=", bin_path, "start=", "disabled"}).exit_code, 0);
    // Create accepts a program that does not exist. The missing file is noticed when the service
    // is started, which is what the last case below expects with code 2.
    ASSERT_EQ(tool("sc", {"create", "Lost", "binPath=", "\"" + (machine.root / "nothing.exe").string() + "\""}).exit_code, 0);
    const std::string usage = "DESCRIPTION:\r\n        Creates a service entry in the registry and Service Database.\r\n";

    struct Case {
        std::vector<std::string> args;
        std::string out_start; // the output starts with this
        int exit_code;
    };
    // The first case joins option and value in one argument, the second leaves out binPath=, and
    // the third gives an unknown start type. All three print the usage text and return 1639, which
    // arrives as 103.
    const Case cases[] = {
        // sc's option syntax: the name with its equal sign, then the value as the next argument.
        {{"create", "New", "binPath=" + bin_path}, usage, low_byte(1639)},
        {{"create", "New", "start=", "auto"}, usage, low_byte(1639)},
        {{"create", "New", "binPath=", bin_path, "start=", "sometimes"}, usage, low_byte(1639)},
        {{"start", "Off"},
         "[SC] StartService FAILED 1058:\r\n\r\nThe service cannot be started, either because it is disabled or "
         "because it has no enabled devices associated with it.\r\n\r\n",
         low_byte(1058)},
        {{"start", "Lost"}, "[SC] StartService FAILED 2:\r\n\r\nThe system cannot find the file specified.\r\n\r\n", 2},
    };
    for (const auto& c : cases) {
        const ExecResult r = tool("sc", c.args);
        // Just the beginning is compared, because the usage text goes on after the two lines given
        // here.
        EXPECT_TRUE(r.out.starts_with(c.out_start)) << c.args[0] << " " << c.args[1] << "\n" << r.out;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1];
    }
    // The three refused create calls all used the name "New", so one query is enough to show that
    // none of them left a service behind.
    EXPECT_EQ(tool("sc", {"query", "New"}).exit_code, low_byte(1060));
    EXPECT_EQ(tool("sc", {"query", "Off"}).out.find("RUNNING"), std::string::npos);
}

TEST(SimToolsSc, DeletingARunningServiceMarksItUntilItStops) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"rustdesk.exe"}};
    const fs::path program = install_sleeper(machine.root / "Program Files" / "RustDesk" / "rustdesk.exe");
    ASSERT_EQ(tool("sc", {"create", "RustDesk", "binPath=", "\"" + program.string() + "\" 600"}).exit_code, 0);
    ASSERT_EQ(tool("sc", {"start", "RustDesk"}).exit_code, 0);
    ASSERT_TRUE(reaches_state("rustdesk", "4  RUNNING"));

    EXPECT_EQ(tool("sc", {"delete", "rustdesk"}).out, fixture("sc/delete_success.txt"));
    // Delete reported success, but the service is still listed and running: removal is put off
    // until the program has ended. A caller that needs the name free has to stop the service and
    // wait.
    EXPECT_NE(tool("sc", {"query", "rustdesk"}).out.find("RUNNING"), std::string::npos);
    const std::string marked = "The specified service has been marked for deletion.\r\n\r\n";
    ExecResult r = tool("sc", {"delete", "rustdesk"});
    EXPECT_EQ(r.out, "[SC] DeleteService FAILED 1072:\r\n\r\n" + marked);
    EXPECT_EQ(r.exit_code, low_byte(1072));
    // The name stays occupied while the deletion is pending, and create answers with 1072 instead
    // of the 1073 it gives for an ordinary existing service. The path "x" does not matter, since
    // the request is refused before a service is made.
    r = tool("sc", {"create", "RustDesk", "binPath=", "x"});
    EXPECT_EQ(r.out, "[SC] CreateService FAILED 1072:\r\n\r\n" + marked);

    EXPECT_EQ(tool("sc", {"stop", "rustdesk"}).exit_code, 0);
    // Nobody calls delete again: the pending deletion completes by itself once the stop has taken
    // effect. That happens after the stop command has returned, so the query is repeated until it
    // answers 1060.
    EXPECT_TRUE(eventually([] { return tool("sc", {"query", "rustdesk"}).exit_code == low_byte(1060); }));
    EXPECT_NE(tool("reg", {"query", kServicesKey + "\\RustDesk"}).exit_code, 0);
}

TEST(SimToolsSc, FaultSwitches) {
    SimMachine machine;
    Elevated admin;
    EndPrograms end{{"rustdesk.exe"}};
    const fs::path program = install_sleeper(machine.root / "Program Files" / "RustDesk" / "rustdesk.exe");
    const std::string bin_path = "\"" + program.string() + "\" 600";
    ASSERT_EQ(tool("sc", {"create", "RustDesk", "binPath=", bin_path, "start=", "auto"}).exit_code, 0);

    // sc-fails: the service manager refuses everything, as to a caller without administrator rights.
    machine.set_fault("sc-fails");
    // One request for each sc command used in these tests, including a create for a new name. Any
    // of them acting despite the refusal would show in the checks after the fault is switched off.
    const std::vector<std::vector<std::string>> requests = {
        {"query", "rustdesk"}, {"qc", "rustdesk"},    {"start", "rustdesk"},
        {"stop", "rustdesk"},  {"delete", "rustdesk"}, {"create", "Other", "binPath=", bin_path},
    };
    for (const auto& args : requests) {
        const ExecResult r = tool("sc", args);
        EXPECT_EQ(r.out, "[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n") << args[0];
        EXPECT_EQ(r.exit_code, 5) << args[0];
    }
    machine.set_fault("sc-fails", false);
    // The refused requests must have had no effect: "Other" was not created, and the existing
    // service was neither started nor deleted.
    EXPECT_EQ(tool("sc", {"query", "Other"}).exit_code, low_byte(1060));
    EXPECT_NE(tool("sc", {"query", "rustdesk"}).out.find("STOPPED"), std::string::npos);

    // service-wont-start: the start request is accepted as usual, but the service never runs.
    machine.set_fault("service-wont-start");
    ExecResult r = tool("sc", {"start", "RustDesk"});
    // Exit code 0 means that the start was accepted, not that the service runs. A caller learns of
    // the failure from a later query, which reports it in WIN32_EXIT_CODE: 1053, or 0x41d in the
    // same line.
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("2  START_PENDING"), std::string::npos) << r.out;
    r = tool("sc", {"query", "rustdesk"});
    EXPECT_EQ(r.out.find("RUNNING"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("WIN32_EXIT_CODE    : 1053  (0x41d)\r\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(machine.root / ".sim" / "services" / "rustdesk.pid"));

    machine.set_fault("service-wont-start", false);
    // The failed start leaves the service startable: with the fault removed, the same request
    // succeeds without the service being created anew.
    EXPECT_EQ(tool("sc", {"start", "RustDesk"}).exit_code, 0);
    EXPECT_TRUE(reaches_state("rustdesk", "4  RUNNING"));
}

// ---- schtasks -----------------------------------------------------------------------------------

// A task definition in the shape the launcher writes: UTF-16 LE with a byte order mark.
std::string utf16le_with_bom(const std::string& ascii) {
    // The two mark bytes come first, then each character as its own byte followed by a zero, so
    // "<" becomes 3C 00 and n characters give 2 + 2n bytes. This is correct for ASCII text alone:
    // other characters would need real conversion from UTF-8.
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const std::string kLockTask =
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
    "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
    "  <Triggers />\n"
    "  <Principals><Principal id=\"Author\"><GroupId>S-1-5-32-545</GroupId><RunLevel>LeastPrivilege</RunLevel>"
    "</Principal></Principals>\n"
    "  <Settings>\n"
    "    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>\n"
    "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
    "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
    "    <ExecutionTimeLimit>PT1M</ExecutionTimeLimit>\n"
    "  </Settings>\n"
    "  <Actions Context=\"Author\"><Exec><Command>rundll32.exe</Command><Arguments>user32.dll,LockWorkStation"
    "</Arguments></Exec></Actions>\n"
    "</Task>\n";

TEST(SimToolsSchtasks, CreateQueryRunDeleteRoundTrip) {
    SimMachine machine;
    const fs::path tasks = machine.root / "Windows" / "System32" / "Tasks";
    const std::string wine = fixture("schtasks/wine_minimal_task.xml");
    struct Case {
        std::string name;
        std::string definition;
        std::string status;
    };
    // The definitions differ in encoding and in content. The last two use the same XML, once
    // without a mark and once behind a UTF-8 one, and the third task name is not ASCII, so it
    // tests file names, console output and the run log with multi-byte text.
    const Case cases[] = {
        {"Quillan Lock", utf16le_with_bom(kLockTask), "Ready"},
        // The Wine sample: UTF-8 without a mark, quoted texts, and <Enabled>false</Enabled>.
        {"Quillan Return Desktop", wine, "Disabled"},
        {"Wine \u4efb\u52a1", "\xEF\xBB\xBF" + wine, "Disabled"},
    };
    const std::string sample_table = fixture("schtasks/batteryshow_query.txt");
    const std::vector<std::string> sample_lines = transcript(sample_table);
    ASSERT_EQ(sample_lines.size(), 5u);
    // The five lines are an empty one, the folder, the column titles, the row of '=' and the
    // task's own row. The separator's blanks give the column positions.
    const std::string& separator = sample_lines[3];

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path xml = machine.root / "Users" / "member" / "AppData" / "Local" / "Temp" / "quillan-task.xml";
        write_file(xml, c.definition);
        ExecResult r = tool("schtasks", {"/create", "/tn", c.name, "/xml", xml.string(), "/f"});
        // The samples name other tasks, so that name is exchanged for the current one and the rest
        // of the text must agree exactly.
        EXPECT_EQ(r.out, replace_all(fixture("schtasks/create_success.txt"), "batteryShow", c.name));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // Kept where Windows keeps it, the definition as given.
        EXPECT_EQ(read_file(tasks / c.name), c.definition);

        r = tool("schtasks", {"/Query", "/TN", c.name});
        EXPECT_EQ(r.exit_code, 0);
        const std::vector<std::string> lines = transcript(r.out);
        ASSERT_EQ(lines.size(), 5u) << r.out;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
                  std::vector<std::string>(sample_lines.begin(), sample_lines.begin() + 4));
        // The row's columns start where the sample's do: after each run of '='.
        const std::size_t time_column = separator.find(' ') + 1;
        // Each column starts one character behind the blank that ends the previous run of '='. The
        // checks below fix the result: 40 characters of name and a blank put the time at offset
        // 41, and "N/A" with 20 blanks puts the status at offset 64.
        const std::size_t status_column = separator.find(' ', time_column) + 1;
        // The padding is counted in bytes, not in visible characters. In UTF-8 the third name has
        // 11 bytes, five for "Wine " and three for each of the two characters after it, so 29
        // blanks bring it to 40.
        EXPECT_EQ(lines[4].substr(0, time_column), (c.name + std::string(40, ' ')).substr(0, 40) + " ");
        EXPECT_EQ(lines[4].substr(time_column, status_column - time_column), "N/A" + std::string(20, ' '));
        EXPECT_EQ(lines[4].substr(status_column), c.status);
        // The line comparison above ignores carriage returns and trailing blanks, so the start of
        // the raw output is checked here for its exact line ends.
        EXPECT_TRUE(r.out.starts_with("\r\nFolder: \\\r\n")) << r.out;

        r = tool("schtasks", {"/run", "/tn", c.name});
        EXPECT_EQ(r.out, replace_all(fixture("schtasks/run_success.txt"), "GCEStartup", c.name));
        EXPECT_EQ(r.exit_code, 0);
        const std::string runs = read_file(machine.root / ".sim" / "task-runs.log");
        EXPECT_TRUE(runs.ends_with("\\" + c.name + "\n")) << runs;

        r = tool("schtasks", {"/delete", "/tn", c.name, "/f"});
        EXPECT_EQ(r.out, replace_all(fixture("schtasks/delete_success.txt"), "\"X\"", "\"" + c.name + "\""));
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_FALSE(fs::exists(tasks / c.name));
        for (const char* op : {"/query", "/run", "/delete"}) {
            std::vector<std::string> args{op, "/tn", c.name};
            if (std::string(op) == "/delete") args.push_back("/f");
            r = tool("schtasks", args);
            // Here the error text goes to the error stream and the output stays empty, unlike sc,
            // which prints its failures to standard output.
            EXPECT_EQ(r.err, fixture("schtasks/missing_task.txt")) << op;
            EXPECT_EQ(r.out, "") << op;
            EXPECT_EQ(r.exit_code, 1) << op;
        }
    }
    // There is one entry per successful run, in order. The /run calls made after the tasks were
    // deleted added nothing.
    EXPECT_EQ(read_file(machine.root / ".sim" / "task-runs.log"),
              "\\Quillan Lock\n\\Quillan Return Desktop\n\\Wine \u4efb\u52a1\n");
}

TEST(SimToolsSchtasks, NamesCompareWithoutCaseAndReplaceNeedsF) {
    SimMachine machine;
    const fs::path tasks = machine.root / "Windows" / "System32" / "Tasks";
    const fs::path xml = machine.root / "task.xml";
    write_file(xml, utf16le_with_bom(kLockTask));
    ASSERT_EQ(tool("schtasks", {"/Create", "/TN", "Quillan Lock", "/XML", xml.string(), "/F"}).exit_code, 0);

    // The same file now holds a different definition, so the stored task shows whether a later
    // create replaced it or left the old one in place.
    write_file(xml, fixture("schtasks/wine_minimal_task.xml"));
    ExecResult r = tool("schtasks", {"/create", "/tn", "QUILLAN LOCK", "/xml", xml.string()});
    // The question is printed without a line end and gets no answer here. The command then returns
    // 1 and the stored definition stays as it was.
    EXPECT_EQ(r.out, "WARNING: The task name \"QUILLAN LOCK\" already exists. Do you want to replace it (Y/N)? ");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(read_file(tasks / "Quillan Lock"), utf16le_with_bom(kLockTask));

    // This spelling differs in three ways at once: options with a dash, a leading backslash for
    // the root folder, and a name in lower case. It still has to reach the existing task.
    r = tool("schtasks", {"-create", "-tn", "\\quillan lock", "-xml", xml.string(), "-f"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(tasks / "Quillan Lock"), fixture("schtasks/wine_minimal_task.xml"));
    // Linux file names are case-sensitive, so a new spelling could end up as a second file. A
    // count of one shows that the existing file was overwritten, and the query below still prints
    // the name as it was first given.
    EXPECT_EQ(std::distance(fs::directory_iterator(tasks), fs::directory_iterator()), 1);
    EXPECT_NE(tool("schtasks", {"/query", "/tn", "quillan LOCK"}).out.find("\r\nQuillan Lock "), std::string::npos);
}

TEST(SimToolsSchtasks, RefusesDefinitionsTaskSchedulerWouldRefuse) {
    SimMachine machine;
    const fs::path tasks = machine.root / "Windows" / "System32" / "Tasks";
    const fs::path xml = machine.root / "task.xml";
    const std::string wine = fixture("schtasks/wine_minimal_task.xml");
    // Dropping the first two bytes removes the mark and leaves the UTF-16 text itself unchanged.
    std::string utf16_without_bom = utf16le_with_bom(wine).substr(2);
    const std::string malformed = "ERROR: The task XML is malformed.\r\n";
    struct Case {
        std::string what;
        std::string name;
        std::optional<std::string> definition; // nullopt: no file at all
        std::string err;
    };
    // In the third case the text is stored as single bytes although its declaration says UTF-16.
    // That declaration is 39 characters long, so the conflict is reported just behind it, at
    // column 40.
    const Case cases[] = {
        {"no file", "T", std::nullopt, "ERROR: The system cannot find the file specified.\r\n"},
        {"UTF-16 without a byte order mark", "T", utf16_without_bom,
         malformed + "(1,1)::ERROR: incorrect document syntax\r\n"},
        {"UTF-8 that declares UTF-16", "T", kLockTask, malformed + "(1,40)::ERROR: unable to switch the encoding\r\n"},
        {"an element left open", "T", replace_all(wine, "</Exec>", ""), malformed + "(14,5):Exec:\r\n"},
        {"text after the root", "T", wine + "trailing", malformed + "(16,1)::ERROR: incorrect document syntax\r\n"},
        {"another root element", "T", replace_all(wine, "Task", "Job"),
         "ERROR: The task XML contains an unexpected node.\r\n(2,1):Job:\r\n"},
        {"no actions", "T", replace_all(replace_all(wine, "<Actions>", "<Data>"), "</Actions>", "</Data>"),
         "ERROR: The task XML is missing a required element or attribute.\r\n(15,1):Actions:\r\n"},
        {"a name climbing out of the folder", "..\\escape", wine,
         "ERROR: The filename, directory name, or volume label syntax is incorrect.\r\n"},
        {"a quote in the name", "Quillan \"Lock\"", wine,
         "ERROR: The filename, directory name, or volume label syntax is incorrect.\r\n"},
    };
    for (const auto& c : cases) {
        // The file of the previous case is removed first, so the case without a definition really
        // meets a missing file.
        fs::remove(xml);
        if (c.definition) write_file(xml, *c.definition);
        const ExecResult r = tool("schtasks", {"/create", "/tn", c.name, "/xml", xml.string(), "/f"});
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_TRUE(fs::is_empty(tasks)) << c.what;
    }
    // Seen from the Tasks folder, "..\escape" would land one level higher, in System32. The
    // emptiness check above would not notice that, so the place is looked at directly.
    EXPECT_FALSE(fs::exists(machine.root / "Windows" / "System32" / "escape"));
}

// What Task Scheduler checks beyond well-formed XML: the schema's elements in their places and
// in the task namespace, values of their types, escaped markup, and what schtasks prints for
// each: the error's sentence, then the place as "(line,column):Element:value".
TEST(SimToolsSchtasks, HoldsDefinitionsAgainstTheTaskSchema) {
    SimMachine machine;
    const fs::path tasks = machine.root / "Windows" / "System32" / "Tasks";
    const fs::path xml = machine.root / "task.xml";
    const std::string bad_value = "ERROR: The task XML contains a value which is incorrectly formatted or out of range.\r\n";
    const std::string unexpected = "ERROR: The task XML contains an unexpected node.\r\n";
    const std::string other_namespace =
        "ERROR: The task XML contains an element or attribute from an unexpected namespace.\r\n";
    const std::string missing = "ERROR: The task XML is missing a required element or attribute.\r\n";
    const std::string malformed = "ERROR: The task XML is malformed.\r\n";
    const std::string query =
        "<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*[System[EventID=24]]</Select></Query>"
        "</QueryList>";
    // The ampersand has to be replaced first. Done last, it would also change the ampersands just
    // inserted, and "<" would end as "&amp;lt;" instead of "&lt;".
    auto escaped = [](std::string text) {
        text = replace_all(text, "&", "&amp;");
        text = replace_all(text, "<", "&lt;");
        return replace_all(text, ">", "&gt;");
    };
    auto with_trigger = [&](const std::string& subscription) {
        return replace_all(kLockTask, "<Triggers />",
                           "<Triggers><EventTrigger><Enabled>true</Enabled><Subscription>" + subscription +
                               "</Subscription><ValueQueries><Value name=\"sid\">Event/UserData/EventXML/SessionID"
                               "</Value></ValueQueries></EventTrigger></Triggers>");
    };
    auto with_arguments = [&](const std::string& arguments) {
        return replace_all(kLockTask, "user32.dll,LockWorkStation", arguments);
    };
    struct Case {
        std::string what;
        std::string definition; // UTF-8 text, written as UTF-16 LE with a byte order mark
        std::string err;        // empty: accepted
    };
    // A bad value is reported just behind its text, an unexpected element at its opening "<", and
    // a missing command at the closing tag of Exec. For the query escaped twice, 111 characters
    // include 12 angle brackets that each grow to eight characters, giving 195. Starting at column
    // 64, the text ends before column 259, and the value shown has been unescaped once.
    const Case cases[] = {
        {"the event trigger with its query escaped once", with_trigger(escaped(query)), ""},
        {"markup characters escaped in the arguments", with_arguments("a &amp; b &lt;c&gt; \"d\" 'e' >"), ""},
        {"a duration of days, hours and seconds", replace_all(kLockTask, "PT1M", "P1DT2H0.5S"), ""},
        {"a RunLevel Task Scheduler does not know", replace_all(kLockTask, "LeastPrivilege", "Highest"),
         bad_value + "(4,86):RunLevel:Highest\r\n"},
        {"a time limit that is not an ISO 8601 duration", replace_all(kLockTask, "PT1M", "1M"),
         bad_value + "(9,27):ExecutionTimeLimit:1M\r\n"},
        {"a duration with nothing after its T", replace_all(kLockTask, "PT1M", "P1DT"),
         bad_value + "(9,29):ExecutionTimeLimit:P1DT\r\n"},
        {"a boolean written as a word", replace_all(kLockTask, ">false</StopIf", ">no</StopIf"),
         bad_value + "(8,31):StopIfGoingOnBatteries:no\r\n"},
        {"an ampersand left bare in the arguments", with_arguments("a & b"), malformed + "(11,80):Arguments:\r\n"},
        {"a less-than sign left bare in the arguments", with_arguments("a <b"), malformed + "(11,81):Arguments:\r\n"},
        {"an entity XML does not define", with_arguments("a&nbsp;b"), malformed + "(11,78):Arguments:\r\n"},
        {"the event query not escaped", with_trigger(query), unexpected + "(3,64):QueryList:\r\n"},
        {"the event query escaped twice", with_trigger(escaped(escaped(query))),
         bad_value + "(3,259):Subscription:" + escaped(query) + "\r\n"},
        {"an element the schema does not know",
         replace_all(kLockTask, "  </Settings>", "    <RunAsAdmin>true</RunAsAdmin>\n  </Settings>"),
         unexpected + "(10,5):RunAsAdmin:\r\n"},
        {"a known element in the wrong place",
         replace_all(kLockTask, "<Exec>", "<Exec><RunLevel>LeastPrivilege</RunLevel>"),
         unexpected + "(11,35):RunLevel:\r\n"},
        {"an element from another namespace",
         replace_all(kLockTask, "  </Settings>", "    <x:Hint xmlns:x=\"urn:other\" />\n  </Settings>"),
         other_namespace + "(10,5):Hint:urn:other\r\n"},
        {"the namespace written with https",
         replace_all(kLockTask, "http://schemas", "https://schemas"),
         other_namespace + "(2,1):Task:https://schemas.microsoft.com/windows/2004/02/mit/task\r\n"},
        {"no namespace at all",
         replace_all(kLockTask, " xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\"", ""),
         other_namespace + "(2,1):Task:\r\n"},
        {"a user and a group in one principal",
         replace_all(kLockTask, "</GroupId>", "</GroupId><UserId>S-1-5-18</UserId>"),
         unexpected + "(4,69):UserId:\r\n"},
        {"two settings parts", replace_all(kLockTask, "  <Settings>", "  <Settings></Settings>\n  <Settings>"),
         "ERROR: The task XML contains too many nodes of the same type.\r\n(6,3):Settings:\r\n"},
        {"an action without its command", replace_all(kLockTask, "<Command>rundll32.exe</Command>", ""),
         missing + "(11,84):Command:\r\n"},
        {"an empty command", replace_all(kLockTask, "rundll32.exe", ""), bad_value + "(11,44):Command:\r\n"},
        {"an attribute the element does not take", replace_all(kLockTask, "<Exec>", "<Exec Hidden=\"1\">"),
         unexpected + "(11,29):Hidden:1\r\n"},
        {"a document type declaration", replace_all(kLockTask, "<Task ", "<!DOCTYPE Task>\n<Task "),
         malformed + "(2,15)::ERROR: incorrect document syntax\r\n"},
    };
    for (const auto& c : cases) {
        write_file(xml, utf16le_with_bom(c.definition));
        const ExecResult r = tool("schtasks", {"/create", "/tn", "Quillan Lock", "/xml", xml.string(), "/f"});
        EXPECT_EQ(r.err, c.err) << c.what;
        if (c.err.empty()) {
            EXPECT_EQ(r.exit_code, 0) << c.what;
            EXPECT_EQ(read_file(tasks / "Quillan Lock"), utf16le_with_bom(c.definition)) << c.what;
            // The accepted task is removed again, because the refused cases that follow expect the
            // folder to be empty.
            fs::remove(tasks / "Quillan Lock");
        } else {
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.exit_code, 1) << c.what;
            EXPECT_TRUE(fs::is_empty(tasks)) << c.what;
        }
    }
}

TEST(SimToolsSchtasks, FaultSwitch) {
    SimMachine machine;
    const fs::path xml = machine.root / "task.xml";
    write_file(xml, utf16le_with_bom(kLockTask));
    // This task is created before the fault is switched on, so the query, run and delete requests
    // below would succeed if they were not refused.
    ASSERT_EQ(tool("schtasks", {"/create", "/tn", "Quillan Lock", "/xml", xml.string(), "/f"}).exit_code, 0);

    machine.set_fault("schtasks-fails");
    const std::vector<std::vector<std::string>> requests = {
        {"/create", "/tn", "Other", "/xml", xml.string(), "/f"},
        {"/query", "/tn", "Quillan Lock"},
        {"/run", "/tn", "Quillan Lock"},
        {"/delete", "/tn", "Quillan Lock", "/f"},
    };
    for (const auto& args : requests) {
        const ExecResult r = tool("schtasks", args);
        EXPECT_EQ(r.err, "ERROR: Access is denied.\r\n") << args[0];
        EXPECT_EQ(r.out, "") << args[0];
        EXPECT_EQ(r.exit_code, 1) << args[0];
    }
    machine.set_fault("schtasks-fails", false);
    // Shows that the refusals had no side effects: "Other" does not exist, the first task was not
    // deleted, and the run log was not even created.
    EXPECT_EQ(tool("schtasks", {"/query", "/tn", "Other"}).exit_code, 1);
    EXPECT_EQ(tool("schtasks", {"/query", "/tn", "Quillan Lock"}).exit_code, 0);
    EXPECT_FALSE(fs::exists(machine.root / ".sim" / "task-runs.log"));
}

// ---- taskkill -----------------------------------------------------------------------------------

TEST(SimToolsTaskkill, EndsOnlyThisMachinesProcessesOfThatImage) {
    SimMachine other;
    const fs::path other_exe = install_sleeper(other.root / "x.exe");
    SimMachine machine; // the process now runs in this one
    const fs::path exe = install_sleeper(machine.root / "Program Files" / "X" / "x.exe");
    // This program lies in the temporary folder but beside the machine's root, so it has the right
    // image name without being one of the machine's files.
    const fs::path host_exe = install_sleeper(machine.dir.path / "host" / "x.exe");

    // Five sleepers differ in one respect each from what taskkill should end. This one runs with
    // the other machine's environment, the next has no SystemRoot, the two after it are the
    // targets, and the last has a different image name.
    const pid_t elsewhere = start_child(other_exe, {"600"}, other.env);
    const pid_t on_host = start_child(host_exe, {"600"}, {{"SystemRoot", ""}});
    const pid_t first = start_child(exe, {"600"}, {});
    const pid_t second = start_child(exe, {"600"}, {});
    const pid_t unrelated = start_child(install_sleeper(machine.root / "y.exe"), {"600"}, {});

    const std::string line = fixture("taskkill/success_git.txt");
    // The sample's image name and process number are exchanged for those of this test. The name is
    // in lower case although the command below asks for X.EXE, so the output shows the file's own
    // spelling.
    auto success = [&](pid_t pid) {
        return replace_all(replace_all(line, "git.exe", "x.exe"), "20448", std::to_string(pid));
    };
    ExecResult r = tool("taskkill", {"/F", "/IM", "X.EXE"});
    // The lines are expected in ascending order of process number. That need not be the order of
    // starting, since Linux wraps process numbers around, hence min and max.
    EXPECT_EQ(r.out, success(std::min(first, second)) + success(std::max(first, second)));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The test is the parent of these processes, so it has to reap them, and the status shows
        // that they were ended by SIGKILL and did not exit on their own.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    for (pid_t pid : {elsewhere, on_host, unrelated}) {
        int status = 0;
        // With WNOHANG a result of 0 means that the child is still running. It is ended and reaped
        // right afterwards, so that no sleeper outlives the test.
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "pid " << pid << " was ended";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    // Not found: the name as typed, exit 128. The samples are byte for byte what the real
    // tool wrote to a pipe.
    r = tool("taskkill", {"/F", "/IM", "x.exe"});
    EXPECT_EQ(r.err, replace_all(fixture("taskkill/not_found_stellaris.txt"), "stellaris.exe", "x.exe"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 128);
    // Behind /im a number is taken as an image name and not as a process number, so the answer is
    // the usual one for a name that was not found. The options also come in another order here.
    r = tool("taskkill", {"/im", "999999", "/f"});
    EXPECT_EQ(r.err, fixture("taskkill/not_found_999999.txt"));
    EXPECT_EQ(r.exit_code, 128);
}

// ---- cmd ----------------------------------------------------------------------------------------

TEST(SimToolsCmd, RunsTheLaunchersCommandLinesAndNothingElse) {
    SimMachine machine;
    const fs::path web = fs::path(machine.env.at("LOCALAPPDATA")) / "vorn.remote.launcher";
    const fs::path spaced = machine.root / "Program Files" / "Quillan Data";
    // This folder lies beside the machine's root, so removing it would reach out of the simulated
    // machine. It has to survive every case below.
    const fs::path outside = machine.dir.path / "outside";
    // The text starts with the closing quote of the command name, so a case puts an opening quote
    // and the name in front of it.
    const std::string not_recognized = "' is not recognized as an internal or external command,\r\n"
                                       "operable program or batch file.\r\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exit_code;
        std::set<std::string> removed; // of "web", "spaced", "outside"
    };
    // The names in angle brackets are replaced by real paths before the call. With several
    // commands on a line, the exit code is that of the last one: in the timeout case the web
    // folder is removed first and the line still ends with 9009, which arrives as 49. A line with
    // an unsupported character is refused whole, so nothing in it runs.
    const Case cases[] = {
        // The delayed removal of the web view's data folder, as one text after /C.
        {{"/C", "ping -n 1 127.0.0.1 >nul & rmdir /s /q \"<web>\""}, "", 0, {"web"}},
        {{"/c", "ping", "-n", "1", "127.0.0.1", ">", "NUL", "&", "RD", "/S", "/Q", "\"<spaced>\""}, "", 0, {"spaced"}},
        // A line in quotes: cmd drops the first and the last quote.
        {{"/C", "\"ping -n 1 localhost >nul && rmdir /s /q \"<web>\"\""}, "", 0, {"web"}},
        {{"/C", "rmdir /s /q \"<spaced>\" & rmdir /s /q \"<web>\""}, "", 0, {"spaced", "web"}},
        {{"/C", "rmdir /s /q \"<outside>\""}, "Access is denied.\r\n", 5, {}},
        {{"/C", "rmdir /s /q \"<web>/missing\""}, "The system cannot find the file specified.\r\n", 2, {}},
        {{"/C", "rmdir \"<web>\""}, "The directory is not empty.\r\n", 145, {}},
        {{"/C", "rmdir /s /q \"<web>\" & timeout /t 1 /nobreak >nul"}, "'timeout" + not_recognized, low_byte(9009), {"web"}},
        {{"/C", "del /q x 2>nul & rmdir /s /q \"<spaced>\""}, "", 0, {"spaced"}},
        {{"/C", "ping -n 1 127.0.0.1 | rmdir /s /q \"<web>\""},
         "cmd (simulated machine): the character | in a command line is not simulated\r\n", 1, {}},
    };
    for (const auto& c : cases) {
        // All three folders are filled again before each case, since an earlier one may have
        // removed them. The files inside also make the folders non-empty, which the rmdir without
        // /s depends on.
        for (const auto& folder : {web / "EBWebView" / "Default", spaced, outside}) {
            write_file(folder / "file", "x");
        }
        std::vector<std::string> args;
        std::string shown;
        for (const auto& a : c.args) {
            args.push_back(replace_all(replace_all(replace_all(a, "<web>", web.string()), "<spaced>", spaced.string()),
                                       "<outside>", outside.string()));
            shown += a + " ";
        }
        const ExecResult r = tool("cmd", args);
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.out, "") << shown;
        EXPECT_EQ(r.exit_code, c.exit_code) << shown;
        // The comparison works in both directions: a folder named in the case must be gone, and
        // one that is not named must still be there.
        EXPECT_EQ(!fs::exists(web), c.removed.count("web") == 1) << shown;
        EXPECT_EQ(!fs::exists(spaced), c.removed.count("spaced") == 1) << shown;
        EXPECT_TRUE(fs::exists(outside / "file")) << shown;
    }
    // The host has a program called sh, so this shows that an unknown command is refused and not
    // passed on to the Linux system.
    const ExecResult r = tool("cmd", {"/C", "sh -c true"});
    EXPECT_EQ(r.err, "'sh" + not_recognized);
    EXPECT_EQ(r.exit_code, low_byte(9009));
}

// cmd reads one text: what the caller's platform layer built for CreateProcessW (here through
// run_captured), else its arguments joined as a caller that quotes each one would join them,
// which turns the quotes of a /C line into \" and so breaks it as it breaks on Windows.
TEST(SimToolsCmd, ReadsItsCommandLineAsCmdDoes) {
    SimMachine machine;
    const fs::path local = machine.env.at("LOCALAPPDATA");
    const fs::path web = local / "vorn.remote.launcher";
    const fs::path tool_exe = install_sleeper(machine.root / "Program Files" / "Tool" / "tool.exe");
    const std::string cmd = QUILLAN_BIN_DIR "/sim/cmd";
    const std::string not_recognized = "' is not recognized as an internal or external command,\r\n"
                                       "operable program or batch file.\r\n";
    const std::string bad_name = "The filename, directory name, or volume label syntax is incorrect.\r\n";
    struct Case {
        std::string what;
        bool through_platform; // false: started by env(1) with the arguments alone
        std::vector<std::string> args;
        std::string err;
        int exit_code;
        bool removed;
    };
    // The second case has the same arguments as the first, but its quotes reach cmd as \", which
    // makes the path an invalid name with code 123. Of the two cases with a quoted program, the
    // plain one keeps its quotes in the message, while /S drops them and the path is cut at its
    // first blank, leaving ".../Program". Both are refused although the file exists.
    const Case cases[] = {
        {"the launcher's line", true, {"/C", "ping -n 1 127.0.0.1 >nul & rmdir /s /q \"" + web.string() + "\""}, "", 0, true},
        {"the same line quoted by a caller that does not know cmd", false,
         {"/C", "ping -n 1 127.0.0.1 >nul & rmdir /s /q \"" + web.string() + "\""}, bad_name, 123, false},
        {"a variable inside quotes", true, {"/C", "rmdir /s /q \"%LOCALAPPDATA%/vorn.remote.launcher\""}, "", 0, true},
        {"a variable's name in another case", true, {"/C", "rmdir /s /q \"%localappdata%/vorn.remote.launcher\""}, "",
         0, true},
        {"a variable that is not set stays as written", true, {"/C", "rmdir /s /q \"%NO_SUCH_VARIABLE%\""},
         "Access is denied.\r\n", 5, false},
        {"switches before /C", true, {"/D", "/Q", "/C", "rmdir /s /q \"" + web.string() + "\""}, "", 0, true},
        {"two quotes around an executable's name with a blank are kept", true, {"/C", "\"" + tool_exe.string() + "\""},
         "'\"" + tool_exe.string() + "\"" + not_recognized, low_byte(9009), false},
        {"/S drops them", true, {"/S", "/C", "\"" + tool_exe.string() + "\""},
         "'" + (machine.root / "Program").string() + not_recognized, low_byte(9009), false},
        {"/K", true, {"/K", "rmdir /s /q \"" + web.string() + "\""},
         "cmd (simulated machine): cmd /K is not simulated\r\n", 1, false},
    };
    for (const auto& c : cases) {
        // The folder is rebuilt before each case, since an earlier one may have removed it and the
        // removal check below needs it present at the start.
        write_file(web / "EBWebView" / "Default" / "file", "x");
        std::vector<std::string> args = c.args;
        ExecResult r;
        if (c.through_platform) {
            r = tool("cmd", args);
        } else {
            // The env program starts its first argument with the rest as that program's arguments,
            // so the path of cmd goes in front. The command line built by the platform layer is
            // then meant for env, and cmd has to work from its bare arguments.
            args.insert(args.begin(), cmd);
            auto run = platform::run_captured("env", args);
            ASSERT_TRUE(run) << run.error();
            r = {run->exit_code, run->out, run->err};
        }
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(!fs::exists(web), c.removed) << c.what;
    }
}

} // namespace
