#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/Geometry.h"
#include "platform/MainLoop.h"
#include "platform/ShareableContent.h"

namespace tessline::platform {

// The accessibility elements of other applications, as the text-focus watch reads them: the
// application's element, its focused element, and named attributes of an element. Attribute
// names are the system's accessibility names ("AXFocusedUIElement", "AXRole", "AXIsEditable",
// "AXEnabled", "AXValue", "AXEditableAncestor", "AXPosition", "AXSize"); a backend on another
// system maps them to its own facility and says how in its header.
//
// Which application to ask is the caller's business (Workspace says which one is frontmost).
//
// Threads: `perform` is called on the main loop. Everything else is called only from work that
// `perform` runs, on the accessibility worker (one thread, work in the order given). Elements
// are made and used there only.
// A slow or hung application delays only the worker: every message to an application gives up
// after the element's messaging timeout.
//
// Lifetime: outlives everything that calls it. Work still queued when it is destroyed is
// dropped, never run; destruction waits for work that is running.
class AccessibilityElements {
 public:
  // One element of an application's interface. Opaque; only the backend that made it reads it.
  class Element {
   public:
    virtual ~Element() = default;
  };
  using ElementRef = std::shared_ptr<Element>;
  // Booleans, numbers, texts, a position or size in global display coordinates (points), or
  // another element.
  using Value = std::variant<bool, double, std::string, Point, Size, ElementRef>;

  virtual ~AccessibilityElements() = default;

  // Runs `work` on the accessibility worker, later, never inside this call.
  virtual void perform(std::function<void()> work) = 0;

  // Worker only. The element of a running application; none when the system has no element for
  // it (no accessibility service, unknown process).
  virtual ElementRef applicationElement(ProcessID process) = 0;
  // Worker only. How long each message to the application about `element` may take.
  virtual void setMessagingTimeout(Element& element, Duration timeout) = 0;
  // Worker only. The attribute's value; none when the element has no such attribute, the
  // application does not answer in time, or the system fails.
  virtual std::optional<Value> attribute(Element& element, const std::string& name) = 0;
  // Worker only. Whether the attribute can be written; false also on every failure.
  virtual bool isAttributeSettable(Element& element, const std::string& name) = 0;
};

}  // namespace tessline::platform
