"""The sheets and overlays over the browse pages, opened as a person opens
them, clicked inside away from their controls and typed at. Places are the
window's at its sizes (it sits at the screen's top left); each opening is
checked on screen, so a place that moved fails with a picture of it."""
import xdisplay

USER_CARD = (124, 94)  # the side bar's user card
HOME_ROW = (80, 250)  # the side bar's HOME row; hovered, it shows its buttons
HOME_RENAME = (235, 250)  # the row's rename button ("重命名 HOME")
PROFILE_SIZE = (800, 500)  # the profile panel, centred over the window
PROFILE_MARGIN = 9  # a window lower than the panel shows it from the backdrop's margin down
# Creative mode's directory panel at 900 wide beside the side bar, and its PATH caption.
DIRECTORY_PANEL = (262, 190, 625, 110)
DIRECTORY_PANEL_CAPTION = (288, 249)


def profile_top(walk):
    return max(PROFILE_MARGIN, (walk.size[1] - PROFILE_SIZE[1]) // 2)


def profile(walk):
    """The user card opens the profile overlay "用户资料"; a click on an
    empty part of its 用户资料 column and the keys leave it shown. Its 兑换
    opens the voucher sheet over it: a click on the sheet's header and hint
    and the keys leave both shown. Escape closes the sheet, then the
    overlay; nothing behind them has changed."""
    before = walk.disk()
    base = walk.settled()
    window = walk.rect()
    walk.screen.click(*USER_CARD)
    walk.wait("the profile overlay to open from the user card", walk.covered(base, window, 0.6))
    top = profile_top(walk)
    left = (walk.size[0] - PROFILE_SIZE[0]) // 2
    panel = (left, top, PROFILE_SIZE[0], min(PROFILE_SIZE[1], walk.size[1] - top))
    opened = walk.settled()
    overlay_shown = walk.covered(base, window, 0.6)
    walk.poke("the profile overlay's 用户资料 column", (left + 195, top + 405), overlay_shown)

    # The wallet has come from the service once 兑换 shows; the sheet darkens the panel.
    walk.screen.click(left + 744, top + 84)
    walk.wait("the voucher sheet to open from 兑换", walk.covered(opened, panel, 0.5))
    walk.settled()
    sheet_and_overlay = both(walk.covered(opened, panel, 0.5), overlay_shown)
    walk.poke("the voucher sheet's header", (left + 241, top + 170), sheet_and_overlay)
    walk.poke("the voucher sheet's hint", (left + 287, top + 232), sheet_and_overlay)
    walk.screen.tap(xdisplay.XK_Escape)
    walk.wait("Escape to close the voucher sheet", both(walk.uncovered(opened, panel, 0.3), overlay_shown))
    walk.screen.tap(xdisplay.XK_Escape)
    walk.wait("Escape to close the profile overlay", walk.uncovered(base, window))
    walk.barrier(before, "the profile overlay or its voucher sheet")


def home_rename(walk):
    """The HOME row's rename button opens the "重命名 HOME" sheet, a window
    of its own: a click on its heading and beside its buttons and the keys
    (they go to its field) leave it shown; Escape closes it."""
    before = walk.disk()
    walk.settled()
    walk.screen.move(*HOME_ROW)
    walk.settled()
    others = [w[0] for w in walk.screen.windows()]
    walk.screen.click(*HOME_RENAME)
    sheet_shown = walk.top_level(before=others)
    walk.wait("the HOME rename sheet to open from the HOME row's rename button", sheet_shown)
    walk.settled()
    x, y, w, h = walk.new_window(others)[2]
    walk.poke("the HOME rename sheet's heading", (x + 40, y + 22), sheet_shown)
    walk.poke("the HOME rename sheet beside its buttons", (x + 40, y + h - 30), sheet_shown)
    walk.screen.tap(xdisplay.XK_Escape)
    walk.wait("Escape to close the HOME rename sheet", walk.no_new_window(others))
    walk.barrier(before, "the HOME rename sheet")


def red_chip(walk):
    """The status bar's red chip: the middle of the red in the window's lowest
    30 pixels (the bar), or a text saying it is not there."""
    pixels, stride = walk.grab()
    width, height = walk.size
    found = [(x, y) for y in range(height - 30, height) for x in range(width // 2, width)
             if pixels[y * stride + x * 4 + 2] > 200 and pixels[y * stride + x * 4 + 1] < 100
             and pixels[y * stride + x * 4] < 100]
    if not found:
        return None
    xs, ys = [p[0] for p in found], [p[1] for p in found]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def tag_popover(walk):
    """A red label makes the status bar's red chip; a click on it opens its
    popover, a window of its own, whole on the screen: a click on its title
    and its count leaves it shown. Keys other than its own (Escape, its
    button's) are the window's: a colour key labels the selected picture."""
    index = walk.selected
    walk.screen.tap(ord("1"))
    walk.expect_label(index, "red", True)
    walk.wait("the status bar's red chip", lambda: red_chip(walk) is not None)
    before = walk.disk()
    walk.settled()
    chip = red_chip(walk)
    others = [w[0] for w in walk.screen.windows()]
    walk.screen.click(*chip)
    popover_shown = walk.top_level(before=others)
    walk.wait("the red chip's popover to open", popover_shown)
    walk.settled()
    x, y, w, h = walk.new_window(others)[2]
    if x < 0 or y < 0 or x + w > walk.screen.width or y + h > walk.screen.height:
        walk.fail(f"the tag popover at {(x, y, w, h)} is not whole on the {walk.screen.width}x{walk.screen.height} screen")
    walk.poke("the tag popover's title", (x + 30, y + 22), popover_shown, keys=[])
    walk.poke("the tag popover's count", (x + 30, y + 48), popover_shown, keys=[])
    walk.screen.tap(ord("2"))
    walk.expect_label(index, "yellow", True)
    if walk.new_window(others):
        walk.screen.tap(xdisplay.XK_Escape)
        walk.wait("Escape to close the tag popover", walk.no_new_window(others))
    walk.screen.tap(ord("2"))
    walk.expect_label(index, "yellow", False)
    walk.barrier(before, "the tag popover")
    walk.screen.tap(ord("1"))
    walk.expect_label(index, "red", False)


def directory_panel(walk):
    """`4` twice quickly opens creative mode's directory panel over the page;
    a click on its PATH caption leaves it shown. The culling keys still act
    on the pictures while it shows (only the arrows are the panel's): a
    colour key labels the selected picture and the panel stays; `4` once
    closes it."""
    base = walk.settled()
    walk.screen.tap(ord("4"))
    walk.screen.tap(ord("4"))
    panel_shown = walk.covered(base, DIRECTORY_PANEL, 0.5)
    walk.wait("`4` twice to open the directory panel", panel_shown)
    walk.settled()
    walk.poke("the directory panel's PATH caption", DIRECTORY_PANEL_CAPTION, panel_shown, keys=[])
    for on in (True, False):
        walk.screen.tap(ord("1"))
        walk.expect_label(walk.selected, "red", on)
        walk.settled()
        if panel_shown() is not True:
            walk.fail("a colour key closed the directory panel")
    walk.screen.tap(ord("4"))
    walk.wait("`4` to close the directory panel", walk.uncovered(base, DIRECTORY_PANEL, 0.3))
    walk.expect_preview(walk.selected, walk.turned)


def both(first, second):
    def check():
        a = first()
        if a is not True:
            return a
        return second()
    return check
