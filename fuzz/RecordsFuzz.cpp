// Arbitrary bytes through every payload reader. No reader may crash, throw or hang; whatever one
// reads must write back to bytes that read as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "protocol/Base64.h"
#include "protocol/DeskReply.h"
#include "protocol/DeskRequest.h"
#include "protocol/DeviceProof.h"
#include "protocol/InputEvent.h"
#include "protocol/PairingKey.h"
#include "protocol/ScalarPayloads.h"
#include "protocol/SessionInfo.h"

using namespace tessline;
using namespace tessline::protocol;

namespace {

// Aborting is how a broken rule reaches the fuzzer as a crash, and unlike assert it stays in
// builds with NDEBUG.
void check(bool condition) {
  if (!condition) std::abort();
}

// Compares records rather than bytes, so input may differ from what write() produces. A second
// read that fails yields an empty optional, which never equals the filled one, so it aborts too.
template <class Record>
void roundTrip(std::span<const std::uint8_t> bytes) {
  const std::optional<Record> record = Record::read(bytes);
  if (!record) return;
  const std::optional<Bytes> written = record->write();
  check(written.has_value());
  check(Record::read(*written) == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  roundTrip<SessionInfo>(bytes);
  roundTrip<InputEvent>(bytes);
  roundTrip<DeskRequest>(bytes);
  roundTrip<DeskReply>(bytes);
  roundTrip<DeviceProof>(bytes);

  if (const auto edge = readCaptureSize(bytes)) {
    const auto written = writeCaptureSize(*edge);
    check(written && readCaptureSize(*written) == edge);
  }
  // Stricter than the round trips above: the written bytes must equal the input itself.
  if (const auto identifier = readDeviceIdentifier(bytes)) check(writeDeviceIdentifier(*identifier) == Bytes(data, data + size));
  // Only the exact encoding may decode: "QQ==" and "QR==" differ just in unused bits, so accepting
  // the latter as "A" would abort here.
  if (const auto decoded = decodeBase64(text)) check(encodeBase64(*decoded) == text);
  // Normalising may change the text, so the check is that a second pass changes nothing.
  if (const auto key = normalizedPairingKey(text)) check(normalizedPairingKey(*key) == key);
  return 0;
}
