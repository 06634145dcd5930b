#pragma once

#include <QColor>
#include <QDBusVariant>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string_view>

#include "platform/Defaults.h"

namespace tessline::ui {

// The appearance choice, stored as its case name under "corvidaleAppearance".
enum class CorvidaleAppearance { system, light, dark };

inline constexpr std::string_view appearanceKey = "corvidaleAppearance";
inline constexpr CorvidaleAppearance appearances[] = {CorvidaleAppearance::system, CorvidaleAppearance::light,
                                                      CorvidaleAppearance::dark};
std::string_view name(CorvidaleAppearance appearance);
QString title(CorvidaleAppearance appearance);
std::optional<CorvidaleAppearance> appearanceNamed(std::string_view name);
// The stored choice; `system` when none or an unknown text is stored.
CorvidaleAppearance storedAppearance(const platform::Defaults& defaults);

// A colour pair: `dark` under a dark colour scheme, otherwise `light`.
struct AppearanceColor {
  QColor light;
  QColor dark;
  QColor resolve(bool darkScheme) const { return darkScheme ? dark : light; }
};

// The window's colour roles.
namespace colors {
QColor rgb(double r, double g, double b, double a = 1.0);
inline const AppearanceColor background{rgb(0.929, 0.945, 0.973), rgb(0.063, 0.082, 0.133)};
inline const AppearanceColor ink{rgb(0.078, 0.106, 0.173), rgb(0.953, 0.961, 0.988)};
inline const AppearanceColor secondary{rgb(0.282, 0.333, 0.427), rgb(0.71, 0.757, 0.851)};
inline const AppearanceColor accent{rgb(0.141, 0.294, 0.875), rgb(0.631, 0.722, 1.0)};
inline const AppearanceColor panel{rgb(0.98, 0.984, 0.996), rgb(0.106, 0.137, 0.208)};
inline const AppearanceColor onAccent{rgb(1, 1, 1), rgb(0.063, 0.094, 0.165)};
inline const AppearanceColor hairline{rgb(0, 0, 0, 0.09), rgb(1, 1, 1, 0.15)};
}  // namespace colors

// The desktop's colour scheme from the desktop portal's "org.freedesktop.appearance"
// "color-scheme" setting, read at construction and followed through `SettingChanged`. Light when
// no portal answers or it states no preference. Main thread.
class DesktopColorScheme : public QObject {
  Q_OBJECT

 public:
  explicit DesktopColorScheme(QObject* parent = nullptr);
  bool prefersDark() const { return prefersDark_; }

 Q_SIGNALS:
  void changed();

 private Q_SLOTS:
  void settingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  void apply(unsigned scheme);
  bool prefersDark_ = false;
};

}  // namespace tessline::ui
