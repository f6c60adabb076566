#include "app/base/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace vtrv::files {
namespace {

struct FileClose {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

long process_id() {
#if defined(_WIN32)
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// A name beside `path` that no other writer uses: another thread of this
// process, or another process writing the same file (a second instance),
// must never open, truncate or rename this writer's temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  static std::atomic<unsigned long> counter{0};
  return path.string() + "." + std::to_string(process_id()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Makes the rename itself durable: the folder's entry is written out too.
void sync_folder(const std::filesystem::path& path) {
#if !defined(_WIN32)
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int fd = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);  // best effort: the file itself is already on the disk
    ::close(fd);
  }
#else
  static_cast<void>(path);
#endif
}

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view data) {
  const std::filesystem::path temporary = temporary_beside(path);
  try {
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(temporary.string().c_str(), "wb"));
    if (!file) {
      fail(errno, temporary.string());
    }
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size() || std::fflush(file.get()) != 0) {
      fail(errno, temporary.string());
    }
#if !defined(_WIN32)
    if (fsync(fileno(file.get())) != 0) {
      fail(errno, temporary.string());
    }
#endif
    if (std::fclose(file.release()) != 0) {
      fail(errno, temporary.string());
    }
    std::filesystem::rename(temporary, path);
    sync_folder(path);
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
  rest << in.rdbuf();
  if (in.bad()) {
    return std::nullopt;
  }
  data += rest.str();
  return data;
}

}  // namespace vtrv::files
