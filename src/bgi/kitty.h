// Kitty graphics protocol commands for the canvas: one image as large as
// the surface, edited in place where the canvas changed.
#pragma once

#include <string>

#include "bgi/canvas.h"
#include "bgi/tiles.h"

namespace bgi {

// Appends the commands that send the whole canvas as image `id` (RGB,
// zlib-compressed) and show it at the cursor, pixel for pixel, without
// moving the cursor. Replaces an image of that id.
void encode_kitty_image(const Canvas& canvas, unsigned id, std::string& out);

// Appends the commands that replace `area` of image `id` with the canvas's
// pixels there.
void encode_kitty_edit(const Canvas& canvas, const Rect& area, unsigned id, std::string& out);

// Appends the command that deletes image `id` and frees its data.
void encode_kitty_delete(unsigned id, std::string& out);

// The standard base64 alphabet with padding.
void append_base64(std::string& out, const unsigned char* bytes, std::size_t count);

}  // namespace bgi
