"""The molecule viewer the page inlines: 3Dmol.js (BSD-3-Clause), the
minified build of the npm package that web/package-lock.json pins, with the
licence texts of it and of what its build bundles.

An installed package carries copies beside this module (setup.py puts
them there); a source checkout reads them from web/node_modules after
``npm ci`` in web/ (scripts/install-deps.sh runs it when npm is there).
"""

from __future__ import annotations

import pathlib
from typing import NamedTuple

HERE = pathlib.Path(__file__).resolve().parent
SCRIPT_NAME = "3Dmol-min.js"
# The npm packages whose code the minified build carries, 3dmol first.
BUNDLED = ("3dmol", "iobuffer", "netcdfjs", "pako", "upng-js")
_CHECKOUT_MODULES = HERE.parents[2] / "web" / "node_modules"


class ViewerScript(NamedTuple):
    """The viewer's code and the licences to keep beside it.

    Attributes
    ----------
    code : str
        The minified JavaScript.
    version : str
        The 3dmol package's version.
    licences : list of (str, str)
        (package, licence text) for 3dmol and each package it bundles.
    """

    code: str
    version: str
    licences: list


def _version_of(package_json: pathlib.Path) -> str:
    import json

    try:
        return str(json.loads(package_json.read_text())["version"])
    except (OSError, ValueError, KeyError):
        return "unknown"


def viewer_files() -> tuple[pathlib.Path, pathlib.Path]:
    """The minified script and the folder of licence files, installed copy
    first.

    Returns
    -------
    (pathlib.Path, pathlib.Path)
        The script and the licences folder (``<package>.txt`` files, and
        ``version.txt``), or web/node_modules/3dmol/build/3Dmol-min.js and
        web/node_modules in a checkout.

    Raises
    ------
    FileNotFoundError
        Neither is there: the package was built without npm, or ``npm ci``
        has not run in web/.

    Examples
    --------
    >>> viewer_files()[0].name  # doctest: +SKIP
    '3Dmol-min.js'
    """
    installed = HERE / SCRIPT_NAME
    if installed.is_file():
        return installed, HERE / "licences"
    checkout = _CHECKOUT_MODULES / "3dmol" / "build" / SCRIPT_NAME
    if checkout.is_file():
        return checkout, _CHECKOUT_MODULES
    raise FileNotFoundError(
        f"the page's molecule viewer (3Dmol.js) is not installed: neither {installed} nor "
        f"{checkout} exists (run npm ci in web/, or reinstall the package with npm on the "
        "PATH)")


def viewer_script() -> ViewerScript:
    """The viewer's code, version and licence texts.

    Returns
    -------
    ViewerScript

    Raises
    ------
    FileNotFoundError
        The viewer is not installed (see `viewer_files`).

    Examples
    --------
    >>> viewer_script().licences[0][0]  # doctest: +SKIP
    '3dmol'
    """
    script, licences = viewer_files()
    code = script.read_text(encoding="utf-8")
    texts = []
    if licences == _CHECKOUT_MODULES:
        version = _version_of(licences / "3dmol" / "package.json")
        for package in BUNDLED:
            path = licences / package / "LICENSE"
            if path.is_file():
                texts.append((package, path.read_text(encoding="utf-8")))
    else:
        version_file = licences / "version.txt"
        version = version_file.read_text().strip() if version_file.is_file() else "unknown"
        for package in BUNDLED:
            path = licences / f"{package}.txt"
            if path.is_file():
                texts.append((package, path.read_text(encoding="utf-8")))
    if not texts or texts[0][0] != "3dmol":
        raise FileNotFoundError(f"the licence of 3Dmol.js is missing beside {script}")
    return ViewerScript(code, version, texts)
