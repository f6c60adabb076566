#pragma once
// Secrets never touch the disk in plain text: entries live in the operating
// system's credential vault, or in process memory when no vault is usable or
// the vault refused a write. Legacy plain-text files are migrated on first
// read and deleted.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vtrv {

// The service under which every vault entry of the program lives.
inline constexpr std::string_view VAULT_SERVICE = "com.vitrova.desktop";
inline constexpr std::string_view FALLBACK_ENTRY = "settings-fallback-v2";
inline constexpr std::string_view SESSION_ENTRY = "instagram-session-v2";

// A vault failure. `kind` is a short name of what went wrong ("Locked",
// "NoService", ...); only the kind is ever logged, never the message.
class VaultError : public std::runtime_error {
public:
  VaultError(std::string kind, const std::string& message) : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }

private:
  std::string kind_;
};

// One credential vault. Implementations must be usable from any thread.
class Vault {
public:
  virtual ~Vault() = default;
  // True when the vault can be used right now; never blocks for long and
  // never throws.
  virtual bool available() = 0;
  // The entry's text, or nothing when there is no such entry. Throws VaultError.
  virtual std::optional<std::string> get(std::string_view entry) = 0;
  // Throws VaultError.
  virtual void set(std::string_view entry, std::string_view value) = 0;
  // False when there was no such entry. Throws VaultError on other failures.
  virtual bool remove(std::string_view entry) = 0;
};

// The vault of this platform.
std::shared_ptr<Vault> make_platform_vault();

// Vault first, memory as the fallback. Any thread: the memory map is guarded by
// one lock held only for single map accesses; vault calls run without it.
class SecureStore {
public:
  explicit SecureStore(std::shared_ptr<Vault> vault);

  // Asked afresh every time; false on any error.
  bool vault_available();

  // The entry's raw text, or empty text.
  std::string read(std::string_view entry, const std::filesystem::path& legacy, bool available);
  std::string read(std::string_view entry, const std::filesystem::path& legacy) {
    return read(entry, legacy, vault_available());
  }
  // Never fails: a vault failure keeps the text in memory.
  void write(std::string_view entry, std::string_view raw, const std::filesystem::path& legacy, bool available);
  void write(std::string_view entry, std::string_view raw, const std::filesystem::path& legacy) {
    write(entry, raw, legacy, vault_available());
  }
  // Removes the entry from memory, the legacy file and the vault.
  void clear(std::string_view entry, const std::filesystem::path& legacy, bool available);
  void clear(std::string_view entry, const std::filesystem::path& legacy) {
    clear(entry, legacy, vault_available());
  }
  // True while any entry lives only in this process.
  bool memory_only() const;

  Vault& vault() { return *vault_; }

private:
  std::optional<std::string> memory_get(std::string_view entry) const;
  void memory_put(std::string_view entry, std::string_view raw);
  void memory_erase(std::string_view entry);

  std::shared_ptr<Vault> vault_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> memory_;
};

}  // namespace vtrv
