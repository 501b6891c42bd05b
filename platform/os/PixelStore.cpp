// The pixel store's common half: small blocks from the C heap, big ones from the system.

#include "internal/PixelStore.h"

#include <cstdlib>

#include "vcl/SysUtils.h"

namespace Vcl {

namespace {

// Blocks from this size on come straight from the system, whose fresh pages are zero.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace

TPixelStore::TPixelStore(std::size_t size, const std::string& what, bool populate) {
  if (size == 0) return;
  if (size >= kMapFrom) {
    MapFresh(size, what, populate);
    size_ = size;
    return;
  }
  data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
  if (data_ == nullptr)
    throw EOutOfResources("Out of memory for " + what + " (" + std::to_string(size) + " bytes)");
  size_ = size;
}

TPixelStore::~TPixelStore() {
  if (mapped_ != 0)
    Unmap();
  else
    std::free(data_);
}

}  // namespace Vcl
