#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace tessline::ui {

// One sharing host per desktop session. The first start owns the session bus name `busName`; a
// later start finds it taken, asks its owner to bring its window forward and gives up. Without a
// session bus every start runs on its own (there is no session to share). Main thread; the
// owner's `activate` runs on its main loop whenever a later start knocks.
class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "app.tessline.Host")

 public:
  static constexpr const char* busName = "app.tessline.Host";
  static constexpr const char* objectPath = "/app/tessline/Host";

  // True: this process is the one host of the session and `activate` is served. False: another
  // process is, and was asked to come forward.
  bool claim(std::function<void()> activate);

 public Q_SLOTS:
  Q_SCRIPTABLE void Activate();

 private:
  std::function<void()> activate_;
};

}  // namespace tessline::ui
