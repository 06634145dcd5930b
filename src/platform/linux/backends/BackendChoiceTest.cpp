/*
 * Checks the choice of backend against a table of scripted sessions, and the spelling of backend
 * names in both directions. Each table row is turned into fake backends in the row's order, handed
 * to `chooseBackend`, and the result compared by kind or by the whole refusal sentence. No display
 * or compositor is contacted, as the fakes answer from stored values.
 */
#include "platform/linux/backends/BackendChoice.h"

#include <gtest/gtest.h>

#include <map>

namespace tessline::platform::desktop {
namespace {

// A backend that serves the session or gives a reason, as the case says.
class ScriptedBackend final : public DesktopBackend {
 public:
  ScriptedBackend(BackendKind kind, std::optional<std::string> reason) : kind_(kind), reason_(std::move(reason)) {}
  BackendKind kind() const override { return kind_; }
  std::optional<std::string> unavailable() const override { return reason_; }
  void prepareApplication() const override {}
  std::string desktopName() const override { return {}; }
  Result<Platform> makePlatform(TlsTrust) override { return Error{"not made in this test"}; }

 private:
  BackendKind kind_;
  // Empty means the backend can serve the session.
  std::optional<std::string> reason_;
};

struct Case {
  const char* what;
  // The built backends in order of preference; a reason: that one cannot serve this session.
  std::vector<std::pair<BackendKind, std::optional<std::string>>> built;
  // None lets the list's order decide.
  std::optional<BackendKind> forced;
  std::optional<BackendKind> chosen;  // none: refused with `refusal`
  // Compared only when `chosen` is empty, so rows that succeed leave it blank.
  std::string refusal;
};

// With mutter refusing by "no screen cast" and x11 by "no X display", the second reason replaces
// the first and becomes the error.
TEST(BackendChoiceTest, PicksTheFirstThatServesTheSessionOrSaysWhyNot) {
  using K = BackendKind;
  const std::string noX = "no X display", noMutter = "no screen cast", noWlr = "no wlroots";
  const std::vector<Case> cases = {
      {"a GNOME Wayland session, whose Xwayland also sets DISPLAY",
       {{K::mutter, std::nullopt}, {K::wlroots, noWlr}, {K::x11, std::nullopt}}, std::nullopt, K::mutter, ""},
      {"a wlroots session", {{K::mutter, noMutter}, {K::wlroots, std::nullopt}, {K::x11, std::nullopt}},
       std::nullopt, K::wlroots, ""},
      {"an X11 session", {{K::mutter, noMutter}, {K::wlroots, noWlr}, {K::x11, std::nullopt}}, std::nullopt, K::x11,
       ""},
      {"nothing at all: the last one's reason", {{K::mutter, noMutter}, {K::x11, noX}}, std::nullopt, std::nullopt,
       noX},
      {"X11 forced in a GNOME Wayland session", {{K::mutter, std::nullopt}, {K::x11, std::nullopt}}, K::x11, K::x11,
       ""},
      {"a forced backend that cannot serve says its own reason",
       {{K::mutter, noMutter}, {K::x11, std::nullopt}}, K::mutter, std::nullopt, noMutter},
      {"a forced backend this build lacks", {{K::mutter, std::nullopt}, {K::x11, std::nullopt}}, K::wlroots,
       std::nullopt, "tessline-host: the wlroots backend is not available in this build."},
      {"no backend built", {}, std::nullopt, std::nullopt, "tessline-host: no desktop session to share."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<DesktopBackend>> built;
    // Made anew for each row, because `chooseBackend` takes ownership of the list.
    for (const auto& [kind, reason] : c.built) built.push_back(std::make_unique<ScriptedBackend>(kind, reason));
    auto choice = chooseBackend(std::move(built), c.forced);
    if (c.chosen) {
      // ASSERT rather than EXPECT: the next line dereferences the result, which holds no backend
      // after a refusal.
      ASSERT_TRUE(choice) << choice.error().description;
      EXPECT_EQ((*choice)->kind(), *c.chosen);
    } else {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().description, c.refusal);
    }
  }
}

TEST(BackendChoiceTest, EveryKindIsNamedAsTheCommandLineSpellsIt) {
  // Going to the name and back must give the same kind, which also fails if two kinds share a
  // name.
  for (BackendKind kind : allBackendKinds) EXPECT_EQ(backendNamed(backendName(kind)), kind);
  // Names match exactly: capitals, an empty string and a desktop's name give no kind.
  EXPECT_EQ(backendNamed("X11"), std::nullopt);
  EXPECT_EQ(backendNamed(""), std::nullopt);
  EXPECT_EQ(backendNamed("gnome"), std::nullopt);
}

}  // namespace
}  // namespace tessline::platform::desktop
