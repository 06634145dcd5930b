#include "platform/linux/RestoreGuardian.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tessline::platform::desktop {
namespace {

namespace fs = std::filesystem;

// The host finds its guardian beside itself in the build tree, and in the installed layout
// (bin/tessline-host, libexec/tessline/tessline-guardian) from wherever the prefix is.
TEST(RestoreGuardianProgram, BesideTheHostInTheBuildTreeAndInLibexecOnceInstalled) {
  std::string pattern = (fs::temp_directory_path() / "tessline-guardian-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  fs::create_directories(root / "build" / "bin");
  fs::create_directories(root / "opt" / "bin");
  std::ofstream(root / "build" / "bin" / "tessline-guardian") << "";

  EXPECT_EQ(RestoreGuardian::programFor(root / "build" / "bin" / "tessline-host"),
            (root / "build" / "bin" / "tessline-guardian").string());
  EXPECT_EQ(RestoreGuardian::programFor(root / "opt" / "bin" / "tessline-host"),
            (root / "opt" / "libexec" / "tessline" / "tessline-guardian").string());
  EXPECT_EQ(RestoreGuardian::programFor("/usr/bin/tessline-host"), "/usr/libexec/tessline/tessline-guardian");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tessline::platform::desktop
