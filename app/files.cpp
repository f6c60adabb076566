/*
 * Writes whole files so that a reader of the target path finds the old content or the new, and
 * reads whole files into a string. Writing goes to a neighbouring ".tmp" file that is renamed over
 * the target at the end; a failure removes it and reaches the caller as an exception. Reading
 * reports failure as an empty optional, while an empty file gives an empty string.
 */
#include "app/files.hpp"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vtrv::files {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Code 0 would mean success in the exception, so a failure that left errno unset is reported as
// EIO.
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path temporary = path.string() + ".tmp";
  try {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(temporary.string().c_str(), "wb"));
    if (!file) {
      fail(errno, temporary.string());
    }
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size() || std::fflush(file.get()) != 0) {
      fail(errno, temporary.string());
    }
#if !defined(_WIN32)
    // fflush only hands the data to the system; fsync must follow before the rename, or a crash
    // could leave the new name on incomplete data.
    if (fsync(fileno(file.get())) != 0) {
      fail(errno, temporary.string());
    }
#endif
    // The pointer is released first because fclose ends the stream even when it fails, and the
    // deleter must not close it again.
    if (std::fclose(file.release()) != 0) {
      fail(errno, temporary.string());
    }
    std::filesystem::rename(temporary, path);
  } catch (const std::filesystem::filesystem_error& e) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw std::system_error(e.code(), path.string());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    return std::nullopt;
  }
  // One read of the whole size (images run to megabytes), then whatever a
  // file that grew meanwhile, or one with no size, still has.
  std::string data;
  if (const std::streamoff size = in.tellg(); size > 0 && in.seekg(0)) {
    data.resize(static_cast<std::size_t>(size));
    in.read(data.data(), size);
    // A file that shrank after its size was taken gives fewer bytes; the unused tail is cut off.
    data.resize(static_cast<std::size_t>(in.gcount()));
  } else {
    in.clear();
    in.seekg(0);
  }
  if (in.bad()) {
    return std::nullopt;
  }
  in.clear();
  std::ostringstream rest;
  // With nothing left to copy this sets the fail flag on `rest` alone, and its text stays empty.
  rest << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  data += rest.str();
  return data;
}

}  // namespace vtrv::files
