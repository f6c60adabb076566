/*
 * Wraps the real download in a function that swaps its GET and its name lookup, and leaves the
 * limits and the header to the program's own constants.
 */
#include "tests/support/loopback_fetch.hpp"

#include "app/net/safe_http.hpp"

#include <stdexcept>

namespace vtrv::test {

content::FetchFunction loopback_image_fetch(std::string cdn_origin, std::string loopback_origin) {
  // The returned function owns both origins, so the references that the inner GET takes to them
  // hold while a download runs.
  return [cdn = std::move(cdn_origin), loopback = std::move(loopback_origin)](const std::string& url) {
    return safe_http::download(
        url, {.get =
                  [&cdn, &loopback](const std::string& u, const safe_http::GetOptions& options) {
                    if (u.rfind(cdn, 0) != 0) {
                      throw std::runtime_error("unexpected address " + u);
                    }
                    // Only the origin is swapped; what follows it in the address is kept.
                    return safe_http::detail::loopback_get(loopback + u.substr(cdn.size()), options);
                  },
              .max_bytes = content::MAX_DOWNLOAD_BYTES,
              .timeout = std::chrono::seconds(content::DOWNLOAD_TIMEOUT_SECONDS),
              .headers = {{"User-Agent", std::string(content::DOWNLOAD_USER_AGENT)}},
              .resolve = [](const std::string&, int) -> std::optional<std::vector<safe_http::IpAddress>> {
                return std::vector{*safe_http::IpAddress::parse("93.184.216.34")};
              }});
  };
}

}  // namespace vtrv::test
