/*
 * Turns pairing codes into URL text and reads them back. PairingCode::text and PairingCode::parse
 * handle the general shape of kind, items and fragment, with the escape helpers in between. The
 * functions that make a specific code fill a PairingCode and write it; the ones that read a
 * specific code go through parseKind and then check the values. Port range, key form and host are
 * therefore checked on reading, while writing fails only if no URL can be formed. Reading splits
 * at the separators before it undoes escapes, so an escaped "&" stays part of its value.
 */
#include "pairing/PairingCode.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "pairing/AwayInvite.h"
#include "pairing/NetworkEnvironment.h"
#include "protocol/PairingKey.h"

namespace tessline::pairing {

namespace {

constexpr std::string_view scheme = "corvidale";

// Plain ASCII ranges, so the locale has no influence and a non-ASCII byte never matches, even
// where char is signed.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// Left as they are in a query value; everything else is escaped (notably "&", "=", "+", "#",
// "%", "/", "?", blanks and every non-ASCII byte).
bool isPlain(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == ':'; }

// Used for writing and reading alike, so any kind that parse accepts can be written again by text.
bool isKind(std::string_view kind) {
  return !kind.empty() && std::all_of(kind.begin(), kind.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view text) {
  // Read as unsigned, because bytes from 0x80 up would be negative in a signed char and fail the
  // range tests.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  for (std::size_t i = 0; i < size;) {
    // The lead byte decides the length of the sequence. 0x80 to 0xBF can only continue one, 0xC0
    // and 0xC1 could only start overlong forms, and bytes above 0xF4 would exceed U+10FFFF, so
    // these all end in the last branch.
    const unsigned char lead = bytes[i];
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // A second byte below 0xA0 would spell a value under U+0800, which fits in two bytes.
      if (lead == 0xE0) low = 0xA0;
      // A second byte from 0xA0 up would give U+D800 to U+DFFF, the surrogates.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // Below 0x90 the value would be under U+10000 and fit in three bytes; after 0xF4, anything
      // above 0x8F would pass U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the following bytes are read, since the text may end in the middle of a
    // sequence. `i` is below `size` here, so the subtraction cannot wrap.
    if (size - i < length) return false;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
    for (std::size_t k = 2; k < length; ++k)
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return false;
    i += length;
  }
  return true;
}

// Works byte by byte, so a character of several bytes becomes several escapes: "é" is C3 A9 in
// UTF-8 and comes out as "%C3%A9".
void appendEscaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (isPlain(c)) {
      out += c;
    } else {
      // Without the cast a signed char could give a negative index into `hex`.
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
  }
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Undoes the escapes; none for a broken escape or a result that is not UTF-8. A "+" stays a
// "+": these are URL query values, not form data.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  // Decoding never makes the text longer, so this one reservation is enough.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs the "%" and two more characters. A text ending in "%4" has only two left and
    // is refused before anything past the end is read.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%2B" gives 2 * 16 + 11 = 43, which is "+". The loop's own step then passes the "%", and the
    // line below the two digits.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  // Checked on the whole result, because the bytes of one character may come from separate
  // escapes.
  if (!isUTF8(out)) return std::nullopt;
  return out;
}

// The sizes are compared first, as std::equal reads as many characters from `b` as `a` has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Plain decimal 1…65535: no sign, no leading zero, nothing after the digits.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  // The leading-zero test also refuses port 0. Five digits are at most 99999, so the conversion
  // below cannot overflow and its error code need not be looked at.
  if (text.empty() || text.size() > 5 || text[0] == '0') return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The code of `kind` with its required items, or none.
std::optional<PairingCode> parseKind(std::string_view text, std::string_view kind,
                                     std::initializer_list<std::string_view> required) {
  // value() gives none for a missing and for a repeated item, so once this succeeds callers may
  // dereference value() for each required name. These codes carry no fragment, so one that has it
  // is refused.
  std::optional<PairingCode> code = PairingCode::parse(text);
  if (!code || code->kind != kind || code->fragment) return std::nullopt;
  for (std::string_view name : required)
    if (!code->value(name)) return std::nullopt;
  return code;
}

}  // namespace

bool isWellFormedKey(std::string_view key) {
  // The key must equal its own normalised form, so a key that normalising would alter is refused,
  // not corrected.
  return key.size() == 32 && protocol::normalizedPairingKey(key) == key;
}

std::optional<std::string> PairingCode::text() const {
  if (!isKind(kind)) return std::nullopt;
  std::string out(scheme);
  out += "://";
  out += kind;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    // An empty name would produce "=value", which parse refuses. An empty value is allowed and is
    // written as "name=".
    if (item.name.empty() || !isUTF8(item.name) || !isUTF8(item.value)) return std::nullopt;
    out += i == 0 ? '?' : '&';
    appendEscaped(out, item.name);
    out += '=';
    appendEscaped(out, item.value);
  }
  // A fragment that is present but empty still writes "#", so parse can tell it from no fragment.
  if (fragment) {
    if (!isUTF8(*fragment)) return std::nullopt;
    out += '#';
    appendEscaped(out, *fragment);
  }
  return out;
}

