#pragma once
// The one facade through which the screens publish: a product becomes a draft
// with the settings' defaults, its caption, the rendered post images, a post
// on Instagram through the back-end named in the settings, and one history
// row. It also remembers whether the current Instagram credentials were last
// seen to work, for the readiness panel.

#include "app/base/models.hpp"
#include "app/config/config.hpp"
#include "app/content/images.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/factory.hpp"
#include "app/services/history.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vtrv::services {

// One line of progress text for the user.
using Progress = std::function<void(std::string_view line)>;

// Builds a new, not yet connected publisher for the settings.
using PublisherBuilder =
    std::function<std::unique_ptr<instagram::Publisher>(const config::Settings&, const instagram::PublisherContext&)>;

inline constexpr int MIN_CAROUSEL_IMAGES = 1;
inline constexpr int MAX_CAROUSEL_IMAGES = static_cast<int>(instagram::MAX_CAROUSEL);

// The result message of a draft whose images could not be prepared starts
// with this; the error explanations recognise it.
inline constexpr std::string_view PREPARE_FAILED_PREFIX = "Görseller hazırlanamadı: ";

// What the service needs from the outside world; production values by default.
struct PublishServiceOptions {
  // Origins, secure store, application paths, the Graph poll pause and the
  // verification download handed to every publisher built.
  instagram::PublisherContext context;
  // Where product images come from and where they are cached. An empty cache
  // directory means the program's own (AppPaths::cache_dir()); an empty fetch
  // the guarded download.
  content::ImageStore images;
  // Rendered post images go to one folder per product below it; empty means
  // the program's own (AppPaths::output_dir()).
  std::filesystem::path output_dir;
  // Empty: instagram::build_publisher.
  PublisherBuilder build_publisher;
};

// `max_carousel_images` brought into 1..10.
int clamp_carousel_images(int value);

// Empty when a draft of this aspect can go to Instagram's feed; otherwise the
// refusal that names the allowed ratios ("9:16" is rendered, never published).
std::string aspect_refusal(std::string_view aspect);

// Empty when the draft's aspect suits its kind: a feed draft within the
// feed's ratios (aspect_refusal), a Story in 9:16; otherwise the refusal.
std::string draft_refusal(const models::PostDraft& draft);

// The message of a run of Stories that stopped at Story `failed` (1-based)
// of `total` with `error`: how many went out before it, and that the rest
// were not sent. With none out, the error alone.
std::string stories_stopped_message(std::size_t failed, std::size_t total, std::string_view error);

// Whether a publishing error text says the access token is expired or
// invalid: Graph's code "(190)", or "access token" in any letter case.
bool is_token_failure(std::string_view message);

// The identity of the credentials a connection flag belongs to: SHA-256, as
// 64 lower-case hex digits, over the back-end name and that back-end's
// credentials (Graph: account id, token, API version; any other: user name
// and password), each field prefixed with its length so that no two
// different sets of values give the same text. Held in memory only.
std::string connection_identity(const config::Settings& settings);

// A digest of everything a built publisher takes from the settings: the
// connection identity's fields and, for Graph, the image host and its key.
std::string publisher_fingerprint(const config::Settings& settings);

// Threads. `make_draft`, `build_caption` and `instagram_connection_verified`
// are cheap and called on the interface thread; `prepare_images`, `publish`
// and `connect` block for seconds to minutes and run on a worker thread (the
// task runner's or the batch's). `close` is called on the interface thread,
// also while a worker publishes.
//
// The publisher is shared with the running post rather than locked for it.
// It is held in a std::shared_ptr whose deleter calls the publisher's own
// `close` and then deletes it. `publish` copies the pointer under a short lock
// and posts through that copy with no lock held; `close` (and the `close` that
// begins `connect`) only drops the service's reference and forgets the flag
// under the same lock. So a close during a publish never waits for the post
// and never cuts it: the post finishes on its publisher, which is closed the
// moment the post lets go of it, and the next publish builds a fresh one.
// Every publisher is still used by one thread at a time, as back-ends need.
// A close bumps a generation count, so that a connection that was already
// under way when the close came is used for its own post but neither kept nor
// allowed to write the flag afterwards. The flag, its identity, the publisher
// reference and the generation are guarded by that one small lock, which is
// never held while calling out of the service.
//
// The service keeps its own copy of the settings behind a second small lock:
// the settings screen edits the window's record on the interface thread while
// a job publishes, so a job never reads that record. `update_settings` hands
// the service a new copy; every call works on one snapshot taken when it
// starts (a change takes effect at the next call, and at the next publisher
// built for a connection).
class PublishService {
 public:
  // `settings` is copied; `history` is borrowed and must outlive the service.
  PublishService(const config::Settings& settings, History& history, PublishServiceOptions options = {});
  ~PublishService();
  PublishService(const PublishService&) = delete;
  PublishService& operator=(const PublishService&) = delete;

