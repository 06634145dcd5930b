/*
 * Carries out a single update check and turns its outcome into an exit status. The arguments are
 * parsed first, so help and wrong options are answered before a Qt object exists. After that the
 * loop, settings, TLS trust and check are built, and Qt's event loop runs until the check says it
 * is no longer checking. The note is printed last.
 */
#include "app/UpdateCheckCommand.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/QSettingsDefaults.h"
#include "platform/linux/QtDownloader.h"
#include "platform/linux/QtLoop.h"
#include "platform/linux/ThisBuild.h"
#include "platform/linux/TlsTrust.h"
#include "platform/linux/UnzipArchiveReader.h"
#include "services/UpdateCheck.h"
#include "texts/Texts.h"

namespace tessline::app {

namespace {

constexpr std::string_view usageText =
    "Usage: tessline-host --check-updates [--updates-url URL] [--ca-file FILE]\n"
    "  --updates-url URL  check this https address instead of the setting \"updates.url\"\n"
    "  --ca-file FILE     also trust the certificate authorities in this PEM file\n";

struct Options {
  std::optional<std::string> updatesUrl;
  std::optional<std::string> caFile;
};

// Takes "--name VALUE" and "--name=VALUE".
std::optional<std::string> optionValue(std::string_view name, int argc, char** argv, int& i, bool& matched) {
  const std::string_view arg = argv[i];
  // `matched` tells two empty results apart: true means the option is there without a value, false
  // means the argument is something else.
  matched = false;
  if (arg == name) {
    matched = true;
    if (i + 1 >= argc) return std::nullopt;
    // Moves the caller's index on, so its loop skips the value. The next argument is taken
    // whatever it looks like: "--ca-file --help" names a file.
    return std::string(argv[++i]);
  }
  // For "--ca-file=a.pem" the name has 9 characters, position 9 holds '=' and the value starts at
  // 10. "--ca-files" fails on the same position.
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
    matched = true;
    return std::string(arg.substr(name.size() + 1));
  }
  return std::nullopt;
}

// The options; none after a wrong one was said on standard error, or after --help.
std::optional<Options> parse(int argc, char** argv, bool& help) {
  Options options;
  const auto wrong = [](const std::string& what) {
    std::fputs(texts::wrongCommandLine(what).c_str(), stderr);
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--check-updates") continue;
    if (arg == "--help" || arg == "-h") {
      help = true;
      return std::nullopt;
    }
    bool matched = false;
    if (auto url = optionValue("--updates-url", argc, argv, i, matched); matched) {
      if (!url || url->empty()) return wrong(std::string(texts::updatesUrlTakes));
      // When the option is repeated, the last value wins.
      options.updatesUrl = *url;
      continue;
    }
    if (auto file = optionValue("--ca-file", argc, argv, i, matched); matched) {
      if (!file || file->empty()) return wrong(std::string(texts::caFileTakes));
      options.caFile = *file;
      continue;
    }
    return wrong(arg.starts_with('-') ? texts::notWithUpdateCheck(arg) : texts::unexpectedArgument(arg));
  }
  return options;
}

}  // namespace

bool isUpdateCheckCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--check-updates") return true;
  return false;
}

int runUpdateCheckCommand(int argc, char** argv) {
  bool help = false;
  const std::optional<Options> options = parse(argc, argv, help);
  if (help) {
    // fputs needs a closing null byte, which a string_view does not promise; this one views a
    // whole string literal, so the byte is there.
    std::fputs(usageText.data(), stdout);
    return 0;
  }
  if (!options) return 64;
  QCoreApplication application(argc, argv);
  auto loop = std::make_shared<platform::desktop::QtLoop>();
  auto defaults = std::make_shared<platform::desktop::QSettingsDefaults>();

  auto trust = platform::desktop::TlsTrust::fromChoice(options->caFile, *defaults);
  if (!trust) {
    std::fprintf(stderr, "tessline-host: %s\n", trust.error().description.c_str());
    return 1;
  }
  auto check = services::UpdateCheck::make(
      {loop, defaults, std::make_shared<platform::desktop::QtDownloader>(trust->clientConfiguration()),
       std::make_shared<platform::desktop::UnzipArchiveReader>()},
      platform::desktop::thisBuild().updateAddress, platform::desktop::thisBuild().buildNumber);
  // Must come before the check starts, or the address from the settings would be used.
  if (options->updatesUrl) check->setAddressOverride(*options->updatesUrl);
  // The locals are captured by reference, which holds because this function stays in `exec` below
  // while the loop delivers changes.
  check->onChange([&](services::UpdateCheck::Field field) {
    if (field == services::UpdateCheck::Field::checkingUpdate && !check->checkingUpdate())
      QCoreApplication::exit(check->lastCheckFailed() ? 1 : 0);
  });
  check->checkForUpdates();
  // QCoreApplication::exit works only on a running event loop, so the end of the check has to be
  // reported from inside this call.
  const int status = QCoreApplication::exec();
  std::printf("%s\n", check->updateNote().c_str());
  return status;
}

}  // namespace tessline::app
