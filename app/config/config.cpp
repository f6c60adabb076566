/*
 * Turns a Settings record into settings.json text and back, keeps its secrets apart from that
 * file, and works out the folders the program reads and writes. One table of names and member
 * pointers drives both directions of the JSON conversion, so they cannot drift apart. Loading
 * parses the file over the defaults, then asks the vault for the secrets and fills gaps from a
 * fallback record. Saving writes the file first and the secrets second, guided by the unread set
 * that loading left in the record. Paths start from environment variables, and shipped resources
 * are searched for from the executable's folder.
 */
#include "app/config/config.hpp"

#include "app/base/files.hpp"
#include "app/logging/logging_setup.hpp"
#include "app/logging/security.hpp"
#include "app/secrets/secure_store.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <set>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <variant>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

// The installed resource folder relative to the installed executable's folder
// (cmake/Packaging.cmake derives it from the install directories).
#ifndef VITROVA_INSTALLED_RESOURCES
#define VITROVA_INSTALLED_RESOURCES "../share/vitrova"
#endif

namespace vtrv::config {
namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

auto log() { return logging::get_logger("config"); }

// An unset variable and an empty one both come back as an empty string, so callers need only test
// empty().
std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

fs::path home_dir() {
#if defined(_WIN32)
  std::string home = env("USERPROFILE");
#else
  std::string home = env("HOME");
#endif
  // Without a home variable the data lands under the current directory instead of failing.
  return home.empty() ? fs::current_path() : fs::path(home);
}

fs::path ensure_dir(const fs::path& dir) {
  // An existing directory is no error; a real failure throws std::filesystem::filesystem_error to
  // the caller.
  fs::create_directories(dir);
  return dir;
}

using Member = std::variant<std::string Settings::*, int Settings::*, bool Settings::*>;
// Ties a JSON key to a member of Settings. The variant's alternative also records the type that
// assign() accepts for it.
struct Field {
  std::string_view name;
  Member member;
};

// The 23 non-secret fields in their fixed order, which is also the key order
// of settings.json.
const std::array<Field, 23>& fields() {
  // The array size must match the number of rows: a row too many does not compile, while a missing
  // one leaves an entry with a null member pointer that to_json() would dereference. The names are
  // the stored keys, so renaming one makes from_json() miss the value in existing files.
  static const std::array<Field, 23> table = {{
      {"trendyol_seller_id", &Settings::trendyol_seller_id},
      {"trendyol_base_url", &Settings::trendyol_base_url},
      {"trendyol_page_size", &Settings::trendyol_page_size},
      {"instagram_backend", &Settings::instagram_backend},
      {"instagram_username", &Settings::instagram_username},
      {"graph_ig_user_id", &Settings::graph_ig_user_id},
      {"graph_api_version", &Settings::graph_api_version},
      {"image_host", &Settings::image_host},
      {"default_aspect", &Settings::default_aspect},
      {"use_template", &Settings::use_template},
      {"prefer_carousel", &Settings::prefer_carousel},
      {"max_carousel_images", &Settings::max_carousel_images},
      {"brand_color", &Settings::brand_color},
      {"caption_template", &Settings::caption_template},
      {"alt_text_template", &Settings::alt_text_template},
      {"fixed_hashtags", &Settings::fixed_hashtags},
      {"auto_hashtag_count", &Settings::auto_hashtag_count},
      {"watermark_text", &Settings::watermark_text},
      {"batch_delay_seconds", &Settings::batch_delay_seconds},
      {"batch_skip_posted", &Settings::batch_skip_posted},
      {"confirm_before_publish", &Settings::confirm_before_publish},
      {"check_prices_before_publish", &Settings::check_prices_before_publish},
      {"appearance", &Settings::appearance},
  }};
  return table;
}

// Sets the field when the stored value has the field's type; anything else
// leaves the default in place.
void assign(Settings& s, const Member& member, const ordered_json& value) {
  if (auto text = std::get_if<std::string Settings::*>(&member)) {
    if (value.is_string()) {
      s.*(*text) = value.get<std::string>();
    }
  } else if (auto number = std::get_if<int Settings::*>(&member)) {
    // True for whole numbers only: 50 is taken, while 50.0 is parsed as a floating-point value and
    // ignored.
    if (value.is_number_integer()) {
      const auto wide = value.get<long long>();
      // The unsigned test catches values that wrap in the conversion to long long:
      // 18446744073709551615 becomes -1, which would pass the range check alone. A number outside
      // int keeps the default rather than being clamped.
      if (wide >= INT_MIN && wide <= INT_MAX && !(value.is_number_unsigned() && value.get<unsigned long long>() > INT_MAX)) {
        s.*(*number) = static_cast<int>(wide);
      }
    }
  } else if (auto flag = std::get_if<bool Settings::*>(&member)) {
    if (value.is_boolean()) {
      s.*(*flag) = value.get<bool>();
    }
  }
}

bool is_secret_field(std::string_view name) {
  for (auto field : SECRET_FIELDS) {
    if (field == name) {
      return true;
    }
  }
  return false;
}

// Writes every secret field, an absent one as "", so the record has the same keys each time.
// Invalid UTF-8 is replaced instead of making dump() throw.
std::string fallback_record(const std::map<std::string, std::string, std::less<>>& values) {
  ordered_json record = ordered_json::object();
  for (auto name : SECRET_FIELDS) {
    auto it = values.find(name);
    record[std::string(name)] = it != values.end() ? it->second : std::string();
  }
  return record.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

using SecretMap = std::map<std::string, std::string, std::less<>>;

SecretMap read_fallback(SecureStore& store, const AppPaths& paths, bool available) {
  SecretMap out;
  // Every field gets an entry up front, whatever happens below; load_secrets() relies on this when
  // it calls at().
  for (auto name : SECRET_FIELDS) {
    out[std::string(name)] = "";
  }
  const std::string raw = store.read(FALLBACK_ENTRY, paths.secrets_legacy, available);
  if (raw.empty()) {
    return out;
  }
  // Parsing with exceptions off yields a discarded value for malformed text, which then counts as
  // a record without secrets.
  const auto record = ordered_json::parse(raw, nullptr, false);
  if (record.is_discarded() || !record.is_object()) {
    return out;
  }
  for (auto name : SECRET_FIELDS) {
    auto it = record.find(std::string(name));
    if (it == record.end() || it->is_null()) {
      continue;
    }
    // A value that is not a string is kept as its JSON text, so a key stored as the number 12345
    // is read as "12345".
    out[std::string(name)] = it->is_string() ? it->get<std::string>()
                                             : it->dump(-1, ' ', false, ordered_json::error_handler_t::replace);
  }
  return out;
}

void write_fallback(SecureStore& store, const AppPaths& paths, const SecretMap& values, bool available) {
  store.write(FALLBACK_ENTRY, fallback_record(values), paths.secrets_legacy, available);
}

void register_all(const SecretMap& values) {
  std::vector<std::string> list;
  for (const auto& [name, value] : values) {
    list.push_back(value);
  }
  security::register_secrets(list);
}

// `unread` receives the fields the vault failed to answer for and that the
// fallback record did not fill.
SecretMap load_secrets(SecureStore& store, const AppPaths& paths, std::set<std::string, std::less<>>& unread) {
  unread.clear();
  if (!store.vault_available()) {
    // No vault was asked, so `unread` stays empty and the fallback record is the sole source.
    SecretMap values = read_fallback(store, paths, false);
    register_all(values);
    return values;
  }
  SecretMap values;
  for (auto name : SECRET_FIELDS) {
    std::string value;
    try {
      // A missing entry is an ordinary empty value; only an exception marks the field as unread.
      value = store.vault().get(name).value_or("");
    } catch (const VaultError& e) {
      log()->warn("Kasadan okunamadı ({}): {}", name, e.kind());
      unread.emplace(name);
    } catch (const std::exception& e) {
      log()->warn("Kasadan okunamadı ({}): {}", name, error_kind(e));
      unread.emplace(name);
    }
    values[std::string(name)] = value;
  }
  const SecretMap fallback = read_fallback(store, paths, true);
  for (auto& [name, value] : values) {
    // The vault wins, and the fallback fills only what it left empty. If the vault fails for a
    // field but the fallback holds it, the field leaves `unread` and is treated like any other on
    // the next save.
    if (value.empty()) {
      value = fallback.at(name);
    }
    if (!value.empty()) {
      unread.erase(name);
    }
  }
  // Registered before the values are returned, so redaction knows them before a caller can use
  // them.
  register_all(values);
  return values;
}

// A field that could not be read at load and is still empty is left alone:
// deleting its entry would destroy a secret the user never changed.
void save_secrets(SecureStore& store, const AppPaths& paths, const SecretMap& values,
                  const std::set<std::string, std::less<>>& unread) {
  if (!store.vault_available()) {
    write_fallback(store, paths, values, false);
    return;
  }
  bool failed = false;
  for (auto name : SECRET_FIELDS) {
    auto it = values.find(name);
    const std::string value = it != values.end() ? it->second : std::string();
    // Both conditions matter: a newly entered value is written even for an unread field, and an
    // empty one that was read properly still removes its entry.
    if (value.empty() && unread.count(name) != 0) {
      continue;
    }
    try {
      if (!value.empty()) {
        store.vault().set(name, value);
      } else {
        store.vault().remove(name);  // a missing entry is no failure
      }
    } catch (const std::exception& e) {
      // One handler serves both kinds of failure, and the cast recovers kind(), which only
      // VaultError has. The log gets the field name and the kind of error, not the exception's
      // message.
      const auto* vault_error = dynamic_cast<const VaultError*>(&e);
      log()->warn("Kasaya yazılamadı ({}): {}", name, vault_error != nullptr ? vault_error->kind() : error_kind(e));
      failed = true;
      // An older value left in the vault would win over the fallback record at
      // the next start and quietly bring the replaced secret back.
      try {
        store.vault().remove(name);
      } catch (const std::exception&) {
      }
    }
  }
  if (failed) {
    log()->warn("Kasa kullanılamadı, sırlar yalnızca bellekte tutulacak.");
    // One failed field is enough to write the whole record, including the secrets the vault
    // accepted. The failed field is then empty in the vault if the removal worked, so the next
    // load takes it from here.
    write_fallback(store, paths, values, store.vault_available());
  } else {
    // load_secrets() fills empty vault fields from the fallback, so a leftover record would bring
    // back a secret the user has since removed.
    store.clear(FALLBACK_ENTRY, paths.secrets_legacy, true);
  }
}

// Symbolic links are resolved on macOS and Linux, so a program started through a link still finds
// the resources beside the real file. An empty path means the location is unknown, and
// find_resource_root() then skips the folders relative to it.
fs::path executable_dir() {
#if defined(__APPLE__)
  char buffer[4096];
  uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) == 0) {
    std::error_code ec;
    auto path = fs::canonical(buffer, ec);
    return ec ? fs::path(buffer).parent_path() : path.parent_path();
  }
  return {};
#elif defined(_WIN32)
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return n > 0 ? fs::path(std::wstring(buffer, n)).parent_path() : fs::path();
#else
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path.parent_path();
#endif
}

}  // namespace

