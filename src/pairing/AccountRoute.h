#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pairing/Route.h"
#include "platform/Platform.h"

namespace tessline::pairing {

// Apple Account: the run offers itself to the user's own devices with an invitation (service
// name and key) instead of a code; a viewer that connects must sign a fresh challenge with its
// device key within 60 s, and a device the user has not approved before waits for the user's
// answer. The listener stays up across viewers.
//
// Settings: "account.host", this computer's identifier in invitations (a UUID made on first
// use). The approved devices ("account.devices") are the host's.
class AccountRoute final : public Route, public std::enable_shared_from_this<AccountRoute> {
 public:
  static constexpr std::string_view hostIdentifierKey = "account.host";
  static constexpr double proofLimit = 60.0;  // seconds from the challenge to a session

  AccountRoute(RouteHost& host, const platform::Platform& platform);

  Access access() const override { return Access::account; }
  std::optional<Binding> prepare() override;
  // Publishes the invitation once per run.
  void listenerReady(std::optional<std::uint16_t> port) override;
  std::optional<std::string_view> readyDetail() const override;
  protocol::MessageKindSet admissionKinds() const override { return {protocol::MessageKind::proof}; }
  // Sends the challenge and gives the viewer 60 s to be admitted.
  void adopted() override;
  void admissionMessage(protocol::MessageKind kind, const Bytes& payload) override;
  void sessionEnded() override;
  void viewerLeft() override;
  std::string pairingCode() const override { return {}; }
  void answerApproval(bool approve) override;
  std::optional<std::string> approvalDevice() const override { return approvalKey_; }
  void deviceForgotten() override;
  void stop() override;

  // The invitation of the run, once published.
  const std::optional<std::string>& invitationID() const { return invitationID_; }

 private:
  void publishInvitation();
  void sendChallenge();
  void checkProof(const Bytes& payload);
  void grant();
  void clearApproval();

  RouteHost& host_;
  std::shared_ptr<platform::MainLoop> loop_;
  std::shared_ptr<const platform::NetworkState> networkState_;
  std::shared_ptr<platform::Defaults> defaults_;
  std::shared_ptr<platform::Handoff> handoff_;
  std::shared_ptr<platform::Notifications> notifications_;
  std::shared_ptr<const platform::SystemInfo> systemInfo_;

  platform::ObserverToken offer_;  // `handoff`: the published activity of the run
  std::optional<std::string> invitationID_;
  std::optional<Bytes> accountNonce_;
  std::optional<std::string> approvalKey_;
  std::optional<std::string> approvalName_;
  platform::TaskHandle proofCheck_;
  bool stopped_ = false;
};

}  // namespace tessline::pairing
