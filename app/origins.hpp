#pragma once
// The outside world in one place: every service origin the program talks to
// and the address policy of guarded downloads. The defaults are the real
// services; tests hand in a value that points at loopback fake servers. Nothing
// in the shipped program (no environment variable, no setting) changes them.

#include <string>
#include <vector>

namespace vtrv {

// Which peers a guarded download may reach.
struct AddressPolicy {
  // Only globally reachable addresses (production). Tests that serve from
  // loopback never turn this off: they inject a GET function instead.
  bool public_only = true;
};

struct ServiceOrigins {
  // Seller API: the gateway and the older host, scheme and host only.
  std::string seller_api_gateway = "https://apigw.trendyol.com";
  std::string seller_api_legacy = "https://api.trendyol.com";
  // Marketplace web pages and images.
  std::string web_domain = "trendyol.com";                       // product pages live under it
  std::vector<std::string> short_link_domains = {"ty.gl", "tyml.gl"};  // app share links, first hop only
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

  AddressPolicy address_policy;
};

// The production values.
inline const ServiceOrigins& production_origins() {
  static const ServiceOrigins origins;
  return origins;
}

}  // namespace vtrv
