/*
 * Builds the sharing window's content once, then keeps it in step with the Host. The constructor
 * creates the header, panels and settings, subscribes to the Host's changes, applies the palette
 * and calls refresh(), which reads the Host's state and writes it into the widgets. User input
 * travels the other way: a handler calls the Host, and the widgets are corrected by the next
 * refresh. Only a little state is the view's own, such as whether the key is revealed or the
 * settings are expanded. The build steps must come before setDarkScheme() and refresh(), because
 * both use the widgets without null checks.
 */
#include "ui/HostView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "host/WindowLabel.h"
#include "texts/Texts.h"
#include "ui/ActionKey.h"
#include "ui/AppearanceMenu.h"
#include "ui/HostOperations.h"
#include "ui/Panel.h"
#include "ui/PlainLabel.h"
#include "ui/ProductMark.h"
#include "ui/QrCode.h"
#include "ui/UntrustedText.h"

namespace tessline::ui {
namespace {

using host::Access;
using host::Host;
using host::SourceKind;

constexpr const char* kTailscaleDownload = "https://tailscale.com/download/linux";

// The length is passed along because a string_view need not end in a zero byte.
QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The fonts of the window, in pixels (the points of its design at 96 dpi).
QFont sized(int pixels, QFont::Weight weight = QFont::Normal, bool monospaced = false) {
  // The style hint makes Qt look for another fixed-pitch font where no family called "Monospace"
  // is installed.
  QFont f = monospaced ? QFont(QStringLiteral("Monospace")) : QFont();
  if (monospaced) f.setStyleHint(QFont::Monospace);
  // A pixel size, unlike a point size, does not change with the font DPI, so the text keeps its
  // proportion to the margins and fixed sizes used here, which are in pixels too.
  f.setPixelSize(pixels);
  f.setWeight(weight);
  return f;
}
QFont caption() { return sized(11); }
QFont callout() { return sized(12); }
QFont headline() { return sized(13, QFont::DemiBold); }

// The layout installs itself on `owner`, which must not have one yet. Callers that need uneven or
// larger margins overwrite the ones set here.
QVBoxLayout* column(QWidget* owner, int spacing, int margin = 0) {
  auto* layout = new QVBoxLayout(owner);
  layout->setSpacing(spacing);
  layout->setContentsMargins(margin, margin, margin, margin);
  return layout;
}
// Unlike column(), this layout belongs to nobody yet. The caller has to hand it over with
// setLayout() or addLayout(), and only then do the widgets added to it get their parent.
QHBoxLayout* row(int spacing) {
  auto* layout = new QHBoxLayout;
  layout->setSpacing(spacing);
  layout->setContentsMargins(0, 0, 0, 0);
  return layout;
}

// A plain (borderless) button that reads as a link or a quiet action.
QPushButton* plainButton(const QString& text) {
  // The button has no parent until a layout takes it. Its style sheet names no colour, so the text
  // follows the palette's ButtonText, which callers set by registering the button with tone().
  auto* button = new QPushButton(text);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; text-align: left; }"));
  return button;
}

// Makes an empty menu without a parent; the caller fills it and adds it to a row, whose layout
// then takes ownership.
QComboBox* popup(const char* objectName) {
  auto* menu = new QComboBox;
  menu->setObjectName(QString::fromLatin1(objectName));
  // Long titles never widen the window: the menu keeps its width and cuts what it shows.
  menu->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The width asked for is that of 18 characters plus the icon, whatever the entries are. The
  // Expanding policy then lets the menu take the rest of its row.
  menu->setMinimumContentsLength(18);
  menu->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return menu;
}

void showIf(QWidget* widget, bool visible) {
  // isVisibleTo() tells whether the widget would show if its parent did. Plain isVisible() is
  // false for each child of a hidden window or a collapsed section, so the comparison would be
  // wrong there. Skipping the call when nothing changes saves layout work, as refresh() runs on
  // each Host notification.
  if (widget->isVisibleTo(widget->parentWidget()) != visible) widget->setVisible(visible);
}

}  // namespace

// The card behind the computer's name. It paints only the background; buildHeader() gives it a
// layout with three labels on top, and the minimum height keeps its shape when their texts are
// short.
StationDisplay::StationDisplay(QWidget* parent) : QWidget(parent) { setMinimumHeight(164); }

void StationDisplay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline inside the widget: a pen centred on x = 0.5
  // covers 0 to 1, whereas one centred on 0 would lose its outer half to clipping.
  const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Runs from the dark blue at the bottom left to the brighter one at the top right. Neither
  // colour depends on the colour scheme, which is why the labels on the card use the fixed white
  // tone.
  QLinearGradient gradient(body.bottomLeft(), body.topRight());
  gradient.setColorAt(0, colors::rgb(0.10, 0.19, 0.49));
  gradient.setColorAt(1, colors::rgb(0.14, 0.29, 0.87));
  QPainterPath path;
  path.addRoundedRect(body, 19, 19);
  painter.fillPath(path, gradient);
  // The alpha is truncated, not rounded: 255 × 0.14 = 35.7 becomes 35.
  painter.setPen(QPen(QColor(0, 0, 0, static_cast<int>(255 * 0.14)), 1));
  painter.drawPath(path);
}

// Takes shared ownership of the Host, so the handlers connected below can use host_ for as long as
// the view exists. An empty `computerName` is allowed; refresh() then puts a generic name on the
// card.
HostView::HostView(std::shared_ptr<host::Host> host, QString computerName, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), computerName_(std::move(computerName)) {
  setObjectName(QStringLiteral("hostView"));
  auto* outer = column(this, 0);
  auto* scroll = new QScrollArea;
  // Lets the content follow the width of the window. With the horizontal scroll bar off, whatever
  // is wider than the window would be cut off, so the menus have a bounded width and long labels
  // wrap.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll);
  auto* content = new QWidget;
  // setDarkScheme() finds the content by this name; the two strings have to stay the same.
  content->setObjectName(QStringLiteral("hostColumn"));
  scroll->setWidget(content);
  auto* main = column(content, 22, 30);

  buildHeader(main);
  buildPanels(main);
  buildSharingPanel(main);
  main->addStretch(1);

  // The changed field is ignored and the whole view is refreshed, so a new Host field needs no
  // case here. Notifications that arrive while refresh() is running are dropped.
  observation_ = host_->observe([this](Host::Field) {
    if (!refreshing_) refresh();
  });
  // A light start, so that the palette and dark_ are set before the first refresh reads them.
  // CorvidaleHostApp applies the real scheme once the view is made.
  setDarkScheme(false);
  refresh();
}

