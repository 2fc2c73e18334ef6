#include "detection/driver_choice.h"

#include "canvas/pixels.h"
#include "drivers/cell_driver.h"

namespace bgi {

namespace {

bool plausible_cell(int width, int height) {
  return width >= 2 && height >= 4 && width <= 256 && height <= 512;
}

// A grid whose pixels no real display could hold is a lie.
bool plausible_surface(const TerminalSize& size, int cell_width, int cell_height) {
  return long{size.columns} * cell_width <= 4L * kLargestSurface &&
         long{size.rows} * cell_height <= 4L * kLargestSurface;
}

}  // namespace

DriverChoice choose_cells(const Environment& env) {
  DriverChoice c;
  if (env.charset != Charset::utf8)
    c.kind = DriverKind::ascii_cells;
  else if (env.term.starts_with("linux"))  // its fonts have block elements but no braille
    c.kind = DriverKind::half_blocks;
  else
    c.kind = DriverKind::braille;
  return c;
}

std::optional<PixelGeometry> pixel_geometry(const TerminalSize& size, const Capabilities& caps) {
  if (size.columns <= 0 || size.rows <= 0) return std::nullopt;
  PixelGeometry g{size.columns, size.rows, 0, 0};
  // Whole cells only: xterm's count includes its border. Inside tmux the
  // kernel's pixels are tmux's guess until it has learnt the outer
  // terminal's: that terminal's own answer comes first.
  const int kernel[2] = {size.width_px / size.columns, size.height_px / size.rows};
  const int cell[2] = {caps.cell_width, caps.cell_height};
  const int* first = caps.outer_answered ? cell : kernel;
  const int candidates[][2] = {{first[0], first[1]},
                               {caps.text_width / size.columns, caps.text_height / size.rows},
                               {cell[0], cell[1]},
                               {kernel[0], kernel[1]}};
  for (const auto& c : candidates) {
    if (plausible_cell(c[0], c[1]) && plausible_surface(size, c[0], c[1])) {
      g.cell_width = c[0];
      g.cell_height = c[1];
      return g;
    }
  }
  return std::nullopt;
}

// In order:
// 1. The Linux console (which is never asked), or no plausible cell size
//    in pixels: character cells.
// 2. The kitty graphics protocol where the terminal answered its query
//    (it is never asked inside a multiplexer). Only its base is used, so
//    terminals without frame edits show it too.
// 3. Sixel where DA1 lists it (attribute 4), tmux built with sixel too.
// 4. Sixel through tmux where the terminal around it lists sixel in its
//    answer through tmux (so tmux passes strings on). Kitty graphics through
//    tmux would need the outer terminal's Unicode placeholders: not asked.
// 5. Otherwise character cells: braille, half blocks on the Linux
//    console, ASCII where the locale is not UTF-8.
DriverChoice choose_driver(const Capabilities& caps, const Environment& env) {
  if (env.term.starts_with("linux")) return choose_cells(env);
  std::optional<PixelGeometry> geometry = pixel_geometry(env.size, caps);
  if (!geometry) return choose_cells(env);
  if (caps.kitty_graphics && !caps.multiplexer && !env.in_tmux)
    return {DriverKind::kitty, *geometry, 0, 0};
  if (caps.sixel || caps.outer_sixel)
    return {DriverKind::sixel, *geometry, unsigned(std::max(caps.sixel_width, 0)),
            unsigned(std::max(caps.sixel_height, 0)), !caps.sixel};
  return choose_cells(env);
}

std::unique_ptr<Driver> make_driver(const DriverChoice& choice, const TerminalSize& size,
                                    Charset charset, unsigned image_id) {
  switch (choice.kind) {
    case DriverKind::kitty:
      return make_kitty_driver(choice.geometry, image_id);
    case DriverKind::sixel:
      return make_sixel_driver(choice.geometry, choice.sixel_width, choice.sixel_height,
                               choice.through_tmux);
    case DriverKind::braille:
      return make_cell_driver(braille_raster(), size, charset);
    case DriverKind::half_blocks:
      return make_cell_driver(half_block_raster(), size, charset);
    case DriverKind::ascii_cells:
      return make_cell_driver(ascii_cell_raster(), size, charset);
  }
  return nullptr;
}

}  // namespace bgi
