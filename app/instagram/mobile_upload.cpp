// Posting through the mobile API client: the post image preparation, the
// photo upload, and the configure calls (with their retries) that turn the
// uploads into a single-image or album post.
#include "app/base/files.hpp"
#include "app/content/images.hpp"
#include "app/instagram/feed_aspect.hpp"
#include "app/instagram/mobile_client.hpp"
#include "app/instagram/mobile_client_state.hpp"

#include <vips/vips8>

#include <algorithm>
#include <ctime>

namespace vtrv::instagram {
using namespace mobile_internal;

namespace {

constexpr std::string_view UPLOAD_BASE = "/rupload_igphoto/";

std::uint64_t random_u64() {
  const std::string bytes = random_bytes(8);
  std::uint64_t value = 0;
  for (const char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
  }
  return value;
}

// --- images --------------------------------------------------------------

// The program-wide start, which also restricts decoding to the four formats.
void ensure_vips() {
  try {
    content::start_image_library();
  } catch (const std::exception&) {
    throw MobileAPIError(MobileErrorKind::image, "görüntü kitaplığı başlatılamadı");
  }
}

constexpr int MAX_WIDTH = 1080;
constexpr int MIN_WIDTH = 320;

// A Story is shown on the whole screen at any ratio (9:16 fills it), so only
// the feed's ratio limits apply to posts.
bool ratio_ok(const vips::VImage& image, bool story) {
  return story || feed_aspect_ok(image.width(), image.height());
}

bool uploadable_as_is(const vips::VImage& image, bool story) {
  const char* loader = nullptr;
  if (vips_image_get_string(image.get_image(), "vips-loader", &loader) != 0 || loader == nullptr ||
      std::string_view(loader).rfind("jpegload", 0) != 0) {
    return false;
  }
  if (image.bands() != 3 || image.interpretation() != VIPS_INTERPRETATION_sRGB) {
    return false;
  }
  // A progressive JPEG: the app uploads baseline files only.
  if (image.get_typeof("interlaced") != 0 ||
      (image.get_typeof("jpeg-multiscan") != 0 && image.get_int("jpeg-multiscan") != 0)) {
    return false;
  }
  if (image.get_typeof("orientation") != 0 && image.get_int("orientation") != 1) {
    return false;
  }
  return image.width() >= MIN_WIDTH && image.width() <= MAX_WIDTH && ratio_ok(image, story);
}

detail::PreparedImage reencode(vips::VImage image, bool story) {
  image = image.autorot();
  if (image.has_alpha()) {
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255, 255, 255}));
  }
  image = image.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
  if (image.bands() > 3) {
    image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  }
  // Never cut to fit: a post outside the feed's ratios would lose part of
  // the picture (the price template of a 9:16 image) without a word.
  if (!ratio_ok(image, story)) {
    throw MobileAPIError(MobileErrorKind::image, "post image aspect ratio " + std::to_string(image.width()) + ":" +
                                                     std::to_string(image.height()) +
                                                     " is outside the feed's range of 4:5 to 1.91:1");
  }
  const int w = image.width();
  if (w > MAX_WIDTH || w < MIN_WIDTH) {
    const double scale = static_cast<double>(w > MAX_WIDTH ? MAX_WIDTH : MIN_WIDTH) / w;
    image = image.resize(scale);
  }
  VipsBlob* blob = image.jpegsave_buffer(
      vips::VImage::option()->set("Q", 92)->set("interlace", false)->set("strip", true)->set("optimize_coding", true));
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  detail::PreparedImage out{std::string(static_cast<const char*>(data), size), image.width(), image.height()};
  vips_area_unref(VIPS_AREA(blob));
  return out;
}
}  // namespace

namespace detail {

std::string media_code_from_pk(std::string_view pk) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  if (pk.empty() || !std::all_of(pk.begin(), pk.end(), [](char c) { return c >= '0' && c <= '9'; }) || pk.size() > 20) {
    return {};
  }
  std::uint64_t value = 0;
  try {
    value = std::stoull(std::string(pk));
  } catch (const std::exception&) {
    return {};
  }
  std::string out;
  do {
    out.insert(out.begin(), alphabet[value % 64]);
    value /= 64;
  } while (value != 0);
  return out;
}

PreparedImage prepare_image(const std::filesystem::path& path, bool story) {
  const std::string name = path.filename().string();
  const auto bytes = files::read_file(path);
  if (!bytes || bytes->empty()) {
    throw MobileAPIError(MobileErrorKind::image, "gönderi görseli okunamadı: " + name);
  }
  ensure_vips();
  try {
    // Only the header is decoded here; pixels are read when re-encoding.
    vips::VImage image = vips::VImage::new_from_buffer(*bytes, "");
    if (uploadable_as_is(image, story)) {
      return {*bytes, image.width(), image.height()};
    }
    return reencode(image, story);
  } catch (const vips::VError&) {
    throw MobileAPIError(MobileErrorKind::image, "gönderi görseli çözülemedi: " + name);
  }
}

}  // namespace detail