// The observer's callback captures `this`, so it is cancelled before the members it would touch
// are destroyed.
HostView::~HostView() { observation_.cancel(); }

// Plain text format means that markup in a string is shown as typed instead of being rendered.
// Wrapping is on by default; callers that need a single line turn it off again.
QLabel* HostView::label(const QString& text, Tone t, QWidget* parent) {
  auto* made = new QLabel(text, parent);
  made->setTextFormat(Qt::PlainText);
  made->setWordWrap(true);
  tone(made, t);
  return made;
}

// The counterpart of label() for texts that may be long or come from outside the program, such as
// window titles and device names: the number of lines is given at creation. It is registered for
// its tone in the same way.
PlainLabel* HostView::plainLabel(int maxLines, Tone t, QWidget* parent) {
  auto* made = new PlainLabel(maxLines, parent);
  tone(made, t);
  return made;
}

// Only records the pair. The colour itself arrives with the next applyTones(), so a widget made
// after the last setDarkScheme() call does not have it yet.
void HostView::tone(QWidget* widget, Tone t) { tones_.emplace_back(widget, t); }

void HostView::applyTones() {
  for (auto& [widget, t] : tones_) {
    // Starts from the widget's own palette, so that the roles not set below keep their values.
    QPalette palette = widget->palette();
    QColor colour;
    switch (t) {
      case Tone::ink: colour = colors::ink.resolve(dark_); break;
      case Tone::secondary: colour = colors::secondary.resolve(dark_); break;
      case Tone::accent: colour = colors::accent.resolve(dark_); break;
      case Tone::white: colour = Qt::white; break;
    }
    // One colour goes into three roles because labels draw with WindowText and buttons with
    // ButtonText, and both kinds of widget are registered.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    palette.setColor(QPalette::Text, colour);
    widget->setPalette(palette);
  }
}

// Recolours the whole view and can be called at any time after construction. The choice is kept in
// dark_ for the code that resolves colours later, such as refresh() and markChosenSegments().
void HostView::setDarkScheme(bool dark) {
  dark_ = dark;
  QPalette palette;
  palette.setColor(QPalette::Window, colors::background.resolve(dark));
  palette.setColor(QPalette::WindowText, colors::ink.resolve(dark));
  palette.setColor(QPalette::Text, colors::ink.resolve(dark));
  palette.setColor(QPalette::ButtonText, colors::ink.resolve(dark));
  palette.setColor(QPalette::Base, colors::panel.resolve(dark));
  palette.setColor(QPalette::AlternateBase, colors::panel.resolve(dark));
  palette.setColor(QPalette::Button, colors::panel.resolve(dark));
  // These roles are also what the custom painted parts rely on: ActionKey fills a prominent button
  // with Highlight and the others with Base, and draws its outline with Mid, as separator() does
  // for its line.
  palette.setColor(QPalette::Highlight, colors::accent.resolve(dark));
  palette.setColor(QPalette::HighlightedText, colors::onAccent.resolve(dark));
  palette.setColor(QPalette::Link, colors::accent.resolve(dark));
  palette.setColor(QPalette::Mid, colors::hairline.resolve(dark));
  palette.setColor(QPalette::PlaceholderText, colors::secondary.resolve(dark));
  palette.setColor(QPalette::ToolTipBase, colors::panel.resolve(dark));
  palette.setColor(QPalette::ToolTipText, colors::ink.resolve(dark));
  // Disabled text is the ink at 45 % opacity. The three calls below have to follow the general
  // ones above, since setColor() without a group writes all groups and would overwrite the
  // disabled colours.
  QColor disabled = colors::ink.resolve(dark);
  disabled.setAlphaF(0.45);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabled);
  setPalette(palette);
  setAutoFillBackground(true);
  // The content fills its own background, so it gets the same palette directly. Without a match
  // for the name the rest of the view would change and the page inside the scroll area would not
  // be set here.
  if (auto* content = findChild<QWidget*>(QStringLiteral("hostColumn"))) {
    content->setPalette(palette);
    content->setAutoFillBackground(true);
  }
  // Both calls resolve their colours from dark_, so they come after it is set and run again on
  // each change of scheme.
  applyTones();
  markChosenSegments();
  update();
}

// The style fills a checked button a tenth darker than the others: plain on the light panel,
// all but invisible on the dark one. The chosen segment of each two-segment control (share,
// picture quality) gets a fill of its own, a quarter of the way from the panel to the ink (a
// tenth on light), so that it stands out in both.
void HostView::markChosenSegments() {
  const QColor panel = colors::panel.resolve(dark_);
  const QColor ink = colors::ink.resolve(dark_);
  const double towardsInk = dark_ ? 0.25 : 0.1;
  // Linear mix per channel. For red on dark, panel 0.106 and ink 0.953 give 0.106 + 0.847 × 0.25 ≈
  // 0.318, lighter than the panel; on light, 0.98 and 0.078 give 0.98 − 0.902 × 0.1 ≈ 0.89, darker
  // than it.
  const auto between = [towardsInk](double from, double to) { return from + (to - from) * towardsInk; };
  const QColor chosen = QColor::fromRgbF(between(panel.redF(), ink.redF()), between(panel.greenF(), ink.greenF()),
                                         between(panel.blueF(), ink.blueF()));
  for (QButtonGroup* group : {shareGroup_, qualityGroup_}) {
    for (QAbstractButton* segment : group->buttons()) {
      QPalette fill;  // the one role set here; the rest comes from the window
      // The unchosen segment is set back to the panel colour explicitly, or it would keep the fill
      // from when it was chosen. This is why the method has to run after each change of the
      // checked state.
      fill.setColor(QPalette::Button, segment->isChecked() ? chosen : panel);
      segment->setPalette(fill);
    }
  }
}

// The caption in front of a control. It stays on one line, so a narrow window takes width from the
// control beside it and not from the caption.
QLabel* HostView::rowTitle(const QString& text) {
  QLabel* title = label(text, Tone::ink);
  title->setWordWrap(false);
  return title;
}

