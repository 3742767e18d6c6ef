/*
 * Frames, sends and receives i3 IPC messages over Unix stream sockets. Outgoing requests are
 * encoded whole and sent with blocking writes, while incoming bytes pass through an I3FrameReader,
 * which holds partial messages between reads. The command connection sends one request and drops
 * events until the reply arrives or the deadline passes. The event connection waits only for its
 * subscription reply, then hands over events from non-blocking reads. A failed request closes the
 * command connection, and an ended or malformed stream closes the event connection, so callers
 * must connect anew.
 */
#include "platform/linux/desktop/i3_ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace ww::lnx {
namespace {

constexpr std::string_view kMagic = "i3-ipc";
// At 64 reads per poll() this caps one call at 64 × 64 KiB = 4 MiB taken from the socket.
constexpr size_t kReadChunk = 64 * 1024;
// Reads per poll(): a compositor sending without pause cannot hold the caller.
constexpr int kReadsPerPoll = 64;

using SteadyTime = std::chrono::steady_clock::time_point;

// The length and type fields can sit at any offset in the buffer, so the bytes are copied out
// instead of being read through a possibly misaligned pointer.
uint32_t readU32(const char* p) {
  uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sends all of `data` without raising SIGPIPE on a closed peer.
bool sendFully(int fd, std::string_view data) {
  // A stream socket may accept only part of the data, so the sent prefix is dropped and the loop
  // goes on with the rest.
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class ReadResult { kData, kNothing, kEnd };

// One read of what is there; kNothing when nothing is (the socket is
// non-blocking for this read only).
ReadResult readAvailable(int fd, I3FrameReader& reader) {
  char buf[kReadChunk];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      reader.append(std::string_view(buf, static_cast<size_t>(n)));
      return ReadResult::kData;
    }
    if (n == 0) return ReadResult::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return ReadResult::kNothing;
    // Errors other than an interruption or an empty socket count as the end, so callers handle a
    // failed stream and a closed one alike.
    return ReadResult::kEnd;
  }
}

// Waits until the socket is readable or the deadline passes; false on timeout.
bool waitReadable(int fd, SteadyTime deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    // The cast above cuts fractions of a millisecond: with 1.7 ms left the count is 1, and adding
    // 1 makes poll() sleep 2 ms instead of waking before the deadline.
    const int r = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    if (r < 0 && errno == EINTR) continue;
    // A hang-up or socket error also makes poll() return above zero; the read that follows then
    // finds out which it was.
    return r > 0;
  }
}

// The next message that is not an event, waiting up to the deadline.
std::optional<I3Message> awaitReply(int fd, I3FrameReader& reader, SteadyTime deadline) {
  for (;;) {
    // Buffered messages are used up before the socket is touched, since one read can bring
    // several. Events met here are discarded, and any messages behind the reply stay in the
    // reader.
    while (std::optional<I3Message> m = reader.next()) {
      if (!m->isEvent()) return m;
    }
    if (reader.malformed()) return std::nullopt;
    const ReadResult r = readAvailable(fd, reader);
    if (r == ReadResult::kEnd) return std::nullopt;
    if (r == ReadResult::kNothing && !waitReadable(fd, deadline)) return std::nullopt;
  }
}

}  // namespace

std::string encodeI3Message(uint32_t type, std::string_view payload) {
  std::string out;
  out.reserve(kI3HeaderSize + payload.size());
  out.append(kMagic);
  // The wire field has 32 bits, so a payload must stay below 4 GiB for the length to match the
  // bytes that follow.
  const auto length = static_cast<uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), sizeof length);
  out.append(reinterpret_cast<const char*>(&type), sizeof type);
  out.append(payload);
  return out;
}

void I3FrameReader::append(std::string_view bytes) {
  if (malformed_) return;
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  buffer_.append(bytes);
}

