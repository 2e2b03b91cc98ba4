// Public test support: an HTTP server of the tests' own on 127.0.0.1 that misbehaves in the ways nginx cannot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace test_support {

// What a connection gets once its request header ("\r\n\r\n") has arrived.
enum class fault_kind {
  never_answer,       // nothing, the connection stays open
  half_header_stall,  // "HTTP/1.1 200 OK\r\nContent-Le", then nothing
  close_mid_body,     // a header with Content-Length 1000, 100 body bytes, then a clean close
  stall_mid_body,     // the same 100 bytes of 1000, then nothing
  reset,              // the connection is reset (SO_LINGER 0, close)
  large_body,         // 200 with Content-Length and patterned_bytes(large_body_size), then close
};

// A raw response for anything else, and what follows it.
struct fault_script {
  enum class ending { close, stall, reset };
  std::string response;
  ending end = ending::close;
};

class fault_server {
 public:
  static constexpr size_t kDefaultLargeBody = 8 * 1024 * 1024 + 4096;  // just past an 8 MiB body limit

  explicit fault_server(fault_kind kind, size_t large_body_size = kDefaultLargeBody);
  explicit fault_server(fault_script script);
  ~fault_server();  // stop()
  fault_server(const fault_server&) = delete;
  fault_server& operator=(const fault_server&) = delete;

  // Listens on 127.0.0.1 on `port` (0: one the kernel picks) and serves on a thread of its own.
  bool start(std::string* error, uint16_t port = 0);
  // Closes the listener and every connection and joins the thread. Safe to call twice.
  void stop();

  uint16_t port() const;
  std::string url(const std::string& path = "/") const;  // "http://127.0.0.1:PORT" + path
  unsigned connections() const;                          // connections accepted so far
  // Before start(): part follows the response only once release() was called,
  // and the ending follows part: a peer that answers in two goes.
  void hold_back(std::string part);
  // Lets every connection, waiting or still to come, send its held-back part.
  void release();
  std::string last_request() const;                      // the last request header received

  // The body a large_body server sends: patterned_bytes of that size.
  static std::string large_body(size_t size);

 private:
  struct impl;
  std::unique_ptr<impl> m;
};

}  // namespace test_support
