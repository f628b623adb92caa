// The zlib stream of the PNG files the renderer and the viewer write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnwix::host {

// A zlib stream of `data`: one deflate block with the fixed Huffman codes,
// its matches found through a short hash chain of the next three bytes, or
// stored blocks where that would come out longer than the data itself.
std::vector<uint8_t> zlib_compress(const uint8_t* data, size_t size);

}  // namespace tarnwix::host
