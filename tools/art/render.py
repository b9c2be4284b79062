#!/usr/bin/python3
"""Renders every image of the page into ui/assets (run from anywhere; deterministic)."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import chassis  # noqa: E402
import drawer  # noqa: E402
import knob  # noqa: E402
import lib  # noqa: E402
import logos  # noqa: E402
import parts  # noqa: E402
import rail  # noqa: E402

ASSETS = os.path.join(HERE, '..', '..', 'ui', 'assets')


def jobs():
    yield 'chassis.webp', chassis.render
    yield 'drawer.webp', drawer.render
    yield 'rail.webp', rail.render
    yield 'plate.webp', parts.plate
    yield 'button.webp', parts.button
    for kind in ('lg', 'sm', 'wide'):
        yield f'plaque-{kind}.webp', lambda kind=kind: parts.plaque(kind)
    yield 'well.webp', parts.well
    for i in range(5):
        yield f'style-{i}.webp', lambda i=i: knob.style_photo(i)
    yield 'snout-on.webp', lambda: parts.snout(True, 1004, 501.5, 363.5, 943, (420, 305))
    yield 'snout-off.webp', lambda: parts.snout(False, 1002, 500.5, 363.5, 945, (420, 306))
    yield 'toggle-base.webp', parts.toggle_base
    yield 'toggle-lever-up.webp', lambda: parts.toggle_lever(True)
    yield 'toggle-lever-down.webp', lambda: parts.toggle_lever(False)
    yield 'slide-frame.webp', parts.slide_frame
    yield 'slide-thumb.webp', parts.slide_thumb


def main(only=()):
    os.makedirs(ASSETS, exist_ok=True)
    for name, make in jobs():
        if only and not any(o in name for o in only):
            continue
        lib.save_webp(make(), os.path.join(ASSETS, name))
        print(name)
    if not only or any(o in 'knob' for o in only):
        albedo, light = knob.knob_maps()
        lib.save_webp(albedo, os.path.join(ASSETS, 'knob-albedo.webp'), quality=90)
        light.save(os.path.join(ASSETS, 'knob-light.png'), optimize=True)
        print('knob-albedo.webp knob-light.png')
    if not only or 'brand' in only:
        text, centroid = logos.mark()
        write(os.path.join(ASSETS, 'brand-mark.svg'), text)
        write(os.path.join(ASSETS, 'brand-wordmark.svg'), logos.wordmark())
        print(f'brand-mark.svg (ink centroid at {centroid:.3f} of its width) brand-wordmark.svg')


def write(path, text):
    with open(path, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)


if __name__ == '__main__':
    main(sys.argv[1:])
