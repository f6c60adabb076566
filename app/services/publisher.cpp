/*
 * Takes a product from draft to Instagram: it checks the draft, renders its images, borrows a
 * connected publisher, uploads, and writes the outcome to the history. One connected publisher is
 * kept between posts; a post holds its own shared reference (a Lease), so the service can let go
 * of the publisher while an upload still runs. `settings_mutex_` guards the settings, and `mutex_`
 * guards the kept publisher, the connection flag with the identity it was tested for, and
 * `generation_`. Neither lock is held while rendering, connecting or uploading. Such work notes
 * `generation_` beforehand, and its result is stored in the service only if the number has not
 * moved since.
 */
#include "app/services/publisher.hpp"

#include "app/base/text.hpp"
#include "app/content/caption.hpp"
#include "app/content/render.hpp"
#include "app/instagram/feed_aspect.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/services/errors.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace vtrv::services {
namespace {

namespace fs = std::filesystem;

auto log() {
  return logging::get_logger("services.publisher");
}

// Every progress line reaches the log, with or without a listener.
void emit(const Progress& progress, const std::string& line) {
  // The text goes in as an argument, not as the format string, so braces in an error message or a
  // file name are printed as they are.
  log()->info("{}", line);
  // Calling an empty std::function throws, hence the test. The listener runs on the thread that is
  // publishing.
  if (progress) {
    progress(line);
  }
}

std::string caption_for(const config::Settings& settings, const models::Product& product) {
  // The settings screen keeps the count in 0..30; a hand-edited settings file
  // may not.
  const int count = std::clamp(settings.auto_hashtag_count, 0, static_cast<int>(content::MAX_HASHTAGS));
  return content::build_caption(product, settings.caption_template, settings.fixed_hashtags, count);
}

// The image description of a feed post's images, filled like its caption.
std::string alt_text_for(const config::Settings& settings, const models::Product& product) {
  // The same clamp as in `caption_for`, so both templates are filled with the same number of
  // automatic hashtags.
  const int count = std::clamp(settings.auto_hashtag_count, 0, static_cast<int>(content::MAX_HASHTAGS));
  return content::build_alt_text(product, settings.alt_text_template, settings.fixed_hashtags, count);
}

// "<length>:<bytes>;" per field: no field's content can be mistaken for a
// boundary, so different credentials always give different texts.
void append_field(std::string& out, std::string_view field) {
  // The fields "ab" and "c" give "2:ab;1:c;" while "a" and "bc" give "1:a;2:bc;"; plain joining
  // would give "abc" for both. The length counts bytes, not characters.
  out += std::to_string(field.size());
  out += ':';
  out += field;
  out += ';';
}

// Gives the digest as lower-case hex, two characters per byte, so the 32 bytes of SHA-256 become
// 64 characters.
std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // libcrypto's built-in SHA-256 does not fail; an identity that matches
    // nothing keeps the flag reading "not tested" if it ever did.
    return {};
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF is written as "af". The bytes are unsigned, so
    // both indexes stay within 0..15.
    out += HEX[digest[i] >> 4];
    out += HEX[digest[i] & 0x0f];
  }
  return out;
}

// Calls the publisher's own close before deleting it; runs on whichever
// thread lets go of the last reference.
struct CloseAndDelete {
  // This runs inside a shared_ptr release, where an escaping exception would end the program. A
  // failing close is therefore logged, and the object is deleted all the same.
  void operator()(instagram::Publisher* publisher) const noexcept {
    try {
      publisher->close();
    } catch (...) {
      logging::log_exception(*log(), spdlog::level::warn, "Instagram bağlantısı kapatılırken hata",
                             std::current_exception());
    }
    delete publisher;
  }
};

}  // namespace

// Both `make_draft` and `prepare_with` go through this clamp, so with the same settings the number
// of images put in a draft and the cap given to the renderer agree.
int clamp_carousel_images(int value) {
  return std::clamp(value, MIN_CAROUSEL_IMAGES, MAX_CAROUSEL_IMAGES);
}

// Empty means the feed takes this aspect. The name is first turned into its canvas, and the feed
// rule is asked about the width and height that would really be uploaded.
std::string aspect_refusal(std::string_view aspect) {
  const content::Size canvas = content::aspect_canvas(aspect);
  return instagram::feed_aspect_ok(canvas.width, canvas.height) ? std::string() : instagram::feed_aspect_refusal(aspect);
}

