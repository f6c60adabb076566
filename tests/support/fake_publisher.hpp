#pragma once
// A scripted publishing back-end for the publish service and batch tests:
// every publisher it builds shares one record of what was asked of it, and
// each step (build, connect, publish) can be scripted to answer or throw.
// It also notices a publisher used by two threads at once or after close.
#include "app/instagram/base.hpp"
#include "app/services/publisher.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vtrv::test {

class FakeInstagram : public std::enable_shared_from_this<FakeInstagram> {
 public:
  using ConnectScript = std::function<std::string(const std::string& code)>;
  using PublishScript = std::function<models::PublishResult(int publisher, const std::vector<std::string>& paths,
                                                            const std::string& caption)>;

  static std::shared_ptr<FakeInstagram> make() { return std::shared_ptr<FakeInstagram>(new FakeInstagram()); }

  // Scripts; set them before the service runs. Empty: the default answer.
  std::function<void()> on_build;  // may throw, as a constructor refusing credentials
  ConnectScript on_connect;
  PublishScript on_publish;
  // Story number n (1-based, over all publishers) of `path`.
  std::function<models::PublishResult(int n, const std::string& path)> on_story;
  // The account's quota; empty: none (as the private back-end). May throw.
  std::function<std::optional<instagram::PublishingLimit>()> on_limit;

  // The builder to hand to the service.
  services::PublisherBuilder builder();

  struct Record {
    int builds = 0;
    int connects = 0;
    int publishes = 0;
    std::vector<int> closed;         // publisher numbers (1-based, build order), in order of close
    std::vector<int> published_by;   // publisher number of each publish call
    std::vector<std::string> codes;  // verification codes given to connect
    std::vector<std::vector<std::string>> paths;
    std::vector<std::string> captions;
    std::vector<std::string> alt_texts;  // of each publish_post call
    int limit_reads = 0;
    bool misuse = false;  // two calls of one publisher at once, or a call after its close
    std::vector<std::string> stories;  // the image of each Story, in order
  };
  Record record() const {
    std::lock_guard lock(mutex_);
    return record_;
  }

  // The default answer of publish number `n` (1-based).
  static models::PublishResult published(int n) {
    return {.ok = true,
            .message = instagram::PUBLISHED_MESSAGE,
            .media_id = "1790000000000" + std::to_string(n),
            .permalink = "https://www.instagram.com/p/POST" + std::to_string(n) + "/"};
  }

 private:
  FakeInstagram() = default;

  class Publisher final : public instagram::Publisher {
   public:
    Publisher(std::shared_ptr<FakeInstagram> world, int number) : world_(std::move(world)), number_(number) {}
    std::string connect(const std::string& code) override {
      enter();
      {
        std::lock_guard lock(world_->mutex_);
        ++world_->record_.connects;
        world_->record_.codes.push_back(code);
      }
      struct Leave {
        Publisher* self;
        ~Leave() { self->leave(); }
      } leave{this};
      return world_->on_connect ? world_->on_connect(code) : "@magaza hesabına giriş yapıldı.";
    }
    models::PublishResult publish(const std::vector<std::string>& paths, const std::string& caption) override {
      enter();
      int n = 0;
      {
        std::lock_guard lock(world_->mutex_);
        n = ++world_->record_.publishes;
        world_->record_.published_by.push_back(number_);
        world_->record_.paths.push_back(paths);
        world_->record_.captions.push_back(caption);
      }
      struct Leave {
        Publisher* self;
        ~Leave() { self->leave(); }
      } leave{this};
      return world_->on_publish ? world_->on_publish(number_, paths, caption) : published(n);
    }
    models::PublishResult publish_story(const std::string& path) override {
      enter();
      int n = 0;
      {
        std::lock_guard lock(world_->mutex_);
        world_->record_.stories.push_back(path);
        n = static_cast<int>(world_->record_.stories.size());
      }
      struct Leave {
        Publisher* self;
        ~Leave() { self->leave(); }
      } leave{this};
      if (world_->on_story) {
        return world_->on_story(n, path);
      }
      return {
          .ok = true, .message = instagram::STORY_PUBLISHED_MESSAGE, .media_id = "1791000000000" + std::to_string(n)};
    }
    models::PublishResult publish_post(const std::vector<std::string>& paths, const std::string& caption,
                                       const instagram::PostExtras& extras) override {
      {
        std::lock_guard lock(world_->mutex_);
        world_->record_.alt_texts.push_back(extras.alt_text);
      }
      return publish(paths, caption);
    }
    std::optional<instagram::PublishingLimit> publishing_limit() override {
      enter();
      {
        std::lock_guard lock(world_->mutex_);
        ++world_->record_.limit_reads;
      }
      struct Leave {
        Publisher* self;
        ~Leave() { self->leave(); }
      } leave{this};
      return world_->on_limit ? world_->on_limit() : std::nullopt;
    }
    void close() override {
      enter();
      {
        std::lock_guard lock(world_->mutex_);
        world_->record_.closed.push_back(number_);
        closed_ = true;
        busy_ = false;
      }
    }

   private:
    void enter() {
      std::lock_guard lock(world_->mutex_);
      if (busy_ || closed_) {
        world_->record_.misuse = true;
      }
      busy_ = true;
    }
    void leave() {
      std::lock_guard lock(world_->mutex_);
      busy_ = false;
    }

    std::shared_ptr<FakeInstagram> world_;
    int number_;
    // Guarded by the world's mutex.
    bool busy_ = false;
    bool closed_ = false;
  };

  mutable std::mutex mutex_;
  Record record_;
};

inline services::PublisherBuilder FakeInstagram::builder() {
  return [self = shared_from_this()](const config::Settings&, const instagram::PublisherContext&) {
    if (self->on_build) {
      self->on_build();
    }
    int number = 0;
    {
      std::lock_guard lock(self->mutex_);
      number = ++self->record_.builds;
    }
    return std::unique_ptr<instagram::Publisher>(new Publisher(self, number));
  };
}

}  // namespace vtrv::test
