#!/usr/bin/env python3
"""Writes the tray's state icons and the symbolic application icon
(resources/icons/*-symbolic.svg); scripts/render-icons.sh then renders the
bundled pictures from them. Run it when the glyph changes.

Each icon is the drone glyph in near-white with a near-black outline, so that
it stands out on any panel colour where a tray draws it as it is: on a light
panel the outline carries it, on a dark one the glyph. Trays that recolour
icons still can: KDE Plasma paints the ColorScheme-Text class in the panel's
text colour and the ColorScheme-Background outline in the panel's own colour
(which hides it); GTK's symbolic recolouring (GNOME with AppIndicator, Xfce)
fills every path, rect and circle in its foreground colour except those of
the classes success, warning and error, which get its own colours for them,
and leaves strokes alone (the outline stays near-black).

The states differ in the lower right corner, where the idle icon has its
fourth rotor: converting has a green circular arrow (ColorScheme-PositiveText
and success), needs attention a red disc with an exclamation mark
(ColorScheme-NegativeText and error), watching off a pause sign. A coloured
badge sits on a disc of the glyph's colour with the glyph's outline around
it: a ring, light inside and dark outside, that keeps it apart from any
panel or highlight behind it, a blue or a red one too (waybar's tray and its
attention highlight).
"""
import math
import os
import sys

ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "icons")

NEAR, FAR = 5.3, 16.7  # rotor centres on each axis
OUTER, INNER = 4.1, 2.5  # rotor ring radii
OUTLINE = 2.4  # stroke width of the outline: 1.2 px outside the glyph at 22 px

BADGE_X = BADGE_Y = 16.0  # the badge's centre
BADGE_RING = 5.2  # the light disc the badge sits on
BADGE_OUTLINE = 1.6  # stroke width of the dark line around it: 0.8 outside

COLOURS = {
    "ColorScheme-Text": "#ffffff",
    "ColorScheme-Background": "#000000",
    "ColorScheme-PositiveText": "#27ae60",
    "ColorScheme-NegativeText": "#e01b24",
}


def ring(cx, cy):
    def circle(r):
        return f"M{cx - r:.2f},{cy:.2f}a{r},{r} 0 1,0 {2 * r:.2f},0a{r},{r} 0 1,0 {-2 * r:.2f},0z"

    return circle(OUTER) + circle(INNER)


def arm(angle, length):
    # A bar from the far end of a diagonal towards (or through) the centre.
    return (f'<rect x="4.800" y="10.100" width="{length:.3f}" height="1.8" rx="0.9" '
            f'transform="rotate({angle} 11 11)"/>')


def drone(four_rotors):
    rotors = ring(NEAR, NEAR) + ring(FAR, NEAR) + ring(NEAR, FAR) + (ring(FAR, FAR) if four_rotors else "")
    return [
        f'<path fill-rule="evenodd" d="{rotors}"/>',
        arm(-45, 12.4),
        arm(45, 12.4 if four_rotors else 6.4),
        '<rect x="8.4" y="8.8" width="5.2" height="4.4" rx="1.2"/>',
    ]


def circular_arrow(cx, cy, radius, width, start=-50.0, sweep=260.0, head_size=1.15, head_turn=48.0):
    a0, a1 = math.radians(start), math.radians(start + sweep)
    outer, inner = radius + width / 2, radius - width / 2

    def at(r, a):
        return f"{cx + r * math.cos(a):.3f},{cy + r * math.sin(a):.3f}"

    head = width * head_size
    return ('<path d="'
            f"M{at(outer, a0)}A{outer:.3f},{outer:.3f} 0 1,1 {at(outer, a1)}"
            f"L{at(radius + head, a1)}L{at(radius, a1 + math.radians(head_turn))}L{at(radius - head, a1)}"
            f"L{at(inner, a1)}A{inner:.3f},{inner:.3f} 0 1,0 {at(inner, a0)}z"
            '"/>')


def layer(elements, css_class, outline, width=OUTLINE):
    attributes = f'class="{css_class}" fill="currentColor"'
    if outline:
        attributes += f' stroke="currentColor" stroke-width="{width}" stroke-linejoin="round"'
    lines = []
    for element in elements:
        tag_end = element.index(" ")
        lines.append("  " + element[:tag_end] + " " + attributes + element[tag_end:])
    return lines


def badge(css_class, elements):
    """A coloured mark on a light disc ringed in the outline's colour."""
    disc = [f'<circle cx="{BADGE_X}" cy="{BADGE_Y}" r="{BADGE_RING}"/>']
    return (layer(disc, "ColorScheme-Background", True, BADGE_OUTLINE) + layer(disc, "ColorScheme-Text", False) +
            layer(elements, css_class, False))


def icon(marks, four_rotors=False):
    style = " ".join(f".{name} {{ color:{colour}; }}" for name, colour in COLOURS.items())
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        '<svg xmlns="http://www.w3.org/2000/svg" width="22" height="22" viewBox="0 0 22 22">',
        f'  <style type="text/css" id="current-color-scheme">{style}</style>',
    ]
    glyph = drone(four_rotors)
    lines += layer(glyph, "ColorScheme-Background", True)
    lines += layer(glyph, "ColorScheme-Text", False)
    lines += marks
    lines.append("</svg>")
    return "\n".join(lines) + "\n"


def main():
    arrow = [circular_arrow(BADGE_X, BADGE_Y, 2.7, 1.3, start=-120.0, sweep=240.0, head_size=1.8, head_turn=55.0)]
    disc = [f'<circle cx="{BADGE_X}" cy="{BADGE_Y}" r="4.1"/>']
    exclamation = [f'<rect x="{BADGE_X - 0.85}" y="{BADGE_Y - 3.0}" width="1.7" height="3.7" rx="0.85"/>',
                   f'<circle cx="{BADGE_X}" cy="{BADGE_Y + 2.1}" r="0.95"/>']
    pause = ['<rect x="12.9" y="12.3" width="2.6" height="8.4" rx="0.8"/>',
             '<rect x="17.3" y="12.3" width="2.6" height="8.4" rx="0.8"/>']
    icons = {
        "idle": icon([], four_rotors=True),
        "converting": icon(badge("ColorScheme-PositiveText success", arrow)),
        "attention": icon(badge("ColorScheme-NegativeText error", disc) + layer(exclamation, "ColorScheme-Text", False)),
        "off": icon(layer(pause, "ColorScheme-Background", True) + layer(pause, "ColorScheme-Text", False)),
    }
    target = sys.argv[1] if len(sys.argv) > 1 else ICONS
    for state, text in icons.items():
        with open(os.path.join(target, f"com.wendral.quorvikbuddy-{state}-symbolic.svg"), "w") as out:
            out.write(text)
    # The application's symbolic icon is the idle glyph.
    with open(os.path.join(target, "com.wendral.quorvikbuddy-symbolic.svg"), "w") as out:
        out.write(icons["idle"])


if __name__ == "__main__":
    main()
