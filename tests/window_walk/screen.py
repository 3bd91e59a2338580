"""What a grab of the window shows: the preview's picture (by its corner
marks and field colour, see pictures.py) and whether a sheet still covers
what it covered."""
import pictures

STEP = 3  # every third pixel of every third row: marks are far larger
TOLERANCE = 60


def _close(a, b, tolerance=TOLERANCE):
    return abs(a[0] - b[0]) <= tolerance and abs(a[1] - b[1]) <= tolerance and abs(a[2] - b[2]) <= tolerance


def _rgb(pixels, stride, x, y):
    i = y * stride + x * 4
    return pixels[i + 2], pixels[i + 1], pixels[i]


def mark_blobs(pixels, stride, rect):
    """For each corner mark's colour, the largest patch of it inside `rect`
    (x, y, w, h): its bounding box (x, y, w, h), or None."""
    x0, y0, w, h = rect
    found = {name: set() for name in pictures.MARKS}
    for y in range(y0, y0 + h, STEP):
        row = y * stride
        for x in range(x0, x0 + w, STEP):
            i = row + x * 4
            b, g, r = pixels[i], pixels[i + 1], pixels[i + 2]
            # Every mark is saturated: one channel near full, one near none.
            if max(r, g, b) < 200 or min(r, g, b) > 70:
                continue
            for name, colour in pictures.MARKS.items():
                if _close((r, g, b), colour):
                    found[name].add((x, y))
                    break
    blobs = {}
    for name, points in found.items():
        best = []
        while points:
            todo = [points.pop()]
            patch = []
            while todo:
                px, py = todo.pop()
                patch.append((px, py))
                for n in ((px - STEP, py), (px + STEP, py), (px, py - STEP), (px, py + STEP)):
                    if n in points:
                        points.remove(n)
                        todo.append(n)
            if len(patch) > len(best):
                best = patch
        if best:
            xs, ys = [p[0] for p in best], [p[1] for p in best]
            blobs[name] = (min(xs), min(ys), max(xs) - min(xs) + STEP, max(ys) - min(ys) + STEP)
        else:
            blobs[name] = None
    return blobs


# Which mark lands in which corner when the picture is shown turned left
# (a quarter turn anticlockwise): the top right one comes to the top left.
_TURNED_LEFT = {"top-left": "top-right", "top-right": "bottom-right",
                "bottom-left": "top-left", "bottom-right": "bottom-left"}


def preview(pixels, stride, rect, least_side=12):
    """The picture the largest view in `rect` shows: (index, turned_left) by
    its field colour and the corners its marks are in, or a text saying what
    was seen instead."""
    blobs = mark_blobs(pixels, stride, rect)
    missing = [name for name, box in blobs.items() if not box or min(box[2], box[3]) < least_side]
    if missing:
        return "no corner mark " + ", ".join(missing) + f" at least {least_side} px (seen: {blobs})"
    centre = {name: (box[0] + box[2] / 2, box[1] + box[3] / 2) for name, box in blobs.items()}
    # The corner each colour sits in, by where it is against the others' middle.
    mx = sum(c[0] for c in centre.values()) / 4
    my = sum(c[1] for c in centre.values()) / 4
    placed = {}
    for name, (cx, cy) in centre.items():
        corner = ("top" if cy < my else "bottom") + "-" + ("left" if cx < mx else "right")
        placed[corner] = name
    if len(placed) != 4:
        return f"the corner marks are not in four corners: {blobs}"
    if all(placed[c] == c for c in placed):
        turned = False
    elif all(placed[c] == _TURNED_LEFT[c] for c in placed):
        turned = True
    else:
        return f"the corner marks are in no upright or left-turned order: {placed}"
    sides = [min(box[2], box[3]) for box in blobs.values()]
    if max(sides) > 2.5 * min(sides):
        return f"the corner marks are of different pictures: {blobs}"
    field = _rgb(pixels, stride, int(mx), int(my))
    index = min(range(64), key=lambda i: sum(abs(a - b) for a, b in zip(pictures.field(i), field)))
    if not _close(pictures.field(index), field, 24):
        return f"the middle between the marks is {field}, no picture's colour"
    return index, turned


def changed_share(a, b, stride, rect, tile=16):
    """The share of `rect`'s tiles that differ between two grabs."""
    x0, y0, w, h = rect
    tiles = changed = 0
    for ty in range(y0, y0 + h - tile + 1, tile):
        for tx in range(x0, x0 + w - tile + 1, tile):
            tiles += 1
            for y in range(ty, ty + tile, 4):
                i = y * stride + tx * 4
                if a[i:i + tile * 4] != b[i:i + tile * 4]:
                    changed += 1
                    break
    return changed / tiles if tiles else 0.0