std::optional<PairingCode> PairingCode::parse(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || !equalsIgnoringCase(text.substr(0, colon), scheme))
    return std::nullopt;
  std::string_view rest = text.substr(colon + 3);

  PairingCode code;
  // The fragment is cut off first, so a "?" or "&" inside it is not taken for part of the query.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::optional<std::string> fragment = unescape(rest.substr(hash + 1));
    if (!fragment) return std::nullopt;
    code.fragment = std::move(*fragment);
    rest = rest.substr(0, hash);
  }
  // Without a "?" this is npos, and the substr below takes all that is left as the host.
  const std::size_t question = rest.find('?');
  const std::string_view host = rest.substr(0, question);
  // The host alone: a path, user, port or upper-case letters make it some other URL.
  if (!isKind(host)) return std::nullopt;
  code.kind = std::string(host);
  if (question == std::string_view::npos) return code;

  std::string_view query = rest.substr(question + 1);
  // An empty query, as in "pair?", skips the loop and gives a code without items. An empty item
  // between two "&" has no "=" and is refused.
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // The first "=" separates name and value, so any later one belongs to the value: "a=b=c" gives
    // "a" and "b=c".
    const std::size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0) return std::nullopt;
    std::optional<std::string> name = unescape(item.substr(0, equals));
    std::optional<std::string> value = unescape(item.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    code.items.push_back({std::move(*name), std::move(*value)});
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
    if (query.empty()) return std::nullopt;  // a trailing "&"
  }
  return code;
}

std::optional<std::string> PairingCode::value(std::string_view name) const {
  const Item* match = nullptr;
  for (const Item& item : items) {
    if (item.name != name) continue;
    // A second match makes the item ambiguous, so neither value is returned.
    if (match) return std::nullopt;
    match = &item;
  }
  if (!match) return std::nullopt;
  return match->value;
}

std::string makeNearbyCode(std::string_view serviceName, std::string_view key) {
  const PairingCode code{"pair", {{"service", std::string(serviceName)}, {"key", std::string(key)}}, {}};
  // The kind and the item names are fixed and valid, so the empty text means that the service name
  // or the key is not UTF-8.
  return code.text().value_or(std::string());
}

std::string makeUSBInvite(std::string_view address, std::uint16_t port, std::string_view key) {
  const PairingCode code{"usb",
                         {{"host", std::string(address)},
                          {"port", std::to_string(port)},
                          {"key", std::string(key)}},
                         {}};
  return code.text().value_or(std::string());
}

std::optional<NearbyCode> parseNearbyCode(std::string_view text) {
  std::optional<PairingCode> code = parseKind(text, "pair", {"service", "key"});
  if (!code) return std::nullopt;
  NearbyCode result{*code->value("service"), *code->value("key")};
  // parseKind only proves that the item is there, and "service=" would pass it, so emptiness is
  // tested here.
  if (result.service.empty() || !isWellFormedKey(result.key)) return std::nullopt;
  return result;
}

std::optional<USBCode> parseUSBCode(std::string_view text) {
  std::optional<PairingCode> code = parseKind(text, "usb", {"host", "port", "key"});
  if (!code) return std::nullopt;
  const std::optional<std::uint16_t> port = parsePort(*code->value("port"));
  // The 0 only fills the field for the moment; without a valid port the next line returns none.
  USBCode result{*code->value("host"), port.value_or(0), *code->value("key")};
  if (result.host.empty() || !port || !isWellFormedKey(result.key)) return std::nullopt;
  return result;
}

std::string AwayInvite::url() const {
  // parseAwayCode reads `expires` back as whole seconds since the system clock's epoch, so the
  // unit must stay the same on both sides.
  const PairingCode code{"away",
                         {{"host", host},
                          {"port", std::to_string(port)},
                          {"key", key},
                          {"expires", std::to_string(expires.time_since_epoch().count())}},
                         {}};
  return code.text().value_or(std::string());
}

std::optional<AwayInvite> parseAwayCode(std::string_view text) {
  std::optional<PairingCode> code = parseKind(text, "away", {"host", "port", "key", "expires"});
  if (!code) return std::nullopt;
  const std::optional<std::uint16_t> port = parsePort(*code->value("port"));
  // Kept in a variable because from_chars works on pointers into it, and value() returns a
  // temporary.
  const std::string expiresText = *code->value("expires");
  std::int64_t seconds = 0;
  const char* end = expiresText.data() + expiresText.size();
  const auto [at, error] = std::from_chars(expiresText.data(), end, seconds);
  // Reading must use up the whole text: "17x" stops at the "x" and is refused, as is a number too
  // large for 64 bits. A leading minus is accepted, and nothing here compares the time with the
  // clock.
  if (error != std::errc() || at != end || expiresText.empty()) return std::nullopt;
  // The invite carries the canonical spelling, not the scanned one, so a host written in upper
  // case comes out in lower case. A host outside the Tailscale ranges gives none.
  std::optional<std::string> host = tailscaleAddress(*code->value("host"));
  if (!host || !port || !isWellFormedKey(*code->value("key"))) return std::nullopt;
  return AwayInvite{*host, *port, *code->value("key"), std::chrono::sys_seconds(std::chrono::seconds(seconds))};
}

}  // namespace tessline::pairing