QWidget* HostView::separator() {
  auto* line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFixedHeight(1);
  // Drawing with palette(mid) makes the line take the hairline colour from the palette in force,
  // so separators need no entry in tones_.
  line->setStyleSheet(QStringLiteral("QFrame { border: none; background: palette(mid); }"));
  return line;
}

// Creates the title row and the station card. The status and the three card labels stay empty
// here; refresh() fills them.
void HostView::buildHeader(QVBoxLayout* main) {
  auto* header = row(10);
  header->addWidget(new ProductMark(40));
  auto* title = label(q(texts::productName), Tone::ink);
  QFont titleFont = sized(25, QFont::DemiBold);
  titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
  title->setFont(titleFont);
  title->setWordWrap(false);
  header->addWidget(title);
  header->addStretch(1);
  // No callback is passed: CorvidaleHostApp listens to the picker's triggered signal and stores
  // the choice. `system` is only the starting value until it calls setAppearance().
  appearanceMenu_ = new AppearanceMenu(CorvidaleAppearance::system, nullptr);
  header->addWidget(appearanceMenu_);
  status_ = label(QString(), Tone::secondary);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(sized(11, QFont::DemiBold));
  status_->setWordWrap(false);
  header->addWidget(status_);
  main->addLayout(header);

  station_ = new StationDisplay;
  station_->setObjectName(QStringLiteral("station"));
  auto* card = column(station_, 7, 21);
  // The stretch comes first, so spare height collects above the labels and they sit at the bottom
  // of the card.
  card->addStretch(1);
  stationSource_ = plainLabel(1, Tone::white);
  stationSource_->setObjectName(QStringLiteral("stationSource"));
  stationSource_->setFont(sized(11, QFont::DemiBold));
  stationName_ = plainLabel(2, Tone::white);
  stationName_->setObjectName(QStringLiteral("computerName"));
  QFont nameFont = sized(31, QFont::DemiBold);
  nameFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.8);
  stationName_->setFont(nameFont);
  stationName_->setMinimumScale(0.75);
  stationDetail_ = plainLabel(3, Tone::white);
  stationDetail_->setObjectName(QStringLiteral("detail"));
  stationDetail_->setFont(callout());
  card->addWidget(stationSource_);
  card->addWidget(stationName_);
  card->addWidget(stationDetail_);
  main->addWidget(station_);
}

// Creates the three panels that appear only in certain states: a failed restore of the display
// size, a device asking for approval, and pairing. Their buttons only call the Host; refresh()
// decides which panel shows.
void HostView::buildPanels(QVBoxLayout* main) {
  restorePanel_ = new Panel(20);
  restorePanel_->setObjectName(QStringLiteral("restorePanel"));
  {
    auto* layout = column(restorePanel_, 6);
    // The panel's own contents margins are added to the 14 pixels of padding. Setting the padding
    // alone would replace the room the panel reserves around its content.
    layout->setContentsMargins(restorePanel_->contentsMargins() + QMargins(14, 14, 14, 14));
    auto* text = label(q(texts::restoreFailed), Tone::ink);
    text->setFont(callout());
    layout->addWidget(text);
    auto* button = new ActionKey(q(texts::restoreDisplaySize), false);
    connect(button, &QPushButton::clicked, this, [this] { host_->restoreDesktopMode(); });
    auto* buttons = row(0);
    buttons->addWidget(button);
    buttons->addStretch(1);
    layout->addLayout(buttons);
  }
  main->addWidget(restorePanel_);

  approvalPanel_ = new Panel(20);
  approvalPanel_->setObjectName(QStringLiteral("approvalPanel"));
  {
    auto* layout = row(10);
    approvalPanel_->setLayout(layout);
    layout->setContentsMargins(approvalPanel_->contentsMargins() + QMargins(14, 14, 14, 14));
    approvalText_ = plainLabel(2, Tone::ink);
    approvalText_->setObjectName(QStringLiteral("approvalText"));
    approvalText_->setFont(headline());
    layout->addWidget(approvalText_, 1);
    auto* decline = new QPushButton(q(texts::decline));
    decline->setObjectName(QStringLiteral("decline"));
    auto* allow = new QPushButton(q(texts::allow));
    allow->setObjectName(QStringLiteral("allow"));
    allow->setDefault(true);
    // Either answer goes straight to the Host. The panel is not hidden here; it goes when
    // approvalName() is empty at a refresh.
    connect(decline, &QPushButton::clicked, this, [this] { host_->answerApproval(false); });
    connect(allow, &QPushButton::clicked, this, [this] { host_->answerApproval(true); });
    layout->addWidget(decline);
    layout->addWidget(allow);
  }
  main->addWidget(approvalPanel_);

  pairingPanel_ = new Panel(20);
  pairingPanel_->setObjectName(QStringLiteral("pairingPanel"));
  {
    auto* layout = row(20);
    pairingPanel_->setLayout(layout);
    layout->setContentsMargins(pairingPanel_->contentsMargins() + QMargins(18, 18, 18, 18));
    qrImage_ = new QLabel;
    qrImage_->setObjectName(QStringLiteral("pairingQr"));
    // A fixed square keeps the text column in place whether or not a new picture has been set.
    qrImage_->setFixedSize(142, 142);
    qrImage_->setAccessibleName(q(texts::qrLabel));
    layout->addWidget(qrImage_, 0, Qt::AlignTop);
    auto* text = new QWidget;
    auto* textColumn = column(text, 8);
    auto* title = label(q(texts::pairYourIPhone), Tone::ink);
    title->setFont(headline());
    textColumn->addWidget(title);
    textColumn->addWidget(label(q(texts::pairExplanation), Tone::secondary));
    serviceName_ = label(QString(), Tone::ink);
    serviceName_->setObjectName(QStringLiteral("serviceName"));
    serviceName_->setFont(sized(11, QFont::Normal, true));
    textColumn->addWidget(serviceName_);
    keyToggle_ = plainButton(q(texts::showManualKey));
    keyToggle_->setObjectName(QStringLiteral("keyToggle"));
    tone(keyToggle_, Tone::accent);
    // reveal_ belongs to the view, so no Host notification follows from changing it and the
    // refresh has to be started here.
    connect(keyToggle_, &QPushButton::clicked, this, [this] {
      reveal_ = !reveal_;
      refresh();
    });
    textColumn->addWidget(keyToggle_, 0, Qt::AlignLeft);
    key_ = label(QString(), Tone::ink);
    key_->setObjectName(QStringLiteral("pairingKey"));
    key_->setFont(sized(11, QFont::Normal, true));
    key_->setWordWrap(false);
    // Lets the user select and copy the key instead of typing it. Wrapping is off so that it stays
    // in one piece.
    key_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    textColumn->addWidget(key_);
    textColumn->addStretch(1);
    layout->addWidget(text, 1);
  }
  main->addWidget(pairingPanel_);
}

