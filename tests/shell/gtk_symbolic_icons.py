#!/usr/bin/python3
"""The tray's state icons as GTK's symbolic recolouring draws them (GNOME's
AppIndicator extension, Xfce's panel and other GTK trays load them through
GtkIconTheme, which fills every path, rect and circle in the theme's
foreground colour except the classes success, warning and error):

  - each state's badge keeps its hue (converting green, attention red), and
    idle and watching off have none, in a light and a dark theme, at 16, 22
    and 24 px;
  - on a blue and on a red panel (waybar's tray and its attention
    highlight), drawn as GTK draws them and as a tray that does not recolour
    draws them, no pixel of a badge touches a pixel of the panel's colour:
    a ring keeps them apart: the panel's colour, spreading in from around
    the icon, reaches none of the badge's pixels.

  gtk_symbolic_icons.py ICON_DIR [ARTIFACT_DIR]

With ARTIFACT_DIR, a picture of the four states as GTK draws them on GNOME's
top bar and on a light Xfce panel, and as waybar draws them on its blue tray
and red highlight, is kept there as tray-gtk.png (needs ImageMagick).

Exits 77 (skipped) without GTK 3's introspection data (scripts/install-deps.sh
test installs python3-gi and gir1.2-gtk-3.0).
"""
import colorsys
import subprocess
import sys

try:
    import gi

    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkPixbuf", "2.0")
    from gi.repository import Gdk, GdkPixbuf, Gtk
except (ImportError, ValueError) as error:
    print(f"SKIP: GTK 3 from Python is not installed ({error})")
    sys.exit(77)

ICON_DIR = sys.argv[1]
SIZES = (16, 22, 24)
STATES = ("idle", "converting", "attention", "off")
# The badge's hue, or none, for each state.
BADGED = {"converting", "attention"}

# Adwaita's colours (GTK 3.24) for the foreground, success, warning and error.
THEMES = {
    "light": ("#2e3436", "#33d17a", "#f57900", "#cc0000"),
    "dark": ("#eeeeec", "#33d17a", "#f57900", "#cc0000"),
}
MARKER = "#ff00ff"
PANELS = {"blue (waybar's tray)": (0x29, 0x80, 0xB9), "red (waybar's attention)": (0xEB, 0x4D, 0x4B)}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def rgba(text):
    colour = Gdk.RGBA()
    colour.parse(text)
    return colour


def pixels(pixbuf):
    """Rows of (r, g, b, a) tuples."""
    data = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    rows = []
    for y in range(pixbuf.get_height()):
        row = []
        for x in range(pixbuf.get_width()):
            at = y * stride + x * channels
            alpha = data[at + 3] if channels == 4 else 255
            row.append((data[at], data[at + 1], data[at + 2], alpha))
        rows.append(row)
    return rows


theme = Gtk.IconTheme.new()
theme.set_search_path([ICON_DIR])


def recoloured(state, size, colours):
    info = theme.lookup_icon(f"com.wendral.quorvikbuddy-{state}-symbolic", size, Gtk.IconLookupFlags.FORCE_SIZE)
    if info is None:
        return None
    pixbuf, symbolic = info.load_symbolic(*(rgba(colour) for colour in colours))
    check(symbolic, f"{state}: GTK did not take it for a symbolic icon")
    return pixels(pixbuf)


def as_drawn(state, size):
    """The icon in its own colours, as a tray that does not recolour draws it."""
    path = f"{ICON_DIR}/com.wendral.quorvikbuddy-{state}-symbolic.svg"
    return pixels(GdkPixbuf.Pixbuf.new_from_file_at_size(path, size, size))


def coloured(pixel):
    r, g, b, a = pixel
    hue, saturation, value = colorsys.rgb_to_hsv(r / 255, g / 255, b / 255)
    return (hue * 360 if a >= 128 and saturation >= 0.45 and value >= 0.35 else None)


def hue_distance(a, b):
    return min(abs(a - b), 360 - abs(a - b))


def over(pixel, panel):
    r, g, b, a = pixel
    return tuple((c * a + p * (255 - a)) / 255 for c, p in zip((r, g, b), panel))


def distance(a, b):
    return sum((x - y) ** 2 for x, y in zip(a, b)) ** 0.5


