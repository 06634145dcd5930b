/*
 * Raises and lowers the curtain windows and refits them when the screens change. A change event
 * only posts a task to the main loop, and that task covers the screens anew if the curtain still
 * exists and is up. The observer token doubles as the up flag, whatever the number of windows.
 */
#include "services/PrivacyCurtain.h"

namespace tessline::services {

std::shared_ptr<PrivacyCurtain> PrivacyCurtain::make(Platform platform, std::string notice) {
  // The weak_from_this() in show() yields a usable pointer only when a shared_ptr owns the object,
  // as here.
  return std::make_shared<PrivacyCurtain>(Token{}, platform, std::move(notice));
}

void PrivacyCurtain::show() {
  hide();
  coverScreens();
  // A strong pointer in the callback would keep the curtain alive for as long as it is registered.
  const std::weak_ptr<PrivacyCurtain> weak = weak_from_this();
  screenObserver_ = platform_.events.observe(platform::SystemEvents::Event::screenParametersChanged,
                                             [weak, &loop = platform_.loop] {
                                               loop.post([weak] {
                                                 auto self = weak.lock();
                                                 // Lowered meanwhile: stays down.
                                                 if (self && self->isUp()) self->coverScreens();
                                               });
                                             });
}

void PrivacyCurtain::hide() {
  // From here isUp() is false, which turns an already queued refit into a no-op.
  screenObserver_.cancel();
  windows_.clear();
}

void PrivacyCurtain::coverScreens() {
  std::vector<std::unique_ptr<platform::CurtainWindow>> covering;
  for (const platform::Displays::Screen& screen : platform_.displays.screens())
    covering.push_back(platform_.panels.makeCurtainWindow(screen.frame, notice_));
  windows_ = std::move(covering);
}

}  // namespace tessline::services
