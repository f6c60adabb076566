/*
 * Accepts loopback connections and serves each on its own thread, passing requests on to a server
 * at another loopback port. accept_loop starts a serve thread per connection; serve reads a
 * request whole, lets decide apply the rule and record it, then closes the client or relays the
 * answer. mutex_ guards the rule, the arrivals, the client descriptors and the list of workers.
 * Waits for connections and for data last at most 50 ms at a time, so stopping_ is noticed soon
 * after stop sets it.
 */
#include "tests/support/dropping_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <optional>
#include <stdexcept>

namespace vtrv::test {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // peer that has gone into an error return instead of a SIGPIPE, which would end the whole test
    // process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// One read, waiting at most `wait`; nothing on time-out, empty text at the end
// of the stream.
std::optional<std::string> read_some(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) {
    return std::nullopt;
  }
  char buffer[16384];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  // A receive error is reported like the end of the stream, so callers have one case for a
  // connection that is over.
  return n <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

struct Message {
  std::string start_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first match wins, whatever its case. A missing header and an empty one both give empty
  // text.
  std::string header(const std::string& name) const {
    for (const auto& [n, v] : headers) {
      if (lower(n) == lower(name)) {
        return v;
      }
    }
    return {};
  }
  void remove(const std::string& name) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [&](const auto& h) { return lower(h.first) == lower(name); }),
                  headers.end());
  }
  std::string text() const {
    std::string out = start_line + "\r\n";
    for (const auto& [n, v] : headers) {
      out += n + ": " + v + "\r\n";
    }
    return out + "\r\n" + body;
  }
};

// Takes the head without its closing blank line. Lines without a colon are skipped and blanks
// before a value dropped: "Host:  a" is kept as "Host" and "a".
Message parse_head(const std::string& head) {
  Message m;
  std::size_t start = 0;
  bool first = true;
  while (start < head.size()) {
    const std::size_t end = head.find("\r\n", start);
    const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? head.size() : end + 2;
    if (first) {
      m.start_line = line;
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) {
      continue;
    }
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    m.headers.emplace_back(line.substr(0, colon), value);
  }
  return m;
}

}  // namespace

DroppingProxy::DroppingProxy(int upstream_port) : upstream_port_(upstream_port) {}

DroppingProxy::~DroppingProxy() { stop(); }

void DroppingProxy::drop_when(Rule rule) {
  std::lock_guard lock(mutex_);
  rule_ = std::move(rule);
}

void DroppingProxy::start() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the system picks a free one; getsockname reads it back below for
  // origin().
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    throw std::runtime_error("proxy: cannot listen");
  }
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

void DroppingProxy::stop() {
  // Makes a second call, such as the destructor's after an explicit stop, do nothing.
  if (!acceptor_.joinable()) {
    return;
  }
  stopping_ = true;
  // Joined before the lists are read, since accept_loop is what adds to clients_ and workers_.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shut down but not closed: serve still uses the descriptor and closes it itself.
    for (const int fd : clients_) {
      ::shutdown(fd, SHUT_RDWR);
    }
    workers.swap(workers_);
  }
  // Joined without holding mutex_, which each worker needs in close_client to finish.
  for (auto& t : workers) {
    t.join();
  }
  ::close(listener_);
}

std::vector<DroppingProxy::Arrival> DroppingProxy::arrivals() const {
  std::lock_guard lock(mutex_);
  return arrivals_;
}

int DroppingProxy::count(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(arrivals_.begin(), arrivals_.end(), [&](const Arrival& a) {
    return a.method == method && a.path == path;
  }));
}

bool DroppingProxy::decide(Arrival& arrival) {
  std::lock_guard lock(mutex_);
  // The rule runs with mutex_ held, so it must not call arrivals, count or drop_when on this
  // proxy; that would deadlock. Without a rule nothing is dropped.
  arrival.dropped = rule_ && rule_(arrival);
  arrivals_.push_back(arrival);
  return arrival.dropped;
}

