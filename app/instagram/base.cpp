/*
 * Redacts an error's text before the base class stores it, and refuses Stories for back-ends that
 * don't override `publish_story`.
 */
#include "app/instagram/base.hpp"

#include "app/logging/security.hpp"

namespace vtrv::instagram {

InstagramError::InstagramError(const std::string& message) : Error(security::redact(message)) {}

models::PublishResult Publisher::publish_story(const std::string& /*image_path*/) {
  throw InstagramError("Bu Instagram yöntemi hikâye paylaşamaz; ayarlardan başka bir yöntem seçin.");
}

}  // namespace vtrv::instagram
