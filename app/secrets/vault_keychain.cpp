// The macOS Keychain: generic passwords under the program's service name.
#if defined(__APPLE__)

#include "app/secrets/secure_store.hpp"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>

namespace vtrv {
namespace {

// CFRelease must not be given null, so the deleter checks for itself, although unique_ptr already
// skips the call for a null pointer.
struct CfRelease {
  void operator()(CFTypeRef ref) const {
    if (ref != nullptr) {
      CFRelease(ref);
    }
  }
};
// CFStringRef and its kin are pointer types already. Stripping the pointer first makes
// CfPtr<CFStringRef> hold a CFStringRef rather than a pointer to one.
template <class T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

// The length is passed along, so the view needs no terminating zero. The result is null when the
// bytes are not valid UTF-8.
CfPtr<CFStringRef> cf_string(std::string_view text) {
  return CfPtr<CFStringRef>(CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                                    static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// Class, service and account together identify one item. get, set and remove all start from this
// query, so the same entry reaches the same item in each. The dictionary retains its values
// through the callbacks, which is why service and account may be released on return.
CfPtr<CFMutableDictionaryRef> query_for(std::string_view entry) {
  CfPtr<CFMutableDictionaryRef> query(
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  const auto service = cf_string(VAULT_SERVICE);
  const auto account = cf_string(entry);
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
  return query;
}

// The status becomes part of the error's kind: errSecAuthFailed, -25293, gives "OSStatus-25293".
[[noreturn]] void raise(OSStatus status) {
  throw VaultError("OSStatus" + std::to_string(static_cast<int>(status)), "Keychain error");
}

class KeychainVault final : public Vault {
public:
  // Every user session on macOS has a Keychain.
  bool available() override { return true; }

  std::optional<std::string> get(std::string_view entry) override {
    auto query = query_for(entry);
    CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
    // With one match at most and only the data asked for, the result is a single CFData and not an
    // array or a dictionary.
    CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
    CFTypeRef result = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &result);
    // A result from a Copy function belongs to the caller. It is wrapped before the first branch
    // so that the throw below releases it too.
    CfPtr<CFTypeRef> owned(result);
    if (status == errSecItemNotFound) {
      return std::nullopt;
    }
    if (status != errSecSuccess || result == nullptr || CFGetTypeID(result) != CFDataGetTypeID()) {
      raise(status);
    }
    const auto data = static_cast<CFDataRef>(result);
    // Copied by length, so zero bytes inside the value survive, and copied before owned releases
    // the data on return.
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                       static_cast<std::size_t>(CFDataGetLength(data)));
  }

  void set(std::string_view entry, std::string_view value) override {
    CfPtr<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                       static_cast<CFIndex>(value.size())));
    auto query = query_for(entry);
    CfPtr<CFMutableDictionaryRef> change(
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
    CFDictionarySetValue(change.get(), kSecValueData, data.get());
    // The update comes first because SecItemAdd refuses an item that already exists. Only when
    // nothing matched does the query itself, extended by the value, become the new item.
    OSStatus status = SecItemUpdate(query.get(), change.get());
    if (status == errSecItemNotFound) {
      CFDictionarySetValue(query.get(), kSecValueData, data.get());
      status = SecItemAdd(query.get(), nullptr);
    }
    if (status != errSecSuccess) {
      raise(status);
    }
  }

  bool remove(std::string_view entry) override {
    const OSStatus status = SecItemDelete(query_for(entry).get());
    // A missing entry is an ordinary answer here and not an error.
    if (status == errSecItemNotFound) {
      return false;
    }
    if (status != errSecSuccess) {
      raise(status);
    }
    return true;
  }
};

}  // namespace

std::shared_ptr<Vault> make_platform_vault() { return std::make_shared<KeychainVault>(); }

}  // namespace vtrv

#endif
