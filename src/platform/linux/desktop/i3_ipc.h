// A client of the i3 IPC protocol, which i3 and sway both speak over a Unix
// stream socket: every message is "i3-ipc", a 32-bit payload length, a
// 32-bit message type (both in host byte order) and a JSON payload. Events
// are messages with the high bit of the type set; they reach only
// connections that subscribed. One connection asks and waits for the
// answer; another, subscribed, is read without ever blocking. Used from one
// thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/base/unique_fd.h"

namespace ww::lnx {

namespace i3msg {
constexpr uint32_t kRunCommand = 0;
constexpr uint32_t kGetWorkspaces = 1;
constexpr uint32_t kSubscribe = 2;
constexpr uint32_t kGetTree = 4;
constexpr uint32_t kGetVersion = 7;
constexpr uint32_t kEventBit = 0x80000000U;
constexpr uint32_t kWindowEvent = kEventBit | 3;
constexpr uint32_t kShutdownEvent = kEventBit | 6;
}  // namespace i3msg

// No answer or event we read is larger: a bigger length is taken as a
// broken stream rather than a reason to allocate.
constexpr size_t kI3MaxPayload = size_t{4} << 20;
constexpr size_t kI3HeaderSize = 14;

struct I3Message {
  uint32_t type = 0;
  std::string payload;
  bool isEvent() const { return (type & i3msg::kEventBit) != 0; }
};

// One whole message as it travels.
std::string encodeI3Message(uint32_t type, std::string_view payload);

// Cuts a byte stream into messages; a message split across reads waits for
// its remaining bytes. A frame without the magic string or longer than
// kI3MaxPayload makes the stream malformed for good.
class I3FrameReader {
 public:
  void append(std::string_view bytes);
  // The next complete message, nothing while one is incomplete or once the
  // stream is malformed.
  std::optional<I3Message> next();
  bool malformed() const { return malformed_; }
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool malformed_ = false;
};

// A connected Unix stream socket (close-on-exec), nothing when the path is
// too long or nothing listens there.
UniqueFd connectUnixSocket(const std::string& path);

// Asks and waits: one request at a time, its answer awaited up to a
// deadline. Events, should any arrive on it, are passed over.
class I3CommandConnection {
 public:
  static std::optional<I3CommandConnection> connect(const std::string& path);

  // The answer's payload; nothing when the request cannot be sent, the
  // answer does not come in time, the stream breaks or is malformed, or
  // the answer is of another type. After a failure the connection is
  // broken for good.
  std::optional<std::string> request(uint32_t type, std::string_view payload,
                                     std::chrono::milliseconds timeout);
  bool broken() const { return broken_; }

 private:
  explicit I3CommandConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  I3FrameReader reader_;
  bool broken_ = false;
};

// A connection subscribed to events, read without blocking.
class I3EventConnection {
 public:
  // Connects, subscribes to `eventsJson` (a JSON array of event names) and
  // waits up to `timeout` for the subscription's success.
  static std::optional<I3EventConnection> subscribe(const std::string& path,
                                                    std::string_view eventsJson,
                                                    std::chrono::milliseconds timeout);

  // Reads whatever has arrived without waiting and appends every complete
  // event to `out`, in order. Returns false once the stream has ended: the
  // other side closed it (end of file), it failed, or it is malformed; it
  // stays ended.
  bool poll(std::vector<I3Message>& out);
  bool ended() const { return ended_; }
  int fd() const { return fd_.get(); }

 private:
  explicit I3EventConnection(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  I3FrameReader reader_;
  bool ended_ = false;
};

}  // namespace ww::lnx
