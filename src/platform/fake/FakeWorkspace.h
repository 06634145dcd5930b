#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Workspace.h"

namespace tessline::platform::fake {

// Running applications from a script. `activate` succeeds for a listed process unless
// `refuseActivation` is set; a success makes that application the only active one and the
// frontmost. It answers at once, or, with `holdActivations`, when the test calls
// `answerActivation()`, as a system that confirms later. Records every activation asked for and
// every icon drawn.
class FakeWorkspace final : public Workspace {
 public:
  std::vector<Application> runningApplications() const override { return applications; }

  std::optional<Bytes> icon(ProcessID process) const override {
    iconRequests.push_back(process);
    const auto found = icons.find(process);
    if (found == icons.end()) return std::nullopt;
    return found->second;
  }

  void activate(ProcessID process, ActivationHandler done) override {
    activations.push_back(process);
    heldActivations.push_back({process, std::move(done)});
    if (!holdActivations) answerActivation();
  }

  // Answers the oldest activation still waiting; false when none waits.
  bool answerActivation() {
    if (heldActivations.empty()) return false;
    auto [process, done] = std::move(heldActivations.front());
    heldActivations.erase(heldActivations.begin());
    bool listed = false;
    for (const auto& application : applications) listed = listed || application.processID == process;
    const bool activated = listed && !refuseActivation;
    if (activated)
      for (auto& application : applications) application.active = application.processID == process;
    done(activated);
    return true;
  }

  std::optional<ProcessID> frontmostApplication() const override {
    for (const auto& application : applications)
      if (application.active) return application.processID;
    return std::nullopt;
  }

  ProcessID ownProcess() const override { return ownProcessID; }

  std::vector<Application> applications;
  std::map<ProcessID, Bytes> icons;  // an application without an entry has no icon
  bool refuseActivation = false;
  bool holdActivations = false;
  ProcessID ownProcessID = 4242;

  std::vector<ProcessID> activations;            // every `activate`, in order
  std::vector<std::pair<ProcessID, ActivationHandler>> heldActivations;  // not answered yet
  mutable std::vector<ProcessID> iconRequests;  // every `icon`, in order
};

}  // namespace tessline::platform::fake
