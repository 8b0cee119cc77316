"""The one way pictures get matplotlib (its Agg backend, imported only when
a picture is drawn) and the one way they are written."""

from __future__ import annotations

import os
import pathlib


def pyplot():
    """matplotlib.pyplot on the Agg backend (files, no window)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def save(fig, path, dpi: int = 110) -> None:
    """Writes `fig` to exactly `path`, in the format its extension names
    (PNG without one), then closes the figure, also when writing failed.

    matplotlib given a name appends ".png" to one without an extension, so
    that a picture meant for /dev/stdout or a link named plot would land in
    a new file beside it; given an open file it writes where it is told,
    and the close reports what the device or the disk refused.
    """
    try:
        suffix = pathlib.PurePath(os.fspath(path)).suffix.lower().lstrip(".")
        with open(path, "wb") as handle:
            fig.savefig(handle, format=suffix or "png", dpi=dpi)
    finally:
        pyplot().close(fig)
