#!/usr/bin/python3
"""Makes the face the bold captions of a window are drawn with: the Chinese
bold face fontconfig gives, cut down to the characters of those captions and
named as a family of its own.

Loading the whole bold face costs the program several megabytes at start (a
second CJK font file of 19 MB, with every table HarfBuzz copies out of it);
these few glyphs, taken from the same outlines with their hints, draw the
same pixels.

usage: captionface.py FAMILY OUTPUT WINDOW.ui...
"""

import subprocess
import sys
import xml.etree.ElementTree as ElementTree

from fontTools import subset
from fontTools.ttLib import TTFont

# The face fontconfig draws the captions' Chinese characters with.
SOURCE_PATTERN = "Noto Sans CJK SC:bold"


def bold_texts(ui_file):
    """The text of every widget in ui_file whose own font is bold."""
    texts = []
    for widget in ElementTree.parse(ui_file).iter("widget"):
        properties = {p.get("name"): p for p in widget.findall("property")}
        font = properties.get("font")
        text = properties.get("text")
        if font is None or text is None or font.findtext("font/bold") != "true":
            continue
        texts.append(text.findtext("string") or "")
    return texts


def source_face():
    found = subprocess.run(["fc-match", "-f", "%{family[0]}\n%{file}\n%{index}", SOURCE_PATTERN],
                           check=True, capture_output=True, text=True).stdout.split("\n")
    if len(found) != 3 or found[0] != SOURCE_PATTERN.split(":")[0]:
        sys.exit(f"captionface.py: fontconfig has no {SOURCE_PATTERN} (fonts-noto-cjk)")
    return found[1], int(found[2])


def rename(font, family):
    postscript = family.replace(" ", "") + "-Bold"
    for record in font["name"].names:
        if record.nameID in (1, 16):
            record.string = family
        elif record.nameID in (2, 17):
            record.string = "Bold"
        elif record.nameID == 4:
            record.string = family + " Bold"
        elif record.nameID == 6:
            record.string = postscript
    if "CFF " in font:
        font["CFF "].cff.fontNames = [postscript]


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    family, output, ui_files = sys.argv[1], sys.argv[2], sys.argv[3:]
    characters = sorted({c for ui in ui_files for text in bold_texts(ui) for c in text if not c.isspace()})
    path, index = source_face()
    options = subset.Options()
    # Everything that decides a glyph's pixels stays: hints, metrics, the
    # layout tables.
    options.hinting = True
    options.layout_features = ["*"]
    options.name_IDs = ["*"]
    options.name_languages = ["*"]
    options.font_number = index
    # The source's own date stays in the face: the same fonts make the same
    # bytes, build after build.
    font = TTFont(path, fontNumber=index, lazy=False, recalcTimestamp=False)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text="".join(characters))
    subsetter.subset(font)
    rename(font, family)
    font.save(output)


if __name__ == "__main__":
    main()
