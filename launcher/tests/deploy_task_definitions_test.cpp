// The launcher's task definitions as Task Scheduler (the stand-in schtasks) judges them: both
// of its tasks are taken, and a definition Task Scheduler would refuse leaves no task.
#include <gtest/gtest.h>

#include <cstdlib>

#include "deploy/rdp_tasks.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using namespace testing_support;

TEST(TaskDefinitions, TaskSchedulerTakesBothTasksAndRefusesFaultyOnes) {
    SimMachine machine;
    // The setup creates the tasks from its elevated run; the return task runs as SYSTEM.
    ::setenv("QUILLAN_SIM_ELEVATED", "1", 1);
    const fs::path tasks = machine.root / "Windows" / "System32" / "Tasks";
    EXPECT_TRUE(deploy::create_task_from_xml("Quillan Lock", deploy::lock_task_xml()));
    EXPECT_TRUE(deploy::create_task_from_xml("Quillan Return Desktop", deploy::return_task_xml()));
    EXPECT_TRUE(fs::exists(tasks / "Quillan Lock"));
    EXPECT_TRUE(fs::exists(tasks / "Quillan Return Desktop"));

    const std::string query = "<QueryList><Query Id=\"0\" Path=\"System\"><Select Path=\"System\">*</Select></Query>"
                              "</QueryList>";
    const std::string principal = "<UserId>S-1-5-18</UserId><RunLevel>HighestAvailable</RunLevel>";
    struct Case {
        std::string what;
        std::string definition;
    };
    const Case cases[] = {
        {"an event query left unescaped",
         deploy::task_xml("<Triggers><EventTrigger><Subscription>" + query + "</Subscription></EventTrigger></Triggers>",
                          principal, "powershell.exe", "-NoProfile")},
        {"an event query escaped twice",
         deploy::task_xml("<Triggers><EventTrigger><Subscription>" + deploy::xml_escape(deploy::xml_escape(query)) +
                              "</Subscription></EventTrigger></Triggers>",
                          principal, "powershell.exe", "-NoProfile")},
        {"a run level Task Scheduler does not know",
         deploy::task_xml("<Triggers />", "<UserId>S-1-5-18</UserId><RunLevel>Highest</RunLevel>", "rundll32.exe", "")},
        {"a command holding a bare ampersand", deploy::task_xml("<Triggers />", principal, "a&b.exe", "")},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(deploy::create_task_from_xml("Quillan Faulty", c.definition)) << c.what;
        EXPECT_FALSE(fs::exists(tasks / "Quillan Faulty")) << c.what;
        EXPECT_FALSE(fs::exists(platform::temp_dir() / "quillan-task.xml")) << c.what;
    }
}

}  // namespace