// Creates the main panel from top to bottom: source, route, notes, action row and settings.
// Controls for all states are made here and kept; refresh() shows those that fit the current
// source, route and sharing state.
void HostView::buildSharingPanel(QVBoxLayout* main) {
  auto* panel = new Panel(20);
  panel->setObjectName(QStringLiteral("sharingPanel"));
  auto* layout = column(panel, 13);
  layout->setContentsMargins(panel->contentsMargins() + QMargins(18, 18, 18, 18));

  // 1. The source chooser.
  auto* chooser = new QWidget;
  auto* chooserColumn = column(chooser, 9);
  shareControl_ = new QWidget;
  shareControl_->setObjectName(QStringLiteral("shareSource"));
  {
    auto* segments = row(0);
    shareControl_->setLayout(segments);
    segments->addWidget(rowTitle(q(texts::share)));
    segments->addSpacing(10);
    // A QButtonGroup is exclusive by default, so checking one segment clears the other.
    shareGroup_ = new QButtonGroup(shareControl_);
    int index = 0;
    for (auto [text, kind] : {std::pair{texts::entireDisplay, SourceKind::display}, std::pair{texts::oneWindow, SourceKind::window}}) {
      auto* segment = new QPushButton(q(text));
      segment->setCheckable(true);
      // The ids are a contract with refresh(), which checks button(0) for a display and button(1)
      // for a window. Reordering the pairs above means changing it there too.
      shareGroup_->addButton(segment, index++);
      segments->addWidget(segment);
      // The handler is tied to clicked, which a call to setChecked() does not emit. So when
      // refresh() writes the Host's state into the button, it is not sent back to the Host as a
      // choice.
      connect(segment, &QPushButton::clicked, this, [this, kind] { host_->setSourceKind(kind); });
    }
    segments->addStretch(1);
  }
  chooserColumn->addWidget(shareControl_);
  windowRow_ = new QWidget;
  {
    auto* line = row(8);
    windowRow_->setLayout(line);
    line->addWidget(rowTitle(q(texts::windowMenu)));
    windowMenu_ = popup("sharedWindow");
    windowMenu_->setToolTip(q(texts::windowHelp));
    // activated is emitted for a choice by the user, not for clear(), addItem() or
    // setCurrentIndex(). refresh() can therefore refill the menu without changing the Host's
    // selection.
    connect(windowMenu_, &QComboBox::activated, this, [this](int index) {
      const QVariant id = windowMenu_->itemData(index);
      // The first entry, the prompt to choose a window, carries no data. Picking it yields an
      // invalid QVariant and so clears the selection.
      host_->setSelectedWindowID(id.isValid() ? std::optional<WindowID>(id.toULongLong()) : std::nullopt);
    });
    line->addWidget(windowMenu_, 1);
  }
  chooserColumn->addWidget(windowRow_);
  windowNote_ = label(q(texts::windowNote), Tone::secondary);
  windowNote_->setObjectName(QStringLiteral("windowNote"));
  windowNote_->setFont(callout());
  chooserColumn->addWidget(windowNote_);
  displayRow_ = new QWidget;
  {
    auto* line = row(8);
    displayRow_->setLayout(line);
    line->addWidget(rowTitle(q(texts::displayMenu)));
    displayMenu_ = popup("display");
    displayMenu_->setToolTip(q(texts::displayHelp));
    connect(displayMenu_, &QComboBox::activated, this, [this](int index) {
      host_->setSelected(static_cast<DisplayID>(displayMenu_->itemData(index).toULongLong()));
    });
    line->addWidget(displayMenu_, 1);
  }
  chooserColumn->addWidget(displayRow_);
  layout->addWidget(chooser);

  // 2–4. The route.
  layout->addWidget(separator());
  auto* connectionLabel = label(q(texts::connection), Tone::accent);
  connectionLabel->setFont(sized(11, QFont::DemiBold, true));
  layout->addWidget(connectionLabel);
  {
    auto* line = row(8);
    line->addWidget(rowTitle(q(texts::whereIsYourIPhone)));
    routeMenu_ = popup("route");
    routeMenu_->setToolTip(q(texts::routeHelp));
    routeMenu_->addItem(q(texts::routeNearby), static_cast<int>(Access::nearby));
    routeMenu_->addItem(q(texts::routeTailscale), static_cast<int>(Access::tailscale));
    routeMenu_->addItem(q(texts::routeRemote), static_cast<int>(Access::remote));
    // The separator takes up an index of its own: the first three routes are 0 to 2, the separator
    // is 3, and the last two are 4 and 5. The position is therefore not the Access value, and each
    // entry carries that as its data.
    routeMenu_->insertSeparator(3);
    routeMenu_->addItem(q(texts::routeAccount), static_cast<int>(Access::account));
    routeMenu_->addItem(q(texts::routeUSB), static_cast<int>(Access::usb));
    connect(routeMenu_, &QComboBox::activated, this, [this](int index) {
      host_->setAccess(static_cast<Access>(routeMenu_->itemData(index).toInt()));
    });
    line->addWidget(routeMenu_, 1);
    layout->addLayout(line);
  }

  // 5. The route's explanation.
  explainNearby_ = label(q(texts::explainNearby), Tone::secondary);
  explainNearby_->setFont(callout());
  explainAccount_ = label(q(texts::explainAccount), Tone::secondary);
  explainAccount_->setFont(caption());
  trustedDevices_ = new QWidget;
  trustedDevices_->setObjectName(QStringLiteral("trustedDevices"));
  // Installs the empty column that rebuildTrustedDevices() fills later; it casts this layout to
  // QVBoxLayout, so the type must stay the same.
  column(trustedDevices_, 6);
  explainUSB_ = label(q(texts::explainUSB), Tone::secondary);
  explainUSB_->setFont(caption());
  explainRemote_ = label(q(texts::explainRemote), Tone::secondary);
  explainRemote_->setFont(caption());
  forgetPellix_ = plainButton(q(texts::forgetPellix));
  tone(forgetPellix_, Tone::accent);
  connect(forgetPellix_, &QPushButton::clicked, this, [this] { host_->forgetRemoteDevice(); });
  explainTailscale_ = label(q(texts::explainTailscale), Tone::secondary);
  explainTailscale_->setObjectName(QStringLiteral("tailscaleHint"));
  explainTailscale_->setFont(callout());
  getTailscale_ = plainButton(q(texts::getTailscale));
  getTailscale_->setObjectName(QStringLiteral("getTailscale"));
  tone(getTailscale_, Tone::accent);
  connect(getTailscale_, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(kTailscaleDownload)); });
  passExpires_ = label(QString(), Tone::ink);
  passExpires_->setObjectName(QStringLiteral("passExpires"));
  passExpires_->setFont(callout());
  passExplanation_ = label(q(texts::passExplanation), Tone::secondary);
  passExplanation_->setFont(caption());
  // The list sets the order on screen, not what is visible: all widgets are added at once, and
  // refresh() shows those of the chosen route. The two link-like buttons are aligned left so that
  // they do not stretch across the panel.
  for (QWidget* widget : std::initializer_list<QWidget*>{explainNearby_, explainAccount_, trustedDevices_, explainUSB_,
                                                         explainRemote_, forgetPellix_, explainTailscale_, getTailscale_,
                                                         passExpires_, passExplanation_})
    layout->addWidget(widget, 0, widget == forgetPellix_ || widget == getTailscale_ ? Qt::AlignLeft : Qt::Alignment());

  // 6. The control-permission note.
  viewOnlyNote_ = label(q(texts::sharingInViewOnly), Tone::secondary);
  viewOnlyNote_->setObjectName(QStringLiteral("viewOnlyNote"));
  viewOnlyNote_->setFont(callout());
  layout->addWidget(viewOnlyNote_);
  accessibilityNote_ = new QWidget;
  accessibilityNote_->setObjectName(QStringLiteral("accessibilityNote"));
  {
    auto* note = column(accessibilityNote_, 4);
    // This text and the tool tip below are read from the Host once, at construction; refresh()
    // does not update them. The settings address is read again at each click.
    auto* text = label(QString::fromStdString(host_->directions().allowAccessibility), Tone::ink);
    text->setFont(callout());
    note->addWidget(text);
    accessibilityLink_ = plainButton(q(texts::openAccessibilitySettings));
    tone(accessibilityLink_, Tone::accent);
    accessibilityLink_->setToolTip(QString::fromStdString(host_->directions().accessibilityHelp));
    connect(accessibilityLink_, &QPushButton::clicked, this, [this] {
      QDesktopServices::openUrl(QUrl(QString::fromStdString(host_->directions().accessibilitySettingsAddress)));
    });
    accessibilityLink_->setVisible(!host_->directions().accessibilitySettingsAddress.empty());
    note->addWidget(accessibilityLink_, 0, Qt::AlignLeft);
  }
  layout->addWidget(accessibilityNote_);

  // 7. The action row.
  {
    auto* actions = row(10);
    mainAction_ = new ActionKey(QString(), true);
    mainAction_->setObjectName(QStringLiteral("mainAction"));
    // One button with three jobs, decided at the click from the Host's current state: stop when
    // online, load when the list for the chosen kind is empty, otherwise start. refresh() picks
    // the label from the same conditions in the same order, so a change to one has to be made in
    // the other.
    connect(mainAction_, &QPushButton::clicked, this, [this] {
      if (host_->online()) return stopSharing();
      const bool listEmpty = host_->sourceKind() == SourceKind::window ? host_->windows().empty() : host_->displays().empty();
      if (listEmpty) return loadSources();
      startSharing();
    });
    actions->addWidget(mainAction_);
    refreshAction_ = plainButton(QString());
    refreshAction_->setObjectName(QStringLiteral("refreshAction"));
    tone(refreshAction_, Tone::accent);
    connect(refreshAction_, &QPushButton::clicked, this, [this] { loadSources(); });
    actions->addWidget(refreshAction_);
    actions->addStretch(1);
    routeLabel_ = label(QString(), Tone::secondary);
    routeLabel_->setObjectName(QStringLiteral("routeLabel"));
    routeLabel_->setFont(caption());
    routeLabel_->setWordWrap(false);
    actions->addWidget(routeLabel_);
    layout->addLayout(actions);
  }

  // 8–9. The settings group.
  layout->addWidget(separator());
  optionsToggle_ = new QToolButton;
  optionsToggle_->setObjectName(QStringLiteral("optionsToggle"));
  optionsToggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  optionsToggle_->setAutoRaise(true);
  optionsToggle_->setCheckable(true);
  optionsToggle_->setFont(headline());
  // toggled, unlike clicked, is also emitted by setChecked(). It does not loop, because refresh()
  // sets the button to showOptions_, which already equals the new state by then, and an unchanged
  // state emits nothing.
  connect(optionsToggle_, &QToolButton::toggled, this, [this](bool expanded) {
    showOptions_ = expanded;
    refresh();
  });
  layout->addWidget(optionsToggle_, 0, Qt::AlignLeft);
  options_ = new QWidget;
  options_->setObjectName(QStringLiteral("options"));
  auto* optionsColumn = column(options_, 12);
  optionsColumn->setContentsMargins(0, 8, 0, 8);
  // Has to run before the constructor's setDarkScheme(), as it creates qualityGroup_, which
  // markChosenSegments() walks through.
  buildSettings(optionsColumn);
  layout->addWidget(options_);
  main->addWidget(panel);
}

