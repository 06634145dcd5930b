// The host and x11vnc side by side on one private Xvfb showing the same content, in one run:
// full motion (tessline-moving-picture --detail --clock over the whole 1920 × 1080 screen) and one
// line of text changing (a typing terminal's line over a desktop that stands still), as
// EndToEndBench sets them up. For each it prints pictures per CPU-second of
//   - the host (utime + stime from /proc over the steady part, the reference viewer pulling
//     continuously over TLS inside a network namespace of the bench's own), and
//   - x11vnc on that display, listening on loopback only, asked by a minimal RFB 3.8 client in
//     this program for Tight with JPEG at the host's quality and 4:2:0; one update asked for
//     (incremental) after each arrives, every rectangle skipped by its encoded length.
// x11vnc runs with its defaults otherwise. The JPEG it sent is read back (its quantisation table
// against TurboJPEG's at each quality, its sampling factors) so the row says what it honoured.
//
// Needs root (network namespaces), Xvfb, x11vnc, and tessline-host, tessline-viewer and
// tessline-moving-picture beside it. Usage: VncSideBySideBench [seconds per side] (default 8)
// [--coarse: ask x11vnc for the coarse quality level alone].

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/XvfbServer.h"
#include "../tests/support/ChildProcess.h"
#include "../tests/support/NetworkNamespace.h"
#include "../tests/support/SharingProcesses.h"
#include "support/BenchViewer.h"
#include "capture/DisplayCapture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <turbojpeg.h>
#include <unistd.h>

