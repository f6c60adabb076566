/*
 * Turns the settings and the caller's context into one of two publishers, chosen by the back-end
 * name. Each branch reads just the secrets its own back-end needs. The private branch can be
 * replaced by a maker in the context; otherwise it needs the context's store. The publisher is
 * returned without `connect` having been called.
 */
#include "app/instagram/factory.hpp"

#include "app/instagram/private_api.hpp"

#include <stdexcept>

namespace vtrv::instagram {
namespace {

std::unique_ptr<Publisher> build_graph(const config::Settings& settings, const PublisherContext& context) {
  return std::make_unique<GraphAPIPublisher>(settings.graph_ig_user_id, settings.secret("graph_access_token"),
                                             GraphOptions{
                                                 .api_version = settings.graph_api_version,
                                                 .image_host = settings.image_host,
                                                 .imgbb_key = settings.secret("imgbb_api_key"),
                                                 .origins = context.origins,
                                                 .pause = context.pause,
                                                 .download = context.download,
                                             });
}

std::unique_ptr<Publisher> build_private(const PrivateCredentials& credentials, const PublisherContext& context) {
  // Comes before the store check, so a caller with its own maker may leave the store null.
  if (context.make_private) {
    return context.make_private(credentials, context);
  }
  if (context.store == nullptr) {
    // Only a wiring fault gets here: the program always hands its store in.
    throw std::logic_error("the private back-end needs the secure store");
  }
  // The store is handed over by reference and stays the caller's, while null paths fall back to
  // the program's default ones.
  return std::make_unique<PrivateAPIPublisher>(credentials.username, credentials.password, *context.store,
                                               context.paths != nullptr ? *context.paths : config::default_paths(),
                                               PrivateAPIOptions{.origins = context.origins});
}

}  // namespace

std::unique_ptr<Publisher> build_publisher(const config::Settings& settings, const PublisherContext& context) {
  // The comparison is exact: "Graph" or an empty name matches neither branch and ends in the
  // exception below.
  if (settings.instagram_backend == "graph") {
    return build_graph(settings, context);
  }
  if (settings.instagram_backend == "private") {
    return build_private({.username = settings.instagram_username, .password = settings.secret("instagram_password")},
                         context);
  }
  throw InstagramError("Bilinmeyen Instagram yöntemi: " + settings.instagram_backend);
}

}  // namespace vtrv::instagram
