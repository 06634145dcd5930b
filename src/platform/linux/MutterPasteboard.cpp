/*
 * Serves the clipboard through D-Bus calls on the live recording's remote-desktop session. Reads
 * and writes both begin with enabledSession(), which enables the clipboard once per session path
 * and subscribes to the two signals the slots handle. writeText() only announces types and keeps
 * the text in offered_; the bytes leave later, when selectionTransfer() is asked for them.
 * offered_ is also what readText() answers from, until selectionOwnerChanged(), clear() or a new
 * session empties it.
 */
#include "platform/linux/MutterPasteboard.h"

#include "platform/linux/ClipboardTransfer.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QStringList>

namespace tessline::platform::desktop {

namespace {

const QString kService = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
const QString kSession = QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session");
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPlainText = QStringLiteral("text/plain");

}  // namespace

MutterPasteboard::MutterPasteboard(QDBusConnection bus, std::shared_ptr<const MutterLiveSession> live)
    : bus_(std::move(bus)), live_(std::move(live)) {}

QString MutterPasteboard::enabledSession() {
  const auto& target = live_->target();
  if (!target) return {};
  if (enabledFor_ == target->remoteDesktopPath) return enabledFor_;
  // A different path means a new session, in which nothing has been offered yet. Text kept from
  // the earlier one would otherwise still be given out by readText().
  offered_.reset();
  auto enable = QDBusMessage::createMethodCall(kService, target->remoteDesktopPath, kSession,
                                               QStringLiteral("EnableClipboard"));
  enable << QVariantMap{};
  if (bus_.call(enable).type() != QDBusMessage::ReplyMessage) return {};
  bus_.connect(kService, target->remoteDesktopPath, kSession, QStringLiteral("SelectionOwnerChanged"), this,
               SLOT(selectionOwnerChanged(QVariantMap)));
  bus_.connect(kService, target->remoteDesktopPath, kSession, QStringLiteral("SelectionTransfer"), this,
               SLOT(selectionTransfer(QString, uint)));
  // Set last, so that after a refused EnableClipboard the next use tries again instead of taking
  // the session as ready.
  enabledFor_ = target->remoteDesktopPath;
  return enabledFor_;
}

std::optional<std::string> MutterPasteboard::readText() {
  const QString session = enabledSession();
  if (session.isEmpty()) return std::nullopt;
  // Checked after enabledSession(), which drops the text if the session has changed since it was
  // offered.
  if (offered_) return offered_;
  // The charset-qualified type is tried first. An error reply, an invalid descriptor, a failed
  // read or bytes that are not UTF-8 all move on to the next type.
  for (const QString& type : {kUtf8Text, kPlainText}) {
    auto read = QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("SelectionRead"));
    read << type;
    const QDBusMessage reply = bus_.call(read, QDBus::Block, readLimitMilliseconds);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) continue;
    const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) continue;
    auto text = readAllText(descriptor.fileDescriptor(), readLimitMilliseconds);
    if (text && isValidUtf8(*text)) return text;
  }
  return std::nullopt;
}

void MutterPasteboard::clear() {
  // A write follows at once, and replaces what the clipboard holds as a whole.
  offered_.reset();
}

bool MutterPasteboard::writeText(const std::string& text) {
  const QString session = enabledSession();
  if (session.isEmpty()) return false;
  auto offer = QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("SetSelection"));
  offer << QVariantMap{{QStringLiteral("mime-types"), QStringList{kUtf8Text, kPlainText}}};
  if (bus_.call(offer).type() != QDBusMessage::ReplyMessage) return false;
  // Kept only once Mutter has accepted the offer, since selectionTransfer() serves whatever is
  // here.
  offered_ = text;
  return true;
}

void MutterPasteboard::selectionOwnerChanged(const QVariantMap& options) {
  // An absent key reads as false, so it counts as loss of ownership.
  if (!options.value(QStringLiteral("session-is-owner")).toBool()) offered_.reset();
}

void MutterPasteboard::selectionTransfer(const QString& mimeType, uint serial) {
  if (enabledFor_.isEmpty()) return;
  bool written = false;
  if (offered_ && (mimeType == kUtf8Text || mimeType == kPlainText)) {
    auto ask = QDBusMessage::createMethodCall(kService, enabledFor_, kSession, QStringLiteral("SelectionWrite"));
    ask << serial;
    const QDBusMessage reply = bus_.call(ask);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
      const auto descriptor = reply.arguments().first().value<QDBusUnixFileDescriptor>();
      written = descriptor.isValid() && writeAllText(descriptor.fileDescriptor(), *offered_);
    }
  }
  // Sent with written false too, for a type not offered or a failed write, so the request with
  // this serial still gets its end. The reply and descriptor above are out of scope by now, which
  // closes this side's end of the pipe first.
  auto done = QDBusMessage::createMethodCall(kService, enabledFor_, kSession, QStringLiteral("SelectionWriteDone"));
  done << serial << written;
  bus_.send(done);
}

}  // namespace tessline::platform::desktop