std::string MobileClient::State::next_upload_id() {
  // Unique per image even when two uploads start in the same millisecond.
  last_upload_id = std::max(now_ms(), last_upload_id + 1);
  return std::to_string(last_upload_id);
}

std::string MobileClient::State::upload(const detail::PreparedImage& image, bool sidecar) {
  const std::string upload_id = next_upload_id();
  const std::string name = upload_id + "_0_" + std::to_string(1'000'000'000ULL + random_u64() % 9'000'000'000ULL);
  ordered_json params = {
      {"retry_context", R"({"num_step_auto_retry":0,"num_reupload":0,"num_step_manual_retry":0})"},
      {"media_type", "1"},
      {"xsharing_user_ids", "[]"},
      {"upload_id", upload_id},
      {"image_compression", R"({"lib_name":"moz","lib_version":"3.1.m","quality":"80"})"},
  };
  if (sidecar) {
    params["is_sidecar"] = "1";
  }
  const std::string length = std::to_string(image.bytes.size());
  try {
    send({.path = std::string(UPLOAD_BASE) + name,
          .body = image.bytes,
          .content_type = "application/octet-stream",
          .extra = {{"X-Instagram-Rupload-Params", dump(params)},
                    {"X_FB_PHOTO_WATERFALL_ID", detail::new_uuid()},
                    {"X-Entity-Type", "image/jpeg"},
                    {"X-Entity-Name", name},
                    {"X-Entity-Length", length},
                    {"Offset", "0"}},
          .upload = true});
  } catch (const MobileAPIError& e) {
    if (e.kind() == MobileErrorKind::other || e.kind() == MobileErrorKind::bad_response) {
      throw MobileAPIError(MobileErrorKind::upload_failed,
                           std::string("Instagram görseli işleyemedi (yükleme reddedildi): ") + e.what(), e.status(),
                           e.error_type());
    }
    throw;
  }
  return upload_id;
}

ordered_json MobileClient::State::device_object() const {
  return ordered_json{{"manufacturer", profile.manufacturer},
                      {"model", profile.model},
                      {"android_version", profile.android_version},
                      {"android_release", profile.android_release}};
}

// Configure turns uploads into a post. Instagram may still be processing
// the upload and answer with a server error or nothing readable; that is
// retried. Anything Instagram reports as a refusal is raised at once.
json MobileClient::State::configure(std::string_view endpoint, const ordered_json& params) {
  const int attempts = std::max(1, options.configure_attempts);
  for (int attempt = 1;; ++attempt) {
    try {
      return send_signed(endpoint, params, true);
    } catch (const MobileAPIError& e) {
      const bool transient =
          e.status() >= 500 || e.status() == 202 || (e.kind() == MobileErrorKind::bad_response && e.status() < 300);
      if (!transient || attempt >= attempts) {
        throw;
      }
      log()->info("{} yeniden deneniyor ({}/{})", endpoint, attempt + 1, attempts);
      sleep(options.configure_wait);
    }
  }
}

std::string MobileClient::State::date_time_original() const {
  const std::time_t t = std::chrono::system_clock::to_time_t(now());
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  char out[32];
  std::strftime(out, sizeof out, "%Y:%m:%d %H:%M:%S", &local);
  return out;
}

MobileMedia MobileClient::State::media_of(const json& body) {
  const json media = body.value("media", json());
  if (!media.is_object()) {
    // "ok" without the post: nothing confirms that it exists, nor that it
    // does not. Reported as a failure that says so, never as a success.
    throw MobileAPIError(MobileErrorKind::unconfirmed, POST_NOT_CONFIRMED_MESSAGE, 200);
  }
  MobileMedia out;
  out.pk = id_text(media.value("pk", json()));
  out.id = id_text(media.value("id", json()));
  out.code = json_text(media, "code");
  if (out.code.empty()) {
    out.code = detail::media_code_from_pk(out.pk);
  }
  if (const auto it = media.find("media_type"); it != media.end() && it->is_number_integer()) {
    out.media_type = it->get<int>();
  }
  return out;
}

