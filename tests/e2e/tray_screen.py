"""Finding the crown and a tray's menu on a screenshot, as a user's eye finds them: the crown by
its gold pixels in the panel's strip, the menu by the light box that appeared when it opened and
the rows of text in it. Shared by the tests and checks that click a real tray host's icon."""
import desktop_test_support as desktop


def pixels(png):
    """(width, height, [(r, g, b)] row by row) of a screenshot."""
    width, height, data = desktop.read_rgb(png)
    return width, height, [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]


def is_gold(p):
    return p[0] > 200 and 140 < p[1] < 200 and p[2] < 130   # the crown's fill (app_shell_test's gold)


def crown_in_strip(png, top, bottom):
    """The middle (x, y) of the gold pixels in the rows top..bottom-1 of a screenshot (a panel's
    strip), or None when there are too few to be the crown."""
    width, _, px = pixels(png)
    gold = [(i % width, i // width) for i in range(top * width, bottom * width) if is_gold(px[i])]
    if len(gold) < 15:
        return None
    xs, ys = [x for x, _ in gold], [y for _, y in gold]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def menu_rows(before, after):
    """A tray's menu, from screenshots before and after it opened: the box of the light pixels that
    appeared, and in it the bands of dark rows (its entries' text; separators are light lines).
    Returns [(x, y)] of the bands' middles, top to bottom, or [] when no menu appeared."""
    width, height, old = pixels(before)
    _, _, new = pixels(after)
    appeared = {i for i in range(width * height) if min(new[i]) > 200 and new[i] != old[i]}
    # The largest connected patch of them: a light panel's clock may have changed meanwhile.
    light = []
    while appeared:
        patch, todo = [], [appeared.pop()]
        while todo:
            i = todo.pop()
            patch.append(i)
            x = i % width
            for j in (i - width, i + width, i - 1 if x > 0 else -1, i + 1 if x < width - 1 else -1):
                if j in appeared:
                    appeared.discard(j)
                    todo.append(j)
        light = max(light, patch, key=len)
    if len(light) < 500:
        return []
    xs, ys = [i % width for i in light], [i // width for i in light]
    left, right, top, bottom = min(xs) + 3, max(xs) - 3, min(ys) + 3, max(ys) - 3
    inked = [y for y in range(top, bottom + 1)
             if any(max(new[y * width + x]) < 120 for x in range(left, right + 1))]
    bands = []
    for y in inked:
        if bands and y - bands[-1][1] <= 2:
            bands[-1][1] = y
        else:
            bands.append([y, y])
    return [((left + right) // 2, (a + b) // 2) for a, b in bands]
