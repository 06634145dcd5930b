/*
 * Drives the table with claims built from pairing keys and checks who is joined, replaced or
 * refused. `host` and `viewer` derive the two different tokens of one key, so equal keys make a
 * pair. `accepted` and `refusal` unpack the outcome for the expectations. Connection ids are small
 * numbers picked by the tests, and no table is shared between tests.
 */
#include "core/PairingTable.h"

#include <gtest/gtest.h>

#include "pairing/RemoteCredential.h"

namespace tessline::relay {
namespace {

const std::string kBetaPrint = pairing::textFingerprint("0123456789ABCDEF0123456789ABCDEF");
const std::string kOtherBetaPrint = pairing::textFingerprint("FEDCBA9876543210FEDCBA9876543210");

RelayClaim host(const std::string& key, const std::string& beta = kBetaPrint) {
  return {Role::host, beta, pairing::RelayBridge::hostToken(key)};
}
RelayClaim viewer(const std::string& key, const std::string& beta = kBetaPrint) {
  return {Role::viewer, beta, pairing::RelayBridge::viewerToken(key)};
}

constexpr char kKey[] = "00112233445566778899AABBCCDDEEFF";
constexpr char kOtherKey[] = "FFEEDDCCBBAA99887766554433221100";

// The admission, by value: the outcome is a temporary.
template <class T>
T accepted(const std::variant<T, Refusal>& outcome) {
  if (!std::holds_alternative<T>(outcome)) {
    // An unexpected refusal is recorded without stopping the test, and the empty value returned
    // lets the later expectations run, so one fault may show as several failures.
    ADD_FAILURE() << "refused with " << httpStatus(std::get<Refusal>(outcome));
    return {};
  }
  return std::get<T>(outcome);
}

// Empty when the outcome was an admission, so comparing it with an expected refusal fails then
// too.
std::optional<Refusal> refusal(const auto& outcome) {
  if (auto* refused = std::get_if<Refusal>(&outcome)) return *refused;
  return std::nullopt;
}

TEST(PairingTableTest, AViewerWithItsHostsViewerTokenJoinsIt) {
  PairingTable table(4);
  const auto admitted = accepted(table.admitHost(1, host(kKey)));
  EXPECT_TRUE(admitted.replaced.empty());
  EXPECT_EQ(refusal(table.admitViewer(2, viewer(kOtherKey))), Refusal::unauthorized);
  // `admitViewer` looks the token up as given and does not read the role, so a host's claim can
  // stand in for a viewer presenting the wrong one of the two tokens.
  EXPECT_EQ(refusal(table.admitViewer(3, host(kKey))), Refusal::unauthorized)
      << "the host's own token is not the viewer's";
  EXPECT_EQ(refusal(table.admitViewer(4, viewer(kKey, kOtherBetaPrint))), Refusal::unauthorized)
      << "the viewer's token under another enrolment";
  EXPECT_FALSE(table.partner(1));

  const auto joined = accepted(table.admitViewer(5, viewer(kKey)));
  EXPECT_EQ(joined.host, 1u);
  EXPECT_EQ(joined.tag, admitted.tag) << "both ends carry the host's tag";
  EXPECT_EQ(table.partner(1), 5u);
  EXPECT_EQ(table.partner(5), 1u);
  EXPECT_EQ(refusal(table.admitViewer(6, viewer(kKey))), Refusal::conflict) << "a second viewer";
}

TEST(PairingTableTest, EitherEndLeavingEndsThePairAndFreesTheHostsPlace) {
  // Each pass has a new table, so ids 1 and 2 can be used again: first the host leaves, then the
  // viewer.
  for (const ConnectionId leaving : {ConnectionId{1}, ConnectionId{2}}) {
    PairingTable table(4);
    accepted(table.admitHost(1, host(kKey)));
    accepted(table.admitViewer(2, viewer(kKey)));
    EXPECT_EQ(table.remove(leaving), leaving == 1 ? 2u : 1u);
    EXPECT_FALSE(table.remove(leaving == 1 ? 2 : 1)) << "the partner went with it";
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(refusal(table.admitViewer(3, viewer(kKey))), Refusal::unauthorized) << "no host waits now";
    // The key can be filed again at once, under a new id.
    accepted(table.admitHost(4, host(kKey)));
    EXPECT_EQ(accepted(table.admitViewer(5, viewer(kKey))).host, 4u);
  }
  PairingTable table(4);
  accepted(table.admitHost(1, host(kKey)));
  EXPECT_FALSE(table.remove(1)) << "a waiting host has no partner";
  EXPECT_FALSE(table.remove(99));
}

TEST(PairingTableTest, AHostsNewConnectionReplacesItsOldOneWaitingOrJoined) {
  PairingTable table(4);
  accepted(table.admitHost(1, host(kKey)));
  EXPECT_EQ(accepted(table.admitHost(2, host(kKey))).replaced, std::vector<ConnectionId>{1});
  EXPECT_FALSE(table.contains(1));
  accepted(table.admitViewer(3, viewer(kKey)));
  // Host 2 and viewer 3 are a pair by now, so both come back, the host first.
  EXPECT_EQ(accepted(table.admitHost(4, host(kKey))).replaced, (std::vector<ConnectionId>{2, 3}));
  EXPECT_FALSE(table.contains(3));
  EXPECT_FALSE(table.remove(3));
  EXPECT_EQ(accepted(table.admitViewer(5, viewer(kKey))).host, 4u);
}

TEST(PairingTableTest, WaitingHostsPerEnrolmentAreBounded) {
  // With a limit of 2, hosts 1 and 2 fill it and 3 is refused; 4 takes the place of 1; 5 counts
  // under the other enrolment, where none waits; once viewer 6 has joined 2, only 4 is waiting, so
  // 7 fits.
  PairingTable table(2);
  accepted(table.admitHost(1, host("00000000000000000000000000000001")));
  accepted(table.admitHost(2, host("00000000000000000000000000000002")));
  EXPECT_EQ(refusal(table.admitHost(3, host("00000000000000000000000000000003"))), Refusal::tooManyWaiting);
  accepted(table.admitHost(4, host("00000000000000000000000000000001")));  // replaces 1: still two
  accepted(table.admitHost(5, host("00000000000000000000000000000003", kOtherBetaPrint)));
  accepted(table.admitViewer(6, viewer("00000000000000000000000000000002")));
  accepted(table.admitHost(7, host("00000000000000000000000000000003")));  // 2 is joined, not waiting
}

TEST(PairingTableTest, TheLogTagNamesTheHostWithoutGivingATokenAway) {
  const std::string token = pairing::RelayBridge::viewerToken(kKey);
  const std::string tag = logTag(token);
  EXPECT_EQ(tag.size(), 8u);
  // Searched for anywhere in the token, not just at its start.
  EXPECT_EQ(token.find(tag), std::string::npos);
  EXPECT_EQ(pairing::RelayBridge::hostToken(kKey).find(tag), std::string::npos);
  EXPECT_NE(tag, logTag(pairing::RelayBridge::viewerToken(kOtherKey)));
}

}  // namespace
}  // namespace tessline::relay
