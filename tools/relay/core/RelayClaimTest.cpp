/*
 * Checks how an opening request becomes a claim or a refusal, and how the enrolment list is read.
 * `opening` writes a valid request in which each case changes one thing, and `claimOf` parses it
 * and reads its claim against a list holding only the fingerprint of `kBeta`. A refusal can
 * therefore be put down to that one change. The last test goes to `Enrolment` directly.
 */
#include "core/RelayClaim.h"

#include <gtest/gtest.h>

#include <string>

#include "pairing/RemoteCredential.h"

namespace tessline::relay {
namespace {

constexpr char kKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kBeta[] = "0123456789ABCDEF0123456789ABCDEF";
constexpr char kOtherBeta[] = "FEDCBA9876543210FEDCBA9876543210";

Enrolment enrolled() {
  auto read = Enrolment::read("# the test computer\n" + pairing::textFingerprint(kBeta) + "\n");
  EXPECT_TRUE(read);
  return *read;
}

// The opening the host's bridge sends, field by field, with one field replaced or left out.
std::string opening(const std::string& field = "", const std::optional<std::string>& value = std::nullopt,
                    const std::string& target = "/api/relay") {
  // The default `field` matches no name here, so nothing is changed; a matching name with no
  // `value` leaves the field out.
  const std::pair<std::string, std::string> fields[] = {
      {"Host", "relay.example"},
      {"Upgrade", "websocket"},
      {"Connection", "Upgrade"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Sec-WebSocket-Version", "13"},
      {"X-Corvidale-Beta", kBeta},
      {"X-Corvidale-Role", "host"},
      {"Authorization", "Bearer " + pairing::RelayBridge::hostToken(kKey)},
  };
  std::string text = "GET " + target + " HTTP/1.1\r\n";
  for (const auto& [name, given] : fields) {
    if (name != field)
      text += name + ": " + given + "\r\n";
    else if (value)
      text += name + ": " + *value + "\r\n";
  }
  return text + "\r\n";
}

std::variant<RelayClaim, Refusal> claimOf(const std::string& text) {
  // Both numbers equal the defaults in `RelayLimits`.
  const RequestRead read = readUpgradeRequest(text, 8192, 32);
  EXPECT_EQ(read.status, RequestRead::Status::complete);
  return readClaim(read.request, enrolled());
}

TEST(RelayClaimTest, TheHostsOpeningClaimsItsRoleEnrolmentAndToken) {
  const auto claimed = claimOf(opening());
  ASSERT_TRUE(std::holds_alternative<RelayClaim>(claimed));
  const RelayClaim& claim = std::get<RelayClaim>(claimed);
  EXPECT_EQ(claim.role, Role::host);
  EXPECT_EQ(claim.betaFingerprint, pairing::textFingerprint(kBeta));
  EXPECT_EQ(claim.token, pairing::RelayBridge::hostToken(kKey));

  // The token is still the host's, and the claim is accepted all the same: `readClaim` checks only
  // the token's form, not that it suits the role.
  const auto viewer = claimOf(opening("X-Corvidale-Role", "viewer"));
  ASSERT_TRUE(std::holds_alternative<RelayClaim>(viewer));
  EXPECT_EQ(std::get<RelayClaim>(viewer).role, Role::viewer);
}

TEST(RelayClaimTest, EachFaultIsRefusedWithItsStatus) {
  const std::string token = pairing::RelayBridge::hostToken(kKey);
  std::string upper = token;
  // `toupper` is undefined for negative values other than EOF, hence the cast to unsigned char
  // first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The two malformed betas fail on form before `admits` takes a fingerprint: one has lower-case
  // letters, the other is 64 characters long instead of 32. The short and long tokens have 63 and
  // 65 characters, and the key used as a token only 32.
  const struct {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"not an upgrade", opening("Upgrade", std::nullopt), 400},
      {"another path", opening("", std::nullopt, "/api/relay/other"), 404},
      {"a query on the path", opening("", std::nullopt, "/api/relay?x=1"), 404},
      {"no role", opening("X-Corvidale-Role", std::nullopt), 400},
      {"another role", opening("X-Corvidale-Role", "admin"), 400},
      {"a role in capitals", opening("X-Corvidale-Role", "Host"), 400},
      {"no beta", opening("X-Corvidale-Beta", std::nullopt), 403},
      {"a beta not enrolled", opening("X-Corvidale-Beta", kOtherBeta), 403},
      {"the enrolled beta in lower case", opening("X-Corvidale-Beta", "0123456789abcdef0123456789abcdef"), 403},
      {"the identifier sent as the beta", opening("X-Corvidale-Beta", pairing::textFingerprint(kBeta)), 403},
      {"no authorization", opening("Authorization", std::nullopt), 401},
      {"another scheme", opening("Authorization", "Basic " + token), 401},
      {"a token in capitals", opening("Authorization", "Bearer " + upper), 401},
      {"a short token", opening("Authorization", "Bearer " + token.substr(1)), 401},
      {"a long token", opening("Authorization", "Bearer " + token + "0"), 401},
      {"the key as the token", opening("Authorization", std::string("Bearer ") + kKey), 401},
  };
  for (const auto& c : cases) {
    const auto claimed = claimOf(c.request);
    // Ends the test at the first case that is not refused, since `std::get` below would throw; the
    // name tells which case it was.
    ASSERT_TRUE(std::holds_alternative<Refusal>(claimed)) << c.name;
    EXPECT_EQ(httpStatus(std::get<Refusal>(claimed)), c.status) << c.name;
  }
}

TEST(RelayClaimTest, ARefusalIsAWholeHttpAnswerThatEndsTheConnection) {
  EXPECT_EQ(refusalResponse(Refusal::forbidden),
            "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(refusalResponse(Refusal::unauthorized).starts_with("HTTP/1.1 401 Unauthorized\r\n"));
}

TEST(EnrolmentTest, TheListHoldsIdentifiersOnlyAndNamesABadLine) {
  const std::string id = pairing::textFingerprint(kBeta);
  // Five lines: an empty one, the identifier with blanks and CR LF, a comment, a tab alone, and
  // the identifier again, which the set holds once.
  auto read = Enrolment::read("\n  " + id + "  \r\n# comment\n\t\n" + id + "\n");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 1u);
  EXPECT_TRUE(read->admits(kBeta));
  EXPECT_FALSE(read->admits(kOtherBeta));

  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // In turn: capitals, 63 characters, 65, the 32 characters of a raw beta, and two identifiers on
  // one line.
  for (const std::string& bad : {upper, id.substr(1), id + "0", std::string(kBeta), id + " " + id}) {
    auto refused = Enrolment::read(id + "\n\n" + bad + "\n");
    ASSERT_FALSE(refused) << bad;
    EXPECT_TRUE(refused.error().description.starts_with("line 3 ")) << refused.error().description;
  }
  EXPECT_FALSE(Enrolment::load("/nonexistent/enrolled"));
}

}  // namespace
}  // namespace tessline::relay