// Fills the collapsible group. Apart from the picture quality, its rows apply to sharing a display
// and are hidden for a single window.
void HostView::buildSettings(QVBoxLayout* group) {
  // 1. Image quality.
  {
    auto* line = row(10);
    line->addWidget(rowTitle(q(texts::imageQuality)));
    auto* segments = new QWidget;
    segments->setObjectName(QStringLiteral("quality"));
    segments->setFixedWidth(170);
    segments->setToolTip(q(texts::qualityHelp));
    auto* segmentsRow = row(0);
    segments->setLayout(segmentsRow);
    qualityGroup_ = new QButtonGroup(segments);
    int index = 0;
    // The index gives the button ids again: 0 for balanced, 1 for sharp, as refresh() expects.
    for (auto [text, sharp] : {std::pair{texts::balanced, false}, std::pair{texts::sharp, true}}) {
      auto* segment = new QPushButton(q(text));
      segment->setCheckable(true);
      qualityGroup_->addButton(segment, index++);
      segmentsRow->addWidget(segment);
      connect(segment, &QPushButton::clicked, this, [this, sharp] { host_->setSharp(sharp); });
    }
    line->addWidget(segments);
    line->addStretch(1);
    group->addLayout(line);
  }
  // Records the widget for the loop in refresh() that hides display-only rows, and returns it so
  // that the call can wrap the expression that creates it. The type returned is plain QWidget, so
  // controls needed later are kept in a member first.
  auto displayOnly = [this](QWidget* widget) {
    displayOnly_.push_back(widget);
    return widget;
  };
  group->addWidget(displayOnly(separator()));
  // 3. Paired device access.
  {
    auto* holder = displayOnly(new QWidget);
    auto* line = row(10);
    holder->setLayout(line);
    line->addWidget(rowTitle(q(texts::pairedDeviceAccess)));
    controlMode_ = new QComboBox;
    controlMode_->setObjectName(QStringLiteral("displayControlMode"));
    controlMode_->setToolTip(q(texts::accessHelp));
    // The order matters: refresh() selects index 0 for control and 1 for view only. The handler
    // reads the mode from the entry's data instead.
    controlMode_->addItem(q(texts::controlThisMac), static_cast<int>(Host::Mode::control));
    controlMode_->addItem(q(texts::viewOnly), static_cast<int>(Host::Mode::viewOnly));
    connect(controlMode_, &QComboBox::activated, this, [this](int index) {
      host_->setDisplayControlMode(static_cast<Host::Mode>(controlMode_->itemData(index).toInt()));
    });
    line->addWidget(controlMode_);
    line->addStretch(1);
    group->addWidget(holder);
  }
  // 4. Resizing, with its caption.
  {
    auto* holder = displayOnly(new QWidget);
    auto* holderColumn = column(holder, 4);
    resize_ = new QCheckBox(q(texts::letIPhoneResize));
    resize_->setObjectName(QStringLiteral("allowsDisplayResize"));
    resize_->setToolTip(q(texts::resizeHelp));
    connect(resize_, &QCheckBox::clicked, this, [this](bool on) { host_->setAllowsDisplayResize(on); });
    holderColumn->addWidget(resize_);
    auto* note = label(q(texts::resizeCaption), Tone::secondary);
    note->setFont(caption());
    holderColumn->addWidget(note);
    group->addWidget(holder);
  }
  group->addWidget(displayOnly(separator()));
  // 6–8. Curtain, lock, sound.
  curtain_ = new QCheckBox(q(texts::coverDisplays));
  curtain_->setObjectName(QStringLiteral("useCurtain"));
  curtain_->setToolTip(q(texts::curtainHelp));
  connect(curtain_, &QCheckBox::clicked, this, [this](bool on) { host_->setUseCurtain(on); });
  group->addWidget(displayOnly(curtain_));
  // Not registered as display-only, because it has a stricter condition of its own: refresh()
  // shows it for a display source with the curtain switched on. The loop for display-only rows
  // looks at the source alone.
  lockRow_ = new QWidget;
  {
    auto* lockColumn = column(lockRow_, 4);
    lock_ = new QCheckBox(q(texts::lockMac));
    lock_->setObjectName(QStringLiteral("lockAfterCurtain"));
    connect(lock_, &QCheckBox::clicked, this, [this](bool on) { host_->setLockAfterCurtain(on); });
    lockColumn->addWidget(lock_);
    auto* note = label(q(texts::lockCaption), Tone::secondary);
    note->setFont(caption());
    lockColumn->addWidget(note);
  }
  group->addWidget(lockRow_);
  sound_ = new QCheckBox(q(texts::shareMacSound));
  sound_->setObjectName(QStringLiteral("shareSound"));
  sound_->setToolTip(q(texts::soundHelp));
  connect(sound_, &QCheckBox::clicked, this, [this](bool on) { host_->setShareSound(on); });
  group->addWidget(displayOnly(sound_));
}