  History& history() const { return history_; }

  // Replaces the service's copy of the settings. Any thread.
  void update_settings(const config::Settings& settings);
  // A copy of the settings the service works with. Any thread.
  config::Settings settings() const;

  // True: the last real connection with the current credentials worked;
  // false: it failed (or the token was refused while publishing); nothing:
  // not tried with these credentials. Interface thread (any thread is safe).
  std::optional<bool> instagram_connection_verified() const;

  // Drops any publisher, builds a new one and connects it with the code.
  // Returns the back-end's message naming the account. Every error is
  // recorded in the flag and thrown unchanged. Worker thread.
  std::string connect(const std::string& verification_code = "");

  // Drops the publisher (closed once no post uses it any more) and forgets
  // the flag. Never blocks on a running post. Any thread.
  void close();
  // Like `close` but keeps the flag: for settings that the publisher was
  // built with but that are not credentials (the image host). Any thread.
  void drop_publisher();

  // The account's publishing quota, read through a publisher built for this
  // call alone (a batch may be posting through the kept one meanwhile, and a
  // publisher serves one thread at a time). Nothing for the private back-end,
  // which has no such figure; nothing is built then. Throws what building
  // the publisher and reading throw. Worker thread.
  std::optional<instagram::PublishingLimit> publishing_limit() const;

  // A draft with the settings' defaults: the first `max_carousel_images`
  // image addresses (one when carousels are off), the caption, the aspect and
  // the template switch. Any thread.
  models::PostDraft make_draft(const models::Product& product) const;

  // The caption for the product from the settings' template and hashtags.
  // Any thread.
  std::string build_caption(const models::Product& product) const;

  // Renders the draft's images into the output directory and returns the
  // files written. Throws content::ImageError (and what the image fetch
  // throws) when nothing can be rendered. Worker thread.
  std::vector<std::filesystem::path> prepare_images(const models::PostDraft& draft,
                                                    const Progress& progress = {}) const;

  // Publishes the draft and writes one history row for the attempt (none
  // when the caption or the aspect is refused before anything happens). Publishing
  // failures of every kind come back as `ok` false; only a failure of the
  // history itself (HistoryError) is thrown. Worker thread.
  //
  // A Story draft (kind story, aspect 9:16) becomes one Story per rendered
  // image, in order, each with its own history row (kind "story", one image,
  // no caption: none is sent). The first failure ends the run; the result
  // then says which Stories went out. Progress names each Story ("Hikâye
  // 2/3 …").
  models::PublishResult publish(const models::PostDraft& draft, const Progress& progress = {});

 private:
  struct Lease {
    std::shared_ptr<instagram::Publisher> publisher;
    std::string identity;  // of the credentials it was built with
    std::uint64_t generation = 0;
  };

  std::shared_ptr<instagram::Publisher> build_and_connect(const config::Settings& settings,
                                                          const std::string& verification_code,
                                                          const std::string& identity, std::uint64_t generation,
                                                          std::string* message);
  Lease obtain_publisher();
  // Renders the draft's images into `files` and takes a publisher into
  // `lease`. A failure of either is logged, handed to `failed` (with the
  // number of images made) for its history row, and returned as the result.
  std::optional<models::PublishResult> prepare_and_lease(
      const config::Settings& settings, const models::PostDraft& draft, const Progress& progress,
      std::vector<std::filesystem::path>& files, Lease& lease,
      const std::function<void(std::size_t images, const std::string& error)>& failed);
  // `publish` of a Story draft.
  models::PublishResult publish_stories(const config::Settings& settings, const models::PostDraft& draft,
                                        const Progress& progress);
  // Stores the flag unless a close came after `generation` was read.
  void store_flag(bool ok, const std::string& identity, std::uint64_t generation);
  std::vector<std::filesystem::path> prepare_with(const config::Settings& settings, const models::PostDraft& draft,
                                                  const Progress& progress) const;
  void record(const config::Settings& settings, const models::PostDraft& draft, std::string_view status,
              std::size_t image_count,
              std::string_view media_id, std::string_view permalink, std::string_view error) const;
  void record_story(const config::Settings& settings, const models::PostDraft& draft, std::string_view status,
                    std::size_t image_count, std::string_view media_id, std::string_view error) const;

  mutable std::mutex settings_mutex_;  // guards settings_ only
  config::Settings settings_;
  History& history_;
  PublishServiceOptions options_;

  mutable std::mutex mutex_;
  std::shared_ptr<instagram::Publisher> publisher_;
  std::string publisher_identity_;
  std::optional<bool> flag_;
  std::string identity_;
  std::uint64_t generation_ = 0;
};

}  // namespace vtrv::services