// Empty means the draft may go out. A Story needs exactly STORY_ASPECT; every other kind follows
// the feed rule.
std::string draft_refusal(const models::PostDraft& draft) {
  if (draft.kind == models::PostKind::story) {
    return draft.aspect == models::STORY_ASPECT
               ? std::string()
               : std::string("Hikâyeler 9:16 oranında paylaşılır; ") + draft.aspect +
                     " görseller akış gönderisi olarak paylaşılabilir. Hikâye için 9:16 seçin.";
  }
  return aspect_refusal(draft.aspect);
}

// `failed` is the position of the failing Story counted from 1, so `failed - 1` were published
// before it. With 3 of 5 the text says that the first 2 were shared, the 3rd was not and the later
// ones were not sent, then gives the error. With 1 nothing went out, and the error stands alone.
std::string stories_stopped_message(std::size_t failed, std::size_t total, std::string_view error) {
  if (failed <= 1) {
    return std::string(error);
  }
  std::string message = std::to_string(total);
  message.append(" hikâyeden ilk ")
      .append(std::to_string(failed - 1))
      .append(" tanesi paylaşıldı; ")
      .append(std::to_string(failed))
      .append(". hikâye paylaşılamadı");
  // When the last Story is the one that failed there are no later ones to mention.
  if (failed < total) {
    message.append(", sonrakiler gönderilmedi");
  }
  message.append(". ").append(error);
  return message;
}

// Works on the text alone, because a failure may arrive either as an exception or as a result
// message. The marker "(190)" or the words "access token" in any letter case count as a token
// failure.
bool is_token_failure(std::string_view message) {
  if (message.find("(190)") != std::string_view::npos) {
    return true;
  }
  std::string lower(message);
  // Only A to Z are folded, by hand, so the outcome does not depend on the locale and the bytes of
  // multi-byte UTF-8 letters pass through unchanged.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return lower.find("access token") != std::string::npos;
}

// A digest of the back-end's name and the credentials that back-end uses. Changing the caption
// template, or the credentials of the other back-end, leaves it the same; changing the password or
// token in use gives a new one. Comparing identities tells whether a test result still applies
// without keeping a second copy of the secret.
std::string connection_identity(const config::Settings& settings) {
  std::string encoded;
  append_field(encoded, settings.instagram_backend);
  if (settings.instagram_backend == "graph") {
    append_field(encoded, settings.graph_ig_user_id);
    append_field(encoded, settings.secret("graph_access_token"));
    append_field(encoded, settings.graph_api_version);
  } else {
    append_field(encoded, settings.instagram_username);
    append_field(encoded, settings.secret("instagram_password"));
  }
  return sha256_hex(encoded);
}

PublishService::PublishService(const config::Settings& settings, History& history, PublishServiceOptions options)
    : settings_(settings), history_(history), options_(std::move(options)) {
  // The default is filled in once here, so the later calls need no test for an empty function.
  if (!options_.build_publisher) {
    options_.build_publisher = [](const config::Settings& s, const instagram::PublisherContext& context) {
      return instagram::build_publisher(s, context);
    };
  }
}

PublishService::~PublishService() = default;

// Covers what a built publisher depends on, which for Graph is more than the credentials. A new
// image host changes this value but not `connection_identity`, so a publisher can be out of date
// while the connection flag still holds.
std::string publisher_fingerprint(const config::Settings& settings) {
  std::string encoded = connection_identity(settings);
  if (settings.instagram_backend == "graph") {
    // The Graph publisher also carries the image host it uploads to.
    append_field(encoded, settings.image_host);
    append_field(encoded, settings.secret("imgbb_api_key"));
  }
  return sha256_hex(encoded);
}

void PublishService::update_settings(const config::Settings& settings) {
  // The copy is made before locking and the old settings are destroyed after unlocking, since
  // `copy` outlives `lock`. The lock covers only the swap.
  config::Settings copy = settings;
  std::lock_guard lock(settings_mutex_);
  std::swap(settings_, copy);
}

// Returns a copy, so a caller works from one consistent snapshot even if `update_settings` runs in
// the meantime.
config::Settings PublishService::settings() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

