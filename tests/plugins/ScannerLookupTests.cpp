// Where the program finds its scanner: beside itself (a build folder) or in the install's
// private folder, always relative to the program file of the running process, never through
// the current folder.
#include "PluginTestSupport.h"

namespace tevalon::test
{
namespace
{
constexpr const char* reportVariable = "TEVALON_REPORT_RUNNING_EXECUTABLE_TO";

struct LookupCase
{
    const char* name;
    bool besideProgram;
    bool inInstallFolder;
    bool inCurrentFolder;
    const char* expected; // relative to the prefix
};

class ScannerLookup : public ::testing::TestWithParam<LookupCase>
{
};

void makeExecutable (const juce::File& file)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("#!/bin/sh\n"));
    ASSERT_TRUE (file.setExecutePermission (true));
}

/** Changes the current folder for the scope. */
struct CurrentFolder
{
    explicit CurrentFolder (const juce::File& folder) : previous (juce::File::getCurrentWorkingDirectory())
    {
        EXPECT_TRUE (folder.setAsCurrentWorkingDirectory());
    }
    ~CurrentFolder() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous;
};
} // namespace

TEST_P (ScannerLookup, FindsTheScannerRelativeToTheProgram)
{
    const auto& c = GetParam();
    TemporaryFolder prefix, elsewhere;
    const auto program = prefix.file ("bin/Tevalon");
    makeExecutable (program);
    if (c.besideProgram)
        makeExecutable (prefix.file ("bin/tevalon-plugin-scanner"));
    if (c.inInstallFolder)
        makeExecutable (prefix.file ("lib/tevalon/tevalon-plugin-scanner"));
    if (c.inCurrentFolder)
        makeExecutable (elsewhere.file ("tevalon-plugin-scanner"));

    const CurrentFolder current (elsewhere.folder);
    EXPECT_EQ (findScannerExecutable (program), prefix.file (c.expected));
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, ScannerLookup,
    ::testing::Values (LookupCase{"BuildFolder", true, false, false, "bin/tevalon-plugin-scanner"},
                       LookupCase{"Installed", false, true, false, "lib/tevalon/tevalon-plugin-scanner"},
                       LookupCase{"BesideWinsOverInstalled", true, true, false, "bin/tevalon-plugin-scanner"},
                       LookupCase{"NoneFound", false, false, false, "bin/tevalon-plugin-scanner"},
                       LookupCase{"OnlyInTheCurrentFolder", false, false, true, "bin/tevalon-plugin-scanner"}),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

/** Run by the test below in a child started by its bare name through PATH, from another
    folder: reports what the child takes for its own program file. */
TEST (RunningExecutable, ReportsItself)
{
    const auto reportTo = juce::SystemStats::getEnvironmentVariable (reportVariable, {});
    if (reportTo.isEmpty())
        GTEST_SKIP() << "runs as the child of RunningExecutable.IsFoundWhenStartedThroughPath";
    EXPECT_TRUE (juce::File (reportTo).replaceWithText (runningExecutableFile().getFullPathName()));
}

TEST (RunningExecutable, IsFoundWhenStartedThroughPath)
{
    const auto self = runningExecutableFile();
    ASSERT_TRUE (self.existsAsFile());
    TemporaryFolder elsewhere;
    const auto report = elsewhere.file ("report.txt");

    const auto command = "cd '" + elsewhere.folder.getFullPathName() + "' && " + reportVariable + "='" +
                         report.getFullPathName() + "' PATH='" + self.getParentDirectory().getFullPathName() +
                         "' exec " + self.getFileName() + " --gtest_filter=RunningExecutable.ReportsItself";
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{"/bin/sh", "-c", command}, 0));
    ASSERT_TRUE (child.waitForProcessToFinish (60000));
    EXPECT_EQ (child.getExitCode(), 0u);
    EXPECT_EQ (report.loadFileAsString(), self.getFullPathName());
}
} // namespace tevalon::test
