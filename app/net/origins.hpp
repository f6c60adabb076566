#pragma once
// The outside world in one place: every service origin the program talks to
// and the address policy of marketplace-only downloads. The defaults are the real
// services; tests hand in a value that points at loopback fake servers. Nothing
// in the shipped program (no environment variable, no setting) changes them.

#include <string>
#include <vector>

namespace vtrv {

struct ServiceOrigins {
  // Seller API: the gateway and the older host, scheme and host only.
  std::string seller_api_gateway = "https://apigw.trendyol.com";
  std::string seller_api_legacy = "https://api.trendyol.com";
  // Marketplace web pages and images. The first two are the address policy of
  // marketplace-only downloads (product page links): hosts under `web_domain`,
  // and the short-link hosts for the first hop only. The rule that every
  // download reaches only globally reachable addresses is not configurable:
  // tests that serve from loopback inject a GET function instead.
  std::string web_domain = "trendyol.com";
  std::vector<std::string> short_link_domains = {"ty.gl", "tyml.gl"};
  std::string image_cdn = "https://cdn.dsmcdn.com";
  // Instagram Graph API hosts (Facebook Login and Instagram Login tokens).
  std::string graph_facebook = "https://graph.facebook.com";
  std::string graph_instagram = "https://graph.instagram.com";
  // Public image hosts.
  std::string catbox_api = "https://catbox.moe/user/api.php";
  std::string imgbb_api = "https://api.imgbb.com/1/upload";
  // Instagram's private mobile API (the /api/v1/ base and the photo upload
  // path are both built from it) and its web origin for post links.
  std::string mobile_api = "https://i.instagram.com";
  std::string instagram_web = "https://www.instagram.com";
};

// The production values.
inline const ServiceOrigins& production_origins() {
  static const ServiceOrigins origins;
  return origins;
}

}  // namespace vtrv