// Brings the list of paired devices up to date. It returns early when the devices are unchanged,
// since refresh() runs for each Host notification and rebuilding would replace a row's button
// while the user is pressing it.
void HostView::rebuildTrustedDevices() {
  const Host::TrustedDevices& devices = host_->trustedDevices();
  if (shownDevices_ == devices) return;
  shownDevices_ = devices;
  auto* layout = static_cast<QVBoxLayout*>(trustedDevices_->layout());
  // takeAt() hands over the layout item but not its widget, so both are disposed of here. The
  // widget goes through deleteLater() because the rebuild can be reached from that row's own
  // remove button, which must survive until its click has been handled.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  // Ordered by the device's key text (the map's order), not by name.
  for (const auto& [key, name] : devices) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("trustedDevice"));
    line->setProperty("deviceKey", QString::fromStdString(key));
    auto* lineLayout = row(8);
    line->setLayout(lineLayout);
    auto* shown = plainLabel(1, Tone::ink);
    shown->setObjectName(QStringLiteral("deviceName"));
    shown->setText(QString::fromStdString(name));
    // Rows are made after applyTones() last ran, so the label takes the view's palette, whose
    // WindowText is the ink, to have its colour at once.
    shown->setPalette(palette());
    lineLayout->addWidget(shown, 1);
    auto* removeButton = new QPushButton(q(texts::remove));
    // The key is captured by value, so the handler does not depend on the map entry it came from,
    // which may be gone while the row still exists.
    connect(removeButton, &QPushButton::clicked, this, [this, key] { host_->forgetDevice(key); });
    lineLayout->addWidget(removeButton);
    layout->addWidget(line);
  }
}

