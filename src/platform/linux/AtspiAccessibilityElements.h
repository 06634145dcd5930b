#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/AccessibilityElements.h"

class QObject;
class QThread;

namespace tessline::platform::desktop {

// Accessibility elements through AT-SPI 2 on the accessibility bus (found through the session
// bus's org.a11y.Bus, or $AT_SPI_BUS_ADDRESS), spoken with QtDBus from the worker thread. Every
// call waits at most the element's messaging timeout (0.15 s until set); a missing bus, a gone
// application or a slow one yields nothing, never a wait beyond that. The bus is looked for on
// first use (waiting up to a second for the bus launcher) and, when absent, again after 5 s.
//
// Attribute names map onto AT-SPI as follows:
// - "AXFocusedUIElement" (of an application element): the object that last reported gaining the
//   keyboard focus and still has it; failing that, the application's first focused object by
//   its Collection interface, where it has one.
// - "AXEnabled": true when the state set holds ENABLED or SENSITIVE, false otherwise.
// - "AXIsEditable": true when the state set holds EDITABLE; absent otherwise (AT-SPI cannot tell
//   "not editable" from "does not say"), so the role decides for those elements.
// - "AXRole": the AT-SPI role under the name of its counterpart: entry, password text and edit
//   bar → "AXTextField"; text and terminal → "AXTextArea"; combo box → "AXComboBox"; web,
//   email and text documents and document frames → "AXWebArea"; panel, section, filler, grouping,
//   form and block quote → "AXGroup"; label, static, paragraph, heading and caption →
//   "AXStaticText"; any other role → "AXUnknown".
// - "AXValue" is settable when the element has the EditableText interface and is EDITABLE.
// - "AXEditableAncestor": the nearest ancestor (up to 64 levels) whose state set holds EDITABLE.
// - "AXPosition", "AXSize": the Component extents in screen coordinates (root-window pixels),
//   turned into global display points as X11Displays counts them (X11GlobalSpace, with the
//   desktop's scale), read for each answer on the worker's own connection to `displayName`;
//   absent when that display cannot be opened.
// libatspi is not used: it ties its bus connections to the process's default GLib main context,
// which Qt's main thread runs, so calling it from a worker would race its caches.
//
// Construct and destroy on the main thread, after the QCoreApplication.
class AtspiAccessibilityElements final : public AccessibilityElements {
 public:
  // `displayName` as for XOpenDisplay; empty: $DISPLAY.
  explicit AtspiAccessibilityElements(std::string displayName = {});
  ~AtspiAccessibilityElements() override;
  AtspiAccessibilityElements(const AtspiAccessibilityElements&) = delete;
  AtspiAccessibilityElements& operator=(const AtspiAccessibilityElements&) = delete;

  void perform(std::function<void()> work) override;
  ElementRef applicationElement(ProcessID process) override;
  void setMessagingTimeout(Element& element, Duration timeout) override;
  std::optional<Value> attribute(Element& element, const std::string& name) override;
  bool isAttributeSettable(Element& element, const std::string& name) override;

 private:
  struct Worker;

  std::unique_ptr<Worker> worker_;  // worker thread
  QThread* thread_;
  QObject* context_;  // lives on the worker thread; receives `perform`'s work
  std::shared_ptr<std::atomic<bool>> closing_;
};

}  // namespace tessline::platform::desktop