namespace {

using namespace tessline;
using namespace tessline::testing;
using namespace std::chrono_literals;
using namespace tessline::bench;

// ---- JPEG read-back: which quality and subsampling a server's JPEG carries ----

// The first 8-bit quantisation table (in the stream's zigzag order) and the luma sampling byte.
struct JpegTraits {
  // Kept in stream order. Two tables that both came through `jpegTraits` can be compared entry by
  // entry without undoing the zigzag.
  std::array<int, 64> luma{};
  int lumaSampling = 0;
  // True once both the table and the sampling byte were found; callers use the other two fields
  // only then.
  bool complete = false;
};

// Walks the marker segments from offset 2, just past the two-byte start-of-image marker. A
// segment's length counts its own two bytes but not the marker's two, so each step advances by 2 +
// length.
JpegTraits jpegTraits(const std::uint8_t* data, std::size_t size) {
  JpegTraits traits;
  bool table = false;
  for (std::size_t at = 2; at + 4 <= size;) {
    if (data[at] != 0xFF) break;
    const int marker = data[at + 1];
    const std::size_t length = static_cast<std::size_t>(data[at + 2]) << 8 | data[at + 3];
    // Stops at start-of-scan, since the entropy-coded data after it isn't made of length-prefixed
    // segments. A segment reaching past the end of the buffer stops the walk too, so the reads
    // from `body` stay inside the data.
    if (marker == 0xDA || at + 2 + length > size) break;
    const std::uint8_t* body = data + at + 4;
    // 67 is 2 length bytes, 1 byte of precision and table id, and 64 entries. A high nibble of 0
    // means 8-bit entries and a low nibble of 0 means table 0. Only the table at the start of a
    // segment is looked at.
    if (marker == 0xDB && !table && length >= 67 && (body[0] >> 4) == 0 && (body[0] & 15) == 0) {
      for (int i = 0; i < 64; ++i) traits.luma[i] = body[1 + i];
      table = true;
    }
    // Baseline frames only (0xC0); with another frame type the sampling stays 0 and the traits
    // stay incomplete. Before index 7 come precision (1 byte), height (2), width (2), component
    // count (1) and component 1's id (1).
    if (marker == 0xC0 && length >= 11) traits.lumaSampling = body[7];  // component 1's H << 4 | V
    at += 2 + length;
  }
  traits.complete = table && traits.lumaSampling != 0;
  return traits;
}

// The TurboJPEG quality whose luma table this is; 0 when none matches.
int matchingQuality(const std::array<int, 64>& luma) {
  // Compresses a small grey picture at each quality and compares the tables. The table depends on
  // the quality and not on the pixels, so any picture will do. If several qualities share a table,
  // the lowest is reported.
  tjhandle handle = tjInitCompress();
  std::vector<std::uint8_t> pixels(16 * 16 * 4, 128);
  int found = 0;
  for (int quality = 1; quality <= 100 && !found; ++quality) {
    unsigned char* output = nullptr;
    unsigned long size = 0;
    // A null `output` makes TurboJPEG allocate the buffer, hence the `tjFree` in every round. The
    // pitch of 0 means tightly packed rows.
    if (tjCompress2(handle, pixels.data(), 16, 0, 16, TJPF_BGRX, &output, &size, TJSAMP_420, quality, 0) == 0) {
      const auto reference = jpegTraits(output, size);
      if (reference.complete && reference.luma == luma) found = quality;
    }
    tjFree(output);
  }
  tjDestroy(handle);
  return found;
}

// The byte is the luma's horizontal factor in the high nibble and its vertical one in the low:
// 0x22 is twice the samples both ways, 0x21 only across.
std::string samplingName(int sampling) {
  switch (sampling) {
    case 0x22: return "4:2:0";
    case 0x21: return "4:2:2";
    case 0x11: return "4:4:4";
    default: return "sampling " + std::to_string(sampling);
  }
}

// ---- A minimal RFB 3.8 client: every read has a deadline ----

class RfbClient {
 public:
  ~RfbClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // On failure the descriptor stays in `fd_` and the destructor closes it. TCP_NODELAY sends the
  // 10-byte update requests at once instead of holding them back to be merged, which would slow
  // the request and answer loop.
  bool connect(std::uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  // ProtocolVersion, security None, ClientInit (shared), ServerInit; then 32 bpp true colour and
  // the encodings asked for.
  bool handshake(const std::vector<std::int32_t>& encodings, std::string& failure) {
    // The reads here run under the initial value of `deadline_`, 10 seconds from the client's
    // construction, because only `readUpdate` sets a new one.
    std::string version(12, '\0');
    if (!readExact(version.data(), 12) || version.rfind("RFB 003.", 0) != 0) return fail(failure, "no RFB greeting");
    if (!write("RFB 003.008\n", 12)) return fail(failure, "could not answer the greeting");
    std::uint8_t types = 0;
    // A count of zero is the server's refusal. The reason text that follows it is not read.
    if (!readExact(&types, 1) || types == 0) return fail(failure, "the server offers no security type");
    std::vector<std::uint8_t> offered(types);
    if (!readExact(offered.data(), types)) return fail(failure, "short security types");
    if (std::find(offered.begin(), offered.end(), 1) == offered.end()) return fail(failure, "no security type None");
    const std::uint8_t none = 1;
    std::uint32_t result = 1;
    // RFB 3.8 sends a four-byte result even for security type None, and zero means success. It
    // must be consumed here or it would be taken for the start of ServerInit.
    if (!write(&none, 1) || !readExact(&result, 4) || ntohl(result) != 0) return fail(failure, "security refused");
    const std::uint8_t shared = 1;
    if (!write(&shared, 1)) return fail(failure, "ClientInit");
    std::uint8_t init[24];
    // ServerInit's fixed part: width, height, 16 bytes of pixel format, then the name's length at
    // offset 20. The server's own pixel format is ignored because the one set below replaces it.
    if (!readExact(init, sizeof init)) return fail(failure, "no ServerInit");
    width_ = init[0] << 8 | init[1];
    height_ = init[2] << 8 | init[3];
    std::uint32_t nameLength = 0;
    std::memcpy(&nameLength, init + 20, 4);
    nameLength = ntohl(nameLength);
    // Checked before the allocation, so a nonsensical length cannot ask for gigabytes.
    if (nameLength > 4096) return fail(failure, "desktop name too long");
    std::string name(nameLength, '\0');
    if (!readExact(name.data(), nameLength)) return fail(failure, "short desktop name");

    // SetPixelFormat: 32 bpp, depth 24, little endian, true colour, 8 bits each at 16/8/0.
    const std::uint8_t format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
    // The skipping code depends on this format: raw rectangles are taken as 4 bytes a pixel and
    // Tight ones as `pixelBytes`. Change them together, or the reader loses its place in the
    // stream.
    if (!write(format, sizeof format)) return fail(failure, "SetPixelFormat");
    std::vector<std::uint8_t> set = {2, 0, static_cast<std::uint8_t>(encodings.size() >> 8),
                                     static_cast<std::uint8_t>(encodings.size())};
    for (const std::int32_t encoding : encodings) {
      // Unsigned, so that a negative pseudo-encoding goes out as its two's complement, high byte
      // first: -32 + 7 = -25 is sent as FF FF FF E7.
      const auto value = static_cast<std::uint32_t>(encoding);
      for (int shift = 24; shift >= 0; shift -= 8) set.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    if (!write(set.data(), set.size())) return fail(failure, "SetEncodings");
    return true;
  }

  // Asks for the whole screen from 0,0 with the size ServerInit gave, so `handshake` must have
  // succeeded first. Not incremental means everything is sent; incremental means only what has
  // changed.
  bool request(bool incremental) {
    const std::uint8_t message[10] = {3,
                                      static_cast<std::uint8_t>(incremental),
                                      0, 0, 0, 0,
                                      static_cast<std::uint8_t>(width_ >> 8), static_cast<std::uint8_t>(width_),
                                      static_cast<std::uint8_t>(height_ >> 8), static_cast<std::uint8_t>(height_)};
    return write(message, sizeof message);
  }

  struct Update {
    int rectangles = 0;
    long long area = 0;    // pixels covered
    long long bytes = 0;   // bytes of the message
  };

  // Reads server messages until one FramebufferUpdate has been read whole, by `deadline`.
  std::optional<Update> readUpdate(Clock::time_point deadline, std::string& failure) {
    // One deadline for the whole call: other messages that arrive before the update, and all of
    // its rectangles, share it.
    deadline_ = deadline;
    for (;;) {
      std::uint8_t type = 0;
      if (!readExact(&type, 1)) return failed(failure, "no message before the deadline");
      if (type == 0) break;
      if (type == 1) {  // SetColourMapEntries
        // One byte of padding, the first colour (2), the number of colours (2), then 6 bytes per
        // colour. Messages of no interest still have to be consumed to the byte, or the next type
        // byte would be read from the middle of one.
        std::uint8_t header[5];
        if (!readExact(header, 5) || !skip(static_cast<std::size_t>(header[3] << 8 | header[4]) * 6))
          return failed(failure, "short colour map");
      } else if (type == 2) {  // Bell
      } else if (type == 3) {  // ServerCutText
        // Three bytes of padding, then the text's length, big-endian.
        std::uint8_t header[7];
        if (!readExact(header, 7)) return failed(failure, "short cut text");
        std::uint32_t length = 0;
        std::memcpy(&length, header + 3, 4);
        if (!skip(ntohl(length))) return failed(failure, "short cut text");
      } else {
        // Without knowing the type there is no way to tell its length, so the stream cannot be
        // followed any further.
        return failed(failure, "unknown server message " + std::to_string(type));
      }
    }
    // Taken after the type byte has been read, which is why 1 is added back when the size of the
    // message is worked out.
    const long long before = received_;
    std::uint8_t header[3];
    if (!readExact(header, 3)) return failed(failure, "short update header");
    Update update;
    const int count = header[1] << 8 | header[2];
    for (int i = 0; i < count; ++i) {
      std::uint8_t rect[12];
      if (!readExact(rect, 12)) return failed(failure, "short rectangle header");
      const int w = rect[4] << 8 | rect[5], h = rect[6] << 8 | rect[7];
      std::uint32_t encoding = 0;
      std::memcpy(&encoding, rect + 8, 4);
      const auto kind = static_cast<std::int32_t>(ntohl(encoding));
      bool read = false;
      // Pixels are not decoded; each encoding only needs its length. Raw is width × height × 4,
      // and a copied rectangle (1) carries just its source position, two 16-bit numbers.
      if (kind == 0) read = skip(static_cast<std::size_t>(w) * h * 4);
      else if (kind == 1) read = skip(4);
      else if (kind == 7) read = skipTight(w, h);
      else return failed(failure, "rectangle in unasked encoding " + std::to_string(kind));
      if (!read) return failed(failure, "short or malformed rectangle");
      ++update.rectangles;
      // Sums the rectangles as sent, so pixels covered by two rectangles count twice.
      update.area += static_cast<long long>(w) * h;
      // `skipTight` has just set `lastTight_` for this rectangle, so the Tight kinds are counted
      // apart.
      ++encodings_[kind == 7 ? lastTight_ : kind == 0 ? "raw" : "copy"];
    }
    update.bytes = received_ - before + 1;
    return update;
  }

  int width() const { return width_; }
  int height() const { return height_; }
  const std::map<std::string, long>& encodings() const { return encodings_; }
  const std::optional<JpegTraits>& jpeg() const { return jpeg_; }

 private:
  static constexpr int pixelBytes = 3;  // Tight's TPIXEL for 32 bpp, depth 24, 8 bits each

  // The high nibble of the control byte picks the form: 8 is a single colour, 9 a JPEG, 0 to 7
  // zlib data, higher ones are invalid. The low nibble asks for zlib streams to be reset; it can
  // be ignored because nothing is inflated here.
  bool skipTight(int w, int h) {
    std::uint8_t control = 0;
    if (!readExact(&control, 1)) return false;
    const int method = control >> 4;
    if (method == 8) {
      lastTight_ = "tight fill";
      return skip(pixelBytes);
    }
    if (method == 9) {
      lastTight_ = "tight jpeg";
      const auto length = compactLength();
      if (!length) return false;
      // Once one JPEG has given complete traits, later ones are skipped unparsed, which keeps the
      // client's own work small while the server is measured.
      if (jpeg_ || *length > (64u << 20)) return *length <= (64u << 20) && skip(*length);
      std::vector<std::uint8_t> data(*length);
      if (!readExact(data.data(), data.size())) return false;
      const auto traits = jpegTraits(data.data(), data.size());
      if (traits.complete) jpeg_ = traits;
      return true;
    }
    if (method > 9) return false;
    lastTight_ = "tight zlib";
    int filter = 0;
    // This bit says a filter id byte follows. Without it the filter is 0, plain pixels.
    if (control & 0x40) {
      std::uint8_t id = 0;
      if (!readExact(&id, 1)) return false;
      filter = id;
    }
    std::size_t rowBytes = static_cast<std::size_t>(w) * pixelBytes;
    if (filter == 1) {
      std::uint8_t colours = 0;
      // The byte holds the number of colours less one, and the palette follows at `pixelBytes` a
      // colour.
      if (!readExact(&colours, 1) || !skip(static_cast<std::size_t>(colours + 1) * pixelBytes)) return false;
      // Two colours take one bit a pixel with each row padded to a whole byte, so 10 pixels need
      // (10 + 7) / 8 = 2 bytes. Larger palettes take one byte a pixel. Filter 2 keeps the full
      // `pixelBytes` a pixel set above.
      rowBytes = colours + 1 == 2 ? static_cast<std::size_t>(w + 7) / 8 : static_cast<std::size_t>(w);
      lastTight_ = "tight palette";
    } else if (filter > 2) {
      return false;
    }
    const std::size_t raw = rowBytes * static_cast<std::size_t>(h);
    // The size before compression decides, and no length precedes such data. A two-colour
    // rectangle of 16 × 5 is 2 × 5 = 10 bytes and is sent bare; at 16 × 6 it is 12 and comes with
    // a length.
    if (raw < 12) return skip(raw);  // short data is sent as is
    const auto length = compactLength();
    return length && *length <= (64u << 20) && skip(*length);
  }

  // Tight's 1–3 byte length: 7 bits a byte, low bits first, the third byte whole.
  std::optional<std::size_t> compactLength() {
    std::size_t value = 0;
    for (int i = 0; i < 3; ++i) {
      std::uint8_t byte = 0;
      if (!readExact(&byte, 1)) return std::nullopt;
      // Bytes 90 4E give 0x10 + (0x4E << 7) = 16 + 9984 = 10000; 4E has its top bit clear, so it
      // is the last. The third byte has no continuation bit and adds 8 bits, for a maximum of
      // 4,194,303.
      value |= static_cast<std::size_t>(i < 2 ? byte & 0x7F : byte) << (7 * i);
      if (i == 2 || !(byte & 0x80)) break;
    }
    return value;
  }

  // Fills the buffer completely or returns false; what had arrived by then is consumed and counted
  // in `received_`. A size of 0 succeeds without looking at the deadline.
  bool readExact(void* into, std::size_t size) {
    auto* out = static_cast<std::uint8_t*>(into);
    while (size > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
      if (left <= 0) return false;
      pollfd waiting{fd_, POLLIN, 0};
      // Waits at most a second at a time. A timeout or an interrupted poll goes round again, and
      // the check above decides whether time is up.
      if (poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
      const ssize_t n = ::read(fd_, out, size);
      // Zero means the server closed the connection, which counts as failure here just as an error
      // does.
      if (n <= 0) return false;
      out += n;
      size -= static_cast<std::size_t>(n);
      received_ += n;
    }
    return true;
  }

  // Reads through `readExact`, so skipped bytes obey the deadline and count towards the update's
  // size.
  bool skip(std::size_t size) {
    std::uint8_t buffer[65536];
    while (size > 0) {
      const std::size_t part = std::min(size, sizeof buffer);
      if (!readExact(buffer, part)) return false;
      size -= part;
    }
    return true;
  }

  bool write(const void* data, std::size_t size) {
    // A partial send counts as failure; the messages are small enough to go out whole.
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // bench.
    return ::send(fd_, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
  }

  static bool fail(std::string& failure, const std::string& why) {
    failure = why;
    return false;
  }
  static std::optional<Update> failed(std::string& failure, const std::string& why) {
    failure = why;
    return std::nullopt;
  }

  int fd_ = -1;
  int width_ = 0, height_ = 0;
  Clock::time_point deadline_ = Clock::now() + 10s;
  long long received_ = 0;
  std::string lastTight_;
  // Rectangles by kind over the whole connection, warm-up included.
  std::map<std::string, long> encodings_;
  std::optional<JpegTraits> jpeg_;
};

// A port on loopback that nothing listens on now.
std::uint16_t freeLoopbackPort() {
  // Port 0 in the address lets the kernel choose, and `getsockname` tells which it chose. The
  // socket is closed again so that the server can bind the port; nothing reserves it in between.
  // Returns 0 on failure, which the caller checks.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// ---- The bench ----

enum class Scene { fullMotion, typing };

const char* sceneName(Scene scene) { return scene == Scene::fullMotion ? "full motion" : "one line"; }

// `cpuShare` is CPU time over wall time as a percentage of one core, so a process busy on several
// threads can exceed 100.
struct Side {
  double perCpuSecond = 0, perSecond = 0, cpuShare = 0;
  int pictures = 0;
  std::string note;
};

class Bench {
 public:
  Bench(std::string bin, double seconds, bool coarse) : bin_(std::move(bin)), seconds_(seconds), coarse_(coarse) {}

  // Measures the two sides one after the other, not at once, against the same display and the same
  // running picture process, so neither takes CPU from the other. A row is printed only when both
  // succeeded.
  bool runScene(Scene scene) {
    XvfbServer xvfb("1920x1080x24");
    if (xvfb.name().empty()) return fail("Xvfb did not start");
    RunFolders folders;
    const auto environment = folders.environment(xvfb.name());
    const auto shown = [](const std::string& l) { return l.rfind("window ", 0) == 0; };
    std::unique_ptr<ChildProcess> desktop;
    std::vector<std::string> moving = {bin_ + "/tessline-moving-picture", "--detail", "--clock"};
    if (scene == Scene::typing) {
      // The background is started first and waited for, so the small window is opened over a
      // desktop that is already showing.
      desktop = std::make_unique<ChildProcess>(ChildProcess::Options{
          {bin_ + "/tessline-moving-picture", "--detail", "--rate", "0.001"}, environment, {}, folders.root() / "desktop.log"});
      if (!desktop->waitForLine(shown, 20s)) return fail("the still desktop did not start");
      // 800 × 20 is 16,000 of the screen's 2,073,600 pixels, about 0.8 %. That is a yardstick for
      // the share of the screen per update in the x11vnc note.
      moving = {bin_ + "/tessline-moving-picture", "--detail", "--geometry", "800x20+100+500"};
    }
    ChildProcess picture(ChildProcess::Options{moving, environment, {}, folders.root() / "picture.log"});
    if (!picture.waitForLine(shown, 20s)) return fail("the moving picture did not start");

    const auto host = measureHost(environment, folders);
    if (!host) return false;
    const auto vnc = measureX11vnc(xvfb.name(), environment, folders);
    if (!vnc) return false;
    std::printf("| %s | %.1f | %.1f | %.0f %% | %.1f | %.1f | %.0f %% | %.2f × | %s |\n", sceneName(scene), host->perCpuSecond,
                host->perSecond, host->cpuShare, vnc->perCpuSecond, vnc->perSecond, vnc->cpuShare,
                vnc->perCpuSecond > 0 ? host->perCpuSecond / vnc->perCpuSecond : 0.0, vnc->note.c_str());
    std::fflush(stdout);
    return true;
  }

 private:
  // As EndToEndBench's reference row: the host at 1920 with the viewer pulling continuously,
  // measured after the first second's pictures.
  std::optional<Side> measureHost(const std::vector<std::string>& environment, const RunFolders& folders) {
    std::string failure;
    auto network = NetworkNamespace::make("vncbench", failure);
    if (!network) return failed(failure);
    HostProcess host(bin_, network->name(), environment, {}, folders.root() / "host.log");
    if (!host.waitUntilReady(30s)) return failed("the host did not get ready:\n" + host.process().transcript());
    const int rate = 20;
    // Counted in pictures, not time: 8 seconds give 20 + 160 = 180 pictures, however long they
    // take. The limit is then 8 × 4 + 30 = 62 seconds, for the viewer itself and for each wait on
    // its output.
    const int warmUp = rate, total = warmUp + static_cast<int>(rate * seconds_);
    const auto limit = std::chrono::seconds(static_cast<int>(seconds_ * 4 + 30));
    ViewerProcess viewer(bin_, network->name(), environment, host.pairingCode(), NetworkNamespace::hostAddress,
                         host.port(), {"--pictures", std::to_string(total), "--timeout", std::to_string(limit.count())},
                         folders.root() / "viewer.log");
    const auto pictureLine = [](int n) {
      // The trailing space keeps "picture 20 " from matching picture 200.
      return [prefix = "picture " + std::to_string(n) + " "](const std::string& l) { return l.rfind(prefix, 0) == 0; };
    };
    if (!viewer.process().waitForLine(pictureLine(warmUp), limit))
      return failed("no pictures:\n" + viewer.process().transcript() + "\nthe host:\n" + host.process().transcript());
    // Read only after the warm-up pictures, so the host's start, the connection and the first
    // pictures are left out of its CPU time.
    const double cpu0 = cpuSeconds(host.process().pid());
    const auto t0 = Clock::now();
    if (!viewer.process().waitForLine(pictureLine(total), limit)) return failed("the viewer stalled:\n" + viewer.process().transcript());
    const double cpu1 = cpuSeconds(host.process().pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    viewer.process().waitExit(10s);
    Side side;
    side.pictures = total - warmUp;
    // Guards the division: a short run can show no CPU time at all, and is then reported as 0.
    side.perCpuSecond = cpu1 > cpu0 ? side.pictures / (cpu1 - cpu0) : 0;
    side.perSecond = side.pictures / elapsed;
    side.cpuShare = (cpu1 - cpu0) / elapsed * 100;
    return side;
  }

  // x11vnc on the same display, loopback only; our client asks for an update after each one, for
  // a second of warm-up and then `seconds_`.
  std::optional<Side> measureX11vnc(const std::string& display, const std::vector<std::string>& environment,
                                    const RunFolders& folders) {
    const std::uint16_t port = freeLoopbackPort();
    if (port == 0) return failed("no free loopback port");
    ChildProcess server(ChildProcess::Options{{"/usr/bin/x11vnc", "-display", display, "-localhost", "-rfbport",
                                               std::to_string(port), "-nopw", "-forever", "-shared"},
                                              environment, {}, folders.root() / "x11vnc.log"});
    // Connecting before x11vnc has printed its port could be refused, and `connect` tries only
    // once.
    if (!server.waitForLine([](const std::string& l) { return l.rfind("PORT=", 0) == 0; }, 30s))
      return failed("x11vnc did not listen:\n" + server.transcript());
    RfbClient client;
    std::string failure;
    if (!client.connect(port)) return failed("could not connect to x11vnc");
    const int quality = static_cast<int>(std::lround(capture::DisplayCapture::qualityUpTo1920 * 100));
    // Tight; JPEG quality level 7 (coarse); fine quality and 4:2:0 subsampling (the finer
    // pseudo-encodings, for servers that know them: fine quality 0–100 from -512, subsampling from
    // -768 in the order 4:4:4, 4:2:0, 4:2:2, grey, …).
    std::vector<std::int32_t> encodings = {7, -32 + 7, -512 + quality, -768 + 1};
    // Keeps the first two entries, Tight and JPEG quality level 7, so their order in the list
    // matters.
    if (coarse_) encodings.resize(2);
    if (!client.handshake(encodings, failure)) return failed("RFB: " + failure);
    // The first request is for the full screen. From here on exactly one request is outstanding:
    // `round` sends the next one after each update it reads.
    if (!client.request(false)) return failed("RFB: could not ask for the screen");
    // The time is checked only between updates, so a round can run over; that is why the rates
    // below use measured time. The request left open by the warm-up is answered by the first read
    // of the measured round.
    const auto round = [&](double seconds, int& updates, long long& area) -> bool {
      const auto end = Clock::now() + std::chrono::duration<double>(seconds);
      while (Clock::now() < end) {
        const auto update = client.readUpdate(Clock::now() + 10s, failure);
        if (!update) return false;
        // Sent before the empty-update check below. Skipping it for an empty update would leave
        // nothing outstanding, and the next read would run into its deadline.
        if (!client.request(true)) return (failure = "could not ask for an update", false);
        if (update->rectangles == 0) continue;
        ++updates;
        area += update->area;
      }
      return true;
    };
    int warm = 0, updates = 0;
    long long warmArea = 0, area = 0;
    if (!round(1.0, warm, warmArea)) return failed("RFB: " + failure);
    const double cpu0 = cpuSeconds(server.pid());
    const auto t0 = Clock::now();
    if (!round(seconds_, updates, area)) return failed("RFB: " + failure);
    const double cpu1 = cpuSeconds(server.pid());
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    Side side;
    side.pictures = updates;
    side.perCpuSecond = cpu1 > cpu0 ? updates / (cpu1 - cpu0) : 0;
    side.perSecond = updates / elapsed;
    side.cpuShare = (cpu1 - cpu0) / elapsed * 100;
    char note[256];
    // Average pixels per update over the pixels of the screen. With no updates the share is
    // printed as 0 rather than dividing by zero.
    std::snprintf(note, sizeof note, "%d updates, %.1f %% of the screen each", updates,
                  updates ? 100.0 * static_cast<double>(area) / updates / (client.width() * client.height()) : 0.0);
    side.note = note;
    if (const auto& jpeg = client.jpeg()) {
      const int matched = matchingQuality(jpeg->luma);
      side.note += "; JPEG at " + (matched ? "quality " + std::to_string(matched) : std::string("an unknown quality")) +
                   ", " + samplingName(jpeg->lumaSampling);
    } else {
      side.note += "; no JPEG seen";
    }
    // These count rectangles and include the warm-up, so they need not add up to the number of
    // updates in the note.
    for (const auto& [kind, count] : client.encodings()) side.note += "; " + kind + " " + std::to_string(count);
    server.stop();
    return side;
  }

  // Reports through `fail` and gives the empty result, so a measuring method can print its reason
  // and return in one statement.
  std::optional<Side> failed(const std::string& why) {
    fail(why);
    return std::nullopt;
  }
  bool fail(const std::string& why) {
    std::fprintf(stderr, "VncSideBySideBench: %s\n", why.c_str());
    return false;
  }

  std::string bin_;
  double seconds_;
  bool coarse_;  // ask x11vnc for the coarse JPEG quality level alone
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8.0;
  if (geteuid() != 0) {
    std::fprintf(stderr, "VncSideBySideBench: needs root to make a network namespace\n");
    return 1;
  }
  const std::string bin = ownDirectory();
  // Checked up front, so a missing program is named at once instead of showing up later as a wait
  // that timed out.
  for (const std::string& program : {bin + "/tessline-host", bin + "/tessline-viewer", bin + "/tessline-moving-picture",
                                    std::string("/usr/bin/x11vnc")}) {
    if (access(program.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "VncSideBySideBench: %s is not there\n", program.c_str());
      return 1;
    }
  }
  // Must be the same name that `measureHost` passes to `NetworkNamespace::make`. It runs before
  // any scene creates a namespace of its own.
  NetworkNamespace::removeLeftovers("vncbench");
  std::printf("The host and x11vnc side by side, 1920×1080, %ld cores (nproc), %.0f s a side, load %s\n\n",
              sysconf(_SC_NPROCESSORS_ONLN), seconds, loadAverage().c_str());
  std::printf("| Screen shows | host pictures/CPU-s | host pictures/s | host CPU | x11vnc updates/CPU-s | x11vnc updates/s | "
              "x11vnc CPU | host ÷ x11vnc | x11vnc detail |\n|---|---|---|---|---|---|---|---|---|\n");
  // `--coarse` after the seconds asks x11vnc for Tight and JPEG quality level 7 only.
  const bool coarse = argc > 2 && std::string(argv[2]) == "--coarse";
  Bench bench(bin, seconds, coarse);
  bool ok = true;
  // `runScene` stands left of `&&`, so the typing scene still runs after full motion has failed,
  // while `ok` stays false for the exit code.
  for (const Scene scene : {Scene::fullMotion, Scene::typing}) ok = bench.runScene(scene) && ok;
  std::printf("\nload after: %s\n", loadAverage().c_str());
  return ok ? 0 : 1;
}
