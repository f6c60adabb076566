#pragma once
// What a loopback fake server received, kept so tests can assert on the exact
// requests: the raw target, the query parameters parsed from it (never from
// the body), headers, body and multipart fields.
#include <httplib.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vtrv::test {

struct FormField {
  std::string name;
  std::string content;
  std::string filename;
  std::string content_type;
};

struct RecordedRequest {
  std::string method;
  std::string path;                                        // without the query
  std::string target;                                      // as sent on the request line: path and query
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<FormField> form;  // multipart fields, by name
  int remote_port = 0;

  bool has_param(const std::string& name) const;
  // The first value of the query parameter, or empty text.
  std::string param(const std::string& name) const;
  // The first value of the header (any letter case), or empty text.
  std::string header(const std::string& name) const;
  const FormField* field(const std::string& name) const;
};

// Percent-decoding of one query component ("+" is a space).
std::string url_decode(const std::string& s);

// Thread-safe: the server thread records, the test thread reads.
class RequestLog {
 public:
  // The request as recorded, without storing it.
  static RecordedRequest parse(const httplib::Request& req);
  RecordedRequest record(const httplib::Request& req);
  std::vector<RecordedRequest> all() const;
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vtrv::test