void DroppingProxy::accept_loop() {
  int connections = 0;
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      continue;
    }
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    const int connection = ++connections;
    std::lock_guard lock(mutex_);
    clients_.push_back(client);
    workers_.emplace_back([this, client, connection] { serve(client, connection); });
  }
}

void DroppingProxy::serve(int client, int connection) {
  // Removing and closing under one lock keeps stop from shutting down a descriptor number that has
  // already been closed and perhaps given out again.
  const auto close_client = [&] {
    std::lock_guard lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    ::close(client);
  };
  std::string buffer;
  // Reads from the client until `enough` holds; false when the client went
  // away or the proxy stops.
  const auto read_until = [&](const auto& enough) {
    // Tested before reading, as the bytes left in `buffer` from the previous read may already hold
    // the next request.
    while (!enough()) {
      const auto chunk = read_some(client, std::chrono::milliseconds(50));
      // Empty text means the client is gone; no value is just a time-out, and the loop goes round
      // again.
      if (stopping_ || (chunk && chunk->empty())) {
        return false;
      }
      if (chunk) {
        buffer += *chunk;
      }
    }
    return true;
  };
  for (int index = 0; !stopping_; ++index) {
    // The request head, then a body of Content-Length bytes.
    if (!read_until([&] { return buffer.find("\r\n\r\n") != std::string::npos; })) {
      close_client();
      return;
    }
    const std::size_t head_end = buffer.find("\r\n\r\n");
    Message request = parse_head(buffer.substr(0, head_end));
    buffer.erase(0, head_end + 4);
    const std::string length = request.header("Content-Length");
    const std::size_t body_size = length.empty() ? 0 : std::stoul(length);
    if (!read_until([&] { return buffer.size() >= body_size; })) {
      close_client();
      return;
    }
    request.body = buffer.substr(0, body_size);
    buffer.erase(0, body_size);

    Arrival arrival;
    // For "GET /a?b=1 HTTP/1.1" the method is "GET", the target is what lies between the first and
    // the last space, and the path is "/a".
    const std::size_t space = request.start_line.find(' ');
    arrival.method = request.start_line.substr(0, space);
    const std::string target = request.start_line.substr(space + 1, request.start_line.rfind(' ') - space - 1);
    arrival.path = target.substr(0, target.find('?'));
    arrival.connection = connection;
    arrival.index_on_connection = index;
    if (decide(arrival)) {
      close_client();  // read whole, never answered
      return;
    }

    // One upstream connection per request, read to its end.
    request.remove("Connection");
    // Asks the upstream to close after its answer; that close is how the loop below learns that
    // the answer is complete.
    request.headers.emplace_back("Connection", "close");
    const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(upstream_port_));
    std::string answer;
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write_all(upstream, request.text())) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!stopping_ && std::chrono::steady_clock::now() < deadline) {
        const auto chunk = read_some(upstream, std::chrono::milliseconds(50));
        if (chunk && chunk->empty()) {
          break;
        }
        if (chunk) {
          answer += *chunk;
        }
      }
    }
    ::close(upstream);
    // With no complete head there is nothing to relay. The client sees a closed connection, but
    // the arrival stays recorded with `dropped` false.
    const std::size_t answer_head = answer.find("\r\n\r\n");
    if (answer_head == std::string::npos) {
      close_client();
      return;
    }
    Message response = parse_head(answer.substr(0, answer_head));
    response.body = answer.substr(answer_head + 4);
    // The upstream's "close" holds for its own connection; handed on, it would tell the client to
    // give up a connection that stays open here.
    response.remove("Connection");
    response.remove("Keep-Alive");
    // A body ended by the upstream's close needs a length now, because the client's connection
    // does not close after it. A chunked body is passed on still encoded and marks its own end.
    if (response.header("Content-Length").empty() && lower(response.header("Transfer-Encoding")) != "chunked") {
      response.headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    }
    if (!write_all(client, response.text())) {
      close_client();
      return;
    }
  }
  // Reached when stopping_ ends the loop between two requests.
  close_client();
}

}  // namespace vtrv::test