fs::path base_data_dir() {
#if defined(_WIN32)
  const std::string appdata = env("APPDATA");
  return appdata.empty() ? home_dir() / "AppData" / "Roaming" : fs::path(appdata);
#elif defined(__APPLE__)
  return home_dir() / "Library" / "Application Support";
#else
  const std::string xdg = env("XDG_DATA_HOME");
  return xdg.empty() ? home_dir() / ".local" / "share" : fs::path(xdg);
#endif
}

fs::path app_data_dir() { return ensure_dir(base_data_dir() / "Vitrova"); }

AppPaths AppPaths::in(const fs::path& dir) {
  ensure_dir(dir);
  // Positional initialization: the order must follow the member declarations in AppPaths. All
  // members are paths, so a swap would compile unnoticed.
  return {dir,
          dir / "settings.json",
          dir / "secrets.json",
          dir / "instagram_session.json",
          dir / "history.db",
          dir / "app.log",
          dir / "vitrova.lock",
          dir / "vitrova.raise"};
}

fs::path AppPaths::cache_dir() const { return ensure_dir(dir / "cache"); }
fs::path AppPaths::output_dir() const { return ensure_dir(dir / "output"); }

const AppPaths& default_paths() {
  // Initialized once, also with several threads calling. If creating the directory throws, the
  // next call tries again.
  static const AppPaths paths = AppPaths::in(app_data_dir());
  return paths;
}

