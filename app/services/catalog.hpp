#pragma once
// Search, filter and sort rules of the product list.

#include <string>
#include <string_view>

namespace vtrv::catalog {

// Turkish letters (and â, î, û) replaced by plain ones, then full Unicode
// lower-casing: "Kadın SÜET" gives "kadin suet".
std::string fold(std::string_view text);

}  // namespace vtrv::catalog
