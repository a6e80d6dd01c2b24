#include "deploy/rdp_tasks.h"

#include <fstream>

#include "base/files.h"
#include "base/reg_output.h"
#include "base/text.h"
#include "deploy/registry_presence.h"
#include "deploy/rustdesk_find.h"
#include "platform/platform.h"

namespace deploy {

namespace {

constexpr const char* TS_KEY = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server";

constexpr const char* EVENT_QUERY =
    "<QueryList><Query Id=\"0\" Path=\"Microsoft-Windows-TerminalServices-LocalSessionManager/Operational\">"
    "<Select Path=\"Microsoft-Windows-TerminalServices-LocalSessionManager/Operational\">"
    "*[System[EventID=24]] and *[UserData[EventXML[Address!='LOCAL']]]</Select></Query></QueryList>";

constexpr const char* RETURN_SCRIPT =
    "$id='$(sid)'; Start-Sleep 2; $line = qwinsta | Where-Object { $_ -match ('\\s' + $id + '\\s') }; "
    "if ($line -and \"$line\" -notmatch 'rdp-tcp') { tscon $id /dest:console; if ($LASTEXITCODE -eq 0) "
    "{ Start-Sleep 1; schtasks /run /tn 'Quillan Lock' } }";

}  // namespace

bool rdp_enabled() {
    auto out = run_reg({"query", TS_KEY, "/v", "fDenyTSConnections"});
    return out && text::trim(*out).ends_with("0x0");
}

std::optional<bool> rdp_enabled_known() {
    if (auto out = run_reg({"query", TS_KEY, "/v", "fDenyTSConnections"})) return text::trim(*out).ends_with("0x0");
    // reg exits alike for a missing value and for a registry it cannot read: the key's
    // listing, or the key's absence, tells them apart.
    if (auto listing = run_reg({"query", TS_KEY})) {
        const auto deny = reg_output::value_of(*listing, "fDenyTSConnections");
        return deny && *deny == "0x0";
    }
    if (registry_key_presence(TS_KEY) == Presence::Absent) return false;
    return std::nullopt;
}

bool set_rdp_enabled(bool on) {
    return run_reg({"add", TS_KEY, "/v", "fDenyTSConnections", "/t", "REG_DWORD", "/d", on ? "0" : "1", "/f"})
        .has_value();
}

fs::path machine_dir() {
    return files::env_folder_or("ProgramData", "C:\\ProgramData") / "Quillan";
}

fs::path rdp_enabled_marker_path() { return machine_dir() / "rdp-enabled-by-us"; }
fs::path rdp_return_marker_path() { return machine_dir() / "rdp-return-installed"; }

std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string task_xml(const std::string& triggers, const std::string& principal, const std::string& command,
                     const std::string& arguments) {
    std::string x;
    x += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
    x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
    x += "  " + triggers + "\n";
    x += "  <Principals><Principal id=\"Author\">" + principal + "</Principal></Principals>\n";
    x += "  <Settings>\n";
    x += "    <MultipleInstancesPolicy>Queue</MultipleInstancesPolicy>\n";
    x += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
    x += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
    x += "    <ExecutionTimeLimit>PT1M</ExecutionTimeLimit>\n";
    x += "  </Settings>\n";
    x += "  <Actions Context=\"Author\"><Exec><Command>" + command + "</Command><Arguments>" + xml_escape(arguments) +
         "</Arguments></Exec></Actions>\n";
    x += "</Task>\n";
    return x;
}

std::string utf16le_bom_bytes(const std::string& text) {
    auto units = platform::to_utf16_nul(text);
    units.pop_back();  // the terminating zero is not part of the file
    std::string bytes = "\xFF\xFE";
    for (char16_t u : units) {
        bytes += static_cast<char>(u & 0xFF);
        bytes += static_cast<char>(u >> 8);
    }
    return bytes;
}

std::string lock_task_xml() {
    return task_xml("<Triggers />", "<GroupId>S-1-5-32-545</GroupId><RunLevel>LeastPrivilege</RunLevel>",
                    "rundll32.exe", "user32.dll,LockWorkStation");
}

std::string return_task_xml() {
    const std::string triggers = std::string("<Triggers><EventTrigger><Enabled>true</Enabled><Subscription>") +
                                 xml_escape(EVENT_QUERY) +
                                 "</Subscription><ValueQueries><Value name=\"sid\">Event/UserData/EventXML/SessionID"
                                 "</Value></ValueQueries></EventTrigger></Triggers>";
    std::string script;
    for (char c : std::string(RETURN_SCRIPT)) {
        if (c == '"') script += "\\\"";
        else script += c;
    }
    const std::string args = "-NoProfile -NonInteractive -WindowStyle Hidden -Command \"" + script + "\"";
    return task_xml(triggers, "<UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>", "powershell.exe",
                    args);
}

bool run_schtasks(const std::vector<std::string>& args) {
    auto run = platform::run_captured("schtasks", args);
    return run && run->exit_code == 0;
}

bool create_task_from_xml(const std::string& name, const std::string& definition) {
    const fs::path file = platform::temp_dir() / "quillan-task.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        const std::string bytes = utf16le_bom_bytes(definition);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    bool created = run_schtasks({"/create", "/tn", name, "/xml", platform::path_to_utf8(file), "/f"});
    std::error_code ec;
    fs::remove(file, ec);
    return created;
}

fs::path task_definition_path(const std::string& name) {
    return files::env_folder_or("SystemRoot", "C:\\Windows") / "System32" / "Tasks" / platform::path_from_utf8(name);
}

bool delete_task(const std::string& name) {
    if (run_schtasks({"/delete", "/tn", name, "/f"})) return true;
    // schtasks' own words for a missing task are the system's, in the system's language;
    // whether a definition is there is read from Task Scheduler's store instead.
    std::error_code ec;
    const auto status = fs::status(task_definition_path(name), ec);
    return status.type() == fs::file_type::not_found;
}

}  // namespace deploy
