// "tessline-host --private-beta-id" against a real Secret Service: it prints the same identifier
// on every run, needs no display, and prints nothing when there is no keyring to ask.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "support/PrivateSecretService.h"

namespace tessline::testing {
namespace {

struct HostRun {
  int status = -1;
  std::string output;
};

// The host with `arguments`, no display, and only the private keyring's environment.
HostRun privateBetaID(const PrivateSecretService& secrets, const std::string& arguments) {
  std::string command = "env -i PATH=/usr/bin:/bin";
  for (const std::string& entry : secrets.environment()) command += " '" + entry + "'";
  // The sanitizers' settings of the test run (its leak suppressions) reach the host too.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) command += std::string(" '") + name + "=" + value + "'";
  command += " " TESSLINE_BIN_DIR "/tessline-host " + arguments + " 2>/dev/null";
  HostRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

bool isIdentifier(const std::string& text) {
  if (text.size() != 65 || text.back() != '\n') return false;
  for (std::size_t i = 0; i < 64; ++i)
    if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'))) return false;
  return true;
}

TEST(PrivateBetaIDTest, PrintsTheSameIdentifierOnEveryRunWhereverTheOptionStands) {
  PrivateSecretService secrets;
  if (auto failure = secrets.start()) GTEST_SKIP() << *failure;

  const HostRun first = privateBetaID(secrets, "--private-beta-id");
  ASSERT_EQ(first.status, 0);
  EXPECT_TRUE(isIdentifier(first.output)) << first.output;

  // Matched before any other option is read, even ones the host would refuse.
  const HostRun second = privateBetaID(secrets, "--headless --no-such-option --private-beta-id");
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.output, first.output);
}

TEST(PrivateBetaIDTest, WithoutAKeyringItPrintsNothingAndFails) {
  PrivateSecretService secrets;
  if (auto failure = secrets.start()) GTEST_SKIP() << *failure;
  secrets.stopKeyring();

  const HostRun run = privateBetaID(secrets, "--private-beta-id");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace tessline::testing