// Writes the Host's whole state into the widgets. It can run at any time and as often as needed:
// each part is set from the current values and not from what was shown before. The order matters
// in places, as with the checked segments, which are set before markChosenSegments() colours them.
void HostView::refresh() {
  // While this is set, the observer ignores the Host's notifications, so a change reported during
  // the pass cannot start a second one inside it. It is cleared on the last line; an early return
  // in between would leave the view ignoring the Host from then on.
  refreshing_ = true;
  const Host& host = *host_;
  const bool online = host.online();
  const bool busy = host.busy();
  const bool window = host.sourceKind() == SourceKind::window;
  const Access access = host.access();

  // Header.
  status_->setText(QString::fromStdString(host.phase()));
  {
    // The status is the one label whose colour depends on the sharing state as well as on the
    // scheme: accent while online, secondary otherwise.
    QPalette palette = status_->palette();
    palette.setColor(QPalette::WindowText, online ? colors::accent.resolve(dark_) : colors::secondary.resolve(dark_));
    status_->setPalette(palette);
  }

  // Station card.
  const platform::ShareableWindow* selectedWindow = nullptr;
  // The selected ID is optional, and an empty one equals no window's ID. With nothing selected, or
  // a selected window that is no longer listed, the pointer stays null and the card shows the
  // generic text.
  for (const auto& entry : host.windows())
    if (host.selectedWindowID() == entry.windowID) selectedWindow = &entry;
  if (window)
    stationSource_->setText(selectedWindow ? QString::fromStdString(host::windowLabel(*selectedWindow)) : q(texts::oneWindow));
  else
    stationSource_->setText(host.selected() ? QString::fromStdString(host.displayName(*host.selected())) : q(texts::macDisplay));
  stationName_->setText(computerName_.isEmpty() ? q(texts::myMac) : computerName_);
  stationDetail_->setText(QString::fromStdString(host.detail()));

  // Panels.
  showIf(restorePanel_, host.displayRestorePending());
  showIf(approvalPanel_, host.approvalName().has_value());
  if (host.approvalName())
    approvalText_->setText(q(texts::allowPrefix) + QString::fromStdString(*host.approvalName()) + q(texts::allowSuffix));
  const std::string code = host.pairingCode();
  // A code is offered only while sharing, before a device is paired and once the Host has a code.
  // When one of these fails the panel is hidden and its contents are left as they were.
  const bool pairing = online && !host.paired() && !code.empty();
  showIf(pairingPanel_, pairing);
  if (pairing) {
    // The picture is made for the screen's pixel ratio, so it is drawn anew at each refresh. If
    // none can be made the image is hidden, or the previous code would stay on screen.
    const std::optional<QImage> picture = pairingImage(code, devicePixelRatioF());
    if (picture) qrImage_->setPixmap(QPixmap::fromImage(*picture));
    showIf(qrImage_, picture.has_value());
    const bool nearby = access == Access::nearby;
    serviceName_->setText(QString::fromStdString(host.serviceName()));
    // The service name and the manual key are shown for the nearby route only. On the other routes
    // the panel has just the picture and the explanation.
    showIf(serviceName_, nearby);
    showIf(keyToggle_, nearby);
    keyToggle_->setText(q(reveal_ ? texts::hideManualKey : texts::showManualKey));
    key_->setText(QString::fromStdString(host.key()));
    showIf(key_, nearby && reveal_);
  }

  // Source chooser.
  shareGroup_->button(window ? 1 : 0)->setChecked(true);
  // The source cannot be switched while sharing or loading. The window and display menus below
  // follow the same rule, while the route menu is locked only while sharing.
  shareControl_->setEnabled(!online && !busy);
  showIf(windowRow_, window && !host.windows().empty());
  showIf(windowNote_, window);
  if (window) {
    // The menu is refilled on each pass, so closed windows disappear and changed titles are picked
    // up.
    windowMenu_->clear();
    windowMenu_->addItem(q(texts::chooseAWindow));
    for (const auto& entry : host.windows())
      windowMenu_->addItem(untrustedLine(host::windowLabel(entry)), QVariant::fromValue<qulonglong>(entry.windowID));
    // Index 0 is the prompt to choose a window. It stays current when nothing is selected or the
    // selected window has gone from the list; the search starts at 1 because the prompt has no ID
    // to compare.
    int current = 0;
    for (int i = 1; i < windowMenu_->count(); ++i)
      if (host.selectedWindowID() && windowMenu_->itemData(i).toULongLong() == *host.selectedWindowID()) current = i;
    windowMenu_->setCurrentIndex(current);
    windowMenu_->setEnabled(!online && !busy);
  }
  showIf(displayRow_, !window && !host.displays().empty());
  if (!window) {
    displayMenu_->clear();
    for (const auto& display : host.displays())
      displayMenu_->addItem(untrustedLine(host.displayName(display.displayID)), QVariant::fromValue<qulonglong>(display.displayID));
    // This menu has no prompt entry, so its search starts at 0.
    for (int i = 0; i < displayMenu_->count(); ++i)
      if (host.selected() && displayMenu_->itemData(i).toULongLong() == *host.selected()) displayMenu_->setCurrentIndex(i);
    displayMenu_->setEnabled(!online && !busy);
  }

  // Route.
  for (int i = 0; i < routeMenu_->count(); ++i)
    if (routeMenu_->itemData(i).isValid() && routeMenu_->itemData(i).toInt() == static_cast<int>(access))
      routeMenu_->setCurrentIndex(i);
  routeMenu_->setEnabled(!online);
  showIf(explainNearby_, access == Access::nearby);
  showIf(explainAccount_, access == Access::account);
  showIf(trustedDevices_, access == Access::account);
  if (access == Access::account) rebuildTrustedDevices();
  showIf(explainUSB_, access == Access::usb);
  showIf(explainRemote_, access == Access::remote);
  // Offered only once a device is stored in the remote credential; a credential without a device
  // leaves nothing to forget.
  showIf(forgetPellix_, access == Access::remote && (host.remoteCredential() && host.remoteCredential()->device));
  const auto& pass = host.awayPass();
  const bool passEnd = pass.has_value();
  // The hint and the download link are for setting up, so they show only without a pass and before
  // sharing starts. Once there is a pass, its expiry takes their place, also while sharing.
  showIf(explainTailscale_, access == Access::tailscale && !passEnd && !online);
  showIf(getTailscale_, access == Access::tailscale && !passEnd && !online);
  showIf(passExpires_, access == Access::tailscale && passEnd);
  showIf(passExplanation_, access == Access::tailscale && passEnd);
  if (pass) {
    // fromSecsSinceEpoch() reads the number as whole seconds, so this relies on `expires` counting
    // in seconds. The result is in local time and is then written in the short format of the
    // user's locale.
    const QDateTime end = QDateTime::fromSecsSinceEpoch(pass->expires.time_since_epoch().count());
    passExpires_->setText(q(texts::passExpires) + QLocale().toString(end, QLocale::ShortFormat));
  }

  // Control-permission note: never with a window source.
  const bool viewOnly = host.displayControlMode() == Host::Mode::viewOnly;
  // At most one of the two notes shows: in view-only mode the missing permission is not needed, so
  // the request for it appears only when control is chosen.
  showIf(viewOnlyNote_, !window && viewOnly);
  showIf(accessibilityNote_, !window && !viewOnly && !host.accessibilityGranted());

  // Action row.
  const bool listEmpty = window ? host.windows().empty() : host.displays().empty();
  // Three states: sharing, ready with a list, and nothing loaded. `online` is tested first so that
  // the button can stop sharing even if the list has become empty in the meantime.
  if (online) {
    mainAction_->setText(q(texts::stopSharing));
    mainAction_->setToolTip(QString());
    mainAction_->setEnabled(true);
    showIf(refreshAction_, false);
  } else if (!listEmpty) {
    mainAction_->setText(q(window ? texts::shareWindow : texts::startSharing));
    mainAction_->setToolTip(q(window ? texts::shareWindowHelp : texts::startSharingHelp));
    // A loaded list is not enough. With displays listed but none selected, the button reads as
    // ready to start and stays disabled until selectedSource() has a value.
    mainAction_->setEnabled(!busy && host.selectedSource().has_value());
    refreshAction_->setText(q(window ? texts::refreshWindows : texts::refreshDisplays));
    refreshAction_->setEnabled(!busy);
    showIf(refreshAction_, true);
  } else {
    // For an empty list the label says what happens or is happening: with a window source it is
    // the loading text while busy, otherwise the load button's text. The separate refresh link is
    // hidden, as the main button does the same work here.
    mainAction_->setText(q(busy ? (window ? texts::loadingWindows : texts::loadingDisplays)
                                : (window ? texts::loadWindowsButton : texts::loadDisplaysButton)));
    mainAction_->setToolTip(QString::fromStdString(host.directions().loadHelp));
    mainAction_->setEnabled(!busy);
    showIf(refreshAction_, false);
  }
  // ActionKey works out its size from its own sizeHint(), and the labels differ in length, so the
  // layout is told to ask for it again.
  mainAction_->updateGeometry();
  // Remote and Tailscale have labels of their own; nearby, account and USB share the local one.
  routeLabel_->setText(q(access == Access::remote      ? texts::routeLabelRelay
                         : access == Access::tailscale ? texts::routeLabelTailscale
                                                       : texts::routeLabelLocal));

  // Settings group.
  optionsToggle_->setText(q(window ? texts::pictureQuality : texts::pictureSoundAndPrivacy));
  optionsToggle_->setArrowType(showOptions_ ? Qt::DownArrow : Qt::RightArrow);
  // A no-op when the button is already in this state, which is what ends the round trip from its
  // toggled handler.
  optionsToggle_->setChecked(showOptions_);
  showIf(options_, showOptions_);
  qualityGroup_->button(host.sharp() ? 1 : 0)->setChecked(true);
  for (QAbstractButton* segment : qualityGroup_->buttons()) segment->setEnabled(!online);
  // Both groups have their checked button by now, so the fills match the new choice.
  markChosenSegments();
  for (QWidget* widget : displayOnly_) showIf(widget, !window);
  // Changes what is shown without emitting activated, so the Host is not called. Unlike the
  // checkboxes below, this menu is not disabled while sharing.
  controlMode_->setCurrentIndex(viewOnly ? 1 : 0);
  resize_->setChecked(host.allowsDisplayResize());
  resize_->setEnabled(!online);
  curtain_->setChecked(host.useCurtain());
  curtain_->setEnabled(!online);
  // The lock option depends on the curtain, so it appears only when that is on and a display is
  // the source.
  showIf(lockRow_, !window && host.useCurtain());
  lock_->setChecked(host.lockAfterCurtain());
  lock_->setEnabled(!online);
  sound_->setChecked(host.shareSound());
  sound_->setEnabled(!online);
  refreshing_ = false;
}

