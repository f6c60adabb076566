// The real Secret Service, reached through a private D-Bus session with its
// own gnome-keyring (scripts/with-keyring, which ./test uses).
#include "app/config/config.hpp"
#include "app/logging/security.hpp"
#include "app/secrets/secure_store.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

namespace vtrv {
namespace {

// An unset variable comes back as a null pointer, which must be ruled out before a std::string is
// built from it. Only the exact value "1" counts.
bool in_private_keyring() {
  const char* flag = std::getenv("VITROVA_IN_KEYRING_SESSION");
  return flag != nullptr && std::string(flag) == "1";
}

class SecretServiceTest : public ::testing::Test {
protected:
  // Both the skip and a failed ASSERT in SetUp keep the test body from running, so no entry is
  // read or written unless the private keyring is there and answers.
  void SetUp() override {
    if (!in_private_keyring()) {
      GTEST_SKIP() << "runs only inside scripts/with-keyring, never against the user's own keyring";
    }
    ASSERT_TRUE(vault->available()) << "the private keyring does not answer";
  }
  std::shared_ptr<Vault> vault = make_platform_vault();
};

TEST_F(SecretServiceTest, StoresReadsAndDeletesEntries) {
  const std::string entry = "test-entry-" + std::to_string(std::rand());
  // Needs the entry to be absent at the start; the remove further down leaves it absent again.
  EXPECT_EQ(vault->get(entry), std::nullopt);
  vault->set(entry, "değer with ünïcode and \"quotes\"");
  EXPECT_EQ(vault->get(entry), "değer with ünïcode and \"quotes\"");
  vault->set(entry, "second");
  EXPECT_EQ(vault->get(entry), "second");
  EXPECT_TRUE(vault->remove(entry));
  EXPECT_FALSE(vault->remove(entry)) << "a missing entry is told apart from a failure";
  EXPECT_EQ(vault->get(entry), std::nullopt);
}

TEST_F(SecretServiceTest, SettingsSecretsSurviveARestartAndNeverTouchTheDisk) {
  test::TempDir dir;
  const auto paths = config::AppPaths::in(dir.path());
  test::write_text(paths.secrets_legacy, R"({"imgbb_api_key": "legacy-imgbb-key"})");
  {
    // The inner scope destroys this store before the restart is played, and the later one gets a
    // newly made vault, so the values can come back only through the keyring.
    SecureStore store(vault);
    config::Settings s = config::Settings::load(paths, store);
    s.set_secret("trendyol_api_key", "ss-key-1");
    s.set_secret("trendyol_api_secret", "ss-secret-2");
    s.set_secret("instagram_password", "ss-pass-3");
    s.set_secret("graph_access_token", "ss-token-4");
    s.save(paths, store);
    EXPECT_FALSE(store.memory_only());
  }
  EXPECT_FALSE(std::filesystem::exists(paths.secrets_legacy));
  const std::string on_disk = test::read_text(paths.settings_file);
  for (const char* value : {"ss-key-1", "ss-secret-2", "ss-pass-3", "ss-token-4", "legacy-imgbb-key"}) {
    EXPECT_EQ(on_disk.find(value), std::string::npos) << value;
  }

  SecureStore restarted(make_platform_vault());
  const config::Settings loaded = config::Settings::load(paths, restarted);
  EXPECT_EQ(loaded.secret("trendyol_api_key"), "ss-key-1");
  EXPECT_EQ(loaded.secret("trendyol_api_secret"), "ss-secret-2");
  EXPECT_EQ(loaded.secret("instagram_password"), "ss-pass-3");
  EXPECT_EQ(loaded.secret("graph_access_token"), "ss-token-4");
  EXPECT_EQ(loaded.secret("imgbb_api_key"), "legacy-imgbb-key");
  EXPECT_FALSE(restarted.vault().get(std::string(FALLBACK_ENTRY)).has_value())
      << "the clean save cleared the fallback record";

  // Default settings hold empty secrets, so saving them deletes the entries written above and
  // leaves none of these values for another test.
  config::Settings cleared;
  cleared.save(paths, restarted);
  EXPECT_EQ(restarted.vault().get("trendyol_api_key"), std::nullopt);
}

// A plain TEST without the fixture, so it also runs outside the private keyring.
TEST(SecretServiceAvailability, NoBusMeansNoVaultAndAnswersQuickly) {
  // The address names a socket that does not exist, so connecting has to fail; the time limit
  // catches a lookup that hangs instead.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vitrova-bus", 1);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(make_platform_vault()->available());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Without an explicit address, the session bus is looked for under the runtime directory, so
  // that must point nowhere as well.
  setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
  EXPECT_FALSE(make_platform_vault()->available()) << "no bus to ask, and none is started";
}

}  // namespace
}  // namespace vtrv