// Nothing means "not tested with the current credentials". After a successful connect with
// password A this is true; switching the settings to B gives nothing, and switching back to A
// gives true again, unless `close` or another test came between.
std::optional<bool> PublishService::instagram_connection_verified() const {
  // Computed before `mutex_` is taken, so the two locks are not held together and no lock order
  // has to be kept.
  const std::string current = connection_identity(settings());
  std::lock_guard lock(mutex_);
  if (identity_.empty() || identity_ != current) {
    return std::nullopt;
  }
  return flag_;
}

// Forgets both the publisher and the test result. A post already uploading keeps its lease and
// finishes; the publisher is then closed when that lease ends.
void PublishService::close() {
  std::shared_ptr<instagram::Publisher> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(publisher_);
    publisher_.reset();
    publisher_identity_.clear();
    flag_.reset();
    identity_.clear();
    // Makes a connection attempt still under way stale: when it finishes, its publisher and flag
    // are not stored.
    ++generation_;
  }
  // Outside the lock: when no post holds the publisher, its close runs here.
  dropped.reset();
}

// Like `close`, but for changes that leave the credentials as they were: the next post builds a
// new publisher, and the connection still counts as tested.
void PublishService::drop_publisher() {
  std::shared_ptr<instagram::Publisher> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::move(publisher_);
    publisher_.reset();
    publisher_identity_.clear();
    // A publisher being built with the old settings is not kept either; the
    // flag stays, it belongs to the credentials.
    ++generation_;
  }
  dropped.reset();
}

// Flag and identity are written together, so a reader cannot pair a result with other credentials.
// A result from an older generation is ignored: if a post leased at 4 and a close made it 5, its
// late token failure does not overwrite what a newer connection found.
void PublishService::store_flag(bool ok, const std::string& identity, std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  if (generation_ != generation) {
    return;
  }
  flag_ = ok;
  identity_ = identity;
}

// Must be called without `mutex_` held, because it connects over the network and `store_flag`
// takes that lock. Failure is recorded here for both callers; success is left to them, since they
// store flag and publisher under one lock. `message` may be null when the connection text is not
// wanted.
std::shared_ptr<instagram::Publisher> PublishService::build_and_connect(const config::Settings& settings,
                                                                        const std::string& verification_code,
                                                                        const std::string& identity,
                                                                        std::uint64_t generation,
                                                                        std::string* message) {
  try {
    // Ownership moves to a shared_ptr with the closing deleter before connecting, so a publisher
    // whose `connect` throws is closed as well.
    std::shared_ptr<instagram::Publisher> publisher(options_.build_publisher(settings, options_.context).release(),
                                                    CloseAndDelete{});
    if (!publisher) {
      throw instagram::InstagramError("Instagram yöntemi oluşturulamadı.");
    }
    std::string connected = publisher->connect(verification_code);
    if (message != nullptr) {
      *message = std::move(connected);
    }
    return publisher;
  } catch (...) {
    // The publisher is local to the try block, so it has already been closed and deleted when the
    // flag is stored.
    store_flag(false, identity, generation);
    throw;
  }
}

// Tests the current settings with a fresh connection, even when a publisher is already kept.
// Closing first also clears the old flag, so a test in progress reads as untested. The message is
// returned even if a close during the attempt kept the publisher from being stored.
std::string PublishService::connect(const std::string& verification_code) {
  close();
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  // Read after the generation on purpose. If the settings are replaced and the publisher dropped
  // from here on, the check below sees a newer number. In the other order, a publisher built from
  // old settings could be stored under the new generation.
  const config::Settings settings = this->settings();
  const std::string identity = connection_identity(settings);
  std::string message;
  std::shared_ptr<instagram::Publisher> publisher =
      build_and_connect(settings, verification_code, identity, generation, &message);
  {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) {
      // A post running at the same time may have stored a publisher of its own under this
      // generation; the swap moves that one into the local variable.
      std::swap(publisher_, publisher);
      publisher_identity_ = identity;
      flag_ = true;
      identity_ = identity;
    }
  }
  // Not kept (a close came during the connection) or replaced: closed here,
  // outside the lock.
  publisher.reset();
  return message;
}

