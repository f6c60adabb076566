// A child process for the catalogue store tests.
//
//   vitrova_catalogue_writer <db> <count>
//     saves full loads of <count> products one after another, the products of
//     load n with the barcodes "L<n>-1" ... "L<n>-<count>", and prints "L<n>"
//     once its save has returned, until it is killed (or after 10,000 loads).
#include "app/services/catalogue_store.hpp"

#include "tests/helpers/say.hpp"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <db> <count>\n", argv[0]);
    return 2;
  }
  try {
    const vtrv::services::CatalogueStore store(argv[1]);
    const int count = std::stoi(argv[2]);
    for (int load = 1; load <= 10'000; ++load) {
      const std::string tag = "L" + std::to_string(load);
      std::vector<vtrv::models::Product> products;
      for (int i = 1; i <= count; ++i) {
        const std::string barcode = tag + "-" + std::to_string(i);
        products.push_back({.title = "Ürün " + barcode,
                            .images = {"https://cdn.example.invalid/" + barcode + ".jpg"},
                            .barcode = barcode,
                            .sale_price = 10.0 + i,
                            .description = std::string(200, 'a')});
      }
      store.save_load(products, {.loaded_at = std::chrono::system_clock::now(), .complete = true});
      vtrv::test::say(tag);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
