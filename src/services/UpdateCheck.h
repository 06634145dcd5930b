#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ArchiveReader.h"
#include "platform/Defaults.h"
#include "platform/Downloader.h"
#include "platform/MainLoop.h"

namespace tessline::services {

// Tells the user whether a newer build is published: downloads the published archive, reads the
// build number of the application inside it without unpacking it to disk and compares it with
// this build's own. Installs nothing.
//
// Main loop only. The owner keeps the check and its dependencies alive; callbacks of a check
// that outlives its UpdateCheck do nothing but delete the downloaded file.
class UpdateCheck : public std::enable_shared_from_this<UpdateCheck> {
 public:
  enum class Field { checkDaily, updateNote, newerBuild, checkingUpdate };
  using Changed = std::function<void(Field)>;

  static constexpr std::string_view dailyKey = "updates.daily";
  static constexpr std::string_view lastKey = "updates.last";  // seconds since 1970, successes only
  static constexpr std::string_view addressKey = "updates.url";
  static constexpr std::string_view entryPath = "Corvidale.app/Contents/Info.plist";
  static constexpr std::uint64_t maxArchiveBytes = 67'108'863;  // one byte under 64 MiB
  static constexpr std::size_t maxPropertyListBytes = 65'536;
  static constexpr std::size_t readChunkBytes = 4096;
  static constexpr double dailyInterval = 86'400.0;  // seconds

  struct Dependencies {
    std::shared_ptr<platform::MainLoop> loop;
    std::shared_ptr<platform::Defaults> defaults;
    std::shared_ptr<platform::Downloader> downloader;
    std::shared_ptr<platform::ArchiveReader> archiveReader;
  };
  // `defaultAddress` serves while "updates.url" is unset; `ownBuild` is this build's number as
  // text (one that is not a build number counts as 0, so any published build is newer).
  static std::shared_ptr<UpdateCheck> make(Dependencies dependencies, std::string defaultAddress,
                                           std::string ownBuild);

  // --- Published state; `onChange` hears each change after it is made ---
  bool checkDaily() const { return checkDaily_; }
  const std::string& updateNote() const { return updateNote_; }
  bool newerBuild() const { return newerBuild_; }
  bool checkingUpdate() const { return checkingUpdate_; }
  void onChange(Changed changed) { changed_ = std::move(changed); }
  // The address checked, and the one the download link opens: "updates.url", else the default.
  std::string address() const;
  // Checks `address` instead for the life of this object (a command-line choice, not stored).
  void setAddressOverride(std::string address) { addressOverride_ = std::move(address); }
  // The last check that ended failed (false before the first one ends).
  bool lastCheckFailed() const { return lastCheckFailed_; }

  // Starts one check as a task on the main loop, unless one is running.
  void checkForUpdates();
  // Checks when "Check daily" is on and the last successful check is more than a day old.
  void dailyUpdateCheck();
  // Stores a changed choice, then runs the daily check at once when it is on.
  void setCheckDaily(bool value);

  struct Token {};
  UpdateCheck(Token, Dependencies dependencies, std::string defaultAddress, std::string ownBuild);

 private:
  struct Fetch;

  void runCheck();
  void fetched(std::shared_ptr<Fetch> fetch, Result<platform::DownloadedFile> download);
  void extracted(std::shared_ptr<Fetch> fetch, Result<bool> succeeded);
  void succeed(std::int64_t published);
  void fail();
  template <class T>
  void publish(Field field, T& member, T value);

  Dependencies dependencies_;
  std::string defaultAddress_;
  std::string ownBuild_;
  std::optional<std::string> addressOverride_;
  Changed changed_;
  bool lastCheckFailed_ = false;

  bool checkDaily_ = false;
  std::string updateNote_;
  bool newerBuild_ = false;
  bool checkingUpdate_ = false;
};

}  // namespace tessline::services