// Hands out the kept publisher when there is one, otherwise connects with an empty verification
// code. Identity and generation travel with the lease, so a later token failure is charged to the
// credentials the post really used.
PublishService::Lease PublishService::obtain_publisher() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (publisher_) {
      return {publisher_, publisher_identity_, generation_};
    }
    generation = generation_;
  }
  // Building and connecting takes seconds: no lock meanwhile.
  const config::Settings settings = this->settings();
  const std::string identity = connection_identity(settings);
  std::shared_ptr<instagram::Publisher> publisher = build_and_connect(settings, "", identity, generation, nullptr);
  std::lock_guard lock(mutex_);
  if (generation_ == generation) {
    // Two posts may connect at the same time. The first to finish has its publisher kept; the
    // other uses its own, which is closed when its lease ends.
    if (!publisher_) {
      publisher_ = publisher;
      publisher_identity_ = identity;
    }
    flag_ = true;
    identity_ = identity;
  }
  // Returned even when the generation has moved. The post can go on with this publisher, but the
  // service does not keep it, and flag updates made with the old number have no effect.
  return {std::move(publisher), identity, generation};
}

// Asks through a short-lived publisher of its own, so neither the kept publisher nor the
// connection flag is touched. Only the Graph back-end is asked; any other gives nothing.
std::optional<instagram::PublishingLimit> PublishService::publishing_limit() const {
  const config::Settings settings = this->settings();
  if (settings.instagram_backend != "graph") {
    return std::nullopt;
  }
  // Closed (its connection ended) however the read ends.
  std::shared_ptr<instagram::Publisher> publisher(options_.build_publisher(settings, options_.context).release(),
                                                  CloseAndDelete{});
  if (!publisher) {
    throw instagram::InstagramError("Instagram yöntemi oluşturulamadı.");
  }
  return publisher->publishing_limit();
}

models::PostDraft PublishService::make_draft(const models::Product& product) const {
  const config::Settings settings = this->settings();
  const int limit = clamp_carousel_images(settings.max_carousel_images);
  // With a clamped limit of 5, a product with 8 images keeps the first 5 and one with 3 keeps all
  // 3. Without `prefer_carousel` only the first is kept. The `min` below keeps the range inside
  // the list, so a product without images gives an empty one.
  const std::size_t keep = settings.prefer_carousel ? static_cast<std::size_t>(limit) : 1;
  std::vector<std::string> sources(
      product.images.begin(),
      product.images.begin() + static_cast<std::ptrdiff_t>(std::min(keep, product.images.size())));
  models::PostDraft draft;
  draft.product = product;
  // Has to come before the next line, which moves the list away.
  draft.as_carousel = sources.size() > 1;
  draft.image_paths = std::move(sources);
  draft.caption = caption_for(settings, product);
  draft.aspect = settings.default_aspect;
  draft.use_template = settings.use_template;
  return draft;
}

std::string PublishService::build_caption(const models::Product& product) const {
  return caption_for(settings(), product);
}

std::vector<fs::path> PublishService::prepare_images(const models::PostDraft& draft, const Progress& progress) const {
  return prepare_with(settings(), draft, progress);
}

// Takes the settings as an argument so that `publish` renders with the same snapshot it used for
// its checks and history rows.
std::vector<fs::path> PublishService::prepare_with(const config::Settings& settings, const models::PostDraft& draft,
                                                   const Progress& progress) const {
  emit(progress, std::to_string(draft.image_paths.size()) + " görsel hazırlanıyor…");
  // A working copy, because the default cache folder is filled in for this call only and the
  // options stay as given.
  content::ImageStore store = options_.images;
  if (store.cache_dir.empty()) {
    store.cache_dir = config::default_paths().cache_dir();
  }
  const fs::path output_dir = options_.output_dir.empty() ? config::default_paths().output_dir() : options_.output_dir;
  const auto files = content::build_post_images(draft.product, draft.image_paths, output_dir, store,
                                                {
                                                    .aspect = draft.aspect,
                                                    .use_template = draft.use_template,
                                                    .brand_color = settings.brand_color,
                                                    .watermark = settings.watermark_text,
                                                },
                                                clamp_carousel_images(settings.max_carousel_images));
  // The folder name is repaired only for display, as a path may hold bytes that are not valid
  // UTF-8. The returned paths are unchanged.
  emit(progress,
       std::to_string(files.size()) + " görsel hazır: " + text::repair_utf8(files.front().parent_path().string()));
  return files;
}

