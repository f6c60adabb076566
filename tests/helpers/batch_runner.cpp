// A child process for the batch tests: a real batch over the real publish
// service, renderer and history, publishing to a scripted back-end, killed
// part-way through.
//
//   vitrova_batch_runner <db> <work dir> <image> <count> <tag> kill-in-post <n>
//     SIGKILLs itself inside the n-th post.
//   vitrova_batch_runner <db> <work dir> <image> <count> <tag> kill-after-ms <ms>
//     SIGKILLs itself that long after the batch starts, wherever it is.
//
// Products "<tag>-1", "<tag>-2", ...: every fourth has no image, every third
// post fails with a harmless Instagram error. Each finished item is printed
// as "<barcode> <state>", where an error that wrote a history row reads
// "error-row" and one that did not (no image) "error-norow".
#include "app/services/batch.hpp"

#include "tests/helpers/say.hpp"
#include "tests/support/fake_publisher.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <thread>

namespace {

using namespace vtrv;
using vtrv::test::say;

int run(const std::string& db, const std::string& work, const std::string& image, int count, const std::string& tag,
        std::string_view mode, int value) {
  config::Settings settings;
  settings.instagram_backend = "private";
  settings.instagram_username = "magaza";
  settings.secrets["instagram_password"] = "parola-1234";
  settings.default_aspect = "1:1";
  settings.use_template = false;
  settings.caption_template = "{title}";

  services::History history(db);
  auto world = test::FakeInstagram::make();
  int posts = 0;
  world->on_publish = [&](int, const auto&, const auto&) {
    ++posts;
    if (mode == "kill-in-post" && posts == value) {
      ::raise(SIGKILL);
    }
    if (posts % 3 == 0) {
      throw instagram::InstagramError("Instagram görseli işleyemedi: Error: 2207026");
    }
    return test::FakeInstagram::published(posts);
  };
  services::PublishService service(
      settings, history,
      {.images = {.cache_dir = work + "/cache"}, .output_dir = work + "/output", .build_publisher = world->builder()});
  services::BatchPublisher batch(
      service, {.wait = [](const services::CancelSignal& cancel, std::chrono::seconds) { return cancel.is_set(); }});

  std::vector<models::Product> products;
  for (int i = 1; i <= count; ++i) {
    const std::string barcode = tag + "-" + std::to_string(i);
    products.push_back({.title = "Ürün " + barcode,
                        .images = i % 4 == 0 ? std::vector<std::string>{} : std::vector<std::string>{image},
                        .barcode = barcode,
                        .url = "https://www.trendyol.com/marka/urun-p-" + barcode});
  }

  if (mode == "kill-after-ms") {
    std::thread([value] {
      std::this_thread::sleep_for(std::chrono::milliseconds(value));
      ::raise(SIGKILL);
    }).detach();
  }
  batch.run(products, {.delay_seconds = 1, .on_item = [](const services::BatchItem& item) {
                         if (!item.done()) {
                           return;
                         }
                         std::string state = item.status;
                         if (state == "error") {
                           state = item.message == "Üründe görsel yok." ? "error-norow" : "error-row";
                         }
                         say(item.product.barcode + " " + state);
                       }});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s <db> <work dir> <image> <count> <tag> kill-in-post|kill-after-ms <n>\n", argv[0]);
    return 2;
  }
  try {
    return run(argv[1], argv[2], argv[3], std::stoi(argv[4]), argv[5], argv[6], std::stoi(argv[7]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
}