for size in SIZES:
    for state in STATES:
        own = [h for row in as_drawn(state, size) for h in map(coloured, row) if h is not None]
        check(bool(own) == (state in BADGED), f"{state} at {size} px: {len(own)} coloured pixels of its own")
        if not own:
            continue
        hue = own[len(own) // 2] if len(own) % 2 else sorted(own)[len(own) // 2]
        for name, colours in THEMES.items():
            image = recoloured(state, size, colours)
            check(image is not None, f"{state}: GTK does not find the icon")
            if image is None:
                continue
            kept = [h for row in image for h in map(coloured, row) if h is not None and hue_distance(h, hue) <= 30]
            check(len(kept) >= 0.6 * len(own),
                  f"{state} at {size} px in a {name} theme: {len(kept)} of {len(own)} pixels keep the badge's hue "
                  f"({hue:.0f}°)")
    for state in set(STATES) - BADGED:
        for name, colours in THEMES.items():
            image = recoloured(state, size, colours)
            count = sum(1 for row in image for pixel in row if coloured(pixel) is not None)
            check(count == 0, f"{state} at {size} px in a {name} theme: {count} coloured pixels, no badge expected")

# The badge apart from the panel: where GTK draws the badge (found by drawing
# it in a marker colour), the panel's colour, spreading in from outside the
# icon over every pixel that reads as it, reaches none of its pixels.
def panel_reach(image, panel, size):
    reached = set()
    todo = [(x, y) for x in range(-1, size + 1) for y in (-1, size)] + \
           [(x, y) for y in range(size) for x in (-1, size)]
    while todo:
        x, y = todo.pop()
        if (x, y) in reached:
            continue
        inside = 0 <= x < size and 0 <= y < size
        if inside and distance(over(image[y][x], panel), panel) >= 60:
            continue
        reached.add((x, y))
        for nx, ny in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if -1 <= nx <= size and -1 <= ny <= size and (nx, ny) not in reached:
                todo.append((nx, ny))
    return reached


for size in SIZES:
    for state in sorted(BADGED):
        for name, colours in THEMES.items():
            marked = recoloured(state, size, (colours[0], MARKER, MARKER, MARKER))
            badge = {(x, y) for y, row in enumerate(marked) for x, pixel in enumerate(row)
                     if pixel[3] >= 128 and distance(pixel[:3], (255, 0, 255)) < 100}
            check(len(badge) >= size // 2, f"{state} at {size} px: no badge found ({len(badge)} pixels)")
            for drawn_by, image in (("GTK", recoloured(state, size, colours)), ("as drawn", as_drawn(state, size))):
                for panel_name, panel in PANELS.items():
                    reached = panel_reach(image, panel, size)
                    touching = sorted((x, y) for (x, y) in badge
                                      if any((x + dx, y + dy) in reached for dx in (-1, 0, 1) for dy in (-1, 0, 1)))
                    check(not touching,
                          f"{state} at {size} px ({drawn_by}, {name} theme) on a {panel_name} panel: the panel's "
                          f"colour reaches the badge at {touching[:6]}")

def picture(target):
    """Each state enlarged, a row for each panel, as the trays draw them."""
    import os
    import shutil
    import tempfile

    if not shutil.which("convert"):
        print("no picture: ImageMagick is not installed")
        return
    rows = (
        ("GNOME top bar (GTK recolouring)", (0x00, 0x00, 0x00), ("#eeeeec", "#33d17a", "#f57900", "#e01b24")),
        ("Xfce, light panel (GTK recolouring)", (0xF6, 0xF5, 0xF4), ("#2e3436", "#33d17a", "#f57900", "#cc0000")),
        ("waybar tray, as drawn", (0x29, 0x80, 0xB9), None),
        ("waybar attention, as drawn", (0xEB, 0x4D, 0x4B), None),
    )
    size, scale = 22, 4
    font = subprocess.run(["fc-match", "-f", "%{file}", "sans"], capture_output=True, text=True).stdout \
        if shutil.which("fc-match") else ""
    with tempfile.TemporaryDirectory() as work:
        row_files = []
        for index, (label, panel, colours) in enumerate(rows):
            tiles = []
            for state in STATES:
                image = recoloured(state, size, colours) if colours else as_drawn(state, size)
                path = os.path.join(work, f"{index}-{state}.ppm")
                with open(path, "wb") as out:
                    out.write(f"P6 {size} {size} 255\n".encode())
                    out.write(bytes(int(round(c)) for row in image for pixel in row for c in over(pixel, panel)))
                tiles.append(path)
            row_file = os.path.join(work, f"row-{index}.png")
            background = "#%02x%02x%02x" % panel
            text = ["-font", font, "-pointsize", "13", "-annotate", "+8+0", label] if font else []
            tile = size * scale + 16
            subprocess.run(["convert", *tiles, "-filter", "point", "-resize", f"{scale * 100}%", "-bordercolor",
                            background, "-border", "8", "+append", "-background", "white", "-gravity", "east",
                            "-extent", f"{len(STATES) * tile + 290}x{tile}", "-gravity", "west", *text, row_file],
                           check=True, stderr=subprocess.DEVNULL)
            row_files.append(row_file)
        subprocess.run(["convert", *row_files, "-append", target], check=True)
    print(f"picture: {target}")


if len(sys.argv) > 2:
    try:
        picture(f"{sys.argv[2]}/tray-gtk.png")
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"no picture: {error}")

for failure in failures:
    print(f"FAIL: {failure}")
if failures:
    sys.exit(1)
print(f"PASS: {len(STATES)} icons at {len(SIZES)} sizes in {len(THEMES)} themes, on {len(PANELS)} panels")
