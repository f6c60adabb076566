// The real entry point in a child process: the fatal paths, a normal close,
// a close while work is still running, and a second start.
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/test_paths.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace vtrv {
namespace {

using test::run_process;

// GoogleTest builds a new fixture object for each test, so every test gets its own dir. Settings,
// log and lock state from one test therefore can't reach another, while several child processes
// started inside one test share the same data folder.
class StartupTest : public ::testing::Test {
protected:
  // The data home points two levels below dir, at folders nobody has made yet, so a start has to
  // create the parents itself. The display and bus variables are blanked so that the result
  // depends on the platform argument and not on the desktop session of whoever runs the tests.
  std::map<std::string, std::string> env(const std::string& platform) {
    return {{"XDG_DATA_HOME", (dir.path() / "missing" / "parents").string()},
            {"QT_QPA_PLATFORM", platform},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""},
            {"DBUS_SESSION_BUS_ADDRESS", ""}};
  }
  // Must stay in step with XDG_DATA_HOME in env(): this is where the child is expected to put its
  // log and settings.
  std::filesystem::path app_dir() const { return dir.path() / "missing" / "parents" / "Vitrova"; }
  std::string log() const { return test::read_text(app_dir() / "app.log"); }
  test::TempDir dir;
};

// Counts the lines that begin with two spaces, which is how stack frames are indented in both the
// report and the log. For example "Error: x\n  f (a)\n  main (b)" gives 2; empty text gives 0.
int count_frame_lines(const std::string& text) {
  int frames = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    // A last line without a newline is still counted: substr then runs to the end of the text, and
    // the loop breaks afterwards.
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // With position 0, rfind can only match at the very start, so this is a prefix test and
    // indentation later in the line doesn't count.
    if (line.rfind("  ", 0) == 0) {
      ++frames;
    }
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return frames;
}

TEST_F(StartupTest, WithoutADisplayExitsOneWithAClearReason) {
  const auto r = run_process({VITROVA_EXECUTABLE}, env(""));
  EXPECT_EQ(r.signal, 0) << "no crash";
  EXPECT_EQ(r.exit_code, 1);
  // The last occurrence is taken so that the checks below look only at the final report, not at
  // anything written to stderr before it.
  const auto at = r.err.rfind("Uygulama başlatılamadı:\n\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string report = r.err.substr(at);
  // The short kind, and only frames that have a name.
  EXPECT_NE(report.find("\nStartupError: Ekran bulunamadı"), std::string::npos) << report;
  EXPECT_EQ(report.find("(anonymous namespace)"), std::string::npos) << report;
  // A frame without a name would show up as a question mark in place of the function.
  EXPECT_EQ(report.find("  ? ("), std::string::npos) << report;
  EXPECT_NE(report.find("  main ("), std::string::npos) << report;
  EXPECT_TRUE(std::filesystem::is_directory(app_dir())) << "created with its parents";
  const std::string logged = log();
  EXPECT_NE(logged.find("ERROR   vtrv.main: Uygulama beklenmedik şekilde kapandı"), std::string::npos);
  EXPECT_NE(logged.find("vtrv::startup::(anonymous namespace)::StartupError: Ekran bulunamadı"), std::string::npos)
      << "the log keeps the full kind";
}

TEST_F(StartupTest, AnUnwritableDataFolderIsReportedInABoxWhereAScreenIsUsable) {
  // A directory sits where the log file belongs, so opening it for writing fails even for root,
  // whom permission bits would not stop.
  std::filesystem::create_directories(app_dir() / "app.log");  // the log file cannot be opened
  const auto r = run_process({VITROVA_TEST_HELPER, "set-secret", "x"}, env("offscreen"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Uygulama başlatılamadı:\n\n"), std::string::npos) << r.err;
  const auto box = r.out.find("[hata kutusu] Uygulama başlatılamadı:\n\n");
  ASSERT_NE(box, std::string::npos) << r.out;
  // Searching from box onwards requires the folder message to come after the box title, not
  // somewhere earlier in the output.
  EXPECT_NE(r.out.find("Veri klasörüne yazılamıyor (" + app_dir().string() + ")", box), std::string::npos) << r.out;
}

TEST_F(StartupTest, ASecondStartSaysVitrovaIsOpenAndBringsTheFirstToTheFront) {
  // run_process returns only with the child's result, so the first program runs on another thread
  // while this one starts the second.
  auto first = std::async(std::launch::async,
                          [&] { return run_process({VITROVA_TEST_HELPER, "close-when-raised"}, env("offscreen")); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The second start must not race the first, so wait for the line that says it is up. On a
  // timeout the loop simply ends and the expectations below decide the result.
  while (log().find("Uygulama başlatıldı.") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto second = run_process({VITROVA_TEST_HELPER, "set-secret", "second-start"}, env("offscreen"));
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.out.find("[bilgi kutusu] Vitrova zaten açık. Açık olan Vitrova penceresini kullanın."),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.err.find("Vitrova zaten açık."), std::string::npos);
  // The refusal comes before the log is opened: the running program's log
  // gets no line from the second start and is never rotated by it.
  EXPECT_EQ(log().find("zaten açık"), std::string::npos) << log();

  // Blocks until the first program has ended; only then are its exit code and complete log
  // available.
  const auto r = first.get();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string logged = log();
  EXPECT_NE(logged.find("Vitrova ikinci kez başlatıldı; açık pencere öne getirildi."), std::string::npos) << logged;
  EXPECT_EQ(test::read_text(app_dir() / "settings.json").find("second-start"), std::string::npos);
}

TEST_F(StartupTest, AProgramKilledWhileOpenLeavesNoLockBehind) {
  // SIGKILL can't be caught, so the program gets no chance to clean up; the next start in the same
  // folder must still succeed.
  const auto killed = run_process({VITROVA_TEST_HELPER, "die-after-start"}, env("offscreen"));
  EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
  const auto next = run_process({VITROVA_TEST_HELPER, "set-secret", "x"}, env("offscreen"));
  EXPECT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.out.find("zaten açık"), std::string::npos) << next.out;
}

TEST_F(StartupTest, ASaveKilledBeforeItsRenameLeavesNoTemporaryFileForGood) {
  // This yields the pid of a process that no longer exists. _exit skips the exit handlers and
  // buffered output the child copied from the test program, and waitpid reaps it, since an
  // unreaped child still holds its pid.
  const pid_t ended = fork();
  if (ended == 0) {
    _exit(0);
  }
  waitpid(ended, nullptr, 0);
  std::filesystem::create_directories(app_dir());
  // The pid is part of the name: for pid 4321 the file is settings.json.4321-0.tmp.
  const auto leftover = app_dir() / ("settings.json." + std::to_string(ended) + "-0.tmp");
  test::write_text(leftover, "{");
  const auto r = run_process({VITROVA_TEST_HELPER, "set-secret", "x"}, env("offscreen"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_NE(log().find("Yarım kalmış 1 geçici dosya silindi."), std::string::npos) << log();
}

TEST_F(StartupTest, MissingToolkitExitsOneWithTheInstallLine) {
  const auto r = run_process({VITROVA_EXECUTABLE}, env("no-such-platform"));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 1);
  // A match at position 0 means stderr has to start with this message, with nothing printed ahead
  // of it.
  EXPECT_EQ(r.err.rfind("Arayüz kütüphanesi bulunamadı.\n\nKurulum: ", 0), 0u) << r.err;
  EXPECT_EQ(log().find("ERROR"), std::string::npos) << "nothing else is logged on this path";
}

TEST_F(StartupTest, ConstructorFailureGivesOneRedactedShortReport) {
  const auto r = run_process({VITROVA_TEST_HELPER, "fail-in-constructor", "hunter2-secret"}, env("offscreen"));
  EXPECT_EQ(r.exit_code, 1);
  const auto at = r.err.rfind("Uygulama başlatılamadı:\n\n");
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string report = r.err.substr(at);
  // The report is cut to between one and three frames, whereas the log must hold more than three
  // for the same failure.
  EXPECT_LE(count_frame_lines(report), 3) << report;
  EXPECT_GE(count_frame_lines(report), 1) << report;
  EXPECT_NE(report.find("main ("), std::string::npos) << "counted from the outermost frame: " << report;
  EXPECT_NE(report.find("\nError: Bağlantı reddedildi: ***"), std::string::npos) << report;
  EXPECT_NE(r.out.find("[hata kutusu] Uygulama başlatılamadı:"), std::string::npos) << "one box: " << r.out;
  const std::string logged = log();
  EXPECT_GT(count_frame_lines(logged), 3) << "the log holds the whole trace";
  // Stderr and the log are separate outputs, so the redaction is checked in both.
  for (const std::string& text : {r.err, logged}) {
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos);
    EXPECT_EQ(text.find("tok123"), std::string::npos);
    EXPECT_EQ(text.find("abcDEF123"), std::string::npos);
  }
}

TEST_F(StartupTest, NormalCloseSavesAllSettingsAndExitsZero) {
  const auto r = run_process({VITROVA_TEST_HELPER, "set-secret", "EAA-secret-token-1"}, env("offscreen"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string text = test::read_text(app_dir() / "settings.json");
  // ordered_json keeps the keys in file order, which makes begin() the first key written. Plain
  // json sorts them, and "instagram_username" would come before "trendyol_seller_id".
  const auto settings = nlohmann::ordered_json::parse(text);
  // Adding or removing a saved setting changes this count.
  EXPECT_EQ(settings.size(), 23u);
  EXPECT_EQ(settings.begin().key(), "trendyol_seller_id");
  EXPECT_EQ(settings["instagram_username"], "mağaza");
  EXPECT_EQ(text.find("EAA-secret-token-1"), std::string::npos);
  EXPECT_NE(log().find("INFO    vtrv.main: Uygulama başlatıldı."), std::string::npos);
}

TEST_F(StartupTest, CloseWhileWorkRunsEndsPromptlyWithoutACrash) {
  const auto started = std::chrono::steady_clock::now();
  const auto r = run_process({VITROVA_TEST_HELPER, "close-with-worker"}, env("offscreen"));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
  // The limit covers the child's whole life, start included, because the clock is read before it
  // is launched.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "settings.json"));
}

TEST_F(StartupTest, ErrorInACallbackIsReportedAndTheProgramGoesOn) {
  const auto r = run_process({VITROVA_TEST_HELPER, "callback-throws", "callback-secret-9"}, env("offscreen"));
  // A zero exit code together with the error text on stderr shows that the exception was reported
  // without ending the program.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Arayüz işleminde hata"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Geri çağırma hatası ***"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("callback-secret-9"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "settings.json")) << "the window still closed normally";
}

}  // namespace
}  // namespace vtrv