fs::path find_resource_root(const fs::path& exe_dir, const fs::path& source_root) {
  // A packaged program carries its resources beside the executable (a folder
  // or zip unpacked anywhere), in an app bundle's Contents/Resources, or in
  // the share folder of the prefix it was installed under, found relative to
  // the executable so that any prefix works (/usr, /usr/local, a scratch
  // root). A build run from the source tree finds the tree it was built from.
  std::vector<fs::path> candidates;
  // With an empty `exe_dir` these candidates would be relative and would match against the current
  // directory.
  if (!exe_dir.empty()) {
    // Order decides when several match. With the default macro, /usr/bin gives
    // /usr/bin/../share/vitrova, normalized to /usr/share/vitrova; Contents/MacOS gives
    // Contents/Resources.
    candidates = {exe_dir, exe_dir / "resources", exe_dir.parent_path() / "Resources",
                  (exe_dir / VITROVA_INSTALLED_RESOURCES).lexically_normal()};
  }
  candidates.push_back(source_root);
  for (const auto& root : candidates) {
    std::error_code ec;
    // The error_code overload turns an unreadable candidate into a miss instead of an exception.
    if (fs::is_directory(root / "app" / "assets", ec)) {
      return root;
    }
  }
  return source_root;
}

fs::path resource_path(std::string_view relative) {
  static const fs::path root = find_resource_root(executable_dir(), fs::path(VITROVA_SOURCE_ROOT));
  // `relative` must not begin with a slash, since joining an absolute path would discard the root.
  return root / fs::path(std::string(relative));
}

