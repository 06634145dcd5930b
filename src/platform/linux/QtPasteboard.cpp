/*
 * Reads, clears and writes plain text on the desktop clipboard through one borrowed QClipboard,
 * obtained once in open(); a write counts as done only after the text reads back equal.
 */
#include "platform/linux/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

namespace tessline::platform::desktop {

std::unique_ptr<QtPasteboard> QtPasteboard::open() {
  // The cast also turns away a plain QCoreApplication, which has no clipboard.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return nullptr;
  return std::unique_ptr<QtPasteboard>(new QtPasteboard(clipboard));
}

std::optional<std::string> QtPasteboard::readText() {
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  // A clipboard holding only an image, say, gives nothing rather than an empty string.
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

void QtPasteboard::clear() { clipboard_->clear(QClipboard::Clipboard); }

bool QtPasteboard::writeText(const std::string& text) {
  const QString written = QString::fromStdString(text);
  clipboard_->setText(written, QClipboard::Clipboard);
  // What we own is answered from memory, so this reads back our own data, not another owner's.
  const QMimeData* data = clipboard_->mimeData(QClipboard::Clipboard);
  return data && data->hasText() && data->text() == written;
}

}  // namespace tessline::platform::desktop