MobileMedia MobileClient::photo_upload(const std::filesystem::path& path, const std::string& caption,
                                       const std::string& alt_text) {
  State& s = *state_;
  s.require_session();
  const detail::PreparedImage image = detail::prepare_image(path);
  const std::string upload_id = s.upload(image, false);
  s.sleep(s.options.configure_wait);

  const double w = image.width;
  const double h = image.height;
  const std::string when = s.date_time_original();
  ordered_json params = {
      {"upload_id", upload_id},
      {"caption", caption},
      {"source_type", "4"},
      {"device", s.device_object()},
      {"extra", {{"source_width", image.width}, {"source_height", image.height}}},
      {"edits", {{"crop_original_size", {w, h}}, {"crop_center", {0.0, -0.0}}, {"crop_zoom", 1.0}}},
      {"_uuid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"_uid", s.user_id},
      {"timezone_offset", std::to_string(s.timezone_offset)},
      {"camera_model", s.profile.model},
      {"camera_make", s.profile.manufacturer},
      {"scene_capture_type", "standard"},
      {"date_time_original", when},
      {"date_time_digitalized", when},
      {"creation_logger_session_id", s.id.client_session_id},
      {"media_folder", "Camera"},
      {"location", "{}"},
      {"usertags", R"({"in":[]})"},
  };
  if (!alt_text.empty()) {
    params["custom_accessibility_caption"] = alt_text;
  }
  return State::media_of(s.configure("media/configure/", params));
}

MobileMedia MobileClient::album_upload(const std::vector<std::filesystem::path>& paths, const std::string& caption) {
  State& s = *state_;
  if (paths.size() < 2 || paths.size() > MAX_ALBUM_IMAGES) {
    throw MobileAPIError(MobileErrorKind::other,
                         "bir albümde 2 ile 10 arası görsel olur, bu istekte " + std::to_string(paths.size()) + " var");
  }
  s.require_session();
  // Every image is read before the first upload, so a broken file fails the
  // post before anything reaches Instagram.
  std::vector<detail::PreparedImage> images;
  images.reserve(paths.size());
  for (const auto& path : paths) {
    images.push_back(detail::prepare_image(path));
  }
  std::vector<std::string> upload_ids;
  for (const auto& image : images) {
    upload_ids.push_back(s.upload(image, true));
  }
  s.sleep(s.options.configure_wait);

  const std::string device_text = dump(s.device_object());
  const std::string tz = std::to_string(s.timezone_offset);
  ordered_json children = ordered_json::array();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const double w = images[i].width;
    const double h = images[i].height;
    children.push_back({
        {"upload_id", upload_ids[i]},
        {"source_type", "4"},
        {"timezone_offset", tz},
        {"device", device_text},
        {"edits", dump({{"crop_original_size", {w, h}}, {"crop_center", {0.0, -0.0}}, {"crop_zoom", 1.0}})},
        {"extra", dump({{"source_width", images[i].width}, {"source_height", images[i].height}})},
        {"scene_capture_type", ""},
        {"scene_type", nullptr},
        {"caption", nullptr},
    });
  }
  const std::string sidecar_id = s.next_upload_id();
  const ordered_json params = {
      {"caption", caption},
      {"client_sidecar_id", sidecar_id},
      {"upload_id", sidecar_id},
      {"source_type", "4"},
      {"timezone_offset", tz},
      {"creation_logger_session_id", s.id.client_session_id},
      {"location", "{}"},
      {"suggested_venue_position", "-1"},
      {"is_suggested_venue", "false"},
      {"device", s.device_object()},
      {"_uuid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"_uid", s.user_id},
      {"children_metadata", children},
  };
  return State::media_of(s.configure("media/configure_sidecar/", params));
}

MobileMedia MobileClient::story_upload(const std::filesystem::path& path) {
  State& s = *state_;
  s.require_session();
  const detail::PreparedImage image = detail::prepare_image(path, true);
  // Uploaded exactly as a feed photo; only the configure call differs.
  const std::string upload_id = s.upload(image, false);
  s.sleep(s.options.configure_wait);

  const double w = image.width;
  const double h = image.height;
  const std::string shared_at =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(s.now().time_since_epoch()).count());
  // No caption: Stories show none.
  const ordered_json params = {
      {"upload_id", upload_id},
      {"source_type", "4"},
      {"configure_mode", "1"},
      {"client_shared_at", shared_at},
      {"client_timestamp", shared_at},
      {"audience", "default"},
      {"capture_type", "normal"},
      {"edits", {{"crop_original_size", {w, h}}, {"crop_center", {0.0, 0.0}}, {"crop_zoom", 1.0}}},
      {"extra", {{"source_width", image.width}, {"source_height", image.height}}},
      {"device", s.device_object()},
      {"_uuid", s.id.uuid},
      {"device_id", s.id.android_device_id},
      {"_uid", s.user_id},
  };
  MobileMedia media = State::media_of(s.configure("media/configure_to_story/", params));
  // The short code made from the key would name a /p/ page that does not
  // exist for a Story.
  media.code.clear();
  return media;
}

}  // namespace vtrv::instagram
