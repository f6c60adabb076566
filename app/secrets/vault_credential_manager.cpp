// The Windows Credential Manager: generic credentials named
// "<service>/<entry>". A credential holds at most 2,560 bytes, so longer texts
// (the mobile API session) are split over numbered credentials
// "<service>/<entry>#2", "#3", ... and the first one records how many there are.
#if defined(_WIN32)

#include "app/secrets/secure_store.hpp"

#include <windows.h>
#include <wincred.h>

#include <memory>

namespace vtrv {
namespace {

// With the limit of 2,560 bytes this gives at most 2,544 bytes for a part.
constexpr std::size_t PART_BYTES = CRED_MAX_CREDENTIAL_BLOB_SIZE - 16;

// The first call only measures, the second fills. Lengths are passed explicitly, so no terminator
// is counted. Empty text returns early because MultiByteToWideChar treats a length of 0 as an
// error.
std::wstring widen(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Part 1 has no suffix: `SESSION_ENTRY` becomes "com.vitrova.desktop/instagram-session-v2", and
// its second part adds "#2" to that.
std::wstring target(std::string_view entry, int part) {
  std::string name = std::string(VAULT_SERVICE) + "/" + std::string(entry);
  if (part > 1) {
    name += "#" + std::to_string(part);
  }
  return widen(name);
}

struct CredFreeDeleter {
  void operator()(PCREDENTIALW c) const { CredFree(c); }
};

[[noreturn]] void raise(DWORD error) {
  throw VaultError("WinError" + std::to_string(static_cast<unsigned long>(error)), "Credential Manager error");
}

std::optional<std::string> read_part(std::string_view entry, int part) {
  PCREDENTIALW raw = nullptr;
  if (!CredReadW(target(entry, part).c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) {
      return std::nullopt;
    }
    raise(error);
  }
  // Owns the buffer from here on, so it is freed after the bytes are copied out, or if the copy
  // throws.
  std::unique_ptr<CREDENTIALW, CredFreeDeleter> cred(raw);
  return std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
}

void write_part(std::string_view entry, int part, std::string_view blob) {
  // `cred` holds plain pointers, so both strings must stay alive as named locals until CredWriteW
  // returns.
  std::wstring name = target(entry, part);
  std::wstring user = widen("vitrova");
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = name.data();
  cred.UserName = user.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(blob.data()));
  if (!CredWriteW(&cred, 0)) {
    raise(GetLastError());
  }
}

// False means not found, which ends the deletion loops in `set` and `remove`; any other failure
// throws.
bool delete_part(std::string_view entry, int part) {
  if (!CredDeleteW(target(entry, part).c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) {
      return false;
    }
    raise(error);
  }
  return true;
}

// The first credential is "<count>\n<first part>".
int part_count(const std::string& head, std::size_t& body_start) {
  body_start = head.find('\n');
  if (body_start == std::string::npos) {
    return 0;
  }
  try {
    // `substr` still gets the position of the line break, while `body_start` ends up one past it:
    // "3\nabc" gives the count 3 and a body start of 2.
    return std::stoi(head.substr(0, body_start++));
  } catch (...) {
    return 0;
  }
}

class CredentialManagerVault final : public Vault {
public:
  bool available() override { return true; }

  std::optional<std::string> get(std::string_view entry) override {
    auto head = read_part(entry, 1);
    if (!head) {
      return std::nullopt;
    }
    std::size_t start = 0;
    const int parts = part_count(*head, start);
    if (parts < 1) {
      throw VaultError("Corrupt", "unreadable credential");
    }
    std::string value = head->substr(start);
    for (int part = 2; part <= parts; ++part) {
      auto more = read_part(entry, part);
      if (!more) {
        throw VaultError("Corrupt", "credential part missing");
      }
      value += *more;
    }
    return value;
  }

  void set(std::string_view entry, std::string_view value) override {
    const std::size_t header_room = 8;
    std::vector<std::string_view> parts;
    // Room for the count line is taken off the first part, which leaves it at most 2,536 bytes. A
    // value of 6,000 bytes is cut into 2,536, 2,544 and 920, and the head starts with "3".
    std::size_t first = std::min(value.size(), PART_BYTES - header_room);
    parts.push_back(value.substr(0, first));
    for (std::size_t at = first; at < value.size(); at += PART_BYTES) {
      parts.push_back(value.substr(at, PART_BYTES));
    }
    // The head is written last: on a first save, a failure part way leaves no head, so `get` finds
    // no entry rather than an incomplete one.
    for (std::size_t i = parts.size(); i-- > 1;) {
      write_part(entry, static_cast<int>(i + 1), parts[i]);
    }
    write_part(entry, 1, std::to_string(parts.size()) + "\n" + std::string(parts[0]));
    // Parts left over from a longer earlier value.
    for (int part = static_cast<int>(parts.size()) + 1; delete_part(entry, part); ++part) {
    }
  }

  bool remove(std::string_view entry) override {
    // The result tells whether the head existed, but numbered parts are deleted either way, up to
    // the first missing number.
    const bool existed = delete_part(entry, 1);
    for (int part = 2; delete_part(entry, part); ++part) {
    }
    return existed;
  }
};

}  // namespace

std::shared_ptr<Vault> make_platform_vault() { return std::make_shared<CredentialManagerVault>(); }

}  // namespace vtrv

#endif
