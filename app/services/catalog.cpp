#include "app/services/catalog.hpp"

#include "app/text.hpp"

namespace vtrv::catalog {

std::string fold(std::string_view text) {
  std::u32string cps = text::decode(text);
  for (char32_t& cp : cps) {
    switch (cp) {
      case U'Ç': case U'ç': cp = U'c'; break;
      case U'Ğ': case U'ğ': cp = U'g'; break;
      case U'İ': case U'ı': case U'Î': case U'î': cp = U'i'; break;
      case U'Ö': case U'ö': cp = U'o'; break;
      case U'Ş': case U'ş': cp = U's'; break;
      case U'Ü': case U'ü': case U'Û': case U'û': cp = U'u'; break;
      case U'Â': case U'â': cp = U'a'; break;
      default: break;
    }
  }
  return text::encode(text::to_lower(cps));
}

}  // namespace vtrv::catalog
