#pragma once
// An in-memory credential vault with fault injection, for secure store tests.
#include "app/secrets/secure_store.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace vtrv::test {

class MemoryVault final : public Vault {
public:
  bool available() override {
    std::lock_guard lock(mutex);
    return up;
  }
  std::optional<std::string> get(std::string_view entry) override {
    std::lock_guard lock(mutex);
    check(entry);
    if (refuse_reads.count(std::string(entry)) != 0) {
      throw VaultError("Refused", "read refused for " + std::string(entry));
    }
    auto it = entries.find(std::string(entry));
    return it == entries.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void set(std::string_view entry, std::string_view value) override {
    std::lock_guard lock(mutex);
    check(entry);
    if (refuse_writes.count(std::string(entry)) != 0) {
      throw VaultError("Refused", "write refused for " + std::string(entry));
    }
    entries[std::string(entry)] = std::string(value);
  }
  bool remove(std::string_view entry) override {
    std::lock_guard lock(mutex);
    check(entry);
    ++removes;
    return entries.erase(std::string(entry)) > 0;
  }

  std::mutex mutex;
  bool up = true;                      // answers `available`
  bool vanished = false;               // every call fails as if the service went away
  std::set<std::string> refuse_writes;  // entries whose writes fail
  std::set<std::string> refuse_reads;   // entries whose reads fail
  std::map<std::string, std::string> entries;
  int removes = 0;

private:
  void check(std::string_view) const {
    if (vanished) {
      throw VaultError("NoService", "the secret service disappeared");
    }
  }
};

}  // namespace vtrv::test
