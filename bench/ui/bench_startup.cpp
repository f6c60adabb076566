// Cold start of the real program: from starting the process to the main
// window shown, with an empty data folder each time, and the resident memory
// of the idle window. Then a start with 50,000 products kept from an earlier
// load: until the products screen shows the first page of the kept list, and
// the memory once it does. Also the time the settings take to load with the
// platform's credential vault (the one read the interface thread is allowed
// to wait for at start-up). Run by scripts/bench under Xvfb and a private
// keyring session.
#include "app/config/config.hpp"
#include "app/secrets/secure_store.hpp"
#include "app/services/catalogue_store.hpp"

#include "tests/support/fake_catalogue.hpp"

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Started {
  double seconds = -1;         // until the line waited for; -1 when it never came
  double window_seconds = -1;  // until the window was shown
  long rss_kb = 0;      // resident memory two seconds later
};

long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

// Starts the program with its own data folder (empty, or a copy of
// `kept_catalogue` as its catalogue.db) and waits for the log line `until`.
Started start_once(const fs::path& scratch, bool measure_memory, const std::string& until = "Uygulama başlatıldı.",
                   const fs::path& kept_catalogue = {}) {
  static int round = 0;
  const fs::path data = scratch / ("data-" + std::to_string(round++));
  fs::create_directories(data);
  if (!kept_catalogue.empty()) {
    fs::create_directories(data / "Vitrova");
    fs::copy_file(kept_catalogue, data / "Vitrova" / "catalogue.db");
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return {};
  }
  const auto begin = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    execl(VITROVA_EXECUTABLE, VITROVA_EXECUTABLE, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_fds[1]);
  Started result;
  std::string seen;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    seen.append(buffer, static_cast<std::size_t>(n));
    if (result.window_seconds < 0 && seen.find("Uygulama başlatıldı.") != std::string::npos) {
      result.window_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    }
    if (seen.find(until) != std::string::npos) {
      result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
      break;
    }
  }
  if (result.seconds >= 0 && measure_memory) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    result.rss_kb = resident_kb(pid);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(pipe_fds[0]);
  if (result.seconds < 0) {
    std::fprintf(stderr, "the program said:\n%s\n", seen.c_str());
  }
  return result;
}

fs::path scratch_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("vitrova-bench-start-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_ColdStartToShownWindow(benchmark::State& state) {
  // The first start of a machine builds the font cache; that is not what a
  // user waits for at each start.
  start_once(scratch_dir(), false);
  long rss = 0;
  for (auto _ : state) {
    const Started started = start_once(scratch_dir(), rss == 0);
    if (started.seconds < 0) {
      state.SkipWithError("the window was never shown (no display?)");
      return;
    }
    rss = std::max(rss, started.rss_kb);
    state.SetIterationTime(started.seconds);
  }
  state.counters["idle_rss_MB"] = static_cast<double>(rss) / 1024.0;
}
BENCHMARK(BM_ColdStartToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);

// A start with 50,000 products kept, before any network call: until the
// products screen has drawn the first page of the kept list (read from its
// first rows), and until the whole list has replaced it. The memory is read
// two seconds after the whole list is there.
const fs::path& kept_catalogue() {
  static const fs::path kept = [] {
    const fs::path path = scratch_dir() / "kept-catalogue.db";
    vtrv::services::CatalogueStore(path).save_load(
        vtrv::test::FakeCatalogue({.count = 50'000, .unapproved_every = 0}).products(),
        {.loaded_at = std::chrono::system_clock::now()});
    return path;
  }();
  return kept;
}

void start_with_kept(benchmark::State& state, const std::string& until, bool memory) {
  start_once(scratch_dir(), false);
  long rss = 0;
  double after_window = 0;
  for (auto _ : state) {
    const Started started = start_once(scratch_dir(), memory && rss == 0, until, kept_catalogue());
    if (started.seconds < 0) {
      state.SkipWithError("the kept list was never shown (no display?)");
      return;
    }
    rss = std::max(rss, started.rss_kb);
    after_window += started.seconds - started.window_seconds;
    state.SetIterationTime(started.seconds);
  }
  // The part that the kept list adds to a start, after the window is shown.
  state.counters["after_window_ms"] = after_window * 1000.0 / static_cast<double>(state.iterations());
  if (memory) {
    state.counters["rss_MB"] = static_cast<double>(rss) / 1024.0;
  }
}

void BM_StartWithKeptCatalogue50000FirstPage(benchmark::State& state) {
  start_with_kept(state, "Kayıtlı listenin ilk sayfası gösterildi (50000 ürün).", false);
}
BENCHMARK(BM_StartWithKeptCatalogue50000FirstPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StartWithKeptCatalogue50000WholeList(benchmark::State& state) {
  start_with_kept(state, "Kayıtlı listeden 50000 ürün gösterildi.", true);
}
BENCHMARK(BM_StartWithKeptCatalogue50000WholeList)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Loading the settings with five secrets from the platform vault, as the
// window's constructor does.
void BM_SettingsLoadFromTheVault(benchmark::State& state) {
  vtrv::SecureStore store(vtrv::make_platform_vault());
  const auto paths = vtrv::config::AppPaths::in(scratch_dir() / "vault");
  {
    auto settings = vtrv::config::Settings::load(paths, store);
    for (auto name : vtrv::config::SECRET_FIELDS) {
      settings.set_secret(name, "bench-" + std::string(name));
    }
    settings.save(paths, store);
  }
  state.counters["vault"] = store.vault_available() ? 1 : 0;
  for (auto _ : state) {
    auto settings = vtrv::config::Settings::load(paths, store);
    benchmark::DoNotOptimize(settings);
  }
}
BENCHMARK(BM_SettingsLoadFromTheVault)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
BENCHMARK_MAIN();
