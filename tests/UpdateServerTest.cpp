// The update check of `tessline-host --check-updates` against a real HTTPS server on loopback
// with a certificate authority of the test's own: real archives, real redirects, real unzip.

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

namespace tessline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;

// Runs the real host program against a Python HTTPS server and compares its exit status and
// complete output with what a user should see. The suite setup makes one self-signed certificate,
// starts the server with it and keeps the port that the server prints; all tests share these. Each
// call of check starts the program once with an environment built for it, then also looks for
// leftover temporary files and child processes. The server's answer depends on the request path
// alone, so a test picks its scenario by the path it passes. This note is the one text expected
// for every kind of failure.
const std::string failedNote = "Couldn\u2019t check for updates. Try again when you\u2019re online.";

// Serves the archives it builds: a good one holding a binary property list, one of a foreign
// application, a zip bomb, an encrypted entry, a body one byte over the limit, a redirect to
// another host name of the same server, and a stall. Prints its port once it listens.
constexpr const char* serverScript = R"PY(
import http.server, io, os, plistlib, socketserver, ssl, subprocess, sys, tempfile, time, zipfile

directory, certificate, key = sys.argv[1], sys.argv[2], sys.argv[3]
entry = "Corvidale.app/Contents/Info.plist"

def archive(identifier, version, binary=True):
    info = plistlib.dumps({"CFBundleIdentifier": identifier, "CFBundleVersion": version,
                           "CFBundleName": "Corvidale"},
                          fmt=plistlib.FMT_BINARY if binary else plistlib.FMT_XML)
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("Corvidale.app/Contents/MacOS/Corvidale", b"\x7fELF" + b"\0" * 4096)
        z.writestr(entry, info)
    return buffer.getvalue()

def bomb():
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        with z.open(entry, "w", force_zip64=True) as member:
            block = b"\0" * (1 << 20)
            for _ in range(256):  # 256 MiB of zeros in a few hundred KiB
                member.write(block)
    return buffer.getvalue()

def encrypted():
    work = tempfile.mkdtemp(dir=directory)
    os.makedirs(os.path.join(work, "Corvidale.app/Contents"))
    with open(os.path.join(work, entry), "wb") as f:
        f.write(plistlib.dumps({"CFBundleIdentifier": "com.harborlanterns.corvidale.host",
                                "CFBundleVersion": "42"}, fmt=plistlib.FMT_BINARY))
    subprocess.run(["zip", "-q", "-P", "secret", "out.zip", entry], cwd=work, check=True)
    with open(os.path.join(work, "out.zip"), "rb") as f:
        return f.read()

bodies = {
    "/Corvidale-Mac.zip": archive("com.harborlanterns.corvidale.host", "42"),
    "/xml/Corvidale-Mac.zip": archive("com.harborlanterns.corvidale.host", "3", binary=False),
    "/foreign/Corvidale-Mac.zip": archive("com.example.other", "42"),
    "/bomb/Corvidale-Mac.zip": bomb(),
    "/encrypted/Corvidale-Mac.zip": encrypted(),
}

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/elsewhere/Corvidale-Mac.zip":
            return self.answer(302, b"", [("Location", "https://127.0.0.1:%d/Corvidale-Mac.zip" % port)])
        if self.path == "/same/Corvidale-Mac.zip":
            return self.answer(302, b"", [("Location", "/Corvidale-Mac.zip")])
        if self.path == "/missing/Corvidale-Mac.zip":
            return self.answer(404, b"not here")
        if self.path == "/oversized/Corvidale-Mac.zip":
            size = 67108864
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"\0" * (1 << 20)
            try:
                for _ in range(size >> 20):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        body = bodies.get(self.path)
        if body is None:
            return self.answer(404, b"")
        self.answer(200, body)
    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// The command goes through a shell, so redirections work in it; a nonzero exit status counts as
// failure.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// The pids of this process's children that are still alive (orphans of the host come here: the
// test is their subreaper).
std::vector<pid_t> livingChildren(pid_t except) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Processes are the entries of /proc whose names are all digits; the others, such as
    // "meminfo", are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The program's name stands in parentheses and may itself hold blanks and parentheses, so the
    // fields are counted from the last one. In "812 (my (x)) S 77" the text after it gives state S
    // and parent 77.
    const auto close = line.rfind(')');
    // A process can end between the listing and the read; the line is then empty and the entry is
    // passed over.
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = std::stoi(name);
    // Zombies have already ended and merely wait to be reaped, so they don't count as left behind.
    if (parent == getpid() && pid != except && state != 'Z') children.push_back(pid);
  }
  return children;
}

class UpdateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Orphaned descendants are handed to this process instead of init, which gives them this
    // process as parent. Without it livingChildren, which compares parents, would miss an unzip
    // that outlived the host.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The pid keeps test processes running at the same time out of each other's folders; what an
    // earlier process with the same pid left is removed first.
    root = fs::temp_directory_path() / ("tessline-update-server-" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "www");
    const std::string certificate = (root / "authority.pem").string();
    const std::string key = (root / "key.pem").string();
    ASSERT_TRUE(run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                    "-subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                    key + " -out " + certificate + " 2>/dev/null"));
    std::ofstream(root / "server.py") << serverScript;
    server = std::make_unique<ChildProcess>(ChildProcess::Options{
        {"/usr/bin/python3", (root / "server.py").string(), (root / "www").string(), certificate, key},
        {"PATH=/usr/bin:/bin"},
        {},
        root / "server.log"});
    // The server's first line is its port, printed after all archives are built and the socket is
    // listening, so a client can connect from then on. The long limit leaves time to compress the
    // 256 MiB entry.
    const auto portLine = server->waitForLine([](const std::string&) { return true; }, 60s);
    ASSERT_TRUE(portLine) << "the test server did not start";
    port = server->lines()[*portLine].text;
  }
  static void TearDownTestSuite() {
    // The server goes first, since its script and log lie in the folder removed next.
    server.reset();
    fs::remove_all(root);
  }

  struct Outcome {
    // Stays -1 when the program hung or was ended by a signal, so it can't be mistaken for one of
    // the expected statuses 0 and 1.
    int status = -1;
    std::string output;
  };

  // One `tessline-host --check-updates` with a home and temporary folder of its own, run on a
  // terminal of its own (through script(1)), as a user runs it: an unzip that could reach that
  // terminal would sit there asking for the password of an encrypted entry.
  Outcome check(const std::string& path, bool withAuthority = true) {
    const fs::path home = root / ("home-" + std::to_string(++runs));
    const fs::path temporary = home / "tmp";
    fs::create_directories(temporary);
    std::vector<std::string> arguments = {std::string(TESSLINE_BIN_DIR) + "/tessline-host", "--check-updates",
                                          "--updates-url=https://localhost:" + port + path};
    if (withAuthority) arguments.insert(arguments.end(), {"--ca-file", (root / "authority.pem").string()});
    // With exec the shell that script starts is replaced by the host, so no extra shell stands
    // between them.
    std::string command = "exec";
    for (const std::string& argument : arguments) command += " " + argument;  // no blanks in them
    // The child gets this list in place of the test's own environment, so the user's settings and
    // locale don't sway the result. TMPDIR points at the folder whose emptiness is checked at the
    // end.
    std::vector<std::string> environment = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                            "TMPDIR=" + temporary.string(), "PATH=/usr/bin:/bin",
                                            "LANG=C.UTF-8", "SHELL=/bin/sh"};
    // Sanitizer options are passed on when they are set, so an instrumented host runs with the
    // same ones as the test.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    // With --return, script exits with the status of its command; otherwise the host's exit code
    // would be lost. The typescript goes to /dev/null because the output is read from script
    // itself.
    ChildProcess host({{"/usr/bin/script", "--quiet", "--return", "--command", command, "/dev/null"},
                       environment,
                       {},
                       home / "error.log"});
    const auto status = host.waitExit(30s);
    EXPECT_TRUE(status) << "the check hung";
    Outcome outcome;
    if (status && WIFEXITED(*status)) outcome.status = WEXITSTATUS(*status);
    // The predicate matches no line: the call is there to give output still on its way after the
    // exit up to two seconds to arrive.
    host.waitForLine([](const std::string&) { return false; }, 2s);
    for (auto line : host.lines()) {
      std::erase(line.text, '\r');  // the terminal's line ends
      outcome.output += line.text + "\n";
    }
    EXPECT_TRUE(fs::is_empty(temporary)) << "a temporary file was left in " << temporary;
    // The server is the one child that should still be alive here, so it is left out of the
    // search.
    EXPECT_EQ(livingChildren(server->pid()), std::vector<pid_t>{}) << "a child process was left behind";
    return outcome;
  }

  // These are static because the suite's setup and teardown are, and because every test runs on
  // its own fixture object.
  static inline fs::path root;
  static inline std::unique_ptr<ChildProcess> server;
  static inline std::string port;
  int runs = 0;
};

TEST_F(UpdateServer, ReadsTheBuildOfARealArchive) {
  const struct {
    const char* path;
    std::string note;
  } cases[] = {
      {"/Corvidale-Mac.zip", "Mac build 42 is available."},  // a binary property list
      {"/xml/Corvidale-Mac.zip", "Mac build 3 is available."},
      {"/same/Corvidale-Mac.zip", "Mac build 42 is available."},  // a redirect on the same host
  };
  // The whole output is compared, so a stray warning or prompt fails the case just as a wrong
  // build number does.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome outcome = check(c.path);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.output, c.note + "\n");
  }
}

// All these paths must end in the same status and note, whatever the reason for the refusal. The
// 20 second bound is tighter than the 30 seconds check allows before it calls the program hung,
// and it includes the wait for late output.
TEST_F(UpdateServer, RefusesHostileAndMisplacedArchivesWithoutHanging) {
  for (const char* path : {"/elsewhere/Corvidale-Mac.zip", "/oversized/Corvidale-Mac.zip", "/bomb/Corvidale-Mac.zip",
                           "/encrypted/Corvidale-Mac.zip", "/foreign/Corvidale-Mac.zip", "/missing/Corvidale-Mac.zip"}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = check(path);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output, failedNote + "\n");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

// The same path succeeds in the first test, so the missing --ca-file is the only difference: the
// system's store doesn't know the authority made for this run.
TEST_F(UpdateServer, TrustsTheSystemAloneWithoutTheExtraAuthority) {
  const Outcome outcome = check("/Corvidale-Mac.zip", false);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.output, failedNote + "\n");
}

}  // namespace
}  // namespace tessline
