"""A minimal one-page PDF writer (text only, standard Helvetica fonts)."""

import textwrap

PAGE_WIDTH, PAGE_HEIGHT = 612, 792
MARGIN = 56
WRAP = 92  # characters per line of 10 pt Helvetica within the margins


def _literal(text):
    # WinAnsiEncoding is close to cp1252, which covers dashes, quotes, °, €.
    raw = text.encode("cp1252", "replace")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def _content(lines):
    """lines: (style, text) with style 'title', 'heading' or 'body'."""
    ops = [b"BT", b"%d %d Td" % (MARGIN, PAGE_HEIGHT - MARGIN)]
    styles = {"title": (b"/F2", 18, 26), "heading": (b"/F2", 12, 20), "body": (b"/F1", 10, 14)}
    y = PAGE_HEIGHT - MARGIN
    first = True
    for style, text in lines:
        font, size, leading = styles[style]
        pieces = textwrap.wrap(text, WRAP) if style == "body" else [text]
        for piece in pieces or [""]:
            if y - leading < MARGIN:
                break
            if not first:
                ops.append(b"0 -%d Td" % leading)
                y -= leading
            first = False
            ops.append(b"%s %d Tf" % (font, size))
            ops.append(_literal(piece) + b" Tj")
    ops.append(b"ET")
    return b"\n".join(ops) + b"\n"


def render(title, lines, created="D:20251006000000Z"):
    """A complete PDF with a correct cross-reference table."""
    stream = _content([("title", title)] + lines)
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %d %d] "
        b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> /Contents 4 0 R >>" % (PAGE_WIDTH, PAGE_HEIGHT),
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"endstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
        b"<< /Title " + _literal(title) + b" /Producer (Lumetra development service) /CreationDate ("
        + created.encode("ascii") + b") >>",
    ]
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n" % (len(objects) + 1)
    out += b"0000000000 65535 f \n"
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R /Info 7 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1,
        xref,
    )
    return bytes(out)
