/*
 * Checks the JSON form of desk replies, first as exact text and then as round trips. The exact
 * comparison also fixes the key order, while the last test feeds hand-written JSON to the reader
 * to show that one bad element rejects the reply as a whole.
 */
#include "protocol/DeskReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessline::protocol {
namespace {

TEST(DeskReply, AppIconIsLeftOutWhenAbsentAndPaddedBase64WhenPresent) {
  DeskReply reply;
  // The four icon bytes fill one group of three and leave one over, so they become eight Base64
  // characters ending in two padding signs. The first app has no icon, and its key must vanish
  // instead of becoming null.
  reply.apps = std::vector<MacAppItem>{{412, "Finder", std::nullopt, true},
                                       {977, "Notes", Bytes{0x89, 'P', 'N', 'G'}, false}};
  const std::optional<Bytes> written = reply.write();
  ASSERT_TRUE(written);
  EXPECT_EQ(toString(*written),
            R"({"apps":[{"id":412,"name":"Finder","active":true},)"
            R"({"id":977,"name":"Notes","icon":"iVBORw==","active":false}]})");
  EXPECT_EQ(DeskReply::read(*written), reply);
}

TEST(DeskReply, EmptyReplyIsAnEmptyObjectAndEveryFieldRoundTrips) {
  EXPECT_EQ(toString(*DeskReply{}.write()), "{}");
  EXPECT_EQ(DeskReply::read(toBytes("{}")), DeskReply{});

  DeskReply reply;
  reply.apps = std::vector<MacAppItem>{};
  reply.clipboard = "line one\nline two";
  // A false flag is still a set value and must survive the trip, unlike an absent one.
  reply.clipboardUnavailable = false;
  reply.message = "Couldn’t switch to that app.";
  EXPECT_EQ(DeskReply::read(*reply.write()), reply);
}

TEST(DeskReply, AFaultyAppMakesTheWholeReplyUnreadable) {
  // Among the cases, "iVBORw=" lacks its second padding sign, and 2147483648 is one more than a
  // signed 32-bit integer can hold.
  for (const char* text : {
           R"({"apps":[{"id":1,"name":"A"}]})",
           R"({"apps":[{"id":1,"active":true}]})",
           R"({"apps":[{"name":"A","active":true}]})",
           R"({"apps":[{"id":1,"name":"A","active":true,"icon":"iVBORw="}]})",
           R"({"apps":[{"id":1,"name":"A","active":true,"icon":null}]})",
           R"({"apps":[{"id":2147483648,"name":"A","active":true}]})",
           R"({"apps":[{"id":1,"name":"A","active":true}, null]})",
           R"({"apps":{"id":1,"name":"A","active":true}})",
           R"({"clipboardUnavailable":"yes"})",
       })
    EXPECT_FALSE(DeskReply::read(toBytes(text))) << text;
  // An empty string is valid Base64 for zero bytes, so this icon is accepted where null was
  // refused.
  EXPECT_TRUE(DeskReply::read(toBytes(R"({"apps":[{"id":1,"name":"A","active":true,"icon":""}]})")));
}

}  // namespace
}  // namespace tessline::protocol
