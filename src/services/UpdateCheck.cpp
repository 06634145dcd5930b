/*
 * Runs an update check as a chain of callbacks: `checkForUpdates` posts `runCheck`, which starts
 * the download, `fetched` vets the answer and streams one archive entry into memory, and
 * `extracted` parses it. The chain ends in `succeed` or `fail`, which clear `checkingUpdate_` last
 * and so allow the next check. A shared `Fetch` travels along the chain and owns the downloaded
 * file, while the callbacks hold the `UpdateCheck` itself only weakly.
 */
#include "services/UpdateCheck.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "services/BuildNumber.h"
#include "services/PublishedBundle.h"
#include "texts/Texts.h"

namespace tessline::services {

// One running check: the downloaded archive (deleted when the check lets go of it, on every path)
// and the property list read so far.
struct UpdateCheck::Fetch {
  // Empty before a download has succeeded and again after `discard`, meaning there is nothing to
  // delete.
  std::string archivePath;
  Bytes propertyList;
  // Set when a chunk was refused for size, so that a list cut short is not parsed as if it were
  // whole.
  bool overflowed = false;

  ~Fetch() { discard(); }
  // May be called repeatedly: the path is cleared, so the destructor does not remove it a second
  // time. Errors go into `ignored` because this also runs in the destructor, which must not throw.
  void discard() {
    if (archivePath.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(archivePath, ignored);
    archivePath.clear();
  }
};

namespace {

bool isHttpsAddress(std::string_view address) {
  constexpr std::string_view prefix = "https://";
  return address.size() > prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), address.begin(),
                    [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

double secondsSince1970(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

}  // namespace

// The object must be owned by a `shared_ptr`, because `weak_from_this` gives the callbacks an
// empty pointer otherwise and a check would never finish.
std::shared_ptr<UpdateCheck> UpdateCheck::make(Dependencies dependencies, std::string defaultAddress,
                                               std::string ownBuild) {
  return std::make_shared<UpdateCheck>(Token{}, std::move(dependencies), std::move(defaultAddress),
                                       std::move(ownBuild));
}

UpdateCheck::UpdateCheck(Token, Dependencies dependencies, std::string defaultAddress, std::string ownBuild)
    : dependencies_(std::move(dependencies)),
      defaultAddress_(std::move(defaultAddress)),
      ownBuild_(std::move(ownBuild)) {
  // The stored choice is read only here; afterwards `checkDaily_` changes through `setCheckDaily`.
  checkDaily_ = dependencies_.defaults->boolValue(std::string(dailyKey)).value_or(false);
}

// Looked up anew on each call, so a changed "updates.url" counts from the next check on.
std::string UpdateCheck::address() const {
  if (addressOverride_) return *addressOverride_;
  return dependencies_.defaults->text(std::string(addressKey)).value_or(defaultAddress_);
}

// The flag is raised before the task is posted, so a second call is turned away even while the
// first is still queued.
void UpdateCheck::checkForUpdates() {
  if (checkingUpdate_) return;
  publish(Field::checkingUpdate, checkingUpdate_, true);
  dependencies_.loop->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->runCheck();
  });
}

void UpdateCheck::dailyUpdateCheck() {
  if (!checkDaily_) return;
  // Without a recorded success the time counts from 1970, which makes a check due at once.
  const double last = dependencies_.defaults->doubleValue(std::string(lastKey)).value_or(0.0);
  const double now = secondsSince1970(dependencies_.loop->wallNow());
  if (now - last > dailyInterval) checkForUpdates();
}

void UpdateCheck::setCheckDaily(bool value) {
  if (value == checkDaily_) return;
  dependencies_.defaults->set(std::string(dailyKey), value);
  publish(Field::checkDaily, checkDaily_, value);
  if (value) dailyUpdateCheck();
}

void UpdateCheck::runCheck() {
  const std::string target = address();
  // The archive is only ever read from an authenticated server.
  if (!isHttpsAddress(target)) return fail();
  auto fetch = std::make_shared<Fetch>();
  dependencies_.downloader->download(
      target, maxArchiveBytes,
      [weak = weak_from_this(), fetch](Result<platform::DownloadedFile> download) mutable {
        // Done before the weak pointer is tried: if the owner is gone, `fetch` still knows the
        // file and deletes it when the callback is released.
        if (download) fetch->archivePath = download->path;  // from here on it is ours to delete
        if (auto self = weak.lock()) self->fetched(std::move(fetch), std::move(download));
      });
}

void UpdateCheck::fetched(std::shared_ptr<Fetch> fetch, Result<platform::DownloadedFile> download) {
  // The file goes first, so listeners told of the failure no longer find it on disk.
  const auto refuse = [&] {
    fetch->discard();
    fail();
  };
  if (!download) return refuse();
  const platform::DownloadedFile& file = *download;
  if (!file.httpResponse || file.status != 200) return refuse();
  // A redirect may not leave HTTPS nor the update host.
  if (!file.final || file.final->scheme != "https" || file.final->host != file.requested.host)
    return refuse();
  // The size is measured on disk as well, independently of the limit given to the downloader. A
  // file that cannot be measured is refused instead of throwing.
  std::error_code sizeError;
  const std::uintmax_t size = std::filesystem::file_size(file.path, sizeError);
  if (sizeError || size > maxArchiveBytes) return refuse();

  dependencies_.archiveReader->readEntry(
      file.path, std::string(entryPath), readChunkBytes,
      [fetch](std::span<const std::uint8_t> bytes) {
        // Tested before appending, so the list never grows past the limit: sixteen chunks of 4096
        // bytes fill the 65,536 exactly, and one byte more is refused.
        if (fetch->propertyList.size() + bytes.size() > maxPropertyListBytes) {
          fetch->overflowed = true;
          return false;
        }
        fetch->propertyList.insert(fetch->propertyList.end(), bytes.begin(), bytes.end());
        return true;
      },
      [weak = weak_from_this(), fetch](Result<bool> succeeded) mutable {
        if (auto self = weak.lock()) self->extracted(std::move(fetch), std::move(succeeded));
      });
}

void UpdateCheck::extracted(std::shared_ptr<Fetch> fetch, Result<bool> succeeded) {
  // The list is in memory by now, so the archive can go before any outcome is announced.
  fetch->discard();
  if (fetch->overflowed || !succeeded || !*succeeded) return fail();
  const std::optional<std::int64_t> published = publishedBuild(fetch->propertyList);
  if (!published) return fail();
  succeed(*published);
}

// An unreadable own build such as "1.2" becomes 0, and as `published` is above 0 it then counts as
// newer. The time is stored here and not in `fail`, so a failed check leaves the daily check due.
void UpdateCheck::succeed(std::int64_t published) {
  const std::int64_t own = parseBuildNumber(ownBuild_).value_or(0);
  const bool newer = own < published;
  publish(Field::newerBuild, newerBuild_, newer);
  publish(Field::updateNote, updateNote_,
          newer ? std::string(texts::updateAvailableBefore) + std::to_string(published) +
                      std::string(texts::updateAvailableAfter)
                : std::string(texts::upToDate));
  dependencies_.defaults->set(std::string(lastKey), secondsSince1970(dependencies_.loop->wallNow()));
  lastCheckFailed_ = false;
  publish(Field::checkingUpdate, checkingUpdate_, false);
}

// `newerBuild_` stays as it was, so a newer build found earlier remains on offer.
void UpdateCheck::fail() {
  lastCheckFailed_ = true;
  publish(Field::updateNote, updateNote_, std::string(texts::updateCheckFailed));
  publish(Field::checkingUpdate, checkingUpdate_, false);
}

// Assigns before notifying, so a listener reads the new value. An equal value is passed over
// silently: two failures in a row announce the note once.
template <class T>
void UpdateCheck::publish(Field field, T& member, T value) {
  if (member == value) return;
  member = std::move(value);
  if (changed_) changed_(field);
}

}  // namespace tessline::services
