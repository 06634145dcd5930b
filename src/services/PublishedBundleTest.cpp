/*
 * Feeds property lists to `publishedBuild` and checks that a build number comes back only from a
 * dictionary with the expected identifier and a text version above 0. XML lists are pasted
 * together from strings, so they can hold wrong types or broken markup. Binary lists are built
 * through libplist and then also cut short to make damaged input.
 */
#include "services/PublishedBundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessline::services {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts `body` between the fixed header and the closing tag without escaping or checking it, so a
// case can pass an array, a bare text or markup that breaks off in the middle.
Bytes xmlList(const std::string& body) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">" + body + "</plist>\n";
  return Bytes(text.begin(), text.end());
}

// `value` is a whole element with its tags, because the tag decides the type:
// "<string>31</string>" is accepted as a version, "<integer>31</integer>" is not.
std::string entry(const std::string& key, const std::string& value) {
  return "<key>" + key + "</key>" + value;
}

// A binary list built by libplist itself, as the published archive carries it.
Bytes binaryList(std::optional<std::string> identifier, plist_t version) {
  // The dictionary owns the nodes put into it, so freeing `root` at the end frees `version` as
  // well. A caller passes a fresh node and must not free or reuse it.
  plist_t root = plist_new_dict();
  if (identifier) plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(identifier->c_str()));
  // A null `version` leaves the key out altogether, which is how the case without a version is
  // made.
  if (version) plist_dict_set_item(root, "CFBundleVersion", version);
  char* data = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &data, &length);
  // libplist allocates `data` and leaves it to the caller, so the bytes are copied out before the
  // buffer is freed.
  Bytes bytes(data, data + length);
  std::free(data);
  plist_free(root);
  return bytes;
}

const std::string ours = "<string>com.harborlanterns.corvidale.host</string>";

// The refused dictionaries each depart from the first case in one entry, so a failure points at
// one rule. A leading plus sign is allowed: "+9" reads as 9. "12a" and "1.2" give nothing rather
// than the 12 or 1 they begin with.
TEST(PublishedBundle, ReadsTheBuildOfXmlLists) {
  const struct {
    const char* name;
    std::string body;
    std::optional<std::int64_t> expected;
  } cases[] = {
      {"ours", "<dict>" + entry("CFBundleIdentifier", ours) + entry("CFBundleVersion", "<string>31</string>") +
                   "</dict>", 31},
      {"other keys around", "<dict>" + entry("CFBundleName", "<string>Corvidale</string>") +
                                entry("CFBundleIdentifier", ours) +
                                entry("CFBundleVersion", "<string>+9</string>") +
                                entry("LSMinimumSystemVersion", "<string>14.0</string>") + "</dict>", 9},
      {"foreign identifier", "<dict>" + entry("CFBundleIdentifier", "<string>com.example.other</string>") +
                                 entry("CFBundleVersion", "<string>31</string>") + "</dict>", std::nullopt},
      {"no identifier", "<dict>" + entry("CFBundleVersion", "<string>31</string>") + "</dict>", std::nullopt},
      {"no version", "<dict>" + entry("CFBundleIdentifier", ours) + "</dict>", std::nullopt},
      {"version as an integer", "<dict>" + entry("CFBundleIdentifier", ours) +
                                    entry("CFBundleVersion", "<integer>31</integer>") + "</dict>", std::nullopt},
      {"identifier as data", "<dict>" + entry("CFBundleIdentifier", "<data>AAAA</data>") +
                                 entry("CFBundleVersion", "<string>31</string>") + "</dict>", std::nullopt},
      {"version 0", "<dict>" + entry("CFBundleIdentifier", ours) + entry("CFBundleVersion", "<string>0</string>") +
                        "</dict>", std::nullopt},
      {"version -3", "<dict>" + entry("CFBundleIdentifier", ours) + entry("CFBundleVersion", "<string>-3</string>") +
                         "</dict>", std::nullopt},
      {"version 12a", "<dict>" + entry("CFBundleIdentifier", ours) + entry("CFBundleVersion", "<string>12a</string>") +
                          "</dict>", std::nullopt},
      {"version 1.2", "<dict>" + entry("CFBundleIdentifier", ours) + entry("CFBundleVersion", "<string>1.2</string>") +
                          "</dict>", std::nullopt},
      {"an array", "<array>" + ours + "<string>31</string></array>", std::nullopt},
      {"a bare text", "<string>31</string>", std::nullopt},
      {"cut off", "<dict>" + entry("CFBundleIdentifier", ours) + "<key>CFBundleVersion</key><string>3", std::nullopt},
  };
  // The trace adds the case's name to a failure, as the expectation's line is the same for each of
  // them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(publishedBuild(xmlList(c.body)), c.expected);
  }
}

// The same rules hold for the binary form: the text "1207" gives 1207, while an integer node of
// the same value gives nothing.
TEST(PublishedBundle, ReadsTheBuildOfBinaryLists) {
  EXPECT_EQ(publishedBuild(binaryList(std::string(publishedIdentifier), plist_new_string("1207"))), 1207);
  EXPECT_EQ(publishedBuild(binaryList("com.example.other", plist_new_string("1207"))), std::nullopt);
  EXPECT_EQ(publishedBuild(binaryList(std::string(publishedIdentifier), plist_new_uint(1207))), std::nullopt);
  EXPECT_EQ(publishedBuild(binaryList(std::string(publishedIdentifier), nullptr)), std::nullopt);
  EXPECT_EQ(publishedBuild(binaryList(std::string(publishedIdentifier), plist_new_string("-3"))), std::nullopt);
}

// None of these inputs may crash the parser or yield a number: no bytes, a binary header with
// nothing after it, half a list and a block of 0xFF.
TEST(PublishedBundle, RefusesWhatIsNoPropertyList) {
  const Bytes good = binaryList(std::string(publishedIdentifier), plist_new_string("5"));
  EXPECT_EQ(publishedBuild({}), std::nullopt);
  EXPECT_EQ(publishedBuild(Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}), std::nullopt);
  // A binary list keeps the trailer that locates its objects at its very end, so the first half
  // still starts correctly but cannot be resolved.
  EXPECT_EQ(publishedBuild(Bytes(good.begin(), good.begin() + good.size() / 2)), std::nullopt);
  EXPECT_EQ(publishedBuild(Bytes(4096, 0xFF)), std::nullopt);
}

}  // namespace
}  // namespace tessline::services
