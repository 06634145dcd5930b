/*
 * Exercises the store against real INI files in a temporary directory that each test gets for
 * itself. Round trips go through a second store opened on the same path, malformed entries are
 * written as raw text, and the write tests read the file directly to see what is on disk. The last
 * test changes the process environment to steer the default location and puts it back afterwards.
 */
#include "platform/linux/QSettingsDefaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include <QTemporaryDir>

namespace tessline::platform::desktop {
namespace {

// The directory is deleted with the fixture, so no test sees another's file.
class QSettingsDefaultsTest : public ::testing::Test {
 protected:
  std::string path(const char* name = "host.conf") const { return dir_.filePath(name).toStdString(); }
  static std::string read(const std::string& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  QTemporaryDir dir_;
};

TEST_F(QSettingsDefaultsTest, EveryTypeSurvivesARestart) {
  // Quotes, equals signs, commas and text beyond ASCII have to survive both the JSON and the INI
  // escaping.
  const Defaults::TextMap devices{{"BAo1…/w==", "Ana’s iPhone"}, {"key=with,comma", "name \"quoted\"; #1"}};
  {
    // The block ends the first store before the second one opens, as a restart would.
    QSettingsDefaults defaults(path());
    defaults.set("updates.daily", true);
    defaults.set("sharing.requestedAccessibility", false);
    // One beyond 2^53 in size, so a detour through a double would round it to -9007199254740992.
    defaults.set("count", std::int64_t{-9007199254740993});
    // Needs more digits than a default number format writes, so a shortened form would read back
    // as another double.
    defaults.set("updates.last", 1767225600.123456789);
    // The smallest positive double; losing it to zero or to a parse failure would show here.
    defaults.set("tiny", 5e-324);
    defaults.set("never", -std::numeric_limits<double>::infinity());
    defaults.set("sharing.displayControlMode", "viewOnly");
    // Holds the characters with a meaning of their own in INI files: separator, comment sign,
    // section brackets, backslash, quotes and a line break.
    defaults.set("text.odd", std::string("a, b = c ; [d] \\ \"e\"\nline two"));
    defaults.set("text.empty", std::string());
    // Looks like an encoded flag; the text tag put in front must keep it a text.
    defaults.set("text.tagged", std::string("bool:true"));
    defaults.set("bytes", Bytes{0, 1, 2, 0xFF});
    defaults.set("list", Defaults::TextList{"one", "", "th,ree"});
    defaults.set("account.devices", devices);
  }
  QSettingsDefaults defaults(path());
  EXPECT_EQ(defaults.boolValue("updates.daily"), true);
  EXPECT_EQ(defaults.boolValue("sharing.requestedAccessibility"), false);
  EXPECT_EQ(defaults.integer("count"), std::int64_t{-9007199254740993});
  EXPECT_EQ(defaults.doubleValue("updates.last"), 1767225600.123456789);
  EXPECT_EQ(defaults.doubleValue("tiny"), 5e-324);
  EXPECT_EQ(defaults.doubleValue("never"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(defaults.text("sharing.displayControlMode"), "viewOnly");
  EXPECT_EQ(defaults.text("text.odd"), "a, b = c ; [d] \\ \"e\"\nline two");
  EXPECT_EQ(defaults.text("text.empty"), "");
  EXPECT_EQ(defaults.text("text.tagged"), "bool:true");
  // The stored form is "text:bool:true", and only the first tag counts.
  EXPECT_FALSE(defaults.boolValue("text.tagged"));
  EXPECT_EQ(defaults.data("bytes"), (Bytes{0, 1, 2, 0xFF}));
  EXPECT_EQ(defaults.textList("list"), (Defaults::TextList{"one", "", "th,ree"}));
  EXPECT_EQ(defaults.textMap("account.devices"), devices);
  // Types are kept, not converted.
  EXPECT_FALSE(defaults.integer("updates.daily"));
  EXPECT_FALSE(defaults.doubleValue("count"));
  EXPECT_FALSE(defaults.text("updates.last"));
}

TEST_F(QSettingsDefaultsTest, ValuesOfNoKnownFormReadAsNothing) {
  {
    // Written past the store, as its own encoder would not produce these lines. The block closes
    // the file before it is read.
    std::ofstream file(path());
    file << "[General]\n"
            "untagged=control\n"
            "hand.bool=true\n"
            "bad.bool=bool:yes\n"
            "bad.integer=integer:12x\n"
            "bad.double=double:1e\n"
            "bad.data=data:@@@\n"
            "bad.list=list:[1,2]\n"
            "bad.map=map:{\"k\":1}\n"
            "not.a.map=map:[\"k\"]\n"
            "unknown=colour:blue\n"
            "commas=text:a, b\n";
  }
  QSettingsDefaults defaults(path());
  EXPECT_FALSE(defaults.value("untagged"));
  // A bare "true" has no colon and therefore no type, even though it looks like a flag.
  EXPECT_FALSE(defaults.value("hand.bool"));
  EXPECT_FALSE(defaults.value("bad.bool"));
  EXPECT_FALSE(defaults.value("bad.integer"));
  EXPECT_FALSE(defaults.value("bad.double"));
  EXPECT_FALSE(defaults.value("bad.data"));
  // Valid JSON, but with numbers where the list allows only texts.
  EXPECT_FALSE(defaults.value("bad.list"));
  EXPECT_FALSE(defaults.value("bad.map"));
  EXPECT_FALSE(defaults.value("not.a.map"));
  // Well formed, with a tag that the decoder does not know.
  EXPECT_FALSE(defaults.value("unknown"));
  EXPECT_FALSE(defaults.value("commas"));  // an unquoted comma makes it a list in INI
  EXPECT_FALSE(defaults.value("absent"));
}

TEST_F(QSettingsDefaultsTest, WritesReachTheFileAtOnceAndRemoveDeletes) {
  // Stays open for the whole test, so what the file shows cannot come from its destructor.
  QSettingsDefaults defaults(path());
  defaults.set("sharing.requestedAccessibility", true);
  // Nothing was destroyed or flushed by hand: a crash now would still keep the flag.
  EXPECT_NE(read(path()).find("sharing.requestedAccessibility=bool:true"), std::string::npos);
  defaults.remove("sharing.requestedAccessibility");
  EXPECT_EQ(read(path()).find("sharing.requestedAccessibility"), std::string::npos);
  // A fresh store on the same path must not find the key either.
  EXPECT_FALSE(QSettingsDefaults(path()).value("sharing.requestedAccessibility"));
}

TEST_F(QSettingsDefaultsTest, DefaultFileLivesUnderTheXDGConfigHome) {
  const char* previous = std::getenv("XDG_CONFIG_HOME");
  // Copied because the pointer from getenv may no longer be valid once the variable is set anew.
  const std::string saved = previous ? previous : "";
  ::setenv("XDG_CONFIG_HOME", dir_.path().toLocal8Bit().constData(), 1);
  {
    // Must be built after the variable is set, as the default path is worked out in the
    // constructor.
    QSettingsDefaults defaults;
    EXPECT_EQ(defaults.filePath(), path("tessline/host.conf"));
    defaults.set("corvidaleAppearance", "dark");
  }
  EXPECT_NE(read(path("tessline/host.conf")).find("corvidaleAppearance=text:dark"), std::string::npos);
  // Tells a variable that was unset from one that was set but empty. The checks above are EXPECTs,
  // which carry on after a failure, so the restoring still runs.
  if (previous) {
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace tessline::platform::desktop
