/*
 * Keeps typed values in an INI file by turning each into one tagged string and back. Writing goes
 * through a visitor that picks the tag from the variant's type; reading splits off the tag and
 * parses the payload strictly, so that anything malformed gives no value rather than a wrong one.
 * The two directions must change together, since the tags and payload forms are what existing
 * files hold.
 */
#include "platform/linux/QSettingsDefaults.h"

#include <cmath>
#include <limits>

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

namespace tessline::platform::desktop {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString formatDouble(double number) {
  if (std::isnan(number)) return QStringLiteral("nan");
  if (std::isinf(number)) return number > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
  // 17 significant digits are enough for any double to read back as exactly the same number.
  return QString::number(number, 'g', std::numeric_limits<double>::max_digits10);
}

std::optional<double> parseDouble(const QString& text) {
  if (text == u"nan") return std::numeric_limits<double>::quiet_NaN();
  if (text == u"inf") return std::numeric_limits<double>::infinity();
  if (text == u"-inf") return -std::numeric_limits<double>::infinity();
  bool ok = false;
  const double number = text.toDouble(&ok);
  // Non-finite numbers come only from the three exact spellings above; whatever else would parse
  // to one is refused.
  if (!ok || !std::isfinite(number)) return std::nullopt;
  return number;
}

QString encode(const Defaults::Value& value) {
  struct Visitor {
    QString operator()(bool flag) const { return flag ? QStringLiteral("bool:true") : QStringLiteral("bool:false"); }
    QString operator()(std::int64_t number) const { return QStringLiteral("integer:") + QString::number(number); }
    QString operator()(double number) const { return QStringLiteral("double:") + formatDouble(number); }
    QString operator()(const std::string& text) const { return QStringLiteral("text:") + qt(text); }
    // Base64 is plain ASCII, so raw bytes, zeros included, pass through the text file unharmed.
    QString operator()(const Bytes& bytes) const {
      const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
      return QStringLiteral("data:") + QString::fromLatin1(raw.toBase64());
    }
    // JSON quotes each item, so commas, line breaks and empty items keep their place in the list.
    QString operator()(const Defaults::TextList& list) const {
      QJsonArray array;
      for (const std::string& item : list) array.append(qt(item));
      return QStringLiteral("list:") + QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    }
    QString operator()(const Defaults::TextMap& map) const {
      QJsonObject object;
      for (const auto& [name, item] : map) object.insert(qt(name), qt(item));
      return QStringLiteral("map:") + QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
  };
  return std::visit(Visitor{}, value);
}

// Gives nothing for a missing or unknown tag and for a payload that does not fit its tag.
std::optional<Defaults::Value> decode(const QString& stored) {
  // Splits at the first colon only, so "text:bool:true" is the text "bool:true" and not a flag.
  const qsizetype colon = stored.indexOf(u':');
  if (colon < 0) return std::nullopt;
  const QString type = stored.left(colon);
  const QString payload = stored.mid(colon + 1);
  if (type == u"text") return Defaults::Value(payload.toStdString());
  if (type == u"bool") {
    if (payload == u"true") return Defaults::Value(true);
    if (payload == u"false") return Defaults::Value(false);
    return std::nullopt;
  }
  if (type == u"integer") {
    bool ok = false;
    // The whole payload must be a number in the 64-bit range: "12x" fails instead of reading as
    // 12.
    const qlonglong number = payload.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return Defaults::Value(std::int64_t{number});
  }
  if (type == u"double") {
    const std::optional<double> number = parseDouble(payload);
    if (!number) return std::nullopt;
    return Defaults::Value(*number);
  }
  if (type == u"data") {
    // By default Qt skips characters that are not Base64; aborting makes a damaged payload fail
    // instead of decoding to other bytes.
    const QByteArray::FromBase64Result raw =
        QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!raw) return std::nullopt;
    return Defaults::Value(Bytes(raw.decoded.begin(), raw.decoded.end()));
  }
  if (type == u"list") {
    // Malformed JSON gives a null document, which is no array and is refused by the same check.
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isArray()) return std::nullopt;
    Defaults::TextList list;
    for (const QJsonValue& item : document.array()) {
      // One item of another type refuses the whole list, so a caller never gets a shortened one.
      if (!item.isString()) return std::nullopt;
      list.push_back(item.toString().toStdString());
    }
    return Defaults::Value(std::move(list));
  }
  if (type == u"map") {
    const QJsonDocument document = QJsonDocument::fromJson(payload.toUtf8());
    if (!document.isObject()) return std::nullopt;
    Defaults::TextMap map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
      // As with lists, a single value that is not text refuses the whole map.
      if (!it.value().isString()) return std::nullopt;
      map.emplace(it.key().toStdString(), it.value().toString().toStdString());
    }
    return Defaults::Value(std::move(map));
  }
  return std::nullopt;
}

}  // namespace

QSettingsDefaults::QSettingsDefaults() : QSettingsDefaults(defaultFilePath()) {}

QSettingsDefaults::QSettingsDefaults(const std::string& filePath)
    : settings_(std::make_unique<QSettings>(qt(filePath), QSettings::IniFormat)) {}

// Defined here because the header only declares QSettings, and the unique_ptr needs the full type
// to delete it.
QSettingsDefaults::~QSettingsDefaults() = default;

std::string QSettingsDefaults::defaultFilePath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  // Only joins the path; nothing is created on disk here.
  return QDir(config).filePath(QStringLiteral("tessline/host.conf")).toStdString();
}

std::string QSettingsDefaults::filePath() const { return settings_->fileName().toStdString(); }

std::optional<Defaults::Value> QSettingsDefaults::value(const std::string& key) const {
  // A key that is absent gives an invalid variant, which fails the type check below as well.
  const QVariant stored = settings_->value(qt(key));
  // A comma-separated hand-written line reads as a list: not one of ours.
  if (stored.typeId() != QMetaType::QString) return std::nullopt;
  return decode(stored.toString());
}

void QSettingsDefaults::setValue(const std::string& key, Value value) {
  settings_->setValue(qt(key), encode(value));
  // QSettings otherwise holds changes back until the event loop or its destructor writes them.
  settings_->sync();
}

void QSettingsDefaults::remove(const std::string& key) {
  // QSettings also removes keys nested below this one, such as "a/b" when "a" is removed.
  settings_->remove(qt(key));
  settings_->sync();
}

}  // namespace tessline::platform::desktop
