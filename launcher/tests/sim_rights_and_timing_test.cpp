// The simulated machine's notion of administrator rights and the time its services and
// installer take: what the stand-in sc, schtasks and RustDesk answer a process that is not
// elevated (byte for byte where Windows' text is known), how a service passes through
// START_PENDING and STOP_PENDING, and how the RustDesk installer lays out its files.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>

#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;

// A POSIX exit status keeps just the lowest eight bits, so larger Windows codes arrive cut down:
// 1060 & 0xFF is 36, and 1053 becomes 29. Codes below 256, such as 5, stay as they are.
constexpr int low_byte(int windows_code) { return windows_code & 0xFF; }

ExecResult tool(const std::string& name, const std::vector<std::string>& args) {
    return run_bin("sim/" + name, args);
}

// Returns the printed text alone. For an unknown service, tests call tool directly and look at the
// exit code.
std::string sc_query(const std::string& service) { return tool("sc", {"query", service}).out; }

// Queries again and again until the state appears or eventually gives up. The state line ends in a
// space before its CRLF, which is added here, so callers pass the number and the name, as in "4
// RUNNING".
bool reaches_state(const std::string& service, const std::string& state) {
    return eventually([&] { return sc_query(service).find(state + " \r\n") != std::string::npos; });
}

// A program that runs until it is ended: a copy of sleep under the given name.
fs::path install_sleeper(const fs::path& path) {
    // The copy goes into the machine's own folders, which may not exist yet. A private file name
    // gives the process an image name that taskkill can address without touching other sleep
    // processes.
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

// Ends leftover programs when a test finishes, also after a failed ASSERT. Declare it after the
// SimMachine: destructors run in reverse order, so the machine is still there for taskkill. The
// destructor elevates itself because a user may not end elevated processes, and it ignores the
// result since the program may already be gone.
struct EndPrograms {
    std::vector<std::string> images;
    ~EndPrograms() {
        Elevated admin;
        for (const auto& image : images) tool("taskkill", {"/F", "/IM", image});
    }
};

// Builds the text sc prints on standard output for a failed call: the Windows function with its
// code, an empty line, the message and another empty line.
std::string failure_block(const std::string& api, int code, const std::string& message) {
    return "[SC] " + api + " FAILED " + std::to_string(code) + ":\r\n\r\n" + message + "\r\n\r\n";
}

// ---- rights ---------------------------------------------------------------------------------

TEST(SimRights, ScRefusesEveryChangeToAUserAndAnswersQueries) {
    SimMachine machine;
    EndPrograms end{{"svc.exe"}};
    // The path contains a space, so it carries its own quotes inside the argument. The 600 after
    // it is the argument for sleep, in seconds, far longer than the test needs.
    const std::string bin_path = "\"" + install_sleeper(machine.root / "Program Files/Svc/svc.exe").string() + "\" 600";
    {
        // The rights last until the closing brace. Creating the service needs them, while the
        // cases below must run without.
        Elevated admin;
        ASSERT_EQ(tool("sc", {"create", "Svc", "binPath=", bin_path}).exit_code, 0);
    }
    const std::string denied = "Access is denied.";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // A refused create names OpenSCManager, because no service exists yet to be opened; the other
    // refusals name OpenService. Start puts its own name in front of that.
    const Case cases[] = {
        {{"create", "Other", "binPath=", bin_path}, failure_block("OpenSCManager", 5, denied)},
        {{"start", "Svc"}, failure_block("StartService: OpenService", 5, denied)},
        {{"stop", "Svc"}, failure_block("OpenService", 5, denied)},
        {{"delete", "Svc"}, failure_block("OpenService", 5, denied)},
        {{"config", "Svc", "start=", "disabled"}, failure_block("OpenService", 5, denied)},
        // A service that does not exist is not found, whoever asks.
        {{"start", "Nothing"},
         failure_block("StartService: OpenService", 1060, "The specified service does not exist as an installed service.")},
    };
    for (const auto& c : cases) {
        const ExecResult r = tool("sc", c.args);
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
        // The expected code is derived from the expected text: a block that mentions 1060 means
        // exit code 36, and the others mean 5, access denied.
        EXPECT_EQ(r.exit_code, c.out.find("1060") == std::string::npos ? 5 : low_byte(1060)) << c.args[0];
    }
    // The refusals must also have had no effect: Svc was not started, Other was not created, and
    // Svc can still be queried.
    EXPECT_NE(sc_query("Svc").find("1  STOPPED"), std::string::npos);
    EXPECT_EQ(tool("sc", {"query", "Other"}).exit_code, low_byte(1060));
    EXPECT_EQ(tool("sc", {"qc", "Svc"}).exit_code, 0);

    Elevated admin;
    EXPECT_EQ(tool("sc", {"start", "Svc"}).exit_code, 0);
    EXPECT_TRUE(reaches_state("Svc", "4  RUNNING"));
}

// Writes the byte order mark FF FE and then each character followed by a zero byte, so "<" becomes
// 3C 00. This is valid UTF-16 for ASCII text alone; other characters would come out wrong.
std::string utf16le_with_bom(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Wraps a principal in an otherwise fixed task file. The text is inserted as raw XML, so it may
// hold several elements. The declaration says UTF-16, and the bytes have to agree with it.
std::string task(const std::string& principal) {
    return utf16le_with_bom(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
        "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
        "  <Principals><Principal id=\"Author\">" + principal + "</Principal></Principals>\n"
        "  <Actions Context=\"Author\"><Exec><Command>rundll32.exe</Command></Exec></Actions>\n"
        "</Task>\n");
}

TEST(SimRights, SchtasksRefusesAUserATaskThatRunsAsSystemOrWithHighestPrivileges) {
    SimMachine machine;
    const fs::path xml = machine.root / "task.xml";
    const fs::path tasks = machine.root / "Windows/System32/Tasks";
    // Each entry is enough for a refusal. The first two run as SYSTEM, once by its SID S-1-5-18
    // and once by name, and the low run level of the first does not help. The third names the
    // ordinary Users group but asks for the highest privileges.
    const std::string refused[] = {
        "<UserId>S-1-5-18</UserId><RunLevel>LeastPrivilege</RunLevel>",
        "<UserId>NT AUTHORITY\\SYSTEM</UserId>",
        "<GroupId>S-1-5-32-545</GroupId>\n  <RunLevel>HighestAvailable</RunLevel>",
    };
    for (const auto& principal : refused) {
        write_file(xml, task(principal));
        const ExecResult r = tool("schtasks", {"/Create", "/TN", "Probe", "/XML", xml.string(), "/F"});
        EXPECT_EQ(r.err, "ERROR: Access is denied.\r\n") << principal;
        EXPECT_EQ(r.out, "") << principal;
        EXPECT_EQ(r.exit_code, 1) << principal;
        // A refused create must not leave a task file behind.
        EXPECT_FALSE(fs::exists(tasks / "Probe")) << principal;
        {
            // Rights are held just for this create, so the delete that follows is again the
            // user's.
            Elevated admin;
            EXPECT_EQ(tool("schtasks", {"/Create", "/TN", "Probe", "/XML", xml.string(), "/F"}).exit_code, 0) << principal;
        }
        // Nor may the user delete it once an administrator made it.
        EXPECT_EQ(tool("schtasks", {"/Delete", "/TN", "Probe", "/F"}).err, "ERROR: Access is denied.\r\n") << principal;
        // This object lives until the end of the loop body, so the next principal starts without
        // rights again.
        Elevated admin;
        EXPECT_EQ(tool("schtasks", {"/Delete", "/TN", "Probe", "/F"}).exit_code, 0) << principal;
    }
    // A task for the users, without elevation, is the user's to create.
    write_file(xml, task("<GroupId>S-1-5-32-545</GroupId><RunLevel>LeastPrivilege</RunLevel>"));
    // The group is the same as in the third refused case. The run level alone makes the
    // difference.
    EXPECT_EQ(tool("schtasks", {"/Create", "/TN", "Probe", "/XML", xml.string(), "/F"}).exit_code, 0);
}

// A process that is not elevated cannot end an elevated one; the elevated caller can.
TEST(SimRights, TaskkillCannotEndAnElevatedProcessForAUser) {
    SimMachine machine;
    EndPrograms end{{"svc.exe"}};
    const std::string bin_path = "\"" + install_sleeper(machine.root / "Program Files/Svc/svc.exe").string() + "\" 600";
    {
        Elevated admin;
        ASSERT_EQ(tool("sc", {"create", "Svc", "binPath=", bin_path}).exit_code, 0);
        ASSERT_EQ(tool("sc", {"start", "Svc"}).exit_code, 0);
    }
    ASSERT_TRUE(reaches_state("Svc", "4  RUNNING"));
    const std::string pid = read_file(machine.root / ".sim/services/svc.pid");
    // Keeps the first line of the file. If there is no line break, find returns npos and substr
    // yields the whole text.
    const std::string pid_text = pid.substr(0, pid.find('\n'));

    ExecResult r = tool("taskkill", {"/F", "/IM", "svc.exe"});
    EXPECT_EQ(r.err, "ERROR: The process with PID " + pid_text + " could not be terminated.\r\nReason: Access is denied.\r\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, 1);
    // The refusal must be real and not just a message, so the service has to be running still.
    EXPECT_NE(sc_query("Svc").find("4  RUNNING"), std::string::npos);

    Elevated admin;
    // The same command and the same process, now with rights. The message must name the PID read
    // earlier, which shows that the program was not restarted in between.
    r = tool("taskkill", {"/F", "/IM", "svc.exe"});
    EXPECT_EQ(r.out, "SUCCESS: The process \"svc.exe\" with PID " + pid_text + " has been terminated.\r\n");
    EXPECT_EQ(r.exit_code, 0);
}

// The launcher's own process ends are refused the same way: the user's launcher cannot end
// an elevated program (a RustDesk started as administrator), the elevated one can.
TEST(SimRights, TheLaunchersProcessEndIsRefusedAnElevatedProgram) {
    SimMachine machine;
    long elevated_pid = 0;
    {
        // The first sleeper is started while the rights are held, the second one after they have
        // ended. Otherwise the two processes are the same, so elevation is what sets them apart.
        Elevated admin;
        auto started = platform::spawn_detached("sleep", {"600"});
        ASSERT_TRUE(started) << started.error();
        elevated_pid = *started;
    }
    auto plain = platform::spawn_detached("sleep", {"600"});
    ASSERT_TRUE(plain) << plain.error();
    // Waits until the new process shows the elevation marker in its environment under /proc, so
    // that the refusal below is not tried too early.
    EXPECT_TRUE(eventually([&] { return read_file("/proc/" + std::to_string(elevated_pid) + "/environ").find("QUILLAN_SIM_ELEVATED=1") != std::string::npos; }));

    EXPECT_FALSE(platform::terminate_process(elevated_pid));
    // Waiting must run out of time here, which proves that the process survived the attempt to end
    // it.
    EXPECT_FALSE(platform::wait_process_exit(elevated_pid, std::chrono::milliseconds(100)));
    EXPECT_TRUE(platform::terminate_process(*plain));
    EXPECT_TRUE(platform::wait_process_exit(*plain, std::chrono::seconds(5)));

    Elevated admin;
    EXPECT_TRUE(platform::terminate_process(elevated_pid));
    EXPECT_TRUE(platform::wait_process_exit(elevated_pid, std::chrono::seconds(5)));
}

// ---- service timing -------------------------------------------------------------------------

TEST(SimServiceTiming, StartIsPendingUntilTheDelayAndStopUntilTheProgramEnded) {
    SimMachine machine;
    EndPrograms end{{"svc.exe"}};
    Elevated admin;
    const std::string bin_path = "\"" + install_sleeper(machine.root / "Program Files/Svc/svc.exe").string() + "\" 600";
    ASSERT_EQ(tool("sc", {"create", "Svc", "binPath=", bin_path}).exit_code, 0);
    // The delays have to outlast the calls made in between, since each of those must still find
    // the service pending. Shorter ones could let it reach its final state before the query.
    write_file(machine.root / ".sim/service-start-delay-ms", "1500");
    write_file(machine.root / ".sim/service-stop-delay-ms", "1500");

    // The call returns while the service is still starting, so its own output already shows the
    // pending state.
    ExecResult r = tool("sc", {"start", "Svc"});
    EXPECT_NE(r.out.find("        STATE              : 2  START_PENDING \r\n"
                         "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(sc_query("Svc").find("2  START_PENDING \r\n"), std::string::npos);
    // A starting service takes no stop request and no second start.
    r = tool("sc", {"stop", "Svc"});
    EXPECT_EQ(r.out, failure_block("ControlService", 1061, "The service cannot accept control messages at this time."));
    EXPECT_EQ(r.exit_code, low_byte(1061));
    // 1056 is the Windows code for a service that is already running. It is expected of a second
    // start while the service is starting and, further down, while it is stopping.
    EXPECT_EQ(tool("sc", {"start", "Svc"}).exit_code, low_byte(1056));
    EXPECT_TRUE(reaches_state("Svc", "4  RUNNING"));

    r = tool("sc", {"stop", "Svc"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("3  STOP_PENDING \r\n"), std::string::npos) << r.out;
    const std::string stopping = sc_query("Svc");
    EXPECT_NE(stopping.find("3  STOP_PENDING \r\n"), std::string::npos) << stopping;
    // The program may still be alive at this point, but the service must no longer be reported as
    // running.
    EXPECT_EQ(stopping.find("RUNNING"), std::string::npos);
    EXPECT_EQ(tool("sc", {"start", "Svc"}).exit_code, low_byte(1056));
    EXPECT_TRUE(reaches_state("Svc", "1  STOPPED"));
    // An ordinary stop leaves exit code 0, in contrast to the 1053 of a start that failed.
    EXPECT_NE(sc_query("Svc").find("WIN32_EXIT_CODE    : 0  (0x0)\r\n"), std::string::npos);
}

TEST(SimServiceTiming, AServiceThatDoesNotRespondFailsWith1053) {
    SimMachine machine;
    EndPrograms end{{"svc.exe"}};
    Elevated admin;
    const std::string bin_path = "\"" + install_sleeper(machine.root / "Program Files/Svc/svc.exe").string() + "\" 600";
    ASSERT_EQ(tool("sc", {"create", "Svc", "binPath=", bin_path}).exit_code, 0);
    machine.set_fault("service-start-timeout");
    // Keeps the wait for the unresponsive service short, at 200 milliseconds.
    write_file(machine.root / ".sim/service-start-timeout-ms", "200");

    const ExecResult r = tool("sc", {"start", "Svc"});
    EXPECT_EQ(r.out, failure_block("StartService", 1053,
                                   "The service did not respond to the start or control request in a timely fashion."));
    EXPECT_EQ(r.exit_code, low_byte(1053));
    const std::string after = sc_query("Svc");
    EXPECT_NE(after.find("1  STOPPED \r\n"), std::string::npos) << after;
    // The code stays readable after the failed start, in decimal and hexadecimal: 0x41d is 4 * 256
    // + 1 * 16 + 13 = 1053.
    EXPECT_NE(after.find("WIN32_EXIT_CODE    : 1053  (0x41d)\r\n"), std::string::npos) << after;
}

// ---- the RustDesk installer -----------------------------------------------------------------

const std::string kUninstallKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\RustDesk";

// Counts finished files while an installer may still be writing. Names with .tmp- in their path
// are left out. Errors go into ec instead of being thrown: a missing folder gives 0, and an error
// on the way ends the walk with the count so far.
std::size_t files_under(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && it->path().string().find(".tmp-") == std::string::npos) ++n;
    }
    return n;
}

// Asks through reg, so the answer rests on its exit code: 0 if the key exists.
bool uninstall_record() { return tool("reg", {"query", kUninstallKey}).exit_code == 0; }

TEST(SimInstaller, FilesAppearOneAfterAnotherAndTheServiceAndRecordComeLast) {
    SimMachine machine;
    EndPrograms end{{"rustdesk.exe"}};
    Elevated admin;
    // Stretches the installation so that the loop below, which looks about every 50 milliseconds,
    // can catch it half done.
    write_file(machine.root / ".sim/install-delay-ms", "1500");
    const fs::path install = fs::path(machine.env.at("ProgramFiles")) / "RustDesk";

    // The installer runs beside the test, which has to watch the folder meanwhile. The child
    // inherits the environment with its rights. If execl fails, _exit ends the child at once,
    // without running the destructors and test code copied from the parent.
    pid_t installer = fork();
    if (installer == 0) {
        execl(QUILLAN_BIN_DIR "/sim/rustdesk.exe", "rustdesk.exe", "--silent-install", nullptr);
        _exit(127);
    }
    bool saw_part = false;      // some files, but not all
    bool record_early = false;  // the uninstall record before every file was there
    int status = 0;
    // With WNOHANG waitpid returns 0 as long as the child runs, and its PID once it has ended.
    // status is filled in at that moment.
    while (waitpid(installer, &status, WNOHANG) == 0) {
        const std::size_t n = files_under(install);
        if (n > 0 && n < 104) saw_part = true;
        if (n < 104 && uninstall_record()) record_early = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(saw_part);
    EXPECT_FALSE(record_early);
    // 104 is the number of files in a complete installation. The loop above and the test below,
    // which expects 52 for half, depend on it as well.
    EXPECT_EQ(files_under(install), 104u);
    EXPECT_TRUE(uninstall_record());
    EXPECT_TRUE(reaches_state("rustdesk", "4  RUNNING"));
}

TEST(SimInstaller, InstallerThatStopsHalfwayOrKeepsTheOldBuild) {
    SimMachine machine;
    EndPrograms end{{"rustdesk.exe"}};
    Elevated admin;
    write_file(machine.root / ".sim/install-delay-ms", "0");
    const fs::path install = fs::path(machine.env.at("ProgramFiles")) / "RustDesk";

    machine.set_fault("rustdesk-install-stops-halfway");
    EXPECT_EQ(tool("rustdesk.exe", {"--silent-install"}).exit_code, 1);
    EXPECT_EQ(files_under(install), 52u);
    // This file belongs to the part that was not reached. The service and the uninstall record
    // must be absent too, as they follow the files.
    EXPECT_FALSE(fs::exists(install / "data/app.so"));
    EXPECT_EQ(tool("sc", {"query", "rustdesk"}).exit_code, low_byte(1060));
    EXPECT_FALSE(uninstall_record());
    // The fault has to go before the next run, which must install everything over the half that is
    // there.
    machine.set_fault("rustdesk-install-stops-halfway", false);

    ASSERT_EQ(tool("rustdesk.exe", {"--silent-install"}).exit_code, 0);
    // The time stamp stands for the build: if the next run leaves it unchanged, the old file was
    // kept.
    const auto old_time = fs::last_write_time(install / "data/app.so");
    ASSERT_TRUE(reaches_state("rustdesk", "4  RUNNING"));
    machine.set_fault("rustdesk-install-keeps-old");
    // The installer reports success although it replaced nothing, so its exit code alone does not
    // tell whether a new build was installed.
    EXPECT_EQ(tool("rustdesk.exe", {"--silent-install"}).exit_code, 0);
    EXPECT_EQ(fs::last_write_time(install / "data/app.so"), old_time);
    EXPECT_TRUE(reaches_state("rustdesk", "4  RUNNING")) << "the old service runs again";
}

TEST(SimInstaller, AServiceThatWillNotStartAlsoFailsTheInstallersOwnStart) {
    // Both faults must end in the same visible state, so they share one body. Each pass gets a new
    // machine, and SCOPED_TRACE adds the fault's name to the failure messages.
    for (const char* fault : {"service-wont-start", "service-start-timeout"}) {
        SCOPED_TRACE(fault);
        SimMachine machine;
        EndPrograms end{{"rustdesk.exe"}};
        Elevated admin;
        write_file(machine.root / ".sim/install-delay-ms", "0");
        write_file(machine.root / ".sim/service-start-timeout-ms", "100");
        machine.set_fault(fault);
        // The installer still reports success and writes its uninstall record. The failed start
        // can be seen in the service's state alone: STOPPED with exit code 1053.
        EXPECT_EQ(tool("rustdesk.exe", {"--silent-install"}).exit_code, 0);
        EXPECT_TRUE(uninstall_record());
        const std::string state = sc_query("rustdesk");
        EXPECT_NE(state.find("1  STOPPED \r\n"), std::string::npos) << state;
        EXPECT_NE(state.find("WIN32_EXIT_CODE    : 1053  (0x41d)\r\n"), std::string::npos) << state;
    }
}

}  // namespace
