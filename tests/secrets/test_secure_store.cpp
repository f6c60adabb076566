/*
 * Saves and loads Settings through a SecureStore backed by an in-memory vault and a temporary
 * directory, then looks at what reached the vault, the disk and the store's own memory. The tests
 * steer the vault through its switches: unavailable, vanished, or refusing named reads or writes.
 * A second SecureStore over the same vault plays the restarted program, since it shares the vault
 * entries but none of the first store's memory. Legacy plain-text files are planted to check that
 * their values move over and the files go.
 */
#include "app/secrets/secure_store.hpp"

#include "app/config/config.hpp"
#include "app/logging/security.hpp"
#include "tests/support/memory_vault.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vtrv {
namespace {

using config::AppPaths;
using config::Settings;
using test::read_text;
using test::write_text;

// Declaration order matters here: paths is derived from dir, and store is built on vault, so each
// must come after the member it uses.
class SecretsTest : public ::testing::Test {
protected:
  // The list of secrets to redact outlives a single test, so it is emptied first; otherwise values
  // from an earlier test would still be masked.
  void SetUp() override { security::clear_secrets(); }
  Settings with_secrets() {
    Settings s;
    s.set_secret("trendyol_api_key", "key-1111");
    s.set_secret("trendyol_api_secret", "secret-2222");
    s.set_secret("graph_access_token", "EAAtoken-3333");
    return s;
  }
  test::TempDir dir;
  AppPaths paths = AppPaths::in(dir.path());
  std::shared_ptr<test::MemoryVault> vault = std::make_shared<test::MemoryVault>();
  SecureStore store{vault};
};

TEST_F(SecretsTest, WithAVaultEachSecretHasItsEntryAndNothingIsOnDisk) {
  with_secrets().save(paths, store);
  EXPECT_EQ(vault->entries.at("trendyol_api_key"), "key-1111");
  EXPECT_EQ(vault->entries.at("graph_access_token"), "EAAtoken-3333");
  EXPECT_EQ(vault->entries.count("instagram_password"), 0u);
  EXPECT_EQ(vault->entries.count(std::string(FALLBACK_ENTRY)), 0u);
  EXPECT_FALSE(store.memory_only());
  EXPECT_EQ(read_text(paths.settings_file).find("key-1111"), std::string::npos);

  SecureStore restarted{vault};  // a new process: empty memory
  const Settings loaded = Settings::load(paths, restarted);
  EXPECT_EQ(loaded.secret("trendyol_api_secret"), "secret-2222");
  EXPECT_EQ(security::redact("secret-2222"), "***") << "loaded secrets are registered";
}

TEST_F(SecretsTest, WithoutAVaultSecretsLiveInMemoryOnly) {
  vault->up = false;
  with_secrets().save(paths, store);
  EXPECT_TRUE(store.memory_only());
  EXPECT_TRUE(vault->entries.empty());
  // Looks through the files directly in the directory rather than just the settings file, so a
  // secret written under some other name is caught too.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(read_text(entry.path()).find("key-1111"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(Settings::load(paths, store).secret("trendyol_api_key"), "key-1111") << "same run";
  // The first store could still answer from memory. This one has an empty memory and a vault
  // without entries, so the key reads as an empty string.
  SecureStore restarted{vault};
  EXPECT_EQ(Settings::load(paths, restarted).secret("trendyol_api_key"), "") << "after a restart";
}

TEST_F(SecretsTest, LegacySecretsFileIsMigratedAndDeleted) {
  // Covers three JSON types: a string is taken as it is, null reads as an empty secret, and the
  // number 1234 becomes the text "1234".
  write_text(paths.secrets_legacy, R"({"trendyol_api_key": "legacy-key", "imgbb_api_key": null, "graph_access_token": 1234})");
  // This field is absent from the legacy file, so the migration must leave its vault value in
  // place.
  vault->entries["trendyol_api_secret"] = "vault-secret";
  const Settings s = Settings::load(paths, store);
  EXPECT_FALSE(std::filesystem::exists(paths.secrets_legacy));
  EXPECT_EQ(s.secret("trendyol_api_key"), "legacy-key");
  EXPECT_EQ(s.secret("trendyol_api_secret"), "vault-secret");
  EXPECT_EQ(s.secret("graph_access_token"), "1234");
  EXPECT_EQ(s.secret("imgbb_api_key"), "");
  // The record has to exist at this point, or finding none after the save would prove nothing.
  ASSERT_EQ(vault->entries.count(std::string(FALLBACK_ENTRY)), 1u);

  // The next clean save writes every field and clears the fallback record.
  s.save(paths, store);
  EXPECT_EQ(vault->entries.at("trendyol_api_key"), "legacy-key");
  EXPECT_EQ(vault->entries.count(std::string(FALLBACK_ENTRY)), 0u);
}

TEST_F(SecretsTest, LegacyFileWithoutVaultGoesToMemory) {
  vault->up = false;
  write_text(paths.secrets_legacy, R"({"instagram_password": "old-pass"})");
  EXPECT_EQ(Settings::load(paths, store).secret("instagram_password"), "old-pass");
  EXPECT_FALSE(std::filesystem::exists(paths.secrets_legacy));
  EXPECT_TRUE(store.memory_only());
}

TEST_F(SecretsTest, OneRefusedFieldDoesNotStopTheOthersAndIsRecoveredFromTheFallback) {
  vault->refuse_writes = {"trendyol_api_secret"};
  with_secrets().save(paths, store);
  EXPECT_EQ(vault->entries.at("trendyol_api_key"), "key-1111");
  EXPECT_EQ(vault->entries.at("graph_access_token"), "EAAtoken-3333") << "later fields still reach the vault";
  const auto fallback = nlohmann::json::parse(vault->entries.at(std::string(FALLBACK_ENTRY)));
  EXPECT_EQ(fallback["trendyol_api_secret"], "secret-2222");

  SecureStore restarted{vault};
  // The new store has no memory of the value and the field's own write was refused, so the
  // fallback record has to supply it.
  EXPECT_EQ(Settings::load(paths, restarted).secret("trendyol_api_secret"), "secret-2222");
}

TEST_F(SecretsTest, AFieldThatFailedToLoadIsNotDeletedAtTheNextSave) {
  vault->entries["trendyol_api_key"] = "kept-key-1";
  vault->entries["graph_access_token"] = "kept-token-2";
  // A refused read gives an empty secret, just like a field the user never filled in. The save
  // must tell the two apart, because saving an empty secret normally deletes its entry.
  vault->refuse_reads = {"trendyol_api_key", "graph_access_token"};
  Settings s = Settings::load(paths, store);
  EXPECT_EQ(s.secret("trendyol_api_key"), "");
  vault->refuse_reads.clear();  // the keyring answers again by the time the window closes
  s.set_secret("imgbb_api_key", "new-imgbb-3");
  s.save(paths, store);
  EXPECT_EQ(vault->entries.at("trendyol_api_key"), "kept-key-1");
  EXPECT_EQ(vault->entries.at("graph_access_token"), "kept-token-2");
  EXPECT_EQ(vault->entries.at("imgbb_api_key"), "new-imgbb-3");

  // A value typed in after all replaces the entry as usual.
  s.set_secret("trendyol_api_key", "typed-key-4");
  s.save(paths, store);
  EXPECT_EQ(vault->entries.at("trendyol_api_key"), "typed-key-4");
}

TEST_F(SecretsTest, ARefusedWriteNeverLetsTheOldValueComeBack) {
  vault->entries["graph_access_token"] = "OLD-EXPIRED-TOKEN";
  Settings s = Settings::load(paths, store);
  s.set_secret("graph_access_token", "NEW-TOKEN-1234");
  // Writes are refused only after the load, so the old token was really read from the vault before
  // the new one failed to replace it.
  vault->refuse_writes = {"graph_access_token"};
  s.save(paths, store);
  SecureStore restarted{vault};
  EXPECT_EQ(Settings::load(paths, restarted).secret("graph_access_token"), "NEW-TOKEN-1234");
}

TEST_F(SecretsTest, EmptySecretsDeleteTheirEntriesAndMissingEntriesAreNoFailure) {
  Settings s;
  s.save(paths, store);
  EXPECT_EQ(vault->removes, 6) << "five fields and the fallback record";
  EXPECT_TRUE(vault->entries.empty());
  EXPECT_FALSE(store.memory_only());
}

TEST_F(SecretsTest, VaultVanishingBetweenCallsFallsBackToMemory) {
  // Unlike up = false, this gets past the availability check, so the switch to memory has to
  // happen when a call fails.
  vault->vanished = true;  // still claims to be available, then fails every call
  with_secrets().save(paths, store);
  EXPECT_TRUE(store.memory_only());
  EXPECT_EQ(Settings::load(paths, store).secret("graph_access_token"), "EAAtoken-3333");
}

TEST_F(SecretsTest, StoreReadPrefersMemoryThenVaultThenLegacyFile) {
  write_text(paths.session_legacy, "file-session");
  vault->entries[std::string(SESSION_ENTRY)] = "vault-session";
  EXPECT_EQ(store.read(SESSION_ENTRY, paths.session_legacy), "vault-session");
  EXPECT_FALSE(std::filesystem::exists(paths.session_legacy)) << "the vault value wins and the file goes";

  // With the write refused, the new session is kept in memory, and reading memory first stops an
  // older vault value from hiding it.
  vault->refuse_writes = {std::string(SESSION_ENTRY)};
  store.write(SESSION_ENTRY, "newer-session", paths.session_legacy);
  EXPECT_EQ(store.read(SESSION_ENTRY, paths.session_legacy), "newer-session") << "memory wins";
  EXPECT_TRUE(store.memory_only());

  store.clear(SESSION_ENTRY, paths.session_legacy);
  // memory_only is not a lasting mark: once clear has dropped the value held in memory, it turns
  // false again.
  EXPECT_FALSE(store.memory_only());
  EXPECT_EQ(store.read(SESSION_ENTRY, paths.session_legacy), "");
  store.clear(SESSION_ENTRY, paths.session_legacy);  // clearing twice is harmless
}

}  // namespace
}  // namespace vtrv