// The header is 6 bytes of magic, 4 of length and 4 of type, so the length is read at offset 6,
// the type at 10 and the payload from 14. With a length of 20, nothing is returned until 34 bytes
// are there.
std::optional<I3Message> I3FrameReader::next() {
  if (malformed_) return std::nullopt;
  const size_t have = buffer_.size() - start_;
  const char* p = buffer_.data() + start_;
  // A wrong magic string shows as soon as its bytes are here.
  if (std::string_view(p, std::min(have, kMagic.size())) !=
      kMagic.substr(0, std::min(have, kMagic.size()))) {
    malformed_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  if (have < kI3HeaderSize) return std::nullopt;
  const uint32_t length = readU32(p + kMagic.size());
  if (length > kI3MaxPayload) {
    malformed_ = true;
    buffer_.clear();
    start_ = 0;
    return std::nullopt;
  }
  // The header check above guarantees at least 14 bytes, so this unsigned subtraction cannot wrap.
  if (have - kI3HeaderSize < length) return std::nullopt;
  I3Message m;
  m.type = readU32(p + kMagic.size() + 4);
  m.payload.assign(p + kI3HeaderSize, length);
  // Consumed messages are skipped by moving start_, which avoids shifting the buffer for each one.
  // The space is reclaimed when everything is consumed or once more than 4 MiB of used bytes lie
  // in front.
  start_ += kI3HeaderSize + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > kI3MaxPayload) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  return m;
}

UniqueFd connectUnixSocket(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the zeroed address supplies. An
  // embedded zero byte would cut the path short and name another socket.
  if (path.empty() || path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos) {
    return UniqueFd();
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (r < 0 && errno == EINTR);
  if (r != 0) fd.reset();
  return fd;
}

std::optional<I3CommandConnection> I3CommandConnection::connect(const std::string& path) {
  UniqueFd fd = connectUnixSocket(path);
  if (!fd) return std::nullopt;
  return I3CommandConnection(std::move(fd));
}

std::optional<std::string> I3CommandConnection::request(uint32_t type, std::string_view payload,
                                                        std::chrono::milliseconds timeout) {
  if (broken_) return std::nullopt;
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<I3Message> reply;
  if (sendFully(fd_.get(), encodeI3Message(type, payload))) {
    reply = awaitReply(fd_.get(), reader_, deadline);
  }
  // Replies carry the type of their request, so a different type means the two sides are out of
  // step.
  if (!reply || reply->type != type) {
    // A late answer would be taken for the next request's: never reuse.
    broken_ = true;
    fd_.reset();
    return std::nullopt;
  }
  return std::move(reply->payload);
}

std::optional<I3EventConnection> I3EventConnection::subscribe(const std::string& path,
                                                              std::string_view eventsJson,
                                                              std::chrono::milliseconds timeout) {
  UniqueFd fd = connectUnixSocket(path);
  if (!fd) return std::nullopt;
  const SteadyTime deadline = std::chrono::steady_clock::now() + timeout;
  I3EventConnection conn(std::move(fd));
  if (!sendFully(conn.fd_.get(), encodeI3Message(i3msg::kSubscribe, eventsJson))) {
    return std::nullopt;
  }
  // Events that follow the answer at once stay in the reader for poll().
  const std::optional<I3Message> reply = awaitReply(conn.fd_.get(), conn.reader_, deadline);
  if (!reply || reply->type != i3msg::kSubscribe) return std::nullopt;
  // Parsing with exceptions turned off yields a discarded value for invalid JSON, which the next
  // line turns into a failed subscription.
  const nlohmann::json answer = nlohmann::json::parse(reply->payload, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return std::nullopt;
  const auto success = answer.find("success");
  if (success == answer.end() || !success->is_boolean() || !success->get<bool>()) {
    return std::nullopt;
  }
  return conn;
}

bool I3EventConnection::poll(std::vector<I3Message>& out) {
  for (int reads = 0; !ended_; ++reads) {
    while (std::optional<I3Message> m = reader_.next()) {
      if (m->isEvent()) out.push_back(std::move(*m));
    }
    if (reader_.malformed()) break;
    // The check comes after decoding, so what the 64th read brought is delivered before returning;
    // bytes left in the socket wait for the next call.
    if (reads == kReadsPerPoll) return true;
    const ReadResult r = readAvailable(fd_.get(), reader_);
    if (r == ReadResult::kNothing) return true;
    if (r == ReadResult::kEnd) break;
  }
  // Complete events read before the end still count.
  while (std::optional<I3Message> m = reader_.next()) {
    if (m->isEvent()) out.push_back(std::move(*m));
  }
  ended_ = true;
  fd_.reset();
  return false;
}

}  // namespace ww::lnx
