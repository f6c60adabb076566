/*
 * Keeps secrets readable when the vault fails, by moving them between the vault, process memory
 * and an old plain-text file. A read asks memory, then the vault, then the old file, and text
 * found in that file goes through the write path, which moves it out of there. A write parks the
 * text in memory and drops that copy once the vault has taken it. Vault exceptions end here as log
 * lines that name only their kind or a fixed text.
 */
#include "app/secrets/secure_store.hpp"

#include "app/base/error.hpp"
#include "app/base/files.hpp"
#include "app/base/text.hpp"
#include "app/logging/logging_setup.hpp"


namespace vtrv {
namespace {

auto log() { return logging::get_logger("secure_store"); }

std::string kind_of(const std::exception& e) {
  if (const auto* vault_error = dynamic_cast<const VaultError*>(&e)) {
    return vault_error->kind();
  }
  return error_kind(e);
}

// Uses the overload that takes an error code, so a missing or undeletable file does not throw into
// a read or write.
void delete_legacy(const std::filesystem::path& legacy) {
  std::error_code ec;
  std::filesystem::remove(legacy, ec);
}

std::optional<std::string> read_legacy(const std::filesystem::path& legacy) {
  std::error_code ec;
  if (legacy.empty() || !std::filesystem::is_regular_file(legacy, ec)) {
    return std::nullopt;
  }
  auto text = files::read_file(legacy);
  // A file that is not UTF-8 text cannot be a secret this program wrote.
  if (text && !text::is_valid_utf8(*text)) {
    return std::nullopt;
  }
  return text;
}

}  // namespace

SecureStore::SecureStore(std::shared_ptr<Vault> vault) : vault_(std::move(vault)) {}

bool SecureStore::vault_available() {
  try {
    return vault_ != nullptr && vault_->available();
  } catch (...) {
    return false;
  }
}

std::optional<std::string> SecureStore::memory_get(std::string_view entry) const {
  std::lock_guard lock(mutex_);
  auto it = memory_.find(entry);
  return it == memory_.end() ? std::nullopt : std::optional<std::string>(it->second);
}

void SecureStore::memory_put(std::string_view entry, std::string_view raw) {
  std::lock_guard lock(mutex_);
  memory_[std::string(entry)] = std::string(raw);
}

void SecureStore::memory_erase(std::string_view entry) {
  std::lock_guard lock(mutex_);
  if (auto it = memory_.find(entry); it != memory_.end()) {
    memory_.erase(it);
  }
}

bool SecureStore::memory_only() const {
  std::lock_guard lock(mutex_);
  return !memory_.empty();
}

std::string SecureStore::read(std::string_view entry, const std::filesystem::path& legacy, bool available) {
  // Memory wins: a value the vault refused earlier in this run is the one in use.
  if (auto held = memory_get(entry)) {
    return *held;
  }
  if (available) {
    // `available` must come from `vault_available`, which is false for a null vault; the pointer
    // is not tested again here.
    try {
      // An empty vault value counts as no value, so the old file still gets its turn.
      if (auto value = vault_->get(entry); value && !value->empty()) {
        delete_legacy(legacy);
        return *value;
      }
    } catch (const std::exception& e) {
      log()->warn("Kasa okunamadı: {}", kind_of(e));
    }
  }
  if (auto text = read_legacy(legacy)) {
    write(entry, *text, legacy, available);
    return *text;
  }
  return {};
}

void SecureStore::write(std::string_view entry, std::string_view raw, const std::filesystem::path& legacy,
                        bool available) {
  memory_put(entry, raw);
  if (available) {
    try {
      vault_->set(entry, raw);
      // Erased only after `set` returned: if that throws, the copy in memory is what later reads
      // find.
      memory_erase(entry);
      delete_legacy(legacy);
      return;
    } catch (const std::exception& e) {
      log()->warn("Kasa yazılamadı: {}", kind_of(e));
    }
  }
  // Plain text is never left behind, not even when the vault failed.
  delete_legacy(legacy);
  log()->warn(
      "Kasa kullanılamıyor; sırlar yalnızca bu oturumda bellekte tutuluyor. Yeniden açılışta giriş gerekebilir.");
}

void SecureStore::clear(std::string_view entry, const std::filesystem::path& legacy, bool available) {
  // Memory has to be cleared too because reads prefer it; a copy left there would bring the entry
  // back.
  memory_erase(entry);
  delete_legacy(legacy);
  if (!available) {
    return;
  }
  try {
    vault_->remove(entry);
  } catch (const std::exception&) {
    log()->warn("Kasadaki oturum silinemedi; kasa erişimini kontrol edin.");
  }
}

}  // namespace vtrv
