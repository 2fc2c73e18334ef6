#include "detection/driver_choice.h"

#include <iterator>

#include "canvas/pixels.h"
#include "codes/graphics_codes.h"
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

// What a kind of driver is picked by: the answers, the environment, and
// whether a plausible cell size in pixels is known.
struct Situation {
  const Capabilities& caps;
  const Environment& env;
  bool pixels;
};

// Every kind of driver: the number initgraph reports, the raster of a cell
// driver (nullptr for the others, which `make` makes), and the rule that
// picks it. The first row whose rule holds is the driver.
struct KindRow {
  DriverKind kind;
  int number;
  const CellRaster& (*raster)() = nullptr;
  std::unique_ptr<Driver> (*make)(const DriverChoice& choice, unsigned image_id) = nullptr;
  bool (*picks)(const Situation& now) = nullptr;
};

// clang-format off
constexpr KindRow kKinds[] = {
    // Where the terminal answered the kitty query, which is never asked
    // inside a multiplexer. Only the protocol's base is used, so terminals
    // without frame edits show it too.
    {.kind = DriverKind::kitty, .number = KITTY,
     .make = [](const DriverChoice& c, unsigned id) { return make_kitty_driver(c.geometry, id); },
     .picks = [](const Situation& now) {
       return now.pixels && now.caps.kitty_graphics && !now.caps.multiplexer && !now.env.in_tmux;
     }},
    // Where DA1 lists sixel (attribute 4), tmux's own too; or through tmux
    // where the terminal around it lists sixel in its answer through tmux
    // (so tmux passes strings on). Kitty graphics through tmux would need
    // the outer terminal's Unicode placeholders: not asked.
    {.kind = DriverKind::sixel, .number = SIXEL,
     .make = [](const DriverChoice& c, unsigned) {
       return make_sixel_driver(c.geometry, c.sixel_width, c.sixel_height, c.through_tmux);
     },
     .picks = [](const Situation& now) {
       return now.pixels && (now.caps.sixel || now.caps.outer_sixel);
     }},
    // Otherwise cells: ASCII where the locale is not UTF-8.
    {.kind = DriverKind::ascii_cells, .number = ASCIICELLS, .raster = ascii_cell_raster,
     .picks = [](const Situation& now) { return now.env.charset != Charset::utf8; }},
    // The Linux console, which is never asked and so gets no pixels.
    {.kind = DriverKind::half_blocks, .number = HALFBLOCKS, .raster = half_block_raster,
     .picks = [](const Situation& now) { return linux_console(now.env.term); }},
    {.kind = DriverKind::braille, .number = BRAILLE, .raster = braille_raster,
     .picks = [](const Situation&) { return true; }},
};
// clang-format on

constexpr bool each_kind_has_one_row() {
  for (DriverKind kind : {DriverKind::kitty, DriverKind::sixel, DriverKind::braille,
                          DriverKind::half_blocks, DriverKind::ascii_cells}) {
    int rows = 0;
    for (const KindRow& row : kKinds) rows += row.kind == kind ? 1 : 0;
    if (rows != 1) return false;
  }
  return true;
}
static_assert(each_kind_has_one_row());

DriverChoice cells_of(DriverKind kind) {
  DriverChoice c;
  c.kind = kind;
  return c;
}

const KindRow& row_of(DriverKind kind) {
  for (const KindRow& row : kKinds)
    if (row.kind == kind) return row;
  return kKinds[std::size(kKinds) - 1];
}

}  // namespace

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

DriverChoice choose_driver(const Capabilities& caps, const Environment& env) {
  std::optional<PixelGeometry> geometry = pixel_geometry(env.size, caps);
  const Situation now{caps, env, geometry.has_value()};
  for (const KindRow& row : kKinds)
    if (row.picks(now)) {
      if (row.raster != nullptr) return cells_of(row.kind);
      return {row.kind, *geometry, unsigned(std::max(caps.sixel_width, 0)),
              unsigned(std::max(caps.sixel_height, 0)), caps.outer_sixel && !caps.sixel};
    }
  return {};
}

DriverChoice choose_cells(const Environment& env) {
  const Capabilities none;
  const Situation now{none, env, false};
  for (const KindRow& row : kKinds)
    if (row.raster != nullptr && row.picks(now)) return cells_of(row.kind);
  return {};
}

std::unique_ptr<Driver> make_driver(const DriverChoice& choice, const TerminalSize& size,
                                    Charset charset, unsigned image_id) {
  const KindRow& row = row_of(choice.kind);
  if (row.raster != nullptr) return make_cell_driver(row.raster(), size, charset);
  return row.make(choice, image_id);
}

int driver_number(DriverKind kind) {
  return row_of(kind).number;
}

bool linux_console(std::string_view term) {
  return term.starts_with("linux");
}

}  // namespace bgi
