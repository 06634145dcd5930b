#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "host/Host.h"
#include "platform/ObserverToken.h"
#include "ui/Appearance.h"

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tessline::ui {

class ActionKey;
class AppearanceMenu;
class Panel;
class PlainLabel;
class StationDisplay;

// The sharing window's content: header, station card, the restore, approval and pairing panels,
// the sharing panel with its source and route choosers, action row and settings group. It holds
// only `reveal` and `showOptions`; everything else is read from the Host on each change and every
// control writes a Host setting or calls a Host operation. Main thread; the Host outlives it.
class HostView : public QWidget {
  Q_OBJECT

 public:
  HostView(std::shared_ptr<host::Host> host, QString computerName, QWidget* parent = nullptr);
  ~HostView() override;

  // The colour scheme the window is drawn in.
  void setDarkScheme(bool dark);
  bool darkScheme() const { return dark_; }
  AppearanceMenu* appearanceMenu() const { return appearanceMenu_; }

  bool reveal() const { return reveal_; }
  bool showOptions() const { return showOptions_; }
  // Redraws from the Host's published state now (it also does so on every change).
  void refresh();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  enum class Tone { ink, secondary, accent, white };
  QLabel* label(const QString& text, Tone tone, QWidget* parent = nullptr);
  PlainLabel* plainLabel(int maxLines, Tone tone, QWidget* parent = nullptr);
  void tone(QWidget* widget, Tone tone);
  void applyTones();
  void markChosenSegments();
  QLabel* rowTitle(const QString& text);
  QWidget* separator();
  void buildHeader(QVBoxLayout* column);
  void buildPanels(QVBoxLayout* column);
  void buildSharingPanel(QVBoxLayout* column);
  void buildSettings(QVBoxLayout* panel);
  void rebuildTrustedDevices();
  void becameActive();
  void loadSources();
  void startSharing();
  void stopSharing();

  std::shared_ptr<host::Host> host_;
  platform::ObserverToken observation_;
  QString computerName_;
  bool dark_ = false;
  bool reveal_ = false;
  bool showOptions_ = false;
  bool refreshing_ = false;
  bool shownOnce_ = false;
  std::vector<std::pair<QWidget*, Tone>> tones_;

  AppearanceMenu* appearanceMenu_ = nullptr;
  QLabel* status_ = nullptr;
  StationDisplay* station_ = nullptr;
  PlainLabel* stationSource_ = nullptr;
  PlainLabel* stationName_ = nullptr;
  PlainLabel* stationDetail_ = nullptr;
  Panel* restorePanel_ = nullptr;
  Panel* approvalPanel_ = nullptr;
  PlainLabel* approvalText_ = nullptr;
  Panel* pairingPanel_ = nullptr;
  QLabel* qrImage_ = nullptr;
  QLabel* serviceName_ = nullptr;
  QPushButton* keyToggle_ = nullptr;
  QLabel* key_ = nullptr;
  QWidget* shareControl_ = nullptr;
  QButtonGroup* shareGroup_ = nullptr;
  QWidget* windowRow_ = nullptr;
  QComboBox* windowMenu_ = nullptr;
  QLabel* windowNote_ = nullptr;
  QWidget* displayRow_ = nullptr;
  QComboBox* displayMenu_ = nullptr;
  QComboBox* routeMenu_ = nullptr;
  QLabel* explainNearby_ = nullptr;
  QLabel* explainAccount_ = nullptr;
  QWidget* trustedDevices_ = nullptr;
  QLabel* explainUSB_ = nullptr;
  QLabel* explainRemote_ = nullptr;
  QPushButton* forgetPellix_ = nullptr;
  QLabel* explainTailscale_ = nullptr;
  QPushButton* getTailscale_ = nullptr;
  QLabel* passExpires_ = nullptr;
  QLabel* passExplanation_ = nullptr;
  QLabel* viewOnlyNote_ = nullptr;
  QWidget* accessibilityNote_ = nullptr;
  QPushButton* accessibilityLink_ = nullptr;
  ActionKey* mainAction_ = nullptr;
  QPushButton* refreshAction_ = nullptr;
  QLabel* routeLabel_ = nullptr;
  QToolButton* optionsToggle_ = nullptr;
  QWidget* options_ = nullptr;
  QButtonGroup* qualityGroup_ = nullptr;
  std::vector<QWidget*> displayOnly_;
  QComboBox* controlMode_ = nullptr;
  QCheckBox* resize_ = nullptr;
  QCheckBox* curtain_ = nullptr;
  QWidget* lockRow_ = nullptr;
  QCheckBox* lock_ = nullptr;
  QCheckBox* sound_ = nullptr;
  std::optional<host::Host::TrustedDevices> shownDevices_;
};

// The header card: a blue gradient with a hairline, its texts white, left-aligned at the bottom.
class StationDisplay : public QWidget {
  Q_OBJECT

 public:
  explicit StationDisplay(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tessline::ui
