/*
 * Checks what isTrusted() reports: true on the display that DISPLAY names, both before and after
 * requestTrust(), and false for a display name that cannot be opened.
 */
#include "platform/linux/X11Accessibility.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessline::platform::desktop {
namespace {

TEST(X11Accessibility, TrustedWhenTheDisplayOffersXTest) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (scripts/test starts Xvfb with XTEST)";
  X11Accessibility accessibility;
  EXPECT_TRUE(accessibility.isTrusted());
  accessibility.requestTrust();  // nothing to ask on X11
  EXPECT_TRUE(accessibility.isTrusted());
}

TEST(X11Accessibility, NotTrustedWithoutADisplay) {
  EXPECT_FALSE(X11Accessibility("/nonexistent/tessline-display:0").isTrusted());
}

}  // namespace
}  // namespace tessline::platform::desktop
