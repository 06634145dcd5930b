#pragma once

#include <memory>
#include <string>

#include "platform/Defaults.h"

class QSettings;

namespace tessline::platform::desktop {

// The defaults in an INI file through QSettings, by default $XDG_CONFIG_HOME/tessline/host.conf
// (~/.config when unset). INI keeps no types, so every value is written as "<type>:<payload>"
// text: "bool:true", "integer:42", "double:1767225600.5", "text:control", "data:<Base64>",
// "list:<JSON array>", "map:<JSON object>". Anything else in the file (hand-written or from
// another version) reads as a value of no type, which every typed reader turns into nothing.
// Each write is synced to the file before `set` returns. Main loop only.
class QSettingsDefaults final : public Defaults {
 public:
  QSettingsDefaults();
  explicit QSettingsDefaults(const std::string& filePath);
  ~QSettingsDefaults() override;

  std::optional<Value> value(const std::string& key) const override;
  void setValue(const std::string& key, Value value) override;
  void remove(const std::string& key) override;

  std::string filePath() const;
  // The location used by the default constructor.
  static std::string defaultFilePath();

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace tessline::platform::desktop
