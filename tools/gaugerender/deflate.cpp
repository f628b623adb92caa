#include "deflate.h"

#include <array>
#include <cstring>

namespace tarnwix::host {
namespace {

constexpr size_t kMinMatch = 3;
constexpr size_t kMaxMatch = 258;
constexpr size_t kWindow = 32768;
// Candidates looked at for each match, and a length that ends the look: on
// the panels' pictures this gives files the size the PNG encoder's own
// search gives, in half its time under emulation.
constexpr int kChainDepth = 32;
constexpr size_t kGoodEnough = 64;
// Inside a longer match (a run of one colour) the positions are not hashed:
// the run itself finds the next run.
constexpr size_t kHashedInsideMatch = 32;
constexpr int kHashBits = 15;

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

constexpr uint32_t reversed(uint32_t code, int length) {
  uint32_t result = 0;
  for (int i = 0; i < length; ++i) result |= ((code >> i) & 1u) << (length - 1 - i);
  return result;
}

// The fixed Huffman code of each literal/length symbol, bit-reversed as the
// stream carries it (its first bit lowest), and its length.
struct Code {
  uint16_t bits;
  uint8_t length;
};
constexpr std::array<Code, 288> kFixedCodes = [] {
  std::array<Code, 288> codes{};
  for (uint32_t symbol = 0; symbol < 288; ++symbol) {
    uint32_t code = 0x30 + symbol;  // 0 to 143: eight bits
    int length = 8;
    if (symbol >= 144 && symbol < 256) {
      code = 0x190 + symbol - 144;
      length = 9;
    } else if (symbol >= 256 && symbol < 280) {
      code = symbol - 256;
      length = 7;
    } else if (symbol >= 280) {
      code = 0xC0 + symbol - 280;
      length = 8;
    }
    codes[symbol] = {static_cast<uint16_t>(reversed(code, length)), static_cast<uint8_t>(length)};
  }
  return codes;
}();

// The length code (0 to 28) of each match length from 3 to 258.
constexpr std::array<uint8_t, kMaxMatch + 1> kLengthCode = [] {
  std::array<uint8_t, kMaxMatch + 1> table{};
  uint8_t code = 0;
  for (size_t length = kMinMatch; length <= kMaxMatch; ++length) {
    while (code + 1u < kLengthBase.size() && kLengthBase[code + 1] <= length) ++code;
    table[length] = code;
  }
  return table;
}();

// The distance code of distance d: entry d - 1 below 256, else entry
// 256 + (d - 1) / 128 (every code from 16 on starts on a multiple of 128).
constexpr std::array<uint8_t, 512> kDistanceCode = [] {
  std::array<uint8_t, 512> table{};
  uint8_t code = 0;
  for (uint32_t distance = 1; distance <= 256; ++distance) {
    while (code + 1u < kDistanceBase.size() && kDistanceBase[code + 1] <= distance) ++code;
    table[distance - 1] = code;
  }
  code = 0;
  for (uint32_t slot = 2; slot < 256; ++slot) {
    const uint32_t distance = slot * 128 + 1;
    while (code + 1u < kDistanceBase.size() && kDistanceBase[code + 1] <= distance) ++code;
    table[256 + slot] = code;
  }
  return table;
}();

uint8_t distance_code(uint32_t distance) {
  return distance <= 256 ? kDistanceCode[distance - 1] : kDistanceCode[256 + ((distance - 1) >> 7)];
}

// Bits into bytes, the first bit lowest, as deflate packs them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
  void put(uint32_t value, int length) {
    bits_ |= value << count_;
    count_ += length;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void symbol(uint32_t value) { put(kFixedCodes[value].bits, kFixedCodes[value].length); }
  void flush() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint32_t bits_ = 0;
  int count_ = 0;
};

uint32_t adler32(const uint8_t* data, size_t size) {
  uint32_t a = 1, b = 0;
  while (size > 0) {
    const size_t chunk = size < 5552 ? size : 5552;  // the most before b can overflow
    for (size_t i = 0; i < chunk; ++i) {
      a += data[i];
      b += a;
    }
    a %= 65521;
    b %= 65521;
    data += chunk;
    size -= chunk;
  }
  return (b << 16) | a;
}

void put_big_endian(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The hash chains of the window: the latest position of each hash of three
// bytes, and from each position the one before it with the same hash.
class Matcher {
 public:
  Matcher(const uint8_t* data, size_t size)
      : data_(data), size_(size), head_(size_t{1} << kHashBits, -1), previous_(kWindow, -1) {}

  // Hashes the three bytes at `at` into the chains.
  void insert(size_t at) {
    const uint32_t hash = hash_at(at);
    previous_[at % kWindow] = head_[hash];
    head_[hash] = static_cast<int32_t>(at);
  }

  // The longest match for the bytes at `at` (0 when none of three or more),
  // its distance in *distance; `at` is then inserted.
  size_t longest(size_t at, uint32_t* distance) {
    const size_t limit = size_ - at < kMaxMatch ? size_ - at : kMaxMatch;
    size_t best = 0;
    int32_t candidate = head_[hash_at(at)];
    for (int depth = 0; depth < kChainDepth && candidate >= 0; ++depth) {
      const size_t from = static_cast<size_t>(candidate);
      if (at - from > kWindow) break;
      if (best < limit && data_[from + best] == data_[at + best]) {
        size_t length = 0;
        while (length < limit && data_[from + length] == data_[at + length]) ++length;
        if (length > best) {
          best = length;
          *distance = static_cast<uint32_t>(at - from);
          if (best >= kGoodEnough || best == limit) break;
        }
      }
      const int32_t before = previous_[from % kWindow];
      if (before >= candidate) break;  // the slot was taken by a later position
      candidate = before;
    }
    insert(at);
    return best >= kMinMatch ? best : 0;
  }

 private:
  uint32_t hash_at(size_t at) const {
    const uint32_t three = data_[at] | (data_[at + 1] << 8) | (data_[at + 2] << 16);
    return (three * 2654435761u) >> (32 - kHashBits);
  }

  const uint8_t* data_;
  size_t size_;
  std::vector<int32_t> head_;
  std::vector<int32_t> previous_;
};

void compress_fixed(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  BitWriter bits(out);
  bits.put(1, 1);  // the last block
  bits.put(1, 2);  // with the fixed codes
  Matcher matcher(data, size);
  size_t at = 0;
  while (at + kMinMatch <= size) {
    uint32_t distance = 0;
    const size_t length = matcher.longest(at, &distance);
    if (length == 0) {
      bits.symbol(data[at]);
      ++at;
      continue;
    }
    const uint8_t length_code = kLengthCode[length];
    bits.symbol(257 + length_code);
    bits.put(static_cast<uint32_t>(length - kLengthBase[length_code]), kLengthExtra[length_code]);
    const uint8_t code = distance_code(distance);
    bits.put(reversed(code, 5), 5);
    bits.put(distance - kDistanceBase[code], kDistanceExtra[code]);
    if (length <= kHashedInsideMatch)
      for (size_t next = at + 1; next < at + length && next + kMinMatch <= size; ++next) matcher.insert(next);
    at += length;
  }
  for (; at < size; ++at) bits.symbol(data[at]);
  bits.symbol(256);  // the end of the block
  bits.flush();
}

void store(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  size_t at = 0;
  do {
    const size_t length = size - at < 65535 ? size - at : 65535;
    out.push_back(at + length == size ? 1 : 0);  // the last block?, stored
    out.push_back(static_cast<uint8_t>(length));
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(~length));
    out.push_back(static_cast<uint8_t>(~length >> 8));
    out.insert(out.end(), data + at, data + at + length);
    at += length;
  } while (at < size);
}

}  // namespace

std::vector<uint8_t> zlib_compress(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out = {0x78, 0x01};  // deflate, a 32K window, the fastest level
  out.reserve(size / 4 + 64);
  compress_fixed(data, size, out);
  const size_t blocks = size / 65535 + 1;
  if (out.size() - 2 > size + 5 * blocks) {
    out.resize(2);
    store(data, size, out);
  }
  put_big_endian(out, adler32(data, size));
  return out;
}

}  // namespace tarnwix::host