// Asks the Host to load windows or displays a little later. The view is the timer's context
// object, so the task is dropped if the view is destroyed before it runs.
void HostView::loadSources() {
  // A task on the main loop, as the button's own click has to finish first.
  QTimer::singleShot(0, this, [host = std::weak_ptr<Host>(host_)] {
    // The weak pointer keeps a waiting task from prolonging the Host's life; if the Host has gone
    // by then, nothing is loaded.
    if (auto self = host.lock()) self->loadSources();
  });
}

// Hides the manual key before going online, so that a new session does not begin with it on
// screen. The refresh at the end is needed for reveal_, which the Host does not report.
void HostView::startSharing() {
  reveal_ = false;
  host_->startSharing();
  refresh();
}

// Hides the key in the same way and passes the Host the reason it shows for going offline, the
// same text that closing the window without a tray uses.
void HostView::stopSharing() {
  reveal_ = false;
  host_->goOffline(texts::sharingStopped);
  refresh();
}

// Runs each time the window becomes active, when something may have been changed elsewhere, such
// as the permission to control this computer. The daily check goes through operations, where it
// compiles to nothing if the Host type has no such method.
void HostView::becameActive() {
  host_->refreshControlStatus(true);
  operations::dailyUpdateCheck(*host_);
}

bool HostView::event(QEvent* event) {
  // The event is still passed on below, as QWidget does its own work on activation.
  if (event->type() == QEvent::WindowActivate) becameActive();
  return QWidget::event(event);
}

void HostView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Already active when first shown: no activation will follow to run it.
  if (!shownOnce_ && isActiveWindow()) becameActive();
  // Set on the first showing even if the window was not active, because a WindowActivate event
  // will then do the work. Later showings skip the check above for the same reason.
  shownOnce_ = true;
}

}  // namespace tessline::ui
