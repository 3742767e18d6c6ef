// The i3 IPC byte stream ("i3-ipc", length, type, payload): however the
// bytes arrive in pieces, the same messages come out, the stream is found
// malformed at the same point, and the messages written again are the very
// bytes they were read from.
//
// Input: two bytes that choose the sizes of the pieces, then the stream.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/linux/desktop/i3_ipc.h"

namespace {

using ww::lnx::I3FrameReader;
using ww::lnx::I3Message;

void drain(I3FrameReader& reader, std::vector<I3Message>& out) {
  while (std::optional<I3Message> m = reader.next()) out.push_back(std::move(*m));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ww::lnx;
  if (size < 2) return 0;
  const uint32_t seed = data[0] | (uint32_t{data[1]} << 8);
  const std::string_view stream = ww::fuzz::asText(data + 2, size - 2);

  I3FrameReader whole;
  whole.append(stream);
  std::vector<I3Message> all;
  drain(whole, all);

  // The same stream in pieces of 1 to 64 bytes, read after every piece.
  I3FrameReader pieces;
  std::vector<I3Message> some;
  uint32_t state = seed * 2654435761U + 1;
  for (size_t at = 0; at < stream.size();) {
    state = state * 1103515245U + 12345U;
    const size_t n = std::min<size_t>(1 + (state >> 16) % 64, stream.size() - at);
    pieces.append(stream.substr(at, n));
    drain(pieces, some);
    at += n;
  }

  WW_FUZZ_CHECK(all.size() == some.size());
  for (size_t i = 0; i < all.size(); ++i) {
    WW_FUZZ_CHECK(all[i].type == some[i].type && all[i].payload == some[i].payload);
  }
  WW_FUZZ_CHECK(whole.malformed() == pieces.malformed());
  WW_FUZZ_CHECK(whole.buffered() == pieces.buffered());

  std::string written;
  for (const I3Message& m : all) {
    WW_FUZZ_CHECK(m.payload.size() <= kI3MaxPayload);
    WW_FUZZ_CHECK(m.isEvent() == ((m.type & i3msg::kEventBit) != 0));
    written += encodeI3Message(m.type, m.payload);
  }
  WW_FUZZ_CHECK(stream.starts_with(written));
  if (whole.malformed()) {
    WW_FUZZ_CHECK(whole.buffered() == 0 && !whole.next());
  } else {
    // What is left is the start of the next message.
    WW_FUZZ_CHECK(written.size() + whole.buffered() == stream.size());
    // A whole header left over announces more payload than arrived.
    if (whole.buffered() >= kI3HeaderSize) {
      uint32_t length = 0;
      std::memcpy(&length, stream.data() + written.size() + 6, sizeof length);
      WW_FUZZ_CHECK(whole.buffered() - kI3HeaderSize < length);
    }
  }
  return 0;
}
