// The programs that run beside the host and its tests, the guardian and the moving picture,
// asked for --help or given a wrong command line: they answer at once and start none of their
// work. Their standard input is a terminal that stays open, so a program that read it first
// would never get to its answer.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "texts/Texts.h"

namespace tessline::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SideProgramsCommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessline-side-programs-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    folder_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // `arguments` after the program in bin/, with no display or bus and a home of the test's own, so
  // that a program that did start its work would touch nothing of this machine's.
  std::unique_ptr<ChildProcess> run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess::Options options;
    options.arguments = {std::string(TESSLINE_BIN_DIR) + "/" + program};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {"PATH=/usr/bin:/bin", "HOME=" + folder_.string(),
                           "XDG_STATE_HOME=" + (folder_ / "state").string(),
                           "XDG_RUNTIME_DIR=" + folder_.string(), "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) options.environment.push_back(std::string(name) + "=" + value);
    options.errorLog = folder_ / ("errors-" + std::to_string(++runs_) + ".log");
    options.terminal = true;
    return std::make_unique<ChildProcess>(std::move(options));
  }

  static int exitCode(ChildProcess& process) {
    const auto status = process.waitExit(20s);
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }
  static std::string output(const ChildProcess& process) {
    std::string text;
    for (const auto& line : process.lines()) text += line.text + "\n";
    return text;
  }

  fs::path folder_;
  int runs_ = 0;
};

// Without options the guardian waits on its standard input for the host: the terminal the cases
// below give it keeps it waiting, so an answer there came before any read.
TEST_F(SideProgramsCommandLineTest, TheGuardianWithoutOptionsWaitsOnItsInput) {
  auto guardian = run("tessline-guardian", {});
  ASSERT_TRUE(guardian->started());
  EXPECT_FALSE(guardian->waitExit(500ms)) << guardian->transcript();
}

TEST_F(SideProgramsCommandLineTest, TheGuardianAnswersHelpAndAWrongCommandLineAsTheHostDoes) {
  const std::string tryHelp = "\nTry 'tessline-guardian --help' for more information.\n";
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string printed, said;  // on standard output, on standard error
  };
  const std::string usage(texts::guardianUsage);
  const Case cases[] = {
      {{"--help"}, 0, usage, ""},
      {{"-h"}, 0, usage, ""},
      {{"--no-such-option"}, 64, "", "tessline-guardian: unknown option '--no-such-option'" + tryHelp},
      {{"--help", "--keys=200"}, 64, "", "tessline-guardian: unknown option '--keys=200'" + tryHelp},
      {{"keys"}, 64, "", "tessline-guardian: unexpected argument 'keys'" + tryHelp},
  };
  ASSERT_EQ(usage.rfind("Usage: tessline-guardian\n", 0), 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    auto guardian = run("tessline-guardian", c.arguments);
    EXPECT_EQ(exitCode(*guardian), c.code) << guardian->transcript();
    EXPECT_EQ(output(*guardian), c.printed);
    EXPECT_EQ(guardian->errorOutput(), c.said);
  }
}

TEST_F(SideProgramsCommandLineTest, TheMovingPictureAnswersHelpOnItsOutputAndAWrongOptionOnItsErrors) {
  auto help = run("tessline-moving-picture", {"--help"});
  EXPECT_EQ(exitCode(*help), 0) << help->transcript();
  const std::string printed = output(*help);
  EXPECT_NE(printed.find("\nusage: tessline-moving-picture [--geometry WxH+X+Y]"), std::string::npos) << printed;
  EXPECT_EQ(help->errorOutput(), "");

  auto wrong = run("tessline-moving-picture", {"--no-such-option"});
  EXPECT_EQ(exitCode(*wrong), 64) << wrong->transcript();
  EXPECT_EQ(output(*wrong), "");
  EXPECT_EQ(wrong->errorOutput().rfind("tessline-moving-picture: unknown option --no-such-option\nusage: ", 0), 0u)
      << wrong->errorOutput();
}

}  // namespace
}  // namespace tessline::testing
