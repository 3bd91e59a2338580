"""Camera-like JPEGs for the window walk: a flat field whose colour names the
picture, and a mark of its own colour in each corner, so a grab of the
window tells which picture the preview shows, whole and which way up."""
import os
import subprocess

# Top left, top right, bottom left, bottom right: colours no part of the
# window is drawn in.
MARKS = {"top-left": (255, 0, 255), "top-right": (0, 255, 255),
         "bottom-left": (255, 128, 0), "bottom-right": (0, 255, 0)}
MARK_SHARE = 0.12  # a mark's side, of the picture's height


def field(index):
    """The picture's own colour (grey-blue, a step darker each picture)."""
    return (40, 60 + 18 * index, 200 - 18 * index)


def write_ppm(path, width, height, index):
    side = int(height * MARK_SHARE)
    bg = bytes(field(index))

    def row(left, right):
        return bytes(left) * side + bg * (width - 2 * side) + bytes(right) * side

    top = row(MARKS["top-left"], MARKS["top-right"])
    middle = bg * width
    bottom = row(MARKS["bottom-left"], MARKS["bottom-right"])
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height))
        f.write(top * side)
        f.write(middle * (height - 2 * side))
        f.write(bottom * side)


def make(folder, count, width=3000, height=2000, first=0):
    """`count` pictures IMG_0001.JPG... in `folder`, with a camera's EXIF
    (maker, model, time taken, upright orientation); their names."""
    os.makedirs(folder, exist_ok=True)
    names = []
    for i in range(count):
        name = f"IMG_{first + i + 1:04d}.JPG"
        path = os.path.join(folder, name)
        ppm = path + ".ppm"
        write_ppm(ppm, width, height, first + i)
        with open(path, "wb") as out:
            subprocess.run(["cjpeg", "-quality", "90", ppm], stdout=out, check=True)
        os.remove(ppm)
        subprocess.run(["exiv2", "-q",
                        "-M", "set Exif.Image.Make Camera", "-M", "set Exif.Image.Model Test Body",
                        "-M", "set Exif.Image.Orientation 1",
                        "-M", f"set Exif.Photo.DateTimeOriginal 2026:12:01 10:{i:02d}:00",
                        "-M", f"set Exif.Photo.PixelXDimension {width}",
                        "-M", f"set Exif.Photo.PixelYDimension {height}", "mo", path], check=True)
        names.append(name)
    return names


def orientation(path):
    """The file's EXIF orientation (1 when it has none)."""
    out = subprocess.run(["exiv2", "-q", "-K", "Exif.Image.Orientation", "-Pv", "pr", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else 1
