// The Secret Service vault (GNOME Keyring, KWallet and others) on Linux and the
// other free desktops, through libsecret.
#if !defined(__APPLE__) && !defined(_WIN32)

#include "app/secrets/secure_store.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace vtrv {
namespace {

// Limits each bus call made through this file's helpers. available() makes at most two of them, so
// a silent bus holds those up for about 3 seconds (2 × 1500 ms).
constexpr int BUS_TIMEOUT_MS = 1500;
constexpr const char* SECRET_SERVICE_NAME = "org.freedesktop.secrets";

// The schema is static because callers get a pointer to it. The entry with the null name ends the
// attribute list. With SECRET_SCHEMA_NONE, libsecret matches the schema name as well as the
// attributes, so changing the name or an attribute key would leave secrets stored earlier unfound.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.vitrova.desktop.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &value;
}

// g_error_free must not get null. unique_ptr calls its deleter only for a non-null pointer, so no
// check is needed here or in the two deleters below.
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Sorts by the error's domain and ignores its code. A bus call that times out, for example,
// carries G_IO_ERROR_TIMED_OUT and so comes out as "IOError".
std::string kind_of(const GError* error) {
  if (error == nullptr) {
    return "Unknown";
  }
  if (error->domain == SECRET_ERROR) {
    return "SecretError";
  }
  if (error->domain == G_DBUS_ERROR) {
    return "DBusError";
  }
  if (error->domain == G_IO_ERROR) {
    return "IOError";
  }
  return "GError";
}

// Takes ownership of the error: the unique_ptr frees it while the exception leaves, so a caller
// must neither free it nor use it afterwards. Null is accepted and gives the kind "Unknown" with
// the text "libsecret".
[[noreturn]] void raise(GError* raw) {
  ErrorPtr error(raw);
  throw VaultError(kind_of(error.get()), error ? error->message : "libsecret");
}

// Whether any session bus can be reached without starting one: GLib would
// otherwise try to autolaunch a bus daemon, which must never happen just to
// find out whether a vault exists.
bool session_bus_configured() {
  // A variable that is set but empty counts as unset, and the socket in the runtime directory is
  // tried next.
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') {
    return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  // The overload with an error code does not throw for a path it cannot examine; such a path
  // counts as no bus.
  return runtime != nullptr && *runtime != '\0' && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// Calls a method of the bus daemon itself that takes one name and answers with one boolean. The
// floating variant made for the arguments is consumed by the call. A failure, a timeout included,
// reads as false.
bool bus_call_bool(GDBusConnection* bus, const char* method) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", SECRET_SERVICE_NAME), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS,
      nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) {
    return false;
  }
  // The "b" format writes a gboolean, which is an int, so a C++ bool would be too small as the
  // target.
  gboolean value = FALSE;
  g_variant_get(reply.get(), "(b)", &value);
  return value != FALSE;
}

bool service_activatable(GDBusConnection* bus) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                               G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, BUS_TIMEOUT_MS,
                                               nullptr, &raw));
  ErrorPtr error(raw);
  if (!reply) {
    return false;
  }
  GVariantIter* names = nullptr;
  g_variant_get(reply.get(), "(as)", &names);
  bool found = false;
  const gchar* name = nullptr;
  // "&s" points into reply instead of copying, so the names need no freeing but are valid only
  // while reply lives. The iterator was allocated by g_variant_get and is freed separately after
  // the loop.
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (g_strcmp0(name, SECRET_SERVICE_NAME) == 0) {
      found = true;
    }
  }
  g_variant_iter_free(names);
  return found;
}

class SecretServiceVault final : public Vault {
public:
  bool available() override {
    if (!session_bus_configured()) {
      return false;
    }
    GError* raw = nullptr;
    // GLib shares one session connection within the process. The unref drops only the reference
    // obtained here and does not close the bus for other users.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    ErrorPtr error(raw);
    if (!bus) {
      return false;
    }
    // Asked by name (an owner, or a service the bus starts on demand): a
    // placeholder without the Secret Service never qualifies.
    return bus_call_bool(bus.get(), "NameHasOwner") || service_activatable(bus.get());
  }

  std::optional<std::string> get(std::string_view entry) override {
    // libsecret takes zero-terminated strings and a string_view promises no terminator, hence the
    // copy.
    const std::string name(entry);
    GError* error = nullptr;
    // VAULT_SERVICE is passed without its length, so it has to stay a view of a zero-terminated
    // literal. The last nullptr ends the variadic list of attribute pairs.
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "service", VAULT_SERVICE.data(), "entry",
                                               name.c_str(), nullptr);
    if (error != nullptr) {
      raise(error);
    }
    // Null without an error means that no item matched. The error is tested first because a failed
    // lookup returns null as well.
    if (value == nullptr) {
      return std::nullopt;
    }
    std::string out(value);
    // The buffer belongs to libsecret's allocator. This call wipes it before freeing it, which a
    // plain g_free would not do.
    secret_password_free(value);
    return out;
  }

  void set(std::string_view entry, std::string_view value) override {
    const std::string name(entry);
    const std::string text(value);
    // The label is only what keyring programs display. Items are found by their attributes, so
    // storing the same entry again replaces the old value.
    const std::string label = "Vitrova: " + name;
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
                                                   nullptr, &error, "service", VAULT_SERVICE.data(), "entry",
                                                   name.c_str(), nullptr);
    if (error != nullptr) {
      raise(error);
    }
    // A refusal that comes without a GError would otherwise pass for success.
    if (ok == FALSE) {
      throw VaultError("SecretError", "store refused");
    }
  }

  bool remove(std::string_view entry) override {
    const std::string name(entry);
    GError* error = nullptr;
    // FALSE without an error means that nothing matched, which becomes the false returned below.
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", VAULT_SERVICE.data(),
                                                        "entry", name.c_str(), nullptr);
    if (error != nullptr) {
      raise(error);
    }
    return removed != FALSE;
  }
};

}  // namespace

// The Keychain file defines the same function. The platform conditions around the two files
// exclude each other, so a build gets only one of these definitions.
std::shared_ptr<Vault> make_platform_vault() { return std::make_shared<SecretServiceVault>(); }

}  // namespace vtrv

#endif