std::string Settings::to_json() const {
  ordered_json object = ordered_json::object();
  for (const auto& field : fields()) {
    // The generic lambda is instantiated for each member type, so strings, integers and booleans
    // keep their own JSON types.
    std::visit([&](auto member) { object[std::string(field.name)] = this->*member; }, field.member);
  }
  return object.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

Settings Settings::from_json(std::string_view text) {
  Settings settings;
  // Empty text is not valid JSON either, so a missing settings file ends in a record of defaults.
  const auto object = ordered_json::parse(text, nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    return settings;
  }
  for (const auto& field : fields()) {
    if (auto it = object.find(std::string(field.name)); it != object.end()) {
      assign(settings, field.member, *it);
    }
  }
  return settings;
}

Settings Settings::load(const AppPaths& paths, SecureStore& store) {
  const std::string text = files::read_file(paths.settings_file).value_or("");
  Settings settings = from_json(text);
  settings.secrets = load_secrets(store, paths, settings.unread_secrets);
  return settings;
}

void Settings::save(const AppPaths& paths, SecureStore& store) const {
  try {
    files::write_file_atomically(paths.settings_file, to_json());
  } catch (const std::system_error& e) {
    // Only std::system_error is translated; other exceptions pass through unchanged. In both cases
    // save_secrets() is not reached.
    throw SettingsError("Ayarlar kaydedilemedi (" + paths.settings_file.string() + "): " + e.code().message());
  }
  save_secrets(store, paths, secrets, unread_secrets);
}

std::string Settings::secret(std::string_view name) const {
  // An unknown name is not rejected here, unlike in set_secret(); it reads as empty, just like a
  // secret that is not set.
  auto it = secrets.find(name);
  return it != secrets.end() ? it->second : std::string();
}

void Settings::set_secret(std::string_view name, std::string_view value) {
  if (!is_secret_field(name)) {
    throw UnknownSecretError("Bilinmeyen sır alanı: " + std::string(name));
  }
  secrets[std::string(name)] = std::string(value);
  security::register_secrets({value});
}

bool Settings::trendyol_ready() const {
  return !trendyol_seller_id.empty() && !secret("trendyol_api_key").empty() &&
         !secret("trendyol_api_secret").empty();
}

bool Settings::instagram_ready() const {
  // Any backend other than "graph" is judged by the username and password, including an
  // unrecognized value from the file.
  if (instagram_backend == "graph") {
    return !graph_ig_user_id.empty() && !secret("graph_access_token").empty();
  }
  return !instagram_username.empty() && !secret("instagram_password").empty();
}

}  // namespace vtrv::config
