#pragma once
// The program's guarded download of product images (its size limit, time-out
// and header), with only the GET sent to a loopback server and the CDN's host
// name resolved to a public address, so that tests serve product photos from
// loopback through the real download path.
#include "app/content/images.hpp"

#include <string>

namespace vtrv::test {

// Addresses below `cdn_origin` go to the same path below `loopback_origin`;
// any other address fails.
content::FetchFunction loopback_image_fetch(std::string cdn_origin, std::string loopback_origin);

}  // namespace vtrv::test
