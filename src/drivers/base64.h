// Base64, as the kitty graphics protocol carries its payload.
#pragma once

#include <cstddef>
#include <string>

namespace bgi {

// Appends `count` bytes in the standard base64 alphabet, with padding.
void append_base64(std::string& out, const unsigned char* bytes, std::size_t count);

}  // namespace bgi
