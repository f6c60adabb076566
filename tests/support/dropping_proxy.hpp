#pragma once
// A loopback HTTP/1.1 proxy in front of one of the fake servers that can lose
// answers: it reads every request whole, and for the requests a rule picks it
// closes the client's connection without answering, as a server does that
// goes away after reading a request. Every other request is passed to the
// fake server and its answer handed back on the client's connection, which
// stays open, so the client reuses it as it would with a real server. Every
// request that arrives is recorded, answered or not.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vtrv::test {

class DroppingProxy {
public:
  struct Arrival {
    std::string method;
    std::string path;  // without the query
    int connection = 0;           // 1 for the first connection the proxy accepted
    int index_on_connection = 0;  // 0 for the first request on that connection
    bool dropped = false;
  };
  // True: close the connection without answering this request.
  using Rule = std::function<bool(const Arrival&)>;

  explicit DroppingProxy(int upstream_port);
  ~DroppingProxy();
  DroppingProxy(const DroppingProxy&) = delete;
  DroppingProxy& operator=(const DroppingProxy&) = delete;

  void drop_when(Rule rule);
  void start();
  void stop();
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<Arrival> arrivals() const;
  // Requests that arrived with this method and path, dropped ones included.
  int count(const std::string& method, const std::string& path) const;

private:
  void accept_loop();
  void serve(int client, int connection);
  bool decide(Arrival& arrival);

  int upstream_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  Rule rule_;
  std::vector<Arrival> arrivals_;
  std::vector<std::thread> workers_;
  std::vector<int> clients_;
};

}  // namespace vtrv::test