void PublishService::record(const config::Settings& settings, const models::PostDraft& draft, std::string_view status,
                            std::size_t image_count, std::string_view media_id, std::string_view permalink,
                            std::string_view error) const {
  history_.record(draft.product, settings.instagram_backend, status, static_cast<std::int64_t>(image_count),
                  draft.caption, media_id, permalink, error);
}

// Failures in checking, rendering, connecting and uploading come back as `ok = false` with a
// message instead of an exception. A draft refused by the checks leaves no history row, since
// nothing was attempted; from rendering onwards a failure is recorded.
models::PublishResult PublishService::publish(const models::PostDraft& draft, const Progress& progress) {
  const config::Settings settings = this->settings();
  if (draft.kind == models::PostKind::story) {
    return publish_stories(settings, draft, progress);
  }
  if (const auto problems = content::validate_caption(draft.caption); !problems.empty()) {
    std::string message;
    for (const auto& problem : problems) {
      message += message.empty() ? "" : " ";
      message += problem;
    }
    return {.ok = false, .message = message};
  }
  // A post the feed refuses is never rendered or sent, on either back-end.
  if (std::string refusal = aspect_refusal(draft.aspect); !refusal.empty()) {
    return {.ok = false, .message = std::move(refusal)};
  }

  std::vector<fs::path> files;
  Lease lease;
  if (auto failed =
          prepare_and_lease(settings, draft, progress, files, lease, [&](std::size_t images, const std::string& text) {
            record(settings, draft, "error", images, {}, {}, text);
          })) {
    return *failed;
  }

  emit(progress, "Gönderi yükleniyor… (bu adım birkaç dakika sürebilir)");
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const auto& file : files) {
    paths.push_back(file.string());
  }
  models::PublishResult result;
  try {
    result = lease.publisher->publish_post(paths, draft.caption, {.alt_text = alt_text_for(settings, draft.product)});
  } catch (...) {
    const auto error = std::current_exception();
    const std::string text = error_text(error);
    // The identity in the lease is used, not that of the current settings, which may have changed
    // during a long upload.
    if (is_token_failure(text)) {
      store_flag(false, lease.identity, lease.generation);
    }
    lease.publisher.reset();
    logging::log_exception(*log(), spdlog::level::err, "Paylaşım hatası", error);
    record(settings, draft, "error", files.size(), {}, {}, text);
    return {.ok = false, .message = text};
  }
  // When a close came during the post, this was the last reference: the
  // publisher is closed now, before the row is written.
  lease.publisher.reset();
  // A back-end may also report failure without throwing, so the token check of the catch block is
  // repeated for the returned message.
  if (!result.ok && is_token_failure(result.message)) {
    store_flag(false, lease.identity, lease.generation);
  }

  // On success the message is a text for the user, so the error column is left empty.
  record(settings, draft, result.ok ? "ok" : "error", files.size(), result.media_id, result.permalink,
         result.ok ? std::string_view{} : std::string_view{result.message});
  emit(progress, result.permalink.empty() ? result.message : result.message + " → " + result.permalink);
  return result;
}

// The steps feed posts and Stories share. Nothing returned means `files` and `lease` are filled
// and the upload can start; otherwise the value is the final result. `failed` lets each caller
// write its own kind of row, with 0 images when rendering failed and the number of rendered files
// when connecting did.
std::optional<models::PublishResult> PublishService::prepare_and_lease(
    const config::Settings& settings, const models::PostDraft& draft, const Progress& progress,
    std::vector<fs::path>& files, Lease& lease,
    const std::function<void(std::size_t images, const std::string& error)>& failed) {
  try {
    // Rendering comes before connecting, so images that cannot be prepared do not cost a
    // connection.
    files = prepare_with(settings, draft, progress);
  } catch (...) {
    const auto error = std::current_exception();
    logging::log_exception(*log(), spdlog::level::err, "Görsel hazırlama hatası", error);
    const std::string text = error_text(error);
    failed(0, text);
    // The prefix is only for the returned message; the history row holds the bare error.
    return models::PublishResult{.ok = false, .message = std::string(PREPARE_FAILED_PREFIX) + text};
  }

  emit(progress, "Instagram'a bağlanılıyor…");
  try {
    lease = obtain_publisher();
  } catch (...) {
    const auto error = std::current_exception();
    logging::log_exception(*log(), spdlog::level::err, "Instagram bağlantı hatası", error);
    // The connection flag needs no update here, because `build_and_connect` has already stored the
    // failure.
    const std::string text = error_text(error);
    failed(files.size(), text);
    return models::PublishResult{.ok = false, .message = text};
  }
  return std::nullopt;
}

