/*
 * Sets up logging to a temporary file, writes records through named loggers and compares the file
 * with what arrived on standard error. CaptureStderr redirects the descriptor during a test, and
 * lines_of splits both outputs so that they can be compared line by line. setup_logging has to run
 * before the first record, and the capture has to begin before it. The tests cover the line
 * format, repeated setup, masking of secrets, rotation and a log file that can't be opened.
 */
#include "app/logging/logging_setup.hpp"

#include "app/base/error.hpp"
#include "app/logging/security.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <regex>

namespace vtrv::logging {
namespace {

// Sends standard error to a file for the life of the object.
class CaptureStderr {
public:
  // Works on descriptor 2 itself, so output is caught whether it goes through stderr or a direct
  // write. The flush first sends pending text to the old target.
  explicit CaptureStderr(const std::filesystem::path& file) : path_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now refers to the file as well, so the extra one can go.
    close(fd);
  }
  ~CaptureStderr() { restore(); }
  // Ends the capture before reading, so call it after the last record of interest.
  std::string text() {
    restore();
    return test::read_text(path_);
  }

private:
  // Setting saved_ to -1 makes a second call harmless, as happens when text() is followed by the
  // destructor.
  void restore() {
    if (saved_ >= 0) {
      std::fflush(stderr);
      dup2(saved_, 2);
      close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path path_;
  int saved_ = -1;
};

// A final line break adds no empty entry, but blank lines in between are kept: "a\n\nb" gives "a",
// "" and "b". Without a closing line break, end is npos and substr stops at the end of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    out.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

[[noreturn]] void throw_with_secret() { throw Error("Sunucu reddetti: key-ABCDEFGH ?access_token=EAAxyz"); }

TEST(Logging, LineFormatLevelsAndLoggerNames) {
  test::TempDir dir;
  CaptureStderr err(dir / "stderr.txt");
  setup_logging(dir / "app.log");
  get_logger("services.batch")->info("Toplu paylaşım başladı");
  get_logger("config")->warn("Kasa yazılamadı: {}", "Locked");
  get_logger("main")->error("Uygulama beklenmedik şekilde kapandı");
  get_logger("ui")->debug("never written");

  const auto file_lines = lines_of(test::read_text(dir / "app.log"));
  ASSERT_EQ(file_lines.size(), 3u);
  const std::regex stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} )");
  for (const auto& line : file_lines) {
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
  }
  // The time stamp takes 24 characters: 10 for the date, a space, 8 for the time, a comma, 3
  // digits and a space. The level is then padded to 7 characters.
  EXPECT_EQ(file_lines[0].substr(24), "INFO    vtrv.services.batch: Toplu paylaşım başladı");
  EXPECT_EQ(file_lines[1].substr(24), "WARNING vtrv.config: Kasa yazılamadı: Locked");
  EXPECT_EQ(file_lines[2].substr(24), "ERROR   vtrv.main: Uygulama beklenmedik şekilde kapandı");
  EXPECT_EQ(lines_of(err.text()), file_lines) << "standard error gets the same lines";
}

// A second sink on either output would write the record twice and give 2 lines.
TEST(Logging, SecondSetupAddsNoHandlers) {
  test::TempDir dir;
  CaptureStderr err(dir / "stderr.txt");
  setup_logging(dir / "app.log");
  setup_logging(dir / "app.log");
  get_logger("main")->info("bir kez");
  EXPECT_EQ(lines_of(test::read_text(dir / "app.log")).size(), 1u);
  EXPECT_EQ(lines_of(err.text()).size(), 1u);
}

TEST(Logging, SecretsNeverReachFileOrStandardErrorEvenInsideATrace) {
  test::TempDir dir;
  CaptureStderr err(dir / "stderr.txt");
  setup_logging(dir / "app.log");
  // Registered after the setup on purpose: masking has to consult the secrets when a record is
  // written. The token, bearer and password values aren't registered and must be recognised by
  // their form.
  security::register_secrets({"key-ABCDEFGH"});
  try {
    throw_with_secret();
  } catch (...) {
    log_exception(*get_logger("main"), spdlog::level::err, "Hata: Bearer abc.def", std::current_exception());
  }
  get_logger("ui")->info("url https://h.example/x?key=key-ABCDEFGH%20&password=hunter2");

  const std::string file = test::read_text(dir / "app.log");
  const std::string stderr_text = err.text();
  for (const std::string& text : {file, stderr_text}) {
    EXPECT_EQ(text.find("ABCDEFGH"), std::string::npos) << text;
    EXPECT_EQ(text.find("EAAxyz"), std::string::npos);
    EXPECT_EQ(text.find("abc.def"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    EXPECT_NE(text.find("Stack (most recent call last):"), std::string::npos);
    EXPECT_NE(text.find("vtrv::Error: Sunucu reddetti: ***"), std::string::npos);
  }
  // The trace is part of the one record, not printed a second time.
  std::size_t count = 0;
  for (std::size_t at = file.find("Sunucu reddetti"); at != std::string::npos;
       at = file.find("Sunucu reddetti", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u);
}

// A record is about 1,047 bytes, so 4500 of them make some 4.7 million. At one million per file
// that forces four rotations, enough to create app.log.4 if old files weren't dropped.
TEST(Logging, RotatesAtOneMillionBytesKeepingThreeOldFiles) {
  test::TempDir dir;
  CaptureStderr err(dir / "stderr.txt");
  setup_logging(dir / "app.log");
  auto log = get_logger("ui");
  const std::string payload(1000, 'x');
  for (int i = 0; i < 4500; ++i) {
    log->info("{} {}", i, payload);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "app.log.1"));
  EXPECT_TRUE(std::filesystem::exists(dir / "app.log.2"));
  EXPECT_TRUE(std::filesystem::exists(dir / "app.log.3"));
  EXPECT_FALSE(std::filesystem::exists(dir / "app.log.4"));
  for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3"}) {
    EXPECT_LT(std::filesystem::file_size(dir / name), MAX_LOG_BYTES) << name;
  }
  // The newest old file ends just where the current one starts.
  const auto current = lines_of(test::read_text(dir / "app.log"));
  const auto previous = lines_of(test::read_text(dir / "app.log.1"));
  // The first ": " follows the logger name, because the colons in the time have no space after
  // them. stoi then stops at the space before the payload.
  const auto number = [](const std::string& line) { return std::stoi(line.substr(line.find(": ") + 2)); };
  EXPECT_EQ(number(previous.back()) + 1, number(current.front()));
  EXPECT_EQ(number(current.back()), 4499);
}

// The failure must reach the caller instead of leaving the program without a log. A directory in
// the way also works when the tests run as root, where permission bits wouldn't stop the open.
TEST(Logging, UnwritableLogFileFailsTheSetup) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "app.log");  // a directory cannot be opened for appending
  EXPECT_THROW(setup_logging(dir / "app.log"), std::system_error);
}

}  // namespace
}  // namespace vtrv::logging
