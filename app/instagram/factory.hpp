#pragma once
// Picks and builds the publishing back-end named in the settings.

#include "app/config/config.hpp"
#include "app/instagram/base.hpp"
#include "app/instagram/graph_api.hpp"
#include "app/instagram/uploader.hpp"
#include "app/net/origins.hpp"

#include <functional>
#include <memory>
#include <string>

namespace vtrv {
class SecureStore;
}

namespace vtrv::instagram {

struct PrivateCredentials {
  std::string username;
  std::string password;
};

struct PublisherContext;
using PrivateBackendMaker =
    std::function<std::unique_ptr<Publisher>(const PrivateCredentials&, const PublisherContext&)>;

// What the back-ends need beyond the settings: the outside world and, for the
// private back-end, where its session is kept.
struct PublisherContext {
  ServiceOrigins origins = production_origins();
  // The private back-end's saved session lives here; not owned, outlives
  // every publisher built with it.
  SecureStore* store = nullptr;
  // The application directory of the legacy session file; null: the
  // program's own.
  const config::AppPaths* paths = nullptr;
  // The Graph back-end's pause between container polls; empty sleeps.
  Pause pause;
  // The verification download of uploaded images; empty uses the guarded one.
  instagram::uploader::DownloadFunction download;
  // Builds the private back-end; empty uses the program's own.
  PrivateBackendMaker make_private;
};

// A new, not yet connected publisher for `settings.instagram_backend`:
// "graph" or "private" (exactly). Throws InstagramError for any other value
// ("Bilinmeyen Instagram yöntemi: ...") and for missing or malformed
// credentials. Opens no connection. Any thread.
std::unique_ptr<Publisher> build_publisher(const config::Settings& settings, const PublisherContext& context = {});

}  // namespace vtrv::instagram