void PublishService::record_story(const config::Settings& settings, const models::PostDraft& draft,
                                  std::string_view status, std::size_t image_count, std::string_view media_id,
                                  std::string_view error) const {
  // No caption goes with a Story, so none is stored; a Story has no link.
  history_.record(draft.product, settings.instagram_backend, status, static_cast<std::int64_t>(image_count), {},
                  media_id, {}, error, KIND_STORY);
}

// Uploads one at a time and stops at the first failure; what was already shared stays shared. If
// the third of five fails, the history gains two "ok" rows and one "error" row, and nothing for
// the last two.
models::PublishResult PublishService::publish_stories(const config::Settings& settings, const models::PostDraft& draft,
                                                      const Progress& progress) {
  // The caption is not checked: it is never sent.
  if (std::string refusal = draft_refusal(draft); !refusal.empty()) {
    return {.ok = false, .message = std::move(refusal)};
  }

  std::vector<fs::path> files;
  Lease lease;
  if (auto failed =
          prepare_and_lease(settings, draft, progress, files, lease, [&](std::size_t images, const std::string& text) {
            record_story(settings, draft, "error", images, {}, text);
          })) {
    return *failed;
  }

  // One Story per image, in order; each is its own post on Instagram and its
  // own history row.
  const std::size_t total = files.size();
  std::string first_media_id;
  for (std::size_t i = 0; i < total; ++i) {
    const std::string position = std::to_string(i + 1).append("/").append(std::to_string(total));
    emit(progress, std::string("Hikâye ").append(position).append(" yükleniyor…"));
    models::PublishResult one;
    try {
      // The same lease serves the whole run, so a `close` between two Stories does not take the
      // publisher away from the remaining ones.
      one = lease.publisher->publish_story(files[i].string());
    } catch (...) {
      const auto error = std::current_exception();
      const std::string text = error_text(error);
      if (is_token_failure(text)) {
        store_flag(false, lease.identity, lease.generation);
      }
      logging::log_exception(*log(), spdlog::level::err, "Hikâye paylaşım hatası", error);
      record_story(settings, draft, "error", 1, {}, text);
      lease.publisher.reset();
      const std::string message = stories_stopped_message(i + 1, total, text);
      emit(progress, std::string("Hikâye ").append(position).append(" paylaşılamadı."));
      // The first Story's media id is returned with the failure too. It is empty when the first
      // Story is the one that failed.
      return {.ok = false, .message = message, .media_id = first_media_id};
    }
    if (!one.ok) {
      if (is_token_failure(one.message)) {
        store_flag(false, lease.identity, lease.generation);
      }
      record_story(settings, draft, "error", 1, {}, one.message);
      lease.publisher.reset();
      emit(progress, std::string("Hikâye ").append(position).append(" paylaşılamadı."));
      return {.ok = false, .message = stories_stopped_message(i + 1, total, one.message), .media_id = first_media_id};
    }
    // Written right after each upload, so a later failure cannot lose the record of a Story that
    // is already out.
    record_story(settings, draft, "ok", 1, one.media_id, {});
    if (first_media_id.empty()) {
      first_media_id = one.media_id;
    }
    emit(progress, std::string("Hikâye ").append(position).append(" paylaşıldı."));
  }
  lease.publisher.reset();

  // A single Story gets the fixed message, and several get a count: 3 files give "3 hikâye
  // paylaşıldı."
  const std::string message = total == 1 ? std::string(instagram::STORY_PUBLISHED_MESSAGE)
                                         : std::to_string(total).append(" hikâye paylaşıldı.");
  emit(progress, message);
  return {.ok = true, .message = message, .media_id = first_media_id};
}

}  // namespace vtrv::services
