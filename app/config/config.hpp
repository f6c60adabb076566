#pragma once
// Where the program keeps its per-user data, and the one `Settings` record.

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/base/error.hpp"

namespace vtrv {
class SecureStore;
}

namespace vtrv::config {

// Meta switches Graph API v21.0 off on 21 January 2027; v25.0 is served until
// mid-2028. Every place that needs a default version uses this one constant.
inline constexpr std::string_view DEFAULT_GRAPH_API_VERSION = "v25.0";
inline constexpr std::string_view DEFAULT_TRENDYOL_BASE_URL = "https://apigw.trendyol.com/integration/product";

inline constexpr std::array<std::string_view, 5> SECRET_FIELDS = {
    "trendyol_api_key", "trendyol_api_secret", "instagram_password", "graph_access_token", "imgbb_api_key"};

inline constexpr std::string_view DEFAULT_CAPTION_TEMPLATE =
    "{title}\n\n{discount_line}Fiyat: {price}\nMarka: {brand}\n\nSipariş için: {url}\n\n{hashtags}";
// The image description (alt text) template: the caption's placeholders, one line.
inline constexpr std::string_view DEFAULT_ALT_TEXT_TEMPLATE = "{brand} {title}, {price}";

// The per-user base directory by platform rules (APPDATA, Application Support,
// XDG_DATA_HOME or ~/.local/share); `app_data_dir` appends "Vitrova".
std::filesystem::path base_data_dir();
// The application directory, created with its parents when missing.
std::filesystem::path app_data_dir();

// The fixed locations inside one application directory.
struct AppPaths {
  std::filesystem::path dir;
  std::filesystem::path settings_file;
  std::filesystem::path secrets_legacy;   // secrets.json
  std::filesystem::path session_legacy;   // instagram_session.json
  std::filesystem::path history_db;
  std::filesystem::path log_file;
  std::filesystem::path lock_file;        // vitrova.lock: one running program per folder
  std::filesystem::path raise_file;       // vitrova.raise: a second start asks the first to show itself

  // The locations inside `dir`, which is created when missing.
  static AppPaths in(const std::filesystem::path& dir);
  // "cache" and "output" inside `dir`, created on each call.
  std::filesystem::path cache_dir() const;
  std::filesystem::path output_dir() const;
};

// The program's own locations, computed (and the directory created) on first use.
const AppPaths& default_paths();

// A read-only resource shipped with the program, relative to its root (the
// directory holding `app/`). The path need not exist.
std::filesystem::path resource_path(std::string_view relative);
// The resource root of a program whose executable lies in `exe_dir`: the
// first of that folder, its `resources`, an app bundle's `Resources` and the
// installed `share/vitrova` of its prefix that holds `app/assets`; otherwise
// `source_root`.
std::filesystem::path find_resource_root(const std::filesystem::path& exe_dir,
                                         const std::filesystem::path& source_root);

// A failure to write settings.json.
class SettingsError : public Error {
public:
  using Error::Error;
};

class UnknownSecretError : public Error {
public:
  using Error::Error;
};

struct Settings {
  std::string trendyol_seller_id;
  std::string trendyol_base_url{DEFAULT_TRENDYOL_BASE_URL};
  int trendyol_page_size = 50;
  std::string instagram_backend = "private";
  std::string instagram_username;
  std::string graph_ig_user_id;
  std::string graph_api_version{DEFAULT_GRAPH_API_VERSION};
  std::string image_host = "catbox";
  std::string default_aspect = "4:5";
  bool use_template = true;
  bool prefer_carousel = true;
  int max_carousel_images = 5;
  std::string brand_color = "#F27A1A";
  std::string caption_template{DEFAULT_CAPTION_TEMPLATE};
  // Read by screen readers for every image of a feed post; empty sends none.
  std::string alt_text_template{DEFAULT_ALT_TEXT_TEMPLATE};
  std::string fixed_hashtags = "#trendyol #indirim #alışveriş";
  int auto_hashtag_count = 8;
  std::string watermark_text;
  int batch_delay_seconds = 60;
  bool batch_skip_posted = true;
  bool confirm_before_publish = true;
  // Read the price and stock again just before a post goes out.
  bool check_prices_before_publish = true;
  std::string appearance = "system";
  // The five secrets, in memory only; never part of settings.json.
  std::map<std::string, std::string, std::less<>> secrets;
  // Secret fields the vault failed to answer for at load (and no fallback
  // filled): saving leaves their vault entries alone while they stay empty.
  std::set<std::string, std::less<>> unread_secrets;

  // Reads settings.json from `paths` (missing, unreadable or malformed counts
  // as empty) and the secrets from `store`. Interface thread only.
  static Settings load(const AppPaths& paths, SecureStore& store);
  // Replaces settings.json whole (through a temporary file, so a crash never
  // leaves it truncated), then hands the secrets to `store`. Throws
  // SettingsError when the file cannot be written; the secrets are then not
  // saved either. Interface thread only.
  void save(const AppPaths& paths, SecureStore& store) const;

  // The settings.json text of this record (all 23 keys, field order).
  std::string to_json() const;
  // A record from settings.json text: foreign keys, "secrets" and values of
  // the wrong type are ignored.
  static Settings from_json(std::string_view text);

  std::string secret(std::string_view name) const;
  // Stores in memory and registers for redaction; throws UnknownSecretError
  // for a name that is not a secret field.
  void set_secret(std::string_view name, std::string_view value);

  bool trendyol_ready() const;
  bool instagram_ready() const;
};

}  // namespace vtrv::config
