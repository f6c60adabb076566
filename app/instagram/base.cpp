#include "app/instagram/base.hpp"

#include "app/logging/security.hpp"

namespace vtrv::instagram {

InstagramError::InstagramError(const std::string& message) : Error(security::redact(message)) {}

}  // namespace vtrv::instagram
